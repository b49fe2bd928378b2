# Embeds the interpreter that the Python modules are built for, and imports them from the build.
if(TARGET qavrek::PythonRuntime)
  find_package(Python3 COMPONENTS Development.Embed)
  if(Python3_Development.Embed_FOUND)
    qavrek_add_benchmark(bench_python_long_call
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/python_long_call_bench.cpp
      DEPS qavrek::PythonRuntime qavrek::Instrument Python3::Python)
    target_compile_definitions(bench_python_long_call PRIVATE
      QAVREK_PYTHON_PACKAGE_DIR="${PROJECT_BINARY_DIR}/python")
    add_dependencies(bench_python_long_call qavrek_python_modules)
  endif()
endif()

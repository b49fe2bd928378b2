# Links the allocation meter of the analytics tests, which counts what the building of a model requests.
qavrek_add_benchmark(bench_hjm_tables
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hjm_tables_bench.cpp
          ${PROJECT_SOURCE_DIR}/Library/Analytics/tests/allocation_meter.cpp
  DEPS qavrek::Analytics)
target_include_directories(bench_hjm_tables PRIVATE ${PROJECT_SOURCE_DIR}/Library/Analytics/tests)

# Links the allocation meter of the analytics tests, which counts what the building of a manager requests.
qavrek_add_benchmark(bench_step_correlations
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/step_correlations_bench.cpp
          ${PROJECT_SOURCE_DIR}/Library/Analytics/tests/allocation_meter.cpp
  DEPS qavrek::Analytics)
target_include_directories(bench_step_correlations PRIVATE ${PROJECT_SOURCE_DIR}/Library/Analytics/tests)

if(TARGET qavrek::Analytics)
  qavrek_add_benchmark(bench_lognormal_calibration
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lognormal_calibration_bench.cpp
    DEPS qavrek::Analytics)
endif()

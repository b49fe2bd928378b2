if(TARGET qavrek::Analytics)
  qavrek_add_benchmark(bench_hjm_overflow
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hjm_overflow_bench.cpp
    DEPS qavrek::Analytics)
endif()

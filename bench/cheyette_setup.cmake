if(TARGET qavrek::Analytics)
  qavrek_add_benchmark(bench_cheyette_setup
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cheyette_setup_bench.cpp
    DEPS qavrek::Analytics)
endif()

qavrek_add_test(AnalyticsHjmPieceKernelTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hjm_piece_kernels_test.cpp
  DEPS qavrek::Analytics Boost::headers)

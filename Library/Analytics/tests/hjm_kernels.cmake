qavrek_add_test(AnalyticsHjmKernelTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hjm_kernels_test.cpp
  DEPS qavrek::Analytics Boost::headers)

qavrek_add_test(AnalyticsHjmTableTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hjm_tables_test.cpp
  DEPS qavrek::Analytics Boost::headers)

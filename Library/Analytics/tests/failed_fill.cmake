qavrek_add_test(AnalyticsFailedFillTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/failed_fill_test.cpp
  DEPS qavrek::Analytics qavrek::Instrument Boost::headers)

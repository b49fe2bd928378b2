qavrek_add_test(AnalyticsHjmDecayRangeTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hjm_decay_range_test.cpp
  DEPS qavrek::Analytics qavrek::Instrument Boost::headers)

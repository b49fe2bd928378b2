qavrek_add_test(AnalyticsQuantoTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quanto_change_of_measure_test.cpp
  DEPS qavrek::Analytics)

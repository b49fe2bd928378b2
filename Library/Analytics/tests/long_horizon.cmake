qavrek_add_test(AnalyticsLongHorizonSimulationTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/long_horizon_simulation_test.cpp
  DEPS qavrek::Analytics)

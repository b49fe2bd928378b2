qavrek_add_test(AnalyticsStepCorrelationAllocationTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/step_correlations_allocations_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/thread_allocations.cpp
  DEPS qavrek::Analytics)

qavrek_add_test(AnalyticsStepCovarianceTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/step_correlations_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/simulated_state_covariance_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/flipped_factor_simulation_test.cpp
  DEPS qavrek::Analytics Boost::headers)

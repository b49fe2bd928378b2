qavrek_add_test(AnalyticsLognormalCalibrationTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lognormal_calibration_test.cpp
  DEPS qavrek::Analytics Boost::headers)

qavrek_add_test(AnalyticsLognormalCalibrationQuantLibTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lognormal_calibration_quantlib_test.cpp
  DEPS qavrek::Analytics
  QUANTLIB)

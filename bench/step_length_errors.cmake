# A measurement, not a benchmark: Monte Carlo errors against the length of the simulation steps (README, "Step
# length"). A plain program, as it reports estimates with their standard errors rather than times.
if(TARGET qavrek::Analytics)
  add_executable(step_length_errors ${CMAKE_CURRENT_SOURCE_DIR}/step_length_errors.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/step_length/grid.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/step_length/coupled_paths.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/step_length/measurement_sets.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/step_length/report.cpp)
  target_link_libraries(step_length_errors PRIVATE qavrek::Analytics)
endif()

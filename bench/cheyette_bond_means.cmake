# A measurement, not a benchmark: the Cheyette simulation's discounted bonds against the curve, set by set (README,
# "Cheyette skews"). A plain program, as it reports sample means with their standard errors rather than times.
if(TARGET qavrek::Analytics)
  add_executable(cheyette_bond_means ${CMAKE_CURRENT_SOURCE_DIR}/cheyette_bond_means.cpp)
  target_link_libraries(cheyette_bond_means PRIVATE qavrek::Analytics)
endif()

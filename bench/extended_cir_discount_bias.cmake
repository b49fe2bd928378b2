# A measurement, not a benchmark: the extended CIR step's bias where the Feller condition fails by far (README,
# "Step length"). A plain program, as it reports an estimate with its standard error rather than a time.
if(TARGET qavrek::Analytics)
  add_executable(extended_cir_discount_bias ${CMAKE_CURRENT_SOURCE_DIR}/extended_cir_discount_bias.cpp)
  target_link_libraries(extended_cir_discount_bias PRIVATE qavrek::Analytics)
endif()

# A measurement, not a benchmark: the HJM PDE's zero-coupon bond and at-the-money European swaption against the
# curve and an own quadrature, set by set, or the refusal of the grid's check (README, "PDE grids").
if(TARGET qavrek::Analytics)
  add_executable(hjm_pde_bond_map ${CMAKE_CURRENT_SOURCE_DIR}/hjm_pde_bond_map.cpp)
  target_link_libraries(hjm_pde_bond_map PRIVATE qavrek::Analytics)
endif()

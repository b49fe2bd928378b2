/*
 * Turns the model's per-factor variance increments into the scales of one step's draws.
 * Construction forwards the curve and parameters to diffusion_ir_on_model.
 */
#include "Analytics/diffusion/ir/diffusion_ir_extended_cir.h"

#include <cmath>

namespace qavrek {

diffusion_ir_extended_cir::diffusion_ir_extended_cir(const std::vector<datetime>& dates,
                                                     const ptr_const<discount_curve>& curve,
                                                     const ptr_const<parameter_extended_cir>& params)
    : diffusion_ir_on_model(dates, curve, params, "extended CIR", /*flag=*/false) {}

diffusion_ir_extended_cir::~diffusion_ir_extended_cir() = default;

void diffusion_ir_extended_cir::step_scales(size_t time_index, double* out) const {
  const matrix<double>& variances = model()->variance_increments();
  // out must hold number_of_factors() values. A variance increment of 0.0004 in row time_index
  // gives a scale of 0.02.
  for (size_t k = 0; k < number_of_factors(); ++k) out[k] = std::sqrt(variances(time_index, k));
}

}  // namespace qavrek

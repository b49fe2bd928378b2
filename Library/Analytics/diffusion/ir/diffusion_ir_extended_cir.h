#pragma once

#include <cstddef>
#include <vector>

#include "Analytics/diffusion/ir/diffusion_ir_on_model.h"
#include "Analytics/models/model_extended_cir.h"
#include "Analytics/parameters/parameter_extended_cir.h"
#include "Core/pointers.h"
#include "Market/discount_curve.h"

namespace qavrek {

// An interest rate simulated with the extended CIR model around its market discount curve (see
// diffusion_ir_on_model): the states are the n factors, whose zero start is the model's own forward curve,
// and, in row n, the integral that discounts.
class diffusion_ir_extended_cir final : public diffusion_ir_on_model<model_extended_cir, parameter_extended_cir> {
 public:
  // The model is built on `dates`, the first being its valuation date; the parameter set is required.
  diffusion_ir_extended_cir(const std::vector<datetime>& dates, const ptr_const<discount_curve>& curve,
                            const ptr_const<parameter_extended_cir>& params);
  ~diffusion_ir_extended_cir() override;

  // The square root of each factor's variance increment over the step: the moment-matched transition reads
  // its draw as a standard normal of that variance.
  void step_scales(size_t time_index, double* out) const override;
  // The model's prices multiply those of its factors: a sum of correlated square-root factors has no
  // exponential-affine price.
  bool needs_independent_factors() const override { return true; }
};

}  // namespace qavrek

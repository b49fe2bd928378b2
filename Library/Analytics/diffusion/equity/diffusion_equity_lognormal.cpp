/*
 * Steps a lognormal equity spot over one simulation step by handing the model's evolve the drift
 * of the domestic curve over that step. Construction only forwards the dates, parameters, spot and
 * domestic curve to the lognormal base.
 */
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"

#include "Core/check.h"

namespace qavrek {

diffusion_equity_lognormal::diffusion_equity_lognormal(const std::vector<datetime>& dates, double spot,
                                                       const ptr_const<discount_curve>& domestic_curve,
                                                       const ptr_const<parameter_lognormal>& params)
    : diffusion_on_lognormal(dates, params, spot, domestic_curve) {}

diffusion_equity_lognormal::~diffusion_equity_lognormal() = default;

void diffusion_equity_lognormal::propagate_state(matrix<double>& next, matrix<double>&, size_t time_index,
                                                 const matrix<double>& gaussians,
                                                 const change_of_measure& measure_change) const {
  // Step 0 is the valuation date and has no earlier date, so indexing time_index - 1 would fall
  // outside dates().
  QAVREK_CHECK(time_index >= 1 && time_index < dates().size(), "step ", time_index,
               " does not move between two of the ", dates().size(), " simulation dates");
  // The log discount factor is negative under positive rates: at 2% over a year it is about -0.02,
  // so -domestic adds +0.02.
  const double domestic = domestic_curve()->log_df(dates()[time_index - 1], dates()[time_index]);
  model()->evolve(measure_change, time_index, gaussians, next, -domestic);
}

}  // namespace qavrek

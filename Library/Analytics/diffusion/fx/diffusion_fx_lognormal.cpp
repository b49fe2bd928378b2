/*
 * Steps a lognormal exchange rate over one simulation step. It passes the model's evolve the
 * foreign log discount factor minus the domestic one over that step. Construction forwards the
 * dates, parameters, spot and both curves to the lognormal base.
 */
#include "Analytics/diffusion/fx/diffusion_fx_lognormal.h"

#include "Core/check.h"

namespace qavrek {

diffusion_fx_lognormal::diffusion_fx_lognormal(const std::vector<datetime>& dates, const ptr_const<fx_spot>& spot,
                                               const ptr_const<discount_curve>& domestic_curve,
                                               const ptr_const<discount_curve>& foreign_curve,
                                               const ptr_const<parameter_lognormal>& params)
    : diffusion_on_lognormal(dates, params, spot, domestic_curve, foreign_curve) {}

diffusion_fx_lognormal::~diffusion_fx_lognormal() = default;

void diffusion_fx_lognormal::propagate_state(matrix<double>& next, matrix<double>&, size_t time_index,
                                             const matrix<double>& gaussians,
                                             const change_of_measure& measure_change) const {
  // Step 0 is the valuation date and has no earlier date to step from.
  QAVREK_CHECK(time_index >= 1 && time_index < dates().size(), "step ", time_index,
               " does not move between two of the ", dates().size(), " simulation dates");
  const datetime& from = dates()[time_index - 1];
  const datetime& to = dates()[time_index];
  const double foreign = foreign_curve()->log_df(from, to);
  const double domestic = domestic_curve()->log_df(from, to);
  // With domestic at 3% and foreign at 1% over a year, the log discount factors are about -0.03
  // and -0.01. Their difference, +0.02, raises the log rate by the domestic minus foreign carry.
  model()->evolve(measure_change, time_index, gaussians, next, foreign - domestic);
}

}  // namespace qavrek

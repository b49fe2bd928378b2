#pragma once

// A rate diffusion simulated alone to a swaption's expiry, and the swaption's payoffs there on the simulated
// curve, discounted path by path: the Monte Carlo price of each strike with its standard error.

#include <cstddef>
#include <memory>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/diffusion/common/diffusion.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Instrument/instrument_ir_swaption.h"
#include "Market/discount_curve.h"
#include "Vectorization/matrix.h"
#include "Vectorization/tensor.h"
#include "Vectorization/vector.h"
#include "monte_carlo_test_support.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {

struct simulated_swaption {
  ptr_const<discount_curve> curve;  // the simulated curve, at the expiry
  vector<double> discounting;       // per path, to the expiry
  std::vector<sample> prices;       // per strike, the discounted payoffs
};

// `rate` is simulated on its own dates, the last being the swaption's expiry, its factors correlated by
// `correlation`.
inline simulated_swaption simulate_swaption(const ptr_const<diffusion>& rate, const matrix<double>& correlation,
                                            size_t paths, random_type generator,
                                            const instrument_ir_swaption& swaption) {
  const std::vector<datetime>& dates = rate->dates();
  const datetime& expiry = dates.back();
  simulation_manager manager({rate}, {std::make_shared<const change_of_measure>()}, correlation,
                             random_configuration(paths, dates.size(), rate->number_of_factors(), generator), dates);
  manager.states_initialize();
  for (size_t t = 1; t < dates.size(); ++t) manager.propagate(t);

  simulated_swaption out{diffusion::diffusion_discount_curve(manager.data(0)), vector<double>(paths),
                         std::vector<sample>(swaption.size())};
  out.curve->discounting(out.discounting, expiry);
  tensor<double> at_expiry({swaption.size(), paths});
  swaption.value(expiry, {out.curve}, at_expiry);
  for (size_t k = 0; k < swaption.size(); ++k)
    for (size_t p = 0; p < paths; ++p) out.prices[k].add(at_expiry[k * paths + p] * out.discounting[p]);
  return out;
}

}  // namespace qavrek::simulation_test

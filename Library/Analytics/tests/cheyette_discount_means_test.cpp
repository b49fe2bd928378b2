// The Cheyette diffusion's discount factors keep the market's means where the unscaled states grow like
// e^{kappa t}: at zero skew for decays up to 10 over sixty years, on weekly, monthly and yearly steps,
//   mean discounting(T)                     -> P(0, T)
//   mean discounting(T) exp(log_df(T, U))   -> P(0, U),
// each within 4 standard errors of its sample mean (fixed seeds; about 1 in 16000 for a correct model). At zero
// skew the step discounts exactly whatever its length, so no allowance is made for the step.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/simulation/simulation_manager.h"
#include "monte_carlo_test_support.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime start(2024, 1, 15);

// Dates `days` apart from `start` through `years` years.
std::vector<datetime> dates_every(double days, int years) {
  std::vector<datetime> dates;
  for (double serial = start.serial(); serial <= start.serial() + 365.25 * years + 0.5; serial += days)
    dates.emplace_back(serial);
  return dates;
}

// A market curve to ninety years: 3% short, 4.5% long.
ptr_const<discount_curve> long_curve() {
  std::vector<datetime> dates;
  std::vector<double> dfs;
  for (int years : {1, 5, 10, 30, 60, 90}) {
    dates.emplace_back(start.year() + years, 1, 15);
    const double rate = 0.045 - 0.015 * std::exp(-years / 10.0);
    dfs.push_back(std::exp(-rate * years));
  }
  return std::make_shared<const discount_curve>(start, dates, dfs);
}

struct mean_case {
  double decay;
  double days;  // step length
  size_t paths;
};

// One factor, 1% normal volatility, a zero skew over sixty years; the checks at 10, 30 and 60 years with bonds
// 7 and 30 years on. Before the bounded states the unscaled states of decay 1 overflowed after 22 years.
TEST(CheyetteDiscountMeans, ZeroSkewKeepsTheMarketOverSixtyYearsWhateverTheDecayAndTheStep) {
  const std::vector<mean_case> cases = {
      {0.05, 7.0, 1024},   {1.0, 7.0, 1024},   {10.0, 7.0, 1024},   //
      {0.05, 30.4, 4096},  {1.0, 30.4, 4096},  {10.0, 30.4, 4096},  //
      {0.05, 365.25, 8192}, {1.0, 365.25, 8192}, {10.0, 365.25, 8192},
  };
  const auto curve = long_curve();
  for (const mean_case& c : cases) {
    SCOPED_TRACE("decay " + std::to_string(c.decay) + ", steps of " + std::to_string(c.days) + " days");
    const std::vector<datetime> dates = dates_every(c.days, 60);
    const auto hjm = std::make_shared<const parameter_markovian_hjm>(
        matrix<double>{{c.decay}}, matrix<double>{{0.01}}, matrix<double>{{1.0}}, std::vector{datetime(2030, 1, 15)},
        std::vector{datetime(2030, 1, 15)}, std::make_shared<const day_count_convention>(),
        parameter_markovian_hjm_type::HULL_WHITE);
    const auto rate = std::make_shared<const diffusion_ir_cheyette>(
        dates, curve, std::make_shared<const parameter_cheyette>(hjm, matrix<double>{{0.0}}, std::vector{start}, 0.0));
    simulation_manager manager({rate}, {std::make_shared<const change_of_measure>()}, matrix<double>{{1.0}},
                               random_configuration(c.paths, dates.size(), 1), dates);
    const auto simulated = diffusion::diffusion_discount_curve(manager.data(0));
    vector<double> discount_factors(c.paths);
    manager.states_initialize();
    for (size_t t = 1; t < dates.size(); ++t) {
      manager.propagate(t);
      const double years = (dates[t].serial() - start.serial()) / 365.25;
      const bool last = t + 1 == dates.size();
      if (!last && std::abs(years - 10.0) * 365.25 >= c.days / 2 && std::abs(years - 30.0) * 365.25 >= c.days / 2)
        continue;
      SCOPED_TRACE("after " + std::to_string(years) + " years");
      expect_discounted_bonds_at_market(*simulated, *curve, start, dates[t], {7, 30}, discount_factors);
    }
  }
}

}  // namespace
}  // namespace qavrek::simulation_test

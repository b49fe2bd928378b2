// Simulations at fast decays over long horizons, on weekly, monthly and yearly steps (and one 60-year step
// where the scheme is exact on any grid), against the market curves and the models' own prices:
//   mean survival(t) of an HJM intensity                       -> the survival curve Q(0, t)
//   mean survival(t) of a Black-Karasinski intensity           -> the model's conditional price from 0 to t
//   mean discounting_d(t) S(t) / S(0), equity with an HJM rate -> 1
//   mean discounting_d(t) X(t) / X(0), FX with HJM rates       -> P_f(0, t)
// each within 4 standard errors of its sample mean (fixed seeds; about 1 in 16000 for a correct model). Small
// path counts keep the long grids cheap: what these tests catch is a state or a loading that leaves the range of
// doubles (a NaN, an infinite or a vanishing spread) or a drift that is off by far more than the Monte Carlo
// error, which a factor held in units growing like e^{kappa t} gives at kappa t in the hundreds.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/diffusion/credit/diffusion_credit_black_karasinski.h"
#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/fx/diffusion_fx_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/models/model_black_karasinski.h"
#include "Analytics/simulation/simulation_manager.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime start(2024, 1, 15);
constexpr size_t paths = 10000;
constexpr int horizon_years = 60;
const ptr_const<day_count_convention> act_365 = std::make_shared<const day_count_convention>();

datetime years_after(int years) { return datetime(start.year() + years, start.month(), start.day()); }

enum class grid_kind { weekly, monthly, yearly, one_step };

std::vector<datetime> grid_of(grid_kind kind) {
  const datetime end = years_after(horizon_years);
  std::vector<datetime> dates;
  switch (kind) {
    case grid_kind::weekly:
      for (double serial = start.serial(); serial < end.serial(); serial += 7.0) dates.emplace_back(serial);
      dates.push_back(end);
      break;
    case grid_kind::monthly:
      dates = monthly_dates(start, 12 * horizon_years + 1);
      break;
    case grid_kind::yearly:
      for (int y = 0; y <= horizon_years; ++y) dates.push_back(years_after(y));
      break;
    case grid_kind::one_step:
      dates = {start, end};
      break;
  }
  return dates;
}

const char* name_of(grid_kind kind) {
  switch (kind) {
    case grid_kind::weekly: return "weekly";
    case grid_kind::monthly: return "monthly";
    case grid_kind::yearly: return "yearly";
    case grid_kind::one_step: return "one step";
  }
  return "";
}

struct horizon_case {
  double decay;
  grid_kind grid;
};

std::string label(const horizon_case& c) { return "decay " + std::to_string(c.decay) + ", " + name_of(c.grid); }

// Decays to 10 on the three grids; the one-step grid where the simulation is exact whatever its steps (decay 20
// there: kappa T = 1200).
const std::vector<horizon_case> grids_and_decays = {
    {0.1, grid_kind::weekly},  {2.0, grid_kind::weekly},  {10.0, grid_kind::weekly},
    {0.1, grid_kind::monthly}, {2.0, grid_kind::monthly}, {10.0, grid_kind::monthly},
    {0.1, grid_kind::yearly},  {2.0, grid_kind::yearly},  {10.0, grid_kind::yearly},
};
const horizon_case one_long_step{20.0, grid_kind::one_step};

ptr_mutable<parameter_markovian_hjm> hull_white(double decay, double volatility) {
  return std::make_shared<parameter_markovian_hjm>(
      matrix<double>{{decay}}, matrix<double>{{volatility}}, matrix<double>{{1.0}}, std::vector{years_after(100)},
      std::vector{years_after(100)}, act_365, parameter_markovian_hjm_type::HULL_WHITE);
}

ptr_const<parameter_lognormal> lognormal(double volatility) {
  return std::make_shared<const parameter_lognormal>(matrix<double>{{volatility}}, matrix<double>{{1.0}},
                                                     std::vector{years_after(100)}, act_365);
}

// The simulation's domestic rate, which an intensity's survival does not read: an HJM rate of the same decay,
// correlated 0.3 with the intensity, so that the steps draw both with their covariance.
ptr_const<diffusion> rate_of(const std::vector<datetime>& dates, double decay) {
  return std::make_shared<const diffusion_ir_markovian_hjm>(dates, std::make_shared<const discount_curve>(start, 0.03),
                                                            hull_white(decay, 0.01));
}
const matrix<double> rate_and_intensity{{1.0, 0.3}, {0.3, 1.0}};

// Steps `manager` over `dates` and calls check(t) at the simulation dates 10, 30 and 60 years on (the first date
// at or after each), traced with the date.
template <class Check>
void at_ten_thirty_and_sixty_years(simulation_manager& manager, const std::vector<datetime>& dates,
                                   const Check& check) {
  const std::vector<datetime> targets = {years_after(10), years_after(30), years_after(60)};
  manager.states_initialize();
  for (size_t t = 1; t < dates.size(); ++t) {
    manager.propagate(t);
    bool checked = false;
    for (const datetime& target : targets)
      checked = checked || (!(dates[t] < target) && dates[t - 1] < target);
    if (!checked) continue;
    SCOPED_TRACE("at " + dates[t].to_string());
    check(dates[t]);
  }
}

// An HJM intensity's survival is a martingale of its curve on any grid, beside a rate that the steps draw with it.
TEST(LongHorizonSimulation, HjmIntensitySurvivalIsTheCurves) {
  std::vector<horizon_case> cases = grids_and_decays;
  cases.push_back(one_long_step);
  const auto curve = std::make_shared<const survival_curve>(start, 0.02);
  for (const horizon_case& c : cases) {
    SCOPED_TRACE(label(c));
    const std::vector<datetime> dates = grid_of(c.grid);
    const auto intensity =
        std::make_shared<const diffusion_credit_markovian_hjm>(dates, curve, hull_white(c.decay, 0.01));
    simulation_manager manager({rate_of(dates, c.decay), intensity},
                               std::vector(2, std::make_shared<const change_of_measure>()), rate_and_intensity,
                               random_configuration(paths, dates.size(), 2), dates);
    const auto simulated = diffusion::diffusion_survival_curve(manager.data(1));
    vector<double> survived(paths);
    at_ten_thirty_and_sixty_years(manager, dates, [&](const datetime& t) {
      simulated->survival_probability(survived, t);
      sample mean;
      for (double q : survived) mean.add(q);
      ASSERT_TRUE(std::isfinite(mean.mean()));
      EXPECT_TRUE(within_four_standard_errors(mean, curve->survival_probability(start, t)));
    });
  }
}

// A Black-Karasinski intensity (level 2%, lognormal volatility 0.5) against its model's price from the start.
// The allowance beyond the standard errors holds the conditional price's own error, below 1e-5 over 60 years at
// its 10-day step, and the simulation's trapezoid: the rate's mean m(t) = 0.02 e^{v(t)/2}, v(t) = 0.25 (1 -
// e^{-2 kappa t}) / (2 kappa) the factor's variance, is concave and rising, so the trapezoid of each step of
// length dt misses at most half its rise, dt/2 (m(t_k) - m(t_{k-1})), and all steps to t at most dt/2 (m(t) -
// m(0)), which raises the survival by no more. The integral's spread inside a step raises it too, by less than
// the standard errors here (up to 3 of them on yearly steps with this bound left out).
TEST(LongHorizonSimulation, BlackKarasinskiSurvivalIsTheModelsPrice) {
  const auto trapezoid_allowance = [](double kappa, double step, double t) {
    const double variance = 0.25 * -std::expm1(-2.0 * kappa * t) / (2.0 * kappa);
    return 0.5 * step * 0.02 * std::expm1(0.5 * variance);
  };
  const auto curve = std::make_shared<const survival_curve>(start, 0.02);
  for (const horizon_case& c : grids_and_decays) {
    SCOPED_TRACE(label(c));
    const std::vector<datetime> dates = grid_of(c.grid);
    const auto parameter = std::make_shared<const parameter_black_karasinski>(
        hull_white(c.decay, 0.5), std::vector<double>{std::log(0.02)}, std::vector<datetime>{start});
    const auto intensity = std::make_shared<const diffusion_credit_black_karasinski>(dates, curve, parameter);
    simulation_manager manager({rate_of(dates, c.decay), intensity},
                               std::vector(2, std::make_shared<const change_of_measure>()), rate_and_intensity,
                               random_configuration(paths, dates.size(), 2), dates);
    const auto simulated = diffusion::diffusion_survival_curve(manager.data(1));
    vector<double> survived(paths), log_price(1);
    at_ten_thirty_and_sixty_years(manager, dates, [&](const datetime& t) {
      simulated->survival_probability(survived, t);
      sample mean;
      for (double q : survived) mean.add(q);
      ASSERT_TRUE(std::isfinite(mean.mean()));
      intensity->model()->conditional_price(matrix<double>(2, 1), start, t, log_price);
      const double step = (dates[1].serial() - dates[0].serial()) / 365.0;
      const double allowance = 1e-5 + trapezoid_allowance(c.decay, step, (t.serial() - start.serial()) / 365.0);
      EXPECT_TRUE(within_four_standard_errors(mean, std::exp(log_price[0]), allowance));
    });
  }
}

// Discounted spots: an equity (volatility 10%) correlated 0.4 with its HJM rate, and an exchange rate (10%)
// with domestic and foreign HJM rates, the foreign one under the domestic measure through its quanto drift. The
// spots' law and the rates' discounting are exact at the simulation dates on any grid.
TEST(LongHorizonSimulation, DiscountedSpotsWithHjmRatesAreMartingales) {
  std::vector<horizon_case> cases = grids_and_decays;
  cases.push_back(one_long_step);
  const auto domestic_curve = std::make_shared<const discount_curve>(start, 0.03);
  const auto foreign_curve = std::make_shared<const discount_curve>(start, 0.01);
  for (const horizon_case& c : cases) {
    SCOPED_TRACE(label(c));
    const std::vector<datetime> dates = grid_of(c.grid);
    const auto domestic =
        std::make_shared<const diffusion_ir_markovian_hjm>(dates, domestic_curve, hull_white(c.decay, 0.01));
    {
      SCOPED_TRACE("equity");
      const auto equity =
          std::make_shared<const diffusion_equity_lognormal>(dates, 100.0, domestic_curve, lognormal(0.1));
      simulation_manager manager({domestic, equity}, std::vector(2, std::make_shared<const change_of_measure>()),
                                 matrix<double>{{1.0, 0.4}, {0.4, 1.0}}, random_configuration(paths, dates.size(), 2),
                                 dates);
      const auto curve = diffusion::diffusion_discount_curve(manager.data(0));
      const auto spot = diffusion::diffusion_equity_spot(manager.data(1));
      vector<double> discounting(paths);
      at_ten_thirty_and_sixty_years(manager, dates, [&](const datetime& t) {
        curve->discounting(discounting, t);
        const vector<double> spots = spot->spots();
        sample discounted;
        for (size_t p = 0; p < paths; ++p) discounted.add(discounting[p] * spots[p]);
        ASSERT_TRUE(std::isfinite(discounted.mean()));
        EXPECT_TRUE(within_four_standard_errors(discounted, 1.0));
      });
    }
    {
      SCOPED_TRACE("FX");
      const auto foreign =
          std::make_shared<const diffusion_ir_markovian_hjm>(dates, foreign_curve, hull_white(0.5 * c.decay, 0.012));
      const auto fx = std::make_shared<const diffusion_fx_lognormal>(
          dates, std::make_shared<const fx_spot>(start, 1.1), domestic_curve, foreign_curve, lognormal(0.1));
      // Factors: domestic, foreign, FX.
      const matrix<double> correlation{{1.0, 0.3, 0.2}, {0.3, 1.0, -0.5}, {0.2, -0.5, 1.0}};
      const auto quanto = std::make_shared<const change_of_measure>(
          matrix<double>{{correlation(1, 2)}}, matrix<double>(fx->model()->incremental_volatility()));
      simulation_manager manager(
          {domestic, foreign, fx},
          {std::make_shared<const change_of_measure>(), quanto, std::make_shared<const change_of_measure>()},
          correlation, random_configuration(paths, dates.size(), 3), dates);
      const auto curve = diffusion::diffusion_discount_curve(manager.data(0));
      const auto rate = diffusion::diffusion_fx_spot(manager.data(2));
      vector<double> discounting(paths);
      at_ten_thirty_and_sixty_years(manager, dates, [&](const datetime& t) {
        curve->discounting(discounting, t);
        const vector<double> spots = rate->spots();
        sample discounted;
        for (size_t p = 0; p < paths; ++p) discounted.add(discounting[p] * spots[p]);
        ASSERT_TRUE(std::isfinite(discounted.mean()));
        EXPECT_TRUE(within_four_standard_errors(discounted, foreign_curve->df(start, t)));
      });
    }
  }
}

}  // namespace
}  // namespace qavrek::simulation_test

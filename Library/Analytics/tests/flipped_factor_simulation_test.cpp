// A factor whose volatility changes sign is, in law, the same factor with the signs of its correlations
// changed: W_k and -W_k are both Brownian motions. The simulation must honour that for every family.
//
// The Gaussian-driven models (HJM rates and intensities, Cheyette, Black-Karasinski) draw each step with the
// correlation of the states' exact covariance over it, which is the same for both sets; the draws, and so the
// paths, are then the same up to rounding. A lognormal spot scales its draws by a signed volatility on steps
// inside one volatility period, so there the two sets draw other paths with one law: their prices agree
// within the Monte Carlo error only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/diffusion/credit/diffusion_credit_black_karasinski.h"
#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/credit/survival_curve_diffusion.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/diffusion/ir/discount_curve_diffusion.h"
#include "Analytics/simulation/simulation_manager.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime start(2024, 1, 15);
datetime on_day(int days) { return datetime(start.serial() + days); }
std::vector<datetime> on_days(std::initializer_list<int> offsets) {
  std::vector<datetime> dates;
  for (int d : offsets) dates.push_back(on_day(d));
  return dates;
}

ptr_const<day_count_convention> act_365f() { return std::make_shared<const day_count_convention>(); }

ptr_mutable<parameter_markovian_hjm> hull_white(const matrix<double>& decays, const matrix<double>& volatilities,
                                                const std::vector<datetime>& volatility_dates,
                                                const matrix<double>& correlation) {
  return std::make_shared<parameter_markovian_hjm>(decays, volatilities, correlation, std::vector{on_day(3650)},
                                                   volatility_dates, act_365f(),
                                                   parameter_markovian_hjm_type::HULL_WHITE);
}

const ptr_const<discount_curve> rates = twenty_year_discount_curve(start);
const ptr_const<survival_curve> defaults = ten_year_survival_curve(start);

// A one-factor rate that the credit cases correlate with.
ptr_const<diffusion> one_factor_rate(const std::vector<datetime>& dates) {
  return std::make_shared<const diffusion_ir_markovian_hjm>(
      dates, rates, hull_white({{0.05}}, {{0.01}, {0.012}}, on_days({300, 3650}), {{1.0}}));
}

struct simulation_setup {
  std::vector<ptr_const<diffusion>> assets;
  matrix<double> correlation;
};

// Two Hull-White factors, volatilities (0.01, -0.008 sign) then (0.009, -0.01 sign) from 7M, correlation
// 0.5 sign, bent by the skews.
simulation_setup two_factor_cheyette(const std::vector<datetime>& dates, double sign, const matrix<double>& skews,
                                     const std::vector<datetime>& skew_dates, double level) {
  const matrix<double> rho{{1.0, 0.5 * sign}, {0.5 * sign, 1.0}};
  const auto hjm = hull_white({{0.03, 0.5}}, {{0.01, -0.008 * sign}, {0.009, -0.01 * sign}}, on_days({213, 3650}), rho);
  return {{std::make_shared<const diffusion_ir_cheyette>(
              dates, rates, std::make_shared<const parameter_cheyette>(hjm, skews, skew_dates, level))},
          rho};
}

// `sign` 1 gives a case's set, -1 the set with one factor's volatilities and correlations of the other sign.
struct flip_case {
  const char* label;
  std::function<simulation_setup(const std::vector<datetime>& dates, double sign)> setup;
};

// Every state row of every view after the last step, one matrix per diffusion.
std::vector<matrix<double>> final_states(const simulation_setup& setup, const std::vector<datetime>& dates,
                                         size_t paths) {
  size_t factors = 0;
  for (const auto& asset : setup.assets) factors += asset->number_of_factors();
  simulation_manager manager(setup.assets,
                             std::vector(setup.assets.size(), std::make_shared<const change_of_measure>()),
                             setup.correlation, random_configuration(paths, dates.size(), factors), dates);
  manager.states_initialize();
  for (size_t t = 1; t < dates.size(); ++t) manager.propagate(t);
  std::vector<matrix<double>> out;
  for (size_t i = 0; i < setup.assets.size(); ++i) {
    if (const auto rate = std::dynamic_pointer_cast<const discount_curve_diffusion>(manager.data(i)))
      out.push_back(rate->next_states());
    else
      out.push_back(std::dynamic_pointer_cast<const survival_curve_diffusion>(manager.data(i))->next_states());
  }
  return out;
}

// Quarterly steps over two years, across the parameter dates of the cases (day 300, 7M, 17M and the
// Black-Karasinski level's day 400).
TEST(FlippedFactorSimulation, GaussianDrivenStatesAreTheSamePathByPath) {
  const std::vector<flip_case> cases = {
      {"HJM rate: volatilities (0.008, -0.006), correlation 0.6",
       [](const std::vector<datetime>& dates, double s) {
         const matrix<double> rho{{1.0, 0.6 * s}, {0.6 * s, 1.0}};
         return simulation_setup{{std::make_shared<const diffusion_ir_markovian_hjm>(
                                     dates, rates,
                                     hull_white({{0.1, 0.6}}, {{0.008, -0.006 * s}, {0.007, -0.007 * s}},
                                                on_days({213, 3650}), rho))},
                                 rho};
       }},
      {"HJM intensity with volatility -0.01, a rate correlated 0.6",
       [](const std::vector<datetime>& dates, double s) {
         return simulation_setup{
             {one_factor_rate(dates), std::make_shared<const diffusion_credit_markovian_hjm>(
                                          dates, defaults,
                                          hull_white({{0.2}}, {{-0.01 * s}, {-0.008 * s}}, on_days({517, 3650}),
                                                     {{1.0}}))},
             {{1.0, 0.6 * s}, {0.6 * s, 1.0}}};
       }},
      {"Cheyette: two factors at zero skew, volatilities (0.01, -0.008), correlation 0.5",
       [](const std::vector<datetime>& dates, double s) {
         return two_factor_cheyette(dates, s, matrix<double>(1, 2, 0.0), on_days({3650}), 0.0);
       }},
      {"Cheyette: two factors with skews (3, -2) and level 0.5, volatilities (0.01, -0.008), correlation 0.5",
       [](const std::vector<datetime>& dates, double s) {
         return two_factor_cheyette(dates, s, {{3.0, -2.0}, {2.0, -1.5}}, on_days({300, 3650}), 0.5);
       }},
      {"Black-Karasinski intensity with volatility -0.3, a rate correlated 0.6",
       [](const std::vector<datetime>& dates, double s) {
         const auto bk = std::make_shared<const parameter_black_karasinski>(
             hull_white({{0.1}}, {{-0.3 * s}, {-0.25 * s}}, on_days({517, 3650}), {{1.0}}),
             std::vector{std::log(0.02), std::log(0.03)}, on_days({0, 400}));
         return simulation_setup{
             {one_factor_rate(dates), std::make_shared<const diffusion_credit_black_karasinski>(dates, defaults, bk)},
             {{1.0, 0.6 * s}, {0.6 * s, 1.0}}};
       }},
  };
  constexpr size_t paths = 2000;
  const std::vector<datetime> dates = on_days({0, 91, 182, 273, 365, 456, 547, 638, 730});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<matrix<double>> expected = final_states(c.setup(dates, 1.0), dates, paths);
    const std::vector<matrix<double>> flipped = final_states(c.setup(dates, -1.0), dates, paths);
    for (size_t i = 0; i < expected.size(); ++i) {
      for (size_t r = 0; r < expected[i].rows(); ++r) {
        double scale = 0.0;
        for (size_t p = 0; p < paths; ++p) scale = std::max(scale, std::abs(expected[i](r, p)));
        double largest = 0.0;
        for (size_t p = 0; p < paths; ++p) largest = std::max(largest, std::abs(flipped[i](r, p) - expected[i](r, p)));
        // The two sets multiply the same numbers with the sign in another factor, which rounds alike (here the
        // paths agree to the bit); they would differ where a step's correlation within 1e-14 of the set's own is
        // taken as it, moving the draws by about 1e-14 of their size. 1e-12 of the row's scale leaves room for
        // that carried over the steps.
        EXPECT_LE(largest, 1e-12 * scale) << "diffusion " << i << ", state row " << r << " of scale " << scale;
      }
    }
  }
}

struct spot_flip_case {
  const char* label;
  std::vector<int> grid;  // days
};

// An equity with volatility -0.2 in quarterly rows and a rate correlated 0.8, against +0.2 and -0.8: on yearly
// steps, across the rows, both sets draw the same paths; on the rows' own dates each step keeps the sign of its
// volatility, so the draws differ and only the law is the same. Each path prices both sets' payoffs on the same
// uniform numbers: the mean of the differences, whose standard error comes from its own sample, must lie within 4
// standard errors of 0, plus 1e-10 of the price for the rounding of the paths that are the same.
TEST(FlippedFactorSimulation, LognormalSpotPricesAreTheSameInLaw) {
  const std::vector<spot_flip_case> cases = {
      {"yearly steps across the volatility rows", {0, 365, 730}},
      {"quarterly steps on the volatility rows", {0, 91, 182, 273, 365, 456, 547, 638, 730}},
  };
  const std::vector<datetime> volatility_dates = on_days({91, 182, 273, 365, 456, 547, 638, 730, 3650});
  constexpr size_t paths = 20000;
  constexpr double spot = 100.0;
  const auto rate_parameter = hull_white({{0.05}}, {{0.01}, {0.012}}, on_days({300, 3650}), {{1.0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<datetime> dates;
    for (int d : c.grid) dates.push_back(on_day(d));
    const datetime& expiry = dates.back();
    std::vector<std::vector<double>> payoffs;  // per set, the discounted call per path
    for (double s : {1.0, -1.0}) {
      const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(dates, rates, rate_parameter);
      const auto equity = std::make_shared<const diffusion_equity_lognormal>(
          dates, spot, rates,
          std::make_shared<const parameter_lognormal>(matrix<double>(volatility_dates.size(), 1, -0.2 * s),
                                                      matrix<double>{{1.0}}, volatility_dates, act_365f()));
      simulation_manager manager({rate, equity}, std::vector(2, std::make_shared<const change_of_measure>()),
                                 {{1.0, 0.8 * s}, {0.8 * s, 1.0}}, random_configuration(paths, dates.size(), 2),
                                 dates);
      manager.states_initialize();
      for (size_t t = 1; t < dates.size(); ++t) manager.propagate(t);
      vector<double> discounting(paths);
      diffusion::diffusion_discount_curve(manager.data(0))->discounting(discounting, expiry);
      const vector<double> spots = diffusion::diffusion_equity_spot(manager.data(1))->spots();
      const double forward = spot / rates->df(start, expiry);
      std::vector<double> discounted(paths);
      for (size_t p = 0; p < paths; ++p) discounted[p] = discounting[p] * std::max(spot * spots[p] - forward, 0.0);
      payoffs.push_back(discounted);
    }
    sample difference, price;
    for (size_t p = 0; p < paths; ++p) {
      difference.add(payoffs[1][p] - payoffs[0][p]);
      price.add(payoffs[0][p]);
    }
    EXPECT_TRUE(within_four_standard_errors(difference, 0.0, 1e-10 * price.mean())) << "price " << price.mean();
  }
}

}  // namespace
}  // namespace qavrek::simulation_test

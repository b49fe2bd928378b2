// Swaptions valued by Monte Carlo from simulated Markovian HJM curves (interest_rate_swap::simulated_value)
// against the model's semi-analytic price (calibration_ir_hjm_swaption): exact with one factor
// (Jamshidian's decomposition), a first-order approximation of the exercise boundary with several, whose
// error is far below the Monte Carlo error here.
//
// Each path's payoff comes once more from the European swaption instrument on the same simulated curve,
// discounted by the path's discounting: its sample gives the standard error, and its mean must be the
// simulated value itself. The simulated value must lie within 4 standard errors of the model price, with
// and without moment matching. Volatilities are signed loadings: a negative one reverses its factor's
// correlations, which the semi-analytic price reads from the states' covariance and the simulation from each
// step's covariance.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Analytics/calibration/ir/hjm/calibration_ir_hjm_swaption.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Instrument/instrument_ir_swaption.h"
#include "Instrument/interest_rate_swap.h"
#include "Vectorization/tensor.h"
#include "hjm_swaption_test_support.h"
#include "monte_carlo_test_support.h"
#include "simulated_swaption_test_support.h"
#include "simulation_test_support.h"

namespace qavrek {
namespace {

using namespace hjm_swaption_test;
using simulation_test::sample;
using simulation_test::within_four_standard_errors;

struct hjm_case {
  const char* label;
  parameter_markovian_hjm parameter;
  random_type generator;
};

TEST(HjmSimulatedSwaption, MatchesTheModelPriceWithinFourStandardErrors) {
  const std::vector<hjm_case> cases{
      {"one factor", hull_white_parameter(0.04, 0.011), random_type::MERSENNE_TWISTER},
      {"three factors", three_factor_parameter(), random_type::WELL_19937},
      {"two factors, volatilities (0.008, -0.006), correlation 0.6",
       make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.1, 0.6}}, days({3650}), {{0.008, -0.006}},
                      days({3650}), {{1.0, 0.6}, {0.6, 1.0}}),
       random_type::MERSENNE_TWISTER},
      {"three factors, signed volatilities that change sign at 7M and 17M",
       make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.02, 0.3, 1.0}}, days({3650}),
                      {{0.007, -0.006, 0.005}, {-0.006, -0.006, 0.006}, {0.007, 0.006, -0.005}},
                      days({213, 517, 3650}),
                      {{1.0, 0.5, -0.3}, {0.5, 1.0, 0.2}, {-0.3, 0.2, 1.0}}),
       random_type::MERSENNE_TWISTER},
  };
  constexpr size_t paths = 16384;
  const auto curve = market_curve();
  // Monthly simulation dates from the valuation date to the expiry two years on.
  const std::vector<datetime> dates = simulation_test::monthly_dates(valuation(), 25);
  const datetime expiry = dates.back();
  const datetime maturity = after(expiry, "5Y");
  const std::vector<double> moneyness{0.8, 1.0, 1.25};

  for (const hjm_case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parameter = std::make_shared<const parameter_markovian_hjm>(c.parameter);
    const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(dates, curve, parameter);
    interest_rate_swap swap(curve, expiry, maturity, tenor("1Y"), act_365f());
    std::vector<double> strikes;
    for (double m : moneyness) strikes.push_back(m * swap.swap_rate());
    const instrument_ir_swaption payoffs(true, curve, expiry, maturity, tenor("1Y"), act_365f(), strikes, false);
    const simulation_test::simulated_swaption simulated =
        simulation_test::simulate_swaption(rate, parameter->correlation(), paths, c.generator, payoffs);
    const auto values = swap.simulated_value(simulated.discounting, simulated.curve, strikes, true, false, false);
    const auto matched = swap.simulated_value(simulated.discounting, simulated.curve, strikes, true, true, false);

    const hjm_setup model(c.parameter);
    const calibration_ir_hjm_swaption target(std::make_shared<const interest_rate_swap>(swap));
    for (size_t k = 0; k < strikes.size(); ++k) {
      SCOPED_TRACE("strike " + std::to_string(strikes[k]));
      const sample& discounted = simulated.prices[k];
      // The same sums in another order: rounding of 16384 terms of order 0.01.
      EXPECT_NEAR(values[k], discounted.mean(), 1e-14);

      vector<double> root, gradient;
      const double price =
          target.value(strikes[k], model.model, root, gradient, calibration_iterations, calibration_tolerance);
      EXPECT_TRUE(within_four_standard_errors(discounted, price));
      // Moment matching only lowers the error of the estimate, so the plain standard error bounds it too.
      EXPECT_NEAR(matched[k], price, 4.0 * discounted.standard_error());
    }
  }
}

// A 20Y x 10Y swaption at fast decays, decay x expiry 20 to 30, on yearly steps to the expiry (the plain
// formulation's simulation gave 0 against 5.45e-4): within 4 standard errors of the semi-analytic price.
TEST(HjmSimulatedSwaption, TwentyByTenAtFastDecaysMatchesTheModelPrice) {
  const std::vector<hjm_case> cases{
      {"decay 1", hull_white_parameter(1.0, 0.02), random_type::MERSENNE_TWISTER},
      {"decays 0.05 and 1.5",
       make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.05, 1.5}}, days({3650}), {{0.007, 0.015}},
                      days({3650}), {{1.0, -0.6}, {-0.6, 1.0}}),
       random_type::WELL_19937},
  };
  constexpr size_t paths = 16384;
  const auto curve = market_curve();
  std::vector<datetime> dates{valuation()};
  for (int year = 1; year <= 20; ++year) dates.push_back(after(valuation(), std::to_string(year) + "Y"));
  const datetime expiry = dates.back();
  const datetime maturity = after(expiry, "10Y");
  for (const hjm_case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parameter = std::make_shared<const parameter_markovian_hjm>(c.parameter);
    const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(dates, curve, parameter);
    interest_rate_swap swap(curve, expiry, maturity, tenor("1Y"), act_365f());
    const std::vector<double> strikes{0.9 * swap.swap_rate(), swap.swap_rate()};
    const instrument_ir_swaption payoffs(true, curve, expiry, maturity, tenor("1Y"), act_365f(), strikes, false);
    const simulation_test::simulated_swaption simulated =
        simulation_test::simulate_swaption(rate, parameter->correlation(), paths, c.generator, payoffs);
    const hjm_setup model(c.parameter);
    const calibration_ir_hjm_swaption target(std::make_shared<const interest_rate_swap>(swap));
    for (size_t k = 0; k < strikes.size(); ++k) {
      vector<double> root, gradient;
      const double price =
          target.value(strikes[k], model.model, root, gradient, calibration_iterations, calibration_tolerance);
      EXPECT_GT(price, 1e-5) << "a price worth checking, strike " << strikes[k];
      EXPECT_TRUE(within_four_standard_errors(simulated.prices[k], price)) << "strike " << strikes[k];
    }
  }
}

}  // namespace
}  // namespace qavrek

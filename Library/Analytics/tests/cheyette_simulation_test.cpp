// The Cheyette rate diffusion: its shapes and refusals; at zero skew the Markovian HJM diffusion path by
// path, and swaptions at the HJM semi-analytic price; and with skews of both signs the martingale identities
// of the simulated curve,
//   mean discounting(t)                     -> P(0, t)
//   mean discounting(t) exp(log_df(t, T))   -> P(0, T)
// each within 4 standard errors of its sample mean (fixed seeds; about 1 in 16000 for a correct model).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Analytics/calibration/ir/hjm/calibration_ir_hjm_swaption.h"
#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/diffusion/ir/discount_curve_diffusion.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Math/gaussian_quadrature.h"
#include "hjm_swaption_test_support.h"
#include "monte_carlo_test_support.h"
#include "simulated_swaption_test_support.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime start(2024, 1, 15);

// Hull-White factors whose parameters change on dates that are no simulation dates, so that the HJM
// model has more dates than the simulation.
ptr_const<parameter_markovian_hjm> hull_white(const matrix<double>& decays, const matrix<double>& volatilities,
                                              const matrix<double>& correlation) {
  return std::make_shared<const parameter_markovian_hjm>(
      decays, volatilities, correlation, std::vector{datetime(2027, 3, 3)},
      std::vector{datetime(2025, 7, 20), datetime(2029, 5, 5), datetime(2033, 8, 8)}, std::make_shared<const day_count_convention>(),
      parameter_markovian_hjm_type::HULL_WHITE);
}

ptr_const<parameter_cheyette> cheyette(const ptr_const<parameter_markovian_hjm>& hjm, const matrix<double>& skews,
                                       std::vector<datetime> skew_dates, double level) {
  return std::make_shared<const parameter_cheyette>(hjm, skews, skew_dates, level);
}

std::shared_ptr<const discount_curve_diffusion> view_of(const simulation_manager& manager) {
  return std::dynamic_pointer_cast<const discount_curve_diffusion>(manager.data(0));
}

struct CheyetteDiffusion : ::testing::Test {
  const std::vector<datetime> dates = monthly_dates(start, 4);
  const ptr_const<discount_curve> rates = twenty_year_discount_curve(start);
  const ptr_const<diffusion_ir_cheyette> rate = std::make_shared<const diffusion_ir_cheyette>(
      dates, rates,
      cheyette(hull_white({{0.05, 0.3, 0.6}}, {{0.01, 0.008, 0.006}, {0.01, 0.008, 0.006}, {0.01, 0.008, 0.006}},
                          {{1.0, 0.2, 0.2}, {0.2, 1.0, 0.2}, {0.2, 0.2, 1.0}}),
               {{3.0, -2.0, 1.0}}, {datetime(2030, 1, 15)}, 0.5));
};

TEST_F(CheyetteDiffusion, ShapesFollowTheFactors) {
  EXPECT_EQ(rate->number_of_factors(), 3u);
  EXPECT_EQ(rate->number_of_states(), 18u);
  EXPECT_EQ(rate->discounting_state_index(), 15u);
  EXPECT_EQ(rate->model()->simulation_dates(), dates);
  matrix<double> states(18, 5, 7.0);
  rate->states_initialize(states);
  for (double value : states) EXPECT_EQ(value, 0.0);
}

// A zero block is the Gaussian model's mean state (z = 0, y its covariance): the discount factors are the
// curve's, the bonds the curve's forward prices less the Gaussian convexity, as the HJM model prices them.
TEST_F(CheyetteDiffusion, AZeroBlockAnswersWithTheMarketCurve) {
  const matrix<double> zero(18, 5);
  vector<double> output(5), gaussian(5);
  for (const datetime& t : dates) {
    SCOPED_TRACE(t.to_string());
    // exp of a log-linear curve against the curve's own discount factor: rounding only.
    rate->discounting(output, zero, t);
    for (double value : output) EXPECT_NEAR(value, rates->df(dates[0], t), 1e-15);
    if (t == datetime(2030, 1, 15)) continue;
    rate->log_df(output, zero, t, datetime(2030, 1, 15));
    rate->model()->hjm_model()->conditional_price(zero, t, datetime(2030, 1, 15), gaussian);
    if (dates[0] < t) {
      for (double value : gaussian) EXPECT_LT(value, 0.0);  // the convexity of a non-zero variance
    }
    for (size_t p = 0; p < 5; ++p)
      EXPECT_NEAR(output[p], rates->log_df(t, datetime(2030, 1, 15)) + gaussian[p], 1e-15);
  }
  expect_zeros_over_no_time(*rate, dates[2], 5);
}

TEST_F(CheyetteDiffusion, RefusesOutputsOfTheWrongLengthAndOtherDates) {
  const matrix<double> states(18, 5);
  vector<double> output(3, 42.0);
  EXPECT_EQ(error_message([&] { rate->discounting(output, states, dates[1]); }), three_outputs_for_five_paths);
  EXPECT_EQ(error_message([&] { rate->log_df(output, states, dates[1], dates[3]); }), three_outputs_for_five_paths);
  for (double value : output) EXPECT_EQ(value, 42.0);
  vector<double> paths(5);
  EXPECT_NE(error_message([&] { rate->discounting(paths, states, datetime(2024, 2, 1)); }).find("not a simulation date"),
            std::string::npos);
  EXPECT_NE(error_message([&] { rate->log_df(paths, states, datetime(2024, 2, 1), dates[3]); })
                .find("not a simulation date"),
            std::string::npos);
}

struct gaussian_case {
  const char* label;
  matrix<double> decays;
  matrix<double> volatilities;  // rows to 2025-07-20, 2029-05-05, 2033-08-08 (and after)
  matrix<double> correlation;
  double level;
};

// With every skew zero the Cheyette step is the HJM step: the same draws give the same states, y is the
// HJM state covariance, and prices and discount factors agree path by path. Both discount exactly over
// each step, one through y and one through the covariance table, so they differ by rounding only.
TEST(CheyetteGaussianLimit, ZeroSkewSimulatesTheMarkovianHjmModel) {
  const std::vector<gaussian_case> cases = {
      {"one factor", {{0.03}}, {{0.012}, {0.015}, {0.01}}, {{1.0}}, 0.0},
      {"two correlated factors", {{0.02, 0.5}}, {{0.012, 0.009}, {0.01, 0.008}, {0.011, 0.01}}, {{1.0, -0.6}, {-0.6, 1.0}},
       0.0},
      {"two factors, a level without skew", {{0.02, 0.5}}, {{0.012, 0.009}, {0.01, 0.008}, {0.011, 0.01}},
       {{1.0, 0.4}, {0.4, 1.0}}, 3.0},
  };
  constexpr size_t paths = 256;
  constexpr size_t months = 72;
  const std::vector<datetime> dates = monthly_dates(start, months + 1);
  const auto rates = twenty_year_discount_curve(start);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t n = c.decays.columns();
    const auto hjm = hull_white(c.decays, c.volatilities, c.correlation);
    const auto gaussian = std::make_shared<const diffusion_ir_markovian_hjm>(dates, rates, hjm);
    const auto skewless = std::make_shared<const diffusion_ir_cheyette>(
        dates, rates, cheyette(hjm, matrix<double>(2, n, 0.0), {datetime(2026, 1, 15), datetime(2028, 1, 15)}, c.level));
    simulation_manager gaussian_manager({gaussian}, {std::make_shared<const change_of_measure>()}, c.correlation,
                                        random_configuration(paths, months + 1, n), dates);
    simulation_manager skewless_manager({skewless}, {std::make_shared<const change_of_measure>()}, c.correlation,
                                        random_configuration(paths, months + 1, n), dates);
    const auto gaussian_view = view_of(gaussian_manager);
    const auto skewless_view = view_of(skewless_manager);
    const model_cheyette& model = *skewless->model();

    vector<double> expected(paths), actual(paths);
    gaussian_manager.states_initialize();
    skewless_manager.states_initialize();
    for (size_t t = 1; t <= months; ++t) {
      gaussian_manager.propagate(t);
      skewless_manager.propagate(t);
      if (t % 12 != 0) continue;
      SCOPED_TRACE("after " + std::to_string(t) + " months");
      const matrix<double>& states = skewless_view->next_states();
      const matrix<double>& gaussian_states = gaussian_view->next_states();
      // The bounded states are the HJM model's z, y's excess over its covariance stays zero: the same bits.
      for (size_t p = 0; p < paths; ++p) {
        for (size_t f = 0; f < n; ++f) {
          EXPECT_EQ(states(f, p), gaussian_states(f, p));
          for (size_t g = 0; g < n; ++g) EXPECT_EQ(states(model.y_state_index(f, g), p), 0.0);
        }
      }
      skewless_view->discounting(actual, dates[t]);
      gaussian_view->discounting(expected, dates[t]);
      for (size_t p = 0; p < paths; ++p) EXPECT_NEAR(actual[p], expected[p], 1e-10 * expected[p]);
      for (int years : {2, 7}) {
        const datetime maturity(dates[t].year() + years, dates[t].month(), dates[t].day());
        skewless_view->log_df(actual, dates[t], maturity);
        gaussian_view->log_df(expected, dates[t], maturity);
        // ln P: an absolute difference of 1e-10 is a relative one in the bond.
        for (size_t p = 0; p < paths; ++p) EXPECT_NEAR(actual[p], expected[p], 1e-10);
      }
    }
  }
}

struct skew_case {
  const char* label;
  matrix<double> decays;
  matrix<double> volatilities;  // rows to 2025-07-20, 2029-05-05, 2033-08-08 (and after)
  matrix<double> correlation;
  matrix<double> skews;  // rows until 2028-01-15, then after
  double level;
  random_type generator;
};

// Each case simulated over ten years of monthly steps, 8192 paths, its skews changing in 2028 and 2034: the
// discounted bonds keep the market's means (see check_after_one_five_and_ten_years).
void expect_discounted_bonds_at_market_over_ten_years(const std::vector<skew_case>& cases) {
  constexpr size_t paths = 8192;
  const std::vector<datetime> dates = monthly_dates(start, martingale_months + 1);
  const auto rates = twenty_year_discount_curve(start);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t n = c.decays.columns();
    const auto rate = std::make_shared<const diffusion_ir_cheyette>(
        dates, rates,
        cheyette(hull_white(c.decays, c.volatilities, c.correlation), c.skews,
                 {datetime(2028, 1, 15), datetime(2034, 1, 15)}, c.level));
    simulation_manager manager({rate}, {std::make_shared<const change_of_measure>()}, c.correlation,
                               random_configuration(paths, martingale_months + 1, n, c.generator), dates);
    const auto curve = diffusion::diffusion_discount_curve(manager.data(0));

    vector<double> discount_factors(paths);
    check_after_one_five_and_ten_years(manager, [&](size_t t) {
      expect_discounted_bonds_at_market(*curve, *rates, start, dates[t], martingale_bond_years, discount_factors);
    });
  }
}

TEST(CheyetteMartingales, DiscountedBondsHaveTheMarketMeans) {
  const std::vector<skew_case> cases = {
      {"one factor, positive skews", {{0.03}}, {{0.015}, {0.012}, {0.014}}, {{1.0}}, {{8.0}, {5.0}}, 0.0,
       random_type::MERSENNE_TWISTER},
      {"one factor, negative skews with a level", {{0.05}}, {{0.012}, {0.015}, {0.01}}, {{1.0}}, {{-6.0}, {-9.0}}, 2.0,
       random_type::WELL_19937},
      {"two correlated factors, skews of both signs", {{0.02, 0.15}}, {{0.012, 0.009}, {0.01, 0.008}, {0.011, 0.01}},
       {{1.0, -0.6}, {-0.6, 1.0}}, {{6.0, -4.0}, {-3.0, 5.0}}, 1.0, random_type::WELL_44497},
      {"two correlated factors, zero skew", {{0.02, 0.5}}, {{0.012, 0.009}, {0.01, 0.008}, {0.011, 0.01}},
       {{1.0, 0.5}, {0.5, 1.0}}, {{0.0, 0.0}, {0.0, 0.0}}, 0.0, random_type::MERSENNE_TWISTER},
      {"one factor, skews below one of both signs", {{0.03}}, {{0.015}, {0.012}, {0.014}}, {{1.0}}, {{0.3}, {-0.3}},
       1.0, random_type::MERSENNE_TWISTER},
      {"two correlated factors, skews below one of both signs", {{0.02, 0.15}},
       {{0.012, 0.009}, {0.01, 0.008}, {0.011, 0.01}}, {{1.0, -0.6}, {-0.6, 1.0}}, {{-0.3, 0.3}, {0.3, -0.3}}, 0.5,
       random_type::WELL_19937},
  };
  expect_discounted_bonds_at_market_over_ten_years(cases);
}

// Large skews of both signs over ten years of monthly steps, with normal rate volatilities up to 30 bp, which the
// simulating model takes (README, "Cheyette skews"): the multiplier's lognormal volatility |b| sigma reaches 30%; a
// negative skew feeds it back into the volatility, and the cap (a few hundred after ten years) acts on some paths,
// here on few enough (the bound on their share, 2.8e-4 for the largest negative skew, lies just within the model's
// limit: on 4 million paths its bonds keep their means within 1 bp). A skew of 150 on 5 bp is as sound.
TEST(CheyetteMartingales, AtLargeSkewsOnSmallVolatilitiesDiscountedBondsHaveTheMarketMeans) {
  const double b = 100.0;
  const std::vector<skew_case> cases = {
      {"one factor, the largest positive skew", {{0.03}}, {{0.003}, {0.0024}, {0.0028}}, {{1.0}}, {{b}, {b}}, 0.0,
       random_type::MERSENNE_TWISTER},
      {"one factor, the largest negative skew with a level", {{0.05}}, {{0.0024}, {0.003}, {0.002}}, {{1.0}},
       {{-b}, {-b}}, 2.0, random_type::WELL_19937},
      {"one factor, the largest negative skew", {{0.05}}, {{0.0024}, {0.003}, {0.002}}, {{1.0}}, {{-b}, {-b}}, 0.0,
       random_type::MERSENNE_TWISTER},
      {"two correlated factors, the largest skews of both signs", {{0.02, 0.15}},
       {{0.0024, 0.0018}, {0.002, 0.0016}, {0.0022, 0.002}}, {{1.0, -0.6}, {-0.6, 1.0}}, {{b, -b}, {-b, b}}, 1.0,
       random_type::WELL_44497},
      {"one factor, skew 150 on 5 bp", {{0.03}}, {{0.0005}, {0.0005}, {0.0005}}, {{1.0}}, {{150.0}, {150.0}}, 0.0,
       random_type::MERSENNE_TWISTER},
  };
  expect_discounted_bonds_at_market_over_ten_years(cases);
}

// Large skews put a tail into the discounted bonds' law (with a negative skew, rates falling by up to the cap times
// the volatility) that plain sample means reach slowly (see the README's "Cheyette skews" table; with 30 bp the paths
// that run away to the cap carry a tail that the simulating model now refuses). What the step owes is that each step
// keeps them: over the draw of one step, by a 64-point Gauss-Hermite rule, E[exp(-dI) P(t_i, U) | t_{i-1}] = P(t_{i-1},
// U) (the curve's parts of both sides are the same P(0, U) / P(0, t_{i-1})) on every path the simulation visits, its
// tail included. The multiplier is held over the step, so the integrand is smooth in the draw (the clamp does not
// bind on these paths) and the rule is exact to rounding: 1e-9 relative covers roundings of prices up to e^20 times
// the curve's. The negative skews on the largest volatility the model takes with them (20 bp), the positive one on
// 30 bp.
TEST(CheyetteMartingales, AtTheLargestSkewsEachStepKeepsTheBondsMeansOnEveryPath) {
  const double b = 100.0;
  struct step_case {
    const char* label;
    double skew, decay, volatility, level;
  };
  const std::vector<step_case> cases = {{"the largest negative skew", -b, 0.05, 0.002, 0.0},
                                        {"the largest negative skew with a level", -b, 0.05, 0.002, 2.0},
                                        {"the largest positive skew", b, 0.03, 0.003, 0.0}};
  constexpr size_t paths = 512;
  constexpr size_t nodes = 64;
  vector<double> roots(nodes), weights(nodes);
  gaussian_quadrature::gauss_hermite_coefficients(nodes, roots, weights, true, 1e-15, 20);
  const std::vector<datetime> dates = monthly_dates(start, martingale_months + 1);
  const auto rates = twenty_year_discount_curve(start);
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto rate = std::make_shared<const diffusion_ir_cheyette>(
        dates, rates,
        cheyette(hull_white({{c.decay}}, {{c.volatility}, {c.volatility}, {c.volatility}}, {{1.0}}), {{c.skew}, {c.skew}},
                 {datetime(2028, 1, 15), datetime(2034, 1, 15)}, c.level));
    simulation_manager manager({rate}, {std::make_shared<const change_of_measure>()}, matrix<double>{{1.0}},
                               random_configuration(paths, martingale_months + 1, 1), dates);
    const model_cheyette& model = *rate->model();
    const auto view = view_of(manager);
    matrix<double> draws(1, nodes), states(4, nodes), previous;
    vector<double> entry(paths), moved(nodes);
    check_after_one_five_and_ten_years(manager, [&](size_t t) {
      const matrix<double>& before = view->current_states();
      const datetime maturity(dates[t].year() + 7, dates[t].month(), dates[t].day());
      model.conditional_price(before, dates[t - 1], maturity, entry);
      for (size_t q = 0; q < nodes; ++q) draws(0, q) = std::sqrt(2.0) * roots[q];
      for (size_t p = 0; p < paths; ++p) {
        for (size_t r = 0; r < 4; ++r)
          for (size_t q = 0; q < nodes; ++q) states(r, q) = before(r, p);
        model.evolve(change_of_measure(), t, draws, previous, states);
        model.conditional_price(states, dates[t], maturity, moved);
        double mean = 0.0;
        for (size_t q = 0; q < nodes; ++q)
          mean += weights[q] / std::sqrt(M_PI) * std::exp(moved[q] - (states(3, q) - before(3, p)));
        EXPECT_NEAR(mean / std::exp(entry[p]), 1.0, 1e-9) << "path " << p;
      }
    });
  }
}


// The simulating model refuses a factor whose skewed variance, the sum over the steps of q^2 (q = |b| e^{integral of
// kappa} s, s the step's standard deviation of the factor's bounded state), passes model_cheyette::max_skewed_variance
// by a simulation date, naming the factor and the date; below it the sets that the model takes simulate to finite
// values and keep the bonds' means: 700 on 10 bp reaches about 7 in ten years (1500 on 10 bp, about 30, missed the
// seven-year bond by 9 bp on 4 million paths, and the model refuses it for its clamp, see cheyette_skewed_steps_test);
// a negative skew feeds the volatility back into itself: -500 on 5 bp reaches about 1. At decay 1 the skew acts on a
// state e^{kappa t} times the bounded one: 0.004 on 1% is an effective skew of 88 after ten years and keeps the means
// (also on 4 million paths, within 0.2 bp). Beyond the limit, -1000 on 1% (its states overflow on 5% of the paths
// within ten years), -1e4 on 5 bp and 1e4 on 1% (both finite, the means lost by 10 and 60 standard errors).
TEST(CheyetteSkewedVariance, SetsBelowTheLimitSimulateSoundly) {
  const std::vector<skew_case> cases = {
      {"one factor, skew 700 on 10 bp", {{0.03}}, {{0.001}, {0.001}, {0.001}}, {{1.0}}, {{700.0}, {700.0}}, 0.0,
       random_type::MERSENNE_TWISTER},
      {"one factor, skew -500 on 5 bp", {{0.03}}, {{0.0005}, {0.0005}, {0.0005}}, {{1.0}}, {{-500.0}, {-500.0}}, 0.0,
       random_type::MERSENNE_TWISTER},
      {"decay 1, skew -0.004 on 1%", {{1.0}}, {{0.01}, {0.01}, {0.01}}, {{1.0}}, {{-0.004}, {-0.004}}, 0.0,
       random_type::MERSENNE_TWISTER},
      {"decay 1, skew 0.004 on 1%", {{1.0}}, {{0.01}, {0.01}, {0.01}}, {{1.0}}, {{0.004}, {0.004}}, 0.0,
       random_type::MERSENNE_TWISTER},
  };
  expect_discounted_bonds_at_market_over_ten_years(cases);
}

TEST(CheyetteSkewedVariance, SetsBeyondTheLimitAreRefusedNamingTheFactorAndTheDate) {
  struct refused_case {
    const char* label;
    matrix<double> decays;
    matrix<double> volatilities;  // as in skew_case
    matrix<double> correlation;
    matrix<double> skews;  // rows until 2028-01-15, then after
    std::string factor_and_date;
  };
  // (b sigma)^2 a year: 100 for -1000 on 1%, past 50 within half a year; 25 for -1e4 on 5 bp, within two years (the
  // Hull-White factor's volatility grows with its decay); 1e4 for 1e4 on 1%, within the first month. -1e5 on 1%
  // from 2028 passes 50 on the first step of its row. 0.5 on 1% at decay 1 (|b| sigma^2 = 5e-5) acts on the state
  // e^{kappa t} times the bounded one and passes 50 after seven years and eight months.
  const std::vector<refused_case> cases = {
      {"-1000 on 1%", {{0.03}}, {{0.01}, {0.01}, {0.01}}, {{1.0}}, {{-1000.0}, {-1000.0}}, "factor 0 reaches"},
      {"-1e4 on 5 bp", {{0.03}}, {{0.0005}, {0.0005}, {0.0005}}, {{1.0}}, {{-1e4}, {-1e4}}, "factor 0 reaches"},
      {"1e4 on 1%", {{0.03}}, {{0.01}, {0.01}, {0.01}}, {{1.0}}, {{1e4}, {1e4}}, "at 2024-02-15"},
      {"0.5 on 1% at decay 1", {{1.0}}, {{0.01}, {0.01}, {0.01}}, {{1.0}}, {{0.5}, {0.5}}, "at 2031-09-15"},
      {"the second of two factors, -1e5 on 1% from 2028", {{0.02, 0.15}}, {{0.012, 0.01}, {0.01, 0.01}, {0.011, 0.01}},
       {{1.0, -0.6}, {-0.6, 1.0}}, {{3.0, 0.0}, {-3.0, -1e5}}, "factor 1 reaches"},
      {"the second of two factors, from 2028 on", {{0.02, 0.15}}, {{0.012, 0.01}, {0.01, 0.01}, {0.011, 0.01}},
       {{1.0, -0.6}, {-0.6, 1.0}}, {{3.0, 0.0}, {-3.0, -1e5}}, "at 2028-02-15"},
  };
  const std::vector<datetime> dates = monthly_dates(start, martingale_months + 1);
  const auto rates = twenty_year_discount_curve(start);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parameter = cheyette(hull_white(c.decays, c.volatilities, c.correlation), c.skews,
                                    {datetime(2028, 1, 15), datetime(2034, 1, 15)}, 0.0);
    // Built on any grid (a PDE builds it on its own); the simulation step refuses.
    std::shared_ptr<const diffusion_ir_cheyette> rate;
    EXPECT_EQ(error_message([&] { rate = std::make_shared<const diffusion_ir_cheyette>(dates, rates, parameter); }), "");
    ASSERT_NE(rate, nullptr);
    const std::string message = step_refusal(*rate->model(), change_of_measure());
    EXPECT_NE(message.find("skewed variance"), std::string::npos) << message;
    EXPECT_NE(message.find(c.factor_and_date), std::string::npos) << message;
    // The calibration's reduced model simulates nothing and takes the set.
    EXPECT_NO_THROW(model_cheyette(*parameter, start, dates, true, false));
  }
}

// A set accepted when the model was built whose values then move past the limit: the next fill takes them, and the
// simulation step refuses them.
TEST(CheyetteSkewedVariance, StepRefusesValuesMovedPastTheLimitAfterAFill) {
  const std::vector<datetime> dates = monthly_dates(start, martingale_months + 1);
  auto parameter = std::make_shared<parameter_cheyette>(hull_white({{0.03}}, {{0.01}, {0.01}, {0.01}}, {{1.0}}),
                                                        matrix<double>{{-5.0}, {-5.0}},
                                                        std::vector{datetime(2028, 1, 15), datetime(2034, 1, 15)}, 0.0);
  model_cheyette model(*parameter, start, dates, false, false);
  std::vector<double> state(parameter->state_parameters_size());
  parameter->get_state_parameters(state.data());
  const size_t second_skew = state.size() - 2;
  state[second_skew] = -1000.0;
  parameter->set_state_parameters(state.data());
  EXPECT_EQ(step_refusal(model, change_of_measure()), "");
  EXPECT_EQ(error_message([&] { model.fill(); }), "");
  const std::string message = step_refusal(model, change_of_measure());
  EXPECT_NE(message.find("factor 0 reaches"), std::string::npos) << message;
  // The row from 2028 on: (b sigma)^2 = 100 a year passes 50 within a year of it.
  EXPECT_NE(message.find(" at 2028-"), std::string::npos) << message;
}

struct gaussian_swaption_case {
  const char* label;
  parameter_markovian_hjm hjm;
  double level;
};

// At zero skew the Cheyette model is the Gaussian HJM model: a 2Y x 5Y payer simulated on monthly steps lies
// within 4 standard errors of the HJM semi-analytic price of its parameter set (on the full-covariance model),
// whose error is far below the Monte Carlo's. The volatilities are signed: a negative one reverses its
// factor's correlations, in the step's draws as in y.
TEST(CheyetteSimulatedSwaption, ZeroSkewPricesAtTheGaussianPrice) {
  using namespace hjm_swaption_test;
  const std::vector<gaussian_swaption_case> cases = {
      {"two factors, volatilities (0.008, -0.006), correlation 0.6",
       make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.1, 0.6}}, days({3650}), {{0.008, -0.006}},
                      days({3650}), {{1.0, 0.6}, {0.6, 1.0}}),
       0.0},
      {"two factors, one changing sign at 7M, and a skew level",
       make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.05, 0.8}}, days({3650}),
                      {{0.009, 0.005}, {0.007, -0.007}}, days({213, 3650}), {{1.0, -0.5}, {-0.5, 1.0}}),
       2.0},
  };
  constexpr size_t paths = 16384;
  const auto curve = market_curve();
  const std::vector<datetime> dates = monthly_dates(valuation(), 25);
  const datetime expiry = dates.back();
  const datetime maturity = after(expiry, "5Y");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t n = c.hjm.number_of_factors();
    const auto skewless = std::make_shared<const parameter_cheyette>(
        std::make_shared<const parameter_markovian_hjm>(c.hjm), matrix<double>(1, n, 0.0), days({3650}), c.level);
    const auto rate = std::make_shared<const diffusion_ir_cheyette>(dates, curve, skewless);
    const auto swap = std::make_shared<const interest_rate_swap>(curve, expiry, maturity, tenor("1Y"), act_365f());
    std::vector<double> strikes;
    for (double m : {0.8, 1.0, 1.25}) strikes.push_back(m * swap->swap_rate());
    const instrument_ir_swaption payer(true, curve, expiry, maturity, tenor("1Y"), act_365f(), strikes, false);
    const simulated_swaption simulated =
        simulate_swaption(rate, c.hjm.correlation(), paths, random_type::WELL_19937, payer);

    const hjm_setup model(c.hjm);
    const calibration_ir_hjm_swaption target(swap);
    for (size_t k = 0; k < strikes.size(); ++k) {
      vector<double> root, gradient;
      const double price =
          target.value(strikes[k], model.model, root, gradient, calibration_iterations, calibration_tolerance);
      EXPECT_TRUE(within_four_standard_errors(simulated.prices[k], price)) << "strike " << strikes[k];
    }
  }
}

}  // namespace
}  // namespace qavrek::simulation_test

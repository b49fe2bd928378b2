// The simulation manager: how it numbers, correlates and slices the factors between its diffusions, what
// its views answer after each step, that they outlive it safely, and what it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/credit/survival_curve_diffusion.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_black_karasinski.h"
#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/diffusion/ir/discount_curve_diffusion.h"
#include "Analytics/simulation/random_manager.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Core/interruption.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime start(2024, 1, 15);

matrix<double> identity(size_t n) {
  matrix<double> m(n, n);
  for (size_t i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

// A rate of two factors and a credit of one, correlated across the three.
struct TwoPlusOneFactors : ::testing::Test {
  static constexpr size_t paths = 64;
  static constexpr size_t steps = 4;
  const std::vector<datetime> dates = monthly_dates(start, steps + 1);
  const matrix<double> correlation = {{1.0, 0.3, -0.4}, {0.3, 1.0, 0.5}, {-0.4, 0.5, 1.0}};
  const ptr_const<random_config> config = random_configuration(paths, steps + 1, 3);
  const ptr_const<diffusion> rate =
      std::make_shared<const recording_rate>(dates, std::make_shared<const discount_curve>(start, 0.02), 2);
  const ptr_const<diffusion> default_intensity =
      std::make_shared<const recording_credit>(dates, std::make_shared<const survival_curve>(start, 0.01), 1);

  std::unique_ptr<simulation_manager> make(const matrix<double>& rho) const {
    return std::make_unique<simulation_manager>(
        std::vector{rate, default_intensity},
        std::vector{std::make_shared<const change_of_measure>(), std::make_shared<const change_of_measure>()}, rho,
        config, dates);
  }
};

TEST_F(TwoPlusOneFactors, EachDiffusionReceivesItsRowsOfTheCorrelatedIncrements) {
  const auto manager = make(correlation);
  const matrix<double>& factor = manager->decomposed_correlation();
  ASSERT_EQ(factor.rows(), 3u);
  ASSERT_EQ(factor.columns(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = i + 1; j < 3; ++j) EXPECT_EQ(factor(i, j), 0.0);
    // L L^T gives the correlation back up to the rounding of a three-term sum.
    for (size_t j = 0; j < 3; ++j) {
      double product = 0.0;
      for (size_t k = 0; k < 3; ++k) product += factor(i, k) * factor(j, k);
      EXPECT_NEAR(product, correlation(i, j), 1e-15);
    }
  }

  // The same configuration draws the same uncorrelated numbers date by date.
  const random_manager reference(config);
  const auto rate_view = std::dynamic_pointer_cast<const discount_curve_diffusion>(manager->data(0));
  const auto credit_view = std::dynamic_pointer_cast<const survival_curve_diffusion>(manager->data(1));
  ASSERT_TRUE(rate_view && credit_view);

  manager->states_initialize();
  EXPECT_EQ(rate_view->valuation_date(), dates[0]);
  for (size_t t = 1; t <= steps; ++t) {
    SCOPED_TRACE(t);
    const matrix<double> before = rate_view->next_states();
    manager->propagate(t);
    EXPECT_EQ(manager->data(0), rate_view);  // the same view, moved to the new date
    EXPECT_EQ(rate_view->valuation_date(), dates[t]);
    EXPECT_EQ(credit_view->valuation_date(), dates[t]);

    const matrix<double> z = reference.correlate(t, identity(3));
    const matrix<double>& rate_rows = rate_view->next_states();
    const matrix<double>& credit_rows = credit_view->next_states();
    for (size_t p = 0; p < paths; ++p) {
      for (size_t k = 0; k < 3; ++k) {
        double expected = 0.0;
        for (size_t j = 0; j <= k; ++j) expected += factor(k, j) * z(j, p);
        const double received = k < 2 ? rate_rows(k, p) : credit_rows(0, p);
        EXPECT_NEAR(received, expected, 1e-14) << "factor " << k << " path " << p;
      }
      // The last row counts the steps; `current` holds the states of the date before.
      EXPECT_EQ(credit_rows(1, p), static_cast<double>(t));
      EXPECT_EQ(rate_view->current_states()(2, p), before(2, p));
      EXPECT_EQ(rate_view->current_states()(0, p), before(0, p));
    }
  }

  // A restart puts the states back at the start; the views answer for the first date again.
  manager->states_initialize();
  EXPECT_EQ(rate_view->valuation_date(), dates[0]);
  for (double value : rate_view->next_states()) EXPECT_EQ(value, 0.0);
}

TEST_F(TwoPlusOneFactors, IdentityCorrelationHandsOutTheDrawsThemselves) {
  const auto manager = make(identity(3));
  const random_manager reference(config);
  manager->states_initialize();
  manager->propagate(1);
  const matrix<double> z = reference.correlate(1, identity(3));
  const auto* rate_view = dynamic_cast<const discount_curve_diffusion*>(manager->data(0).get());
  const auto* credit_view = dynamic_cast<const survival_curve_diffusion*>(manager->data(1).get());
  for (size_t p = 0; p < paths; ++p) {
    EXPECT_EQ(rate_view->next_states()(0, p), z(0, p));
    EXPECT_EQ(rate_view->next_states()(1, p), z(1, p));
    EXPECT_EQ(credit_view->next_states()(0, p), z(2, p));
  }
}

TEST_F(TwoPlusOneFactors, ViewsKeepTheirStatesAfterTheManagerIsGone) {
  ptr_const<market_data> view;
  {
    const auto manager = make(correlation);
    manager->states_initialize();
    manager->propagate(1);
    manager->propagate(2);
    view = manager->data(0);
  }
  // The discounting row of the stand-in counts the steps; reading it after the manager is gone must
  // still see the storage (the sanitiser build catches a dangling read).
  const auto curve = diffusion::diffusion_discount_curve(view);
  ASSERT_NE(curve, nullptr);
  vector<double> discount_factors(paths);
  curve->discounting(discount_factors, dates[2]);
  for (double value : discount_factors) EXPECT_EQ(value, std::exp(-2.0));
}

TEST_F(TwoPlusOneFactors, CastsShareTheViewAndRefuseOtherKinds) {
  const auto manager = make(correlation);
  const ptr_const<market_data>& rate_view = manager->data(0);
  const long owners = rate_view.use_count();
  const auto curve = diffusion::diffusion_discount_curve(rate_view);
  EXPECT_EQ(curve.get(), dynamic_cast<const discount_curve*>(rate_view.get()));
  EXPECT_EQ(rate_view.use_count(), owners + 1);
  EXPECT_EQ(diffusion::diffusion_survival_curve(rate_view), nullptr);
  EXPECT_NE(diffusion::diffusion_survival_curve(manager->data(1)), nullptr);
  EXPECT_EQ(diffusion::diffusion_discount_curve(manager->data(1)), nullptr);
  EXPECT_EQ(diffusion::diffusion_discount_curve(nullptr), nullptr);
}

// Later families read the rates simulated before them through this helper of the base.
struct rate_reader : recording_rate {
  using recording_rate::recording_rate;
  using diffusion::discount_curve_at;
};

TEST_F(TwoPlusOneFactors, LaterViewsFindTheRatesSimulatedBeforeThem) {
  const auto manager = make(correlation);
  const std::vector<ptr_const<market_data>> before = {manager->data(0), manager->data(1)};
  EXPECT_EQ(rate_reader::discount_curve_at(before, 0), diffusion::diffusion_discount_curve(manager->data(0)));
  EXPECT_NE(error_message([&] { rate_reader::discount_curve_at(before, 1); }).find("is not a discount curve"),
            std::string::npos);
  EXPECT_NE(error_message([&] { rate_reader::discount_curve_at(before, 2); }).find("only 2 views come before it"),
            std::string::npos);
}

TEST_F(TwoPlusOneFactors, RefusesWhatWouldGiveMeaninglessPaths) {
  const auto cm = [] { return std::make_shared<const change_of_measure>(); };
  const matrix<double> not_positive_definite = {{1.0, 0.9, 0.9}, {0.9, 1.0, -0.9}, {0.9, -0.9, 1.0}};
  const matrix<double> not_symmetric = {{1.0, 0.3, 0.0}, {0.2, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  const matrix<double> not_unit = {{2.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  const auto later_dates = monthly_dates(datetime(2024, 2, 15), steps + 1);
  const auto late_rate =
      std::make_shared<const recording_rate>(later_dates, std::make_shared<const discount_curve>(start, 0.02), 2);

  const std::vector<refusal> refusals = {
      {"a correlation that is not positive definite", [&] { make(not_positive_definite); }, "not positive definite"},
      {"a correlation that is not symmetric", [&] { make(not_symmetric); },
       "correlation matrix is not symetric: (1, 0) holds 0.2 and (0, 1) holds 0.3"},
      {"a correlation whose diagonal is not 1", [&] { make(not_unit); },
       "the correlation holds 2 at (0, 0): a correlation matrix has 1 on its diagonal"},
      {"a correlation of the wrong size", [&] { make(identity(2)); }, "the correlation must be 3 x 3"},
      {"a missing change of measure",
       [&] { simulation_manager({rate, default_intensity}, {cm()}, correlation, config, dates); },
       "changes of measure for 2 diffusions"},
      {"a null change of measure",
       [&] { simulation_manager({rate, default_intensity}, {cm(), nullptr}, correlation, config, dates); }, "null"},
      {"too few brownians",
       [&] {
         simulation_manager({rate, default_intensity}, {cm(), cm()}, correlation,
                            random_configuration(paths, steps + 1, 2), dates);
       },
       "draws 2 brownians"},
      {"too few random dates",
       [&] {
         simulation_manager({rate, default_intensity}, {cm(), cm()}, correlation, random_configuration(paths, steps, 3),
                            dates);
       },
       "simulation dates"},
      {"a diffusion on other dates",
       [&] { simulation_manager({late_rate, default_intensity}, {cm(), cm()}, correlation, config, dates); },
       "other dates"},
      {"a credit where the domestic rate belongs",
       [&] { simulation_manager({default_intensity, rate}, {cm(), cm()}, correlation, config, dates); },
       "must be the domestic interest rate"},
      {"no diffusion", [&] { simulation_manager({}, {}, matrix<double>(), config, dates); }, "at least one diffusion"},
  };
  expect_refusals(refusals);
}

TEST_F(TwoPlusOneFactors, StepsRunInOrderFromOneAfterTheStart) {
  const auto manager = make(correlation);
  const std::vector<refusal> refusals = {
      {"a step before the start is set", [&] { manager->propagate(1); }, "states_initialize"},
      {"step 0", [&] { manager->states_initialize(), manager->propagate(0); }, "not a simulation step"},
      {"a step past the last date", [&] { manager->propagate(steps + 1); }, "not a simulation step"},
      {"a skipped step", [&] { manager->propagate(2); }, "does not follow"},
      {"a view out of range", [&] { manager->data(2); }, "out of range"},
  };
  expect_refusals(refusals);
  // The refusals changed nothing: the walk goes on from the start.
  for (size_t t = 1; t <= steps; ++t) manager->propagate(t);
  EXPECT_EQ(manager->data(0)->valuation_date(), dates[steps]);
}

// Diffusions of every family whose model keeps a correlation between its factors, on four monthly dates.
struct OwnCorrelations : ::testing::Test {
  const std::vector<datetime> dates = monthly_dates(start, 4);
  const std::shared_ptr<const day_count_convention> act365 = std::make_shared<const day_count_convention>();
  const ptr_const<discount_curve> curve = std::make_shared<const discount_curve>(start, 0.03);

  ptr_mutable<parameter_markovian_hjm> hjm(const matrix<double>& rho) const {
    const size_t n = rho.rows();
    matrix<double> decays(1, n), volatilities(1, n);
    for (size_t k = 0; k < n; ++k) {
      decays(0, k) = 0.01 + 0.3 * static_cast<double>(k);
      volatilities(0, k) = 0.01 - 0.002 * static_cast<double>(k);
    }
    return std::make_shared<parameter_markovian_hjm>(decays, volatilities, rho, std::vector{datetime(2034, 1, 15)},
                                                     std::vector{datetime(2034, 1, 15)}, act365,
                                                     parameter_markovian_hjm_type::HULL_WHITE);
  }
  ptr_const<diffusion> hjm_rate(const matrix<double>& rho) const {
    return std::make_shared<const diffusion_ir_markovian_hjm>(dates, curve, hjm(rho));
  }
  ptr_const<diffusion> hjm_credit(const matrix<double>& rho) const {
    return std::make_shared<const diffusion_credit_markovian_hjm>(
        dates, std::make_shared<const survival_curve>(start, 0.02), hjm(rho));
  }
  ptr_const<diffusion> cheyette(const matrix<double>& rho) const {
    return std::make_shared<const diffusion_ir_cheyette>(
        dates, curve,
        std::make_shared<const parameter_cheyette>(hjm(rho), matrix<double>(1, rho.rows(), 0.2),
                                                   std::vector{datetime(2034, 1, 15)}, 0.0));
  }
  ptr_const<diffusion> black_karasinski(double own) const {
    return std::make_shared<const diffusion_ir_black_karasinski>(
        dates, curve,
        std::make_shared<const parameter_black_karasinski>(hjm({{own}}), std::vector{std::log(0.03)},
                                                           std::vector{datetime(2034, 1, 15)}));
  }
  ptr_const<diffusion> equity(const matrix<double>& rho) const {
    return std::make_shared<const diffusion_equity_lognormal>(
        dates, 100.0, curve,
        std::make_shared<const parameter_lognormal>(matrix<double>(1, rho.rows(), 0.15), rho,
                                                    std::vector{datetime(2034, 1, 15)}, act365));
  }

  void make(const std::vector<ptr_const<diffusion>>& assets, const matrix<double>& rho) const {
    simulation_manager(assets, std::vector(assets.size(), std::make_shared<const change_of_measure>()), rho,
                       random_configuration(16, dates.size(), rho.rows()), dates);
  }
};

struct own_correlation_case {
  const char* label;
  std::function<std::vector<ptr_const<diffusion>>()> assets;
  matrix<double> correlation;
  const char* expected;  // empty: accepted
};

// A model's drift, convexity and prices take its own correlation, the draws the simulation's: a diffusion whose
// own factors the simulation correlates otherwise (beyond the rounding a file leaves) is refused, named with its
// two factors and both values. A two-factor HJM rate with -0.5 of its own drawn at +0.5 put E[D(10Y)] 20
// standard errors off the curve.
TEST_F(OwnCorrelations, ADiffusionsFactorsAreDrawnWithTheCorrelationItsModelTakes) {
  const matrix<double> minus_half{{1.0, -0.5}, {-0.5, 1.0}}, plus_half{{1.0, 0.5}, {0.5, 1.0}};
  const matrix<double> rounded{{1.0, -0.5 + 4e-13}, {-0.5 + 4e-13, 1.0}};
  const auto with_a_rate_first = [](const matrix<double>& block) {
    matrix<double> rho(3, 3);
    for (size_t i = 0; i < 3; ++i) rho(i, i) = 1.0;
    rho(1, 2) = rho(2, 1) = block(0, 1);
    rho(0, 1) = rho(1, 0) = 0.2;
    return rho;
  };
  const std::vector<own_correlation_case> cases = {
      {"an HJM rate", [&] { return std::vector{hjm_rate(minus_half)}; }, plus_half,
       "the correlation between factors 0 and 1 of diffusion 0 (qavrek::diffusion_ir_markovian_hjm) is -0.5 in its "
       "model but 0.5 in the simulation's correlation at (1, 0)"},
      {"an HJM intensity after a rate",
       [&] { return std::vector{hjm_rate({{1.0}}), hjm_credit(minus_half)}; }, with_a_rate_first(plus_half),
       "factors 0 and 1 of diffusion 1 (qavrek::diffusion_credit_markovian_hjm) is -0.5 in its model but 0.5 in "
       "the simulation's correlation at (2, 1)"},
      {"a Cheyette rate", [&] { return std::vector{cheyette(minus_half)}; }, plus_half,
       "diffusion 0 (qavrek::diffusion_ir_cheyette) is -0.5 in its model but 0.5"},
      {"a lognormal equity after a rate", [&] { return std::vector{hjm_rate({{1.0}}), equity(plus_half)}; },
       with_a_rate_first(minus_half),
       "diffusion 1 (qavrek::diffusion_equity_lognormal) is 0.5 in its model but -0.5"},
      {"a Black-Karasinski rate whose set's variance is halved",
       [&] { return std::vector{black_karasinski(0.5)}; }, {{1.0}},
       "factors 0 and 0 of diffusion 0 (qavrek::diffusion_ir_black_karasinski) is 0.5 in its model but 1"},
      {"an HJM rate off by rounding", [&] { return std::vector{hjm_rate(minus_half)}; }, rounded, ""},
      {"a Cheyette rate and an equity that agree",
       [&] { return std::vector{cheyette(minus_half), equity({{1.0}})}; },
       {{1.0, -0.5, 0.3}, {-0.5, 1.0, 0.1}, {0.3, 0.1, 1.0}}, ""},
      {"a Black-Karasinski rate", [&] { return std::vector{black_karasinski(1.0)}; }, {{1.0}}, ""},
  };
  for (const own_correlation_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string message = error_message([&] { make(c.assets(), c.correlation); });
    if (std::string(c.expected).empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// A correlation as a file or an array holds it: printed with a format (ten decimals, ten, eight or six
// significant digits) and read back, or stored as float32.
using rounding = std::function<double(double)>;
rounding printed(const char* format) {
  return [format](double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::strtod(text, nullptr);
  };
}
double as_float32(double value) { return static_cast<float>(value); }

matrix<double> rounded(const matrix<double>& m, const rounding& round) {
  matrix<double> out(m.rows(), m.columns());
  for (size_t i = 0; i < m.rows(); ++i)
    for (size_t j = 0; j < m.columns(); ++j) out(i, j) = round(m(i, j));
  return out;
}

// A three-factor HJM rate and a two-factor equity, their own correlations at full precision.
struct FiveFactors : OwnCorrelations {
  const double a = -0.4123456789012346, b = 0.2718281828459045, c = 0.1414213562373095;
  const double e = 0.5772156649015329, x = 0.1234567890123457;
  const matrix<double> joint{{1.0, a, b, x, -x / 2},
                             {a, 1.0, c, 0.05, 0.2},
                             {b, c, 1.0, -0.15, 0.1},
                             {x, 0.05, -0.15, 1.0, e},
                             {-x / 2, 0.2, 0.1, e, 1.0}};

  static matrix<double> block(const matrix<double>& m, size_t first, size_t n) {
    matrix<double> out(n, n);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) out(i, j) = m(first + i, first + j);
    return out;
  }
  // The sets built from `sets`, the simulation's correlation `drawn`.
  std::string refusal(const matrix<double>& sets, const matrix<double>& drawn) const {
    return error_message([&] { make({hjm_rate(block(sets, 0, 3)), equity(block(sets, 3, 2))}, drawn); });
  }
};

struct rounding_case {
  const char* label;
  rounding round;
};

// Rounding in a file or to float32 leaves gaps of up to 5e-7 between a set's correlation and the simulation's
// (a bias below 1e-4 bp on a ten-year discount factor's mean): taken, whichever side was rounded.
TEST_F(FiveFactors, CorrelationsRoundedInAFileOrToFloat32AgreeWithTheSets) {
  const std::vector<rounding_case> cases = {
      {"ten decimals (savetxt '%.10f')", printed("%.10f")},
      {"ten significant digits", printed("%.9e")},
      {"eight significant digits", printed("%.7e")},
      {"six significant digits", printed("%.5e")},
      {"six decimals (round(C, 6))", printed("%.6f")},
      {"float32", as_float32},
  };
  for (const rounding_case& r : cases) {
    SCOPED_TRACE(r.label);
    const matrix<double> file = rounded(joint, r.round);
    EXPECT_EQ(refusal(joint, file), "") << "the simulation's correlation rounded";
    EXPECT_EQ(refusal(file, joint), "") << "the sets' correlations rounded";
  }
}

struct disagreement_case {
  const char* label;
  double gap;        // added to the simulation's correlation between the rate's factors 0 and 1
  const char* expected;  // empty: accepted
};

// A correlation mended on one side only moves results (0.12 apart: 12.7 bp on E[D(10Y)]) and is refused with
// both values, the gap, the tolerance and the mend; gaps on either side of the tolerance fall on their sides.
TEST_F(FiveFactors, ACorrelationMendedOnOneSideOnlyIsRefusedSayingHowToMendIt) {
  const std::vector<disagreement_case> cases = {
      {"mended on one side", 0.12,
       "the correlation between factors 0 and 1 of diffusion 0 (qavrek::diffusion_ir_markovian_hjm) is "
       "-0.4123456789012346 in its model but -0.2923456789012346 in the simulation's correlation at (1, 0): they "
       "differ by 0.12, more than the 1e-06 that rounding a correlation in a file or to float32 leaves, so the draws "
       "would not have the covariance that the model's drift and prices take; build the manager's block from the "
       "set's `correlation()`"},
      {"twice the tolerance", 2e-6, "they differ by 2e-06, more than the 1e-06"},
      {"within the tolerance", 9e-7, ""},
  };
  for (const disagreement_case& d : cases) {
    SCOPED_TRACE(d.label);
    matrix<double> drawn = joint;
    drawn(0, 1) += d.gap;
    drawn(1, 0) += d.gap;
    const std::string message = refusal(joint, drawn);
    if (std::string(d.expected).empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(d.expected), std::string::npos) << message;
  }
}

struct measure_shape_case {
  const char* label;
  matrix<double> correlation, volatility;
  const char* expected;  // empty: accepted
};

// A change of measure reads one correlation row per factor of its diffusion and one volatility row per
// simulation date, over the volatility's columns; one of another shape was built for another diffusion or other
// dates, and is refused naming the diffusion and both shapes. Either matrix empty means no drift.
TEST_F(OwnCorrelations, ChangesOfMeasureOfAnotherShapeAreRefused) {
  const matrix<double> rho{{1.0, 0.2}, {0.2, 1.0}};
  const std::vector<measure_shape_case> cases = {
      {"two correlation rows for one factor", matrix<double>(2, 1, 0.3), matrix<double>(4, 1, 0.1),
       "the change of measure of diffusion 1 (qavrek::diffusion_equity_lognormal) holds a 2 x 1 correlation and a "
       "4 x 1 volatility, for factors numbering 1 and simulation dates 4"},
      {"a volatility row short", matrix<double>(1, 1, 0.3), matrix<double>(3, 1, 0.1),
       "a 1 x 1 correlation and a 3 x 1"},
      {"a volatility row too many", matrix<double>(1, 1, 0.3), matrix<double>(5, 1, 0.1), "and a 5 x 1 volatility"},
      {"more volatility columns than correlation columns", matrix<double>(1, 1, 0.3), matrix<double>(4, 2, 0.1),
       "a 1 x 1 correlation and a 4 x 2 volatility"},
      {"the shape it reads", matrix<double>(1, 2, 0.3), matrix<double>(4, 2, 0.1), ""},
      {"more correlation columns than it reads", matrix<double>(1, 3, 0.3), matrix<double>(4, 2, 0.1), ""},
      {"no volatility", matrix<double>(2, 1, 0.3), matrix<double>(), ""},
      {"nothing", matrix<double>(), matrix<double>(), ""},
  };
  const std::vector<ptr_const<diffusion>> assets{hjm_rate({{1.0}}), equity({{1.0}})};
  for (const measure_shape_case& c : cases) {
    SCOPED_TRACE(c.label);
    matrix<double> correlation = c.correlation, volatility = c.volatility;
    const auto measure = std::make_shared<const change_of_measure>(std::move(correlation), std::move(volatility));
    const std::string message = error_message([&] {
      simulation_manager(assets, {std::make_shared<const change_of_measure>(), measure}, rho,
                         random_configuration(16, dates.size(), 2), dates);
    });
    if (std::string(c.expected).empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// A batch whose draws of a date come in two chunks of 2^20 numbers at most.
struct LargeBatch : TwoPlusOneFactors {
  static constexpr size_t large_paths = 360000;
  const ptr_const<random_config> large_config = random_configuration(large_paths, steps + 1, 3);

  std::unique_ptr<simulation_manager> make_large() const {
    return std::make_unique<simulation_manager>(
        std::vector{rate, default_intensity},
        std::vector{std::make_shared<const change_of_measure>(), std::make_shared<const change_of_measure>()},
        correlation, large_config, dates);
  }
};

// Throws at its n-th look.
struct stop_at_look final : interruption::check {
  explicit stop_at_look(int n) : stop(n) {}
  int stop;
  int looks = 0;
  void operator()() override {
    if (++looks == stop) throw interrupted();
  }
};

// A caller that stops a step is heard between the two chunks of its draw and before each diffusion moves.
// Stopped while it draws, the step leaves the states as they were and may be taken again; stopped later, it
// asks for states_initialize. Either way the walk then gives the paths of a walk never stopped.
TEST_F(LargeBatch, AnInterruptedStepIsTakenAgainOrTheWalkRestarts) {
  const auto reference = make_large();
  reference->states_initialize();
  reference->propagate(1);
  reference->propagate(2);
  // The latest states of the rate and of the credit.
  const auto states = [](const simulation_manager& manager) {
    return std::vector<matrix<double>>{
        dynamic_cast<const discount_curve_diffusion&>(*manager.data(0)).next_states(),
        dynamic_cast<const survival_curve_diffusion&>(*manager.data(1)).next_states()};
  };

  struct stop_case {
    const char* label;
    int look;
    bool states_kept;
  };
  for (const stop_case& item : {stop_case{"in the draw", 1, true}, stop_case{"before the rate moves", 2, false},
                                stop_case{"before the credit moves", 3, false}}) {
    SCOPED_TRACE(item.label);
    const auto manager = make_large();
    manager->states_initialize();
    stop_at_look stop(item.look);
    {
      const interruption::scope installed(stop);
      EXPECT_THROW(manager->propagate(1), interrupted);
    }
    if (item.states_kept) {
      for (const matrix<double>& kept : states(*manager))
        EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](double value) { return value == 0.0; }));
    } else {
      EXPECT_NE(error_message([&] { manager->propagate(1); }).find("states_initialize"), std::string::npos);
      manager->states_initialize();
    }
    manager->propagate(1);
    manager->propagate(2);
    const std::vector<matrix<double>> got = states(*manager);
    const std::vector<matrix<double>> expected = states(*reference);
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), expected[i].size());
      EXPECT_TRUE(std::equal(got[i].begin(), got[i].end(), expected[i].begin()));
    }
  }
  // An uninterrupted step looks three times.
  stop_at_look counting(0);
  const interruption::scope installed(counting);
  reference->propagate(3);
  EXPECT_EQ(counting.looks, 3);
}

}  // namespace
}  // namespace qavrek::simulation_test

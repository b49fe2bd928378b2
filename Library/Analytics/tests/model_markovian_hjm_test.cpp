// The Markovian HJM model: its dates and tables against their defining integrals, the simulation step
// and the conditional bond price against the martingale property of discounted bond prices, the
// decomposition against the covariances it factors, and the contract of each operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Core/error.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "pde_manager_test_support.h"

namespace qavrek {
namespace {

using namespace hjm_test;
using hjm_type = parameter_markovian_hjm_type;

// Relative closeness with an absolute floor for values that are zero.
void expect_close(double value, double expected, double relative, const std::string& what) {
  EXPECT_NEAR(value, expected, relative * std::abs(expected) + 1e-300) << what;
}

struct parameter_case {
  std::string name;
  hjm_type type;
  matrix<double> decays;
  std::vector<datetime> decays_dates;
  matrix<double> volatilities;
  std::vector<datetime> volatilities_dates;
  matrix<double> correlation;

  parameter_markovian_hjm parameter() const {
    return make_parameter(type, decays, decays_dates, volatilities, volatilities_dates, correlation);
  }
};

void PrintTo(const parameter_case& c, std::ostream* out) { *out << c.name; }

// Piecewise parameters whose dates fall between and beyond the simulation dates below, so that model
// intervals mix rows and the last dates lie after every parameter date.
std::vector<parameter_case> parameter_cases() {
  return {
      {"HullWhitePiecewise", hjm_type::HULL_WHITE, {{0.05}, {0.02}, {0.08}}, days({365, 1095, 2555}),
       {{0.010}, {0.013}, {0.008}, {0.011}}, days({180, 730, 1460, 3650}), {{1.0}}},
      // A mean reversion so small that the closed forms of the G-weighted variance cancel to nothing.
      {"HullWhiteTinyReversion", hjm_type::HULL_WHITE, {{1e-7}}, days({365}), {{0.010}, {0.012}}, days({180, 1460}),
       {{1.0}}},
      {"HullWhiteNegativeReversion", hjm_type::HULL_WHITE, {{-0.03}, {0.01}}, days({700, 3000}), {{0.009}},
       days({3650}), {{1.0}}},
      {"PiecewiseConstant", hjm_type::PICEWISE_CONSTANT, {{1.0}, {0.8}, {1.3}}, days({365, 1095, 2555}),
       {{0.010}, {0.013}, {0.008}, {0.011}}, days({180, 730, 1460, 3650}), {{1.0}}},
      {"HullWhiteThreeFactors", hjm_type::HULL_WHITE, {{0.03, 0.3, 1.0}, {0.02, 0.25, 0.8}}, days({730, 3650}),
       {{0.008, 0.006, 0.004}, {0.009, 0.005, 0.003}}, days({1095, 3650}),
       {{1.0, -0.4, 0.2}, {-0.4, 1.0, 0.3}, {0.2, 0.3, 1.0}}},
      {"PiecewiseConstantTwoFactors", hjm_type::PICEWISE_CONSTANT, {{1.0, 0.5}, {0.9, 0.6}}, days({900, 3000}),
       {{0.010, 0.007}, {0.012, 0.006}}, days({500, 3650}), {{1.0, 0.6}, {0.6, 1.0}}},
  };
}

const std::vector<datetime> simulation_dates = days({0, 30, 91, 180, 365, 500, 730, 1095, 1460, 2000, 2555, 3650, 4000});

// Fast reversions over long horizons, where the states' scale e^{kappa t} overflows the plain formulation's
// tables: each computation must hold at decay x horizon up to 1200.
std::vector<parameter_case> fast_reversion_cases() {
  return {
      {"HullWhiteFast", hjm_type::HULL_WHITE, {{20.0}}, days({21915}), {{0.010}, {-0.006}}, days({3650, 21915}), {{1.0}}},
      {"HullWhiteTextbookTwoFactors", hjm_type::HULL_WHITE, {{0.05, 1.5}, {0.04, 2.0}}, days({7300, 21915}),
       {{0.008, 0.006}, {0.007, 0.005}}, days({5000, 21915}), {{1.0, -0.6}, {-0.6, 1.0}}},
      {"HullWhiteThreeFactorsFastAndSlow", hjm_type::HULL_WHITE, {{0.01, 5.0, 10.0}}, days({21915}),
       {{0.007, 0.009, -0.004}}, days({21915}), {{1.0, 0.3, -0.2}, {0.3, 1.0, 0.5}, {-0.2, 0.5, 1.0}}},
  };
}

// Monthly, then yearly to 60 years, with model dates of the parameters in between.
const std::vector<datetime> long_simulation_dates =
    days({0, 1, 7, 30, 91, 365, 730, 1826, 3650, 5000, 7300, 10950, 14610, 18262, 21915});

class TablesMatchTheirDefinitions : public ::testing::TestWithParam<parameter_case> {
 protected:
  const std::vector<datetime>& dates() const {
    return GetParam().decays_dates.back() > day(5000) ? long_simulation_dates : simulation_dates;
  }
};

// Quadrature to ~1e-15 against tables carried by products of exponentials over a dozen intervals.
constexpr double table_tolerance = 1e-12;

TEST_P(TablesMatchTheirDefinitions, DecaysLoadingsCovariancesAndConvexities) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), {}, true, dates());
  const size_t n = model.number_of_factors();
  const std::vector<datetime>& model_dates = model.model_dates();
  const double last = years(model_dates.back());
  matrix<double> covariance;
  vector<double> convexity(n);
  for (size_t i = 0; i < model_dates.size(); ++i) {
    const double u = years(model_dates[i]);
    model.states_variable_covariance(model_dates[i], covariance);
    model.short_rate_convexity(model_dates[i], convexity);
    for (size_t a = 0; a < n; ++a) {
      const std::string where = "date " + std::to_string(i) + " factor " + std::to_string(a);
      if (reference.hull_white())
        EXPECT_NEAR(model.decay()(i, a), reference.log_scale(a, u), 1e-13 * (1.0 + std::abs(model.decay()(i, a))))
            << "log decay " << where;
      else
        expect_close(model.decay()(i, a), reference.decay(a, u), table_tolerance, "decay " + where);
      expect_close(model.integral_decay()(i, a), reference.loading(a, u, last), table_tolerance, "H " + where);
      expect_close(convexity[a], reference.convexity(a, u), table_tolerance, "y " + where);
      for (size_t b = 0; b < n; ++b)
        expect_close(model.states_covariance()(i, a, b), reference.bounded_covariance(a, b, u), table_tolerance,
                     "covariance " + where + " x " + std::to_string(b));
      EXPECT_EQ(covariance(a, 0), model.states_covariance()(i, a, 0)) << "a model date reads its slice, " << where;
    }
  }
  // Between model dates and after the last one (where the parameters' last rows apply).
  for (const datetime& t : days({45, 1200, 4100, 6000, 23000})) {
    const size_t i = model.date_offset(t);
    vector<double> decay;
    vector<double> integral;
    model.decay(t, i, decay);
    model.integral_decay(t, integral);
    model.states_variable_covariance(t, covariance);
    model.short_rate_convexity(t, convexity);
    for (size_t a = 0; a < n; ++a) {
      const std::string where = t.to_string() + " factor " + std::to_string(a);
      expect_close(decay[a], reference.decay(a, years(t)), table_tolerance, "decay " + where);
      expect_close(integral[a], reference.integral_decay(a, years(t)), table_tolerance, "G " + where);
      expect_close(convexity[a], reference.convexity(a, years(t)), table_tolerance, "y " + where);
      for (size_t b = 0; b < n; ++b)
        expect_close(covariance(a, b), reference.bounded_covariance(a, b, years(t)), table_tolerance,
                     "covariance " + where);
    }
  }
}

// B(t, T) from any date to any other: within a model interval, across several, from and to dates between them,
// past the last one, and backwards.
TEST_P(TablesMatchTheirDefinitions, LoadingsBetweenAnyTwoDates) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), {}, true, dates());
  const size_t n = model.number_of_factors();
  const std::vector<std::pair<int, int>> spans{{0, 1},       {30, 31},    {45, 1200}, {365, 730},  {1200, 1201},
                                               {3650, 6000}, {500, 23000}, {1200, 45}, {6000, 3650}};
  for (const auto& [from, to] : spans) {
    vector<double> loading;
    model.relative_integral_decay(day(from), day(to), loading);
    for (size_t k = 0; k < n; ++k) {
      const double t = years(day(from));
      const double T = years(day(to));
      const double expected =
          T >= t ? reference.loading(k, t, T) : -reference.loading(k, T, t) * reference.scale_ratio(k, t, T);
      expect_close(loading[k], expected, table_tolerance,
                   "B(" + std::to_string(from) + ", " + std::to_string(to) + ") factor " + std::to_string(k));
    }
  }
}

TEST_P(TablesMatchTheirDefinitions, IncrementalVolatilitiesOfTheSimulationSteps) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), dates(), false);
  const size_t n = model.number_of_factors();
  ASSERT_EQ(model.incremental_volatility_sv().rows(), dates().size());
  for (size_t a = 0; a < n; ++a) {
    // The first simulation date is the valuation date: no step leads to it.
    EXPECT_EQ(model.incremental_volatility_sv()(0, a), 0.0);
    EXPECT_EQ(model.incremental_volatility_mm()(0, a), 0.0);
  }
  for (size_t r = 1; r < dates().size(); ++r) {
    const double from = years(dates()[r - 1]);
    const double to = years(dates()[r]);
    for (size_t a = 0; a < n; ++a) {
      const std::string where = "step " + std::to_string(r) + " factor " + std::to_string(a);
      expect_close(model.incremental_volatility_sv()(r, a), std::sqrt(reference.bounded_sv_variance(a, from, to)),
                   table_tolerance, "sv " + where);
      expect_close(model.incremental_volatility_mm()(r, a), std::sqrt(reference.bounded_mm_variance(a, from, to)),
                   table_tolerance, "mm " + where);
    }
  }
}

const auto case_name = [](const auto& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, TablesMatchTheirDefinitions, ::testing::ValuesIn(parameter_cases()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(FastReversion, TablesMatchTheirDefinitions, ::testing::ValuesIn(fast_reversion_cases()),
                         case_name);

// One factor with constant parameters against the Hull-White closed forms, at decays from slow to fast and
// out to 60 years, where kappa t reaches 1200.
TEST(ModelMarkovianHjm, HullWhiteConstantParametersGiveTheClosedFormsAtAnyDecayAndHorizon) {
  const double sigma = 0.012;
  for (const double kappa : {0.04, 1.0, 5.0, 20.0}) {
    SCOPED_TRACE("kappa " + std::to_string(kappa));
    const parameter_markovian_hjm parameter =
        make_parameter(hjm_type::HULL_WHITE, {{kappa}}, days({21915}), {{sigma}}, days({21915}), {{1.0}});
    const model_markovian_hjm simulation(parameter, valuation(), long_simulation_dates, false);
    const model_markovian_hjm full(parameter, valuation(), {}, true, long_simulation_dates);
    // The two models share their dates: the simulation dates hold the parameter date.
    ASSERT_EQ(simulation.model_dates(), full.model_dates());
    const double last = years(full.model_dates().back());
    const auto loading = [&](double t, double T) { return -std::expm1(-kappa * (T - t)) / kappa; };
    const auto variance = [&](double t) { return -sigma * sigma * std::expm1(-2.0 * kappa * t) / (2.0 * kappa); };
    const auto convexity = [&](double t) { return 0.5 * sigma * sigma * std::pow(loading(0.0, t), 2); };
    for (const model_markovian_hjm* model : {&simulation, &full}) {
      vector<double> y(1);
      for (size_t i = 0; i < model->model_dates().size(); ++i) {
        const double t = years(model->model_dates()[i]);
        // A dozen products and sums of exponentials: a few roundings each.
        EXPECT_NEAR(model->decay()(i, 0), -kappa * t, 1e-14 * kappa * t) << "log decay " << t;
        expect_close(model->integral_decay()(i, 0), loading(t, last), 1e-14, "H at " + std::to_string(t));
        expect_close(model->states_covariance()(i, 0, 0), variance(t), 1e-14, "variance at " + std::to_string(t));
        model->short_rate_convexity(model->model_dates()[i], y);
        expect_close(y[0], convexity(t), 1e-13, "convexity at " + std::to_string(t));
      }
    }
    for (size_t r = 1; r < long_simulation_dates.size(); ++r) {
      const double step = years(long_simulation_dates[r]) - years(long_simulation_dates[r - 1]);
      expect_close(simulation.incremental_volatility_sv()(r, 0), std::sqrt(variance(step)), 1e-14,
                   "sv step " + std::to_string(r));
    }
    // Loadings and decompositions between dates apart by a day to 60 years: every one keeps its digits.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{{0, 1}, {7300, 7301}, {18262, 21915}, {0, 21915}}) {
      vector<double> b;
      full.relative_integral_decay(day(from), day(to), b);
      // The span's own year fraction: a difference of the two dates' fractions from today would cost digits.
      expect_close(b[0], loading(0.0, (to - from) / 365.0), 1e-14, "B " + std::to_string(from));
      matrix<double> rows(1, 1);
      full.decompose(rows, day(from), days({to}), true);
      expect_close(rows(0, 0), std::sqrt(variance(years(day(from)))) * b[0], 1e-14,
                   "decomposition " + std::to_string(from));
    }
  }
}

TEST(ModelMarkovianHjm, ModelDatesAndTableLayout) {
  const parameter_markovian_hjm parameter =
      make_parameter(hjm_type::HULL_WHITE, {{0.05, 0.1}, {0.04, 0.2}}, days({-100, 700}), {{0.01, 0.02}},
                     days({400}), {{1.0, 0.5}, {0.5, 1.0}});
  struct layout_case {
    std::string name;
    std::vector<datetime> simulation;
    bool full_covariance;
    std::vector<datetime> extra;
    std::vector<datetime> model_dates;
  };
  // Parameter dates before the valuation date are no model dates: every table starts at the valuation date.
  const std::vector<layout_case> cases{
      {"FullCovariance", days({10, 20}), true, days({50, 400}), days({0, 50, 400, 700})},
      {"NoSimulationDates", {}, false, {}, days({0, 400, 700})},
      {"SimulationFromTheValuationDate", days({0, 400, 800}), false, {}, days({0, 400, 700, 800})},
      {"SimulationAfterTheValuationDate", days({30, 800}), false, days({-5, 60}), days({0, 30, 60, 400, 700, 800})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const model_markovian_hjm model(parameter, valuation(), c.simulation, c.full_covariance, c.extra);
    EXPECT_EQ(model.model_dates(), c.model_dates);
    const size_t m = c.model_dates.size();
    const size_t s = c.full_covariance ? 0 : c.simulation.size();
    EXPECT_EQ(model.number_of_states(), 3u);
    EXPECT_EQ(model.discounting_state_index(), 2u);
    EXPECT_EQ(model.incremental_volatility_sv().rows(), s);
    EXPECT_EQ(model.incremental_volatility_mm().rows(), s);
    EXPECT_EQ(model.simulation_index().size(), s);
    for (size_t j = 0; j < s; ++j) EXPECT_EQ(model.model_dates()[model.simulation_index()[j]], c.simulation[j]);
    // The tables lie end to end: decay, integrated decay, [sv, mm,] covariance.
    EXPECT_EQ(model.decay_offset(), 0u);
    EXPECT_EQ(model.integral_decay_offset(), 2 * m);
    if (!c.full_covariance) {
      EXPECT_EQ(model.incremental_volatility_sv_offset(), 4 * m);
      EXPECT_EQ(model.incremental_volatility_mm_offset(), 4 * m + 2 * s);
    }
    EXPECT_EQ(model.states_covariance_offset(), 4 * m + 4 * s);
    EXPECT_EQ(model.state_parameters_size(), 4 * m + 4 * s + 4 * m);
    EXPECT_TRUE(model.is_initialized());
    // Covariances: every slice from 1 on, whatever dates the model is built on, and none at the valuation date.
    for (size_t i = 1; i < m; ++i) EXPECT_GT(model.states_covariance()(i, 0, 0), 0.0) << "slice " << i;
    EXPECT_EQ(model.states_covariance()(0, 1, 1), 0.0);
  }
}

TEST(ModelMarkovianHjm, ConstructionRefusesUnusableDatesAndUnrepresentableDecays) {
  const parameter_markovian_hjm parameter =
      make_parameter(hjm_type::HULL_WHITE, {{0.05}}, days({365}), {{0.01}}, days({365}), {{1.0}});
  EXPECT_THROW(model_markovian_hjm(parameter, datetime(), {}, true), Error);
  EXPECT_THROW(model_markovian_hjm(parameter, valuation(), days({-1, 30}), false), Error);
  EXPECT_THROW(model_markovian_hjm(parameter, valuation(), days({0, 60, 30}), false), Error);
  EXPECT_THROW(model_markovian_hjm(parameter, valuation(), days({0, 30, 30}), false), Error);
  // The full-covariance model ignores simulation dates.
  EXPECT_NO_THROW(model_markovian_hjm(parameter, valuation(), days({60, 30}), true));
  // A negative decay whose states' scale outgrows the doubles is named, factor and date, not returned as inf.
  const parameter_markovian_hjm exploding = make_parameter(hjm_type::HULL_WHITE, {{0.1, -20.0}}, days({21915}),
                                                           {{0.01, 0.01}}, days({21915}), {{1.0, 0.0}, {0.0, 1.0}});
  try {
    model_markovian_hjm model(exploding, valuation(), {}, true, days({3650, 21915}));
    FAIL() << "an overflowing scale was accepted";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("factor 1"), std::string::npos) << error.what();
  }
}

TEST(ModelMarkovianHjm, OneModelDateKeepsRowZero) {
  for (const hjm_type type : {hjm_type::HULL_WHITE, hjm_type::PICEWISE_CONSTANT}) {
    const parameter_markovian_hjm parameter =
        make_parameter(type, {{0.7, 0.3}}, days({0}), {{0.01, 0.02}}, days({0}), {{1.0, 0.0}, {0.0, 1.0}});
    const model_markovian_hjm model(parameter, valuation(), {}, true);
    ASSERT_EQ(model.model_dates().size(), 1u);
    // ln D = 0 under HULL_WHITE; the first decays row under PICEWISE_CONSTANT.
    const double expected = type == hjm_type::HULL_WHITE ? 0.0 : 0.7;
    EXPECT_EQ(model.decay()(0, 0), expected);
    EXPECT_EQ(model.integral_decay()(0, 1), 0.0);
    // After the only model date the last parameter rows carry the model on.
    vector<double> integral;
    model.integral_decay(day(365), integral);
    EXPECT_GT(integral[0], 0.0);
  }
}

// E[exp(-(I_s - I_{s-1})) P(t_s, T | z_s) | z_{s-1}] = P(t_{s-1}, T | z_{s-1}): a bond discounted with the
// simulated integral is a martingale. The step and the price are affine in the draws, so the left side is
// exp(alpha + 1/2 beta' rho beta) with alpha the exponent at zero draws, beta_k its change for a unit draw of
// factor k and rho the correlation that the simulation gives the step's draws.
class OneStepConsistency : public ::testing::TestWithParam<parameter_case> {};

TEST_P(OneStepConsistency, DiscountedBondPricesAreMartingales) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const bool long_horizon = GetParam().decays_dates.back() > day(5000);
  const std::vector<datetime>& dates = long_horizon ? long_simulation_dates : simulation_dates;
  const model_markovian_hjm model(parameter, valuation(), dates, false);
  const size_t n = model.number_of_factors();
  const size_t starts = 3;              // states at the step's start
  const size_t paths = starts * (n + 1);  // per start: zero draws, then a unit draw per factor
  std::mt19937 generator(7);
  std::normal_distribution<double> normal(0.0, 0.02);
  const change_of_measure no_change;

  for (size_t step = 1; step < dates.size(); ++step) {
    matrix<double> next(n + 1, paths);
    matrix<double> draws(n, paths);
    for (size_t start = 0; start < starts; ++start) {
      std::vector<double> z(n);
      for (auto& value : z) value = normal(generator);
      for (size_t column = start * (n + 1); column < (start + 1) * (n + 1); ++column) {
        for (size_t k = 0; k < n; ++k) next(k, column) = z[k];
        next(n, column) = 0.4;  // any accumulated integral
      }
      for (size_t k = 0; k < n; ++k) draws(k, start * (n + 1) + 1 + k) = 1.0;
    }
    const matrix<double> before = next;
    matrix<double> current;
    model.evolve(no_change, step, draws, current, next);

    const datetime t0 = dates[step - 1];
    const datetime t1 = dates[step];
    const matrix<double> rho = model.step_correlation().get_matrix(step, 0, 0);
    for (const datetime& maturity : {t1, datetime(t1.serial() + 17), datetime(t1.serial() + 1000), day(25000)}) {
      vector<double> price_before(paths);
      vector<double> price_after(paths);
      model.conditional_price(before, t0, maturity, price_before);
      model.conditional_price(next, t1, maturity, price_after);
      for (size_t start = 0; start < starts; ++start) {
        const size_t base = start * (n + 1);
        const auto exponent = [&](size_t column) {
          return -(next(n, column) - before(n, column)) + price_after[column];
        };
        const double alpha = exponent(base);
        std::vector<double> beta(n);
        for (size_t k = 0; k < n; ++k) beta[k] = exponent(base + 1 + k) - alpha;
        double variance = 0.0;
        for (size_t a = 0; a < n; ++a)
          for (size_t b = 0; b < n; ++b) variance += beta[a] * rho(a, b) * beta[b];
        // Exponents of order 1 recovered by differences: a few 1e-16 each, over steps of up to 16 years.
        EXPECT_NEAR(alpha + 0.5 * variance, price_before[base], 1e-13 * (1.0 + std::abs(price_before[base])))
            << "step " << step << " maturity " << maturity << " start " << start;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, OneStepConsistency, ::testing::ValuesIn(parameter_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(FastReversion, OneStepConsistency, ::testing::ValuesIn(fast_reversion_cases()), case_name);

// Without draws the states keep their exact mean, zero: the integral's weights carry the whole covariance of
// the states with it (one factor, and several whose draws' correlation is regular).
TEST(ModelMarkovianHjm, ZeroDrawsKeepTheStatesAtTheirMean) {
  for (const parameter_case& c : {parameter_cases()[0], parameter_cases()[4], fast_reversion_cases()[1]}) {
    SCOPED_TRACE(c.name);
    const parameter_markovian_hjm parameter = c.parameter();
    const size_t n = parameter.number_of_factors();
    const model_markovian_hjm model(parameter, valuation(), long_simulation_dates, false);
    matrix<double> states(n + 1, 1);
    matrix<double> current;
    const matrix<double> no_draws(n, 1);
    for (size_t step = 1; step < long_simulation_dates.size(); ++step) {
      model.evolve(change_of_measure(), step, no_draws, current, states);
      // The drift is what the regression leaves of the states' covariance with the integral, rounding: a few
      // 1e-19 per step against states whose spread is about 1e-2.
      for (size_t k = 0; k < n; ++k) EXPECT_NEAR(states(k, 0), 0.0, 1e-16) << "step " << step << " factor " << k;
    }
  }
}

class SimulationStep : public ::testing::Test {
 protected:
  parameter_markovian_hjm parameter_ = parameter_cases()[4].parameter();  // three factors
  model_markovian_hjm model_{parameter_, valuation(), simulation_dates, false};
  static constexpr size_t paths = 5;

  matrix<double> random_matrix(size_t rows, unsigned seed) const {
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    matrix<double> values(rows, paths);
    for (double& value : values) value = normal(generator);
    return values;
  }
};

TEST_F(SimulationStep, CurrentBecomesTheIncomingStatesWhateverItWas) {
  const matrix<double> draws = random_matrix(3, 1);
  const matrix<double> states = random_matrix(4, 2);
  for (matrix<double> current : {matrix<double>(), matrix<double>(2, 7), matrix<double>(4, paths)}) {
    matrix<double> next = states;
    model_.evolve(change_of_measure(), 3, draws, current, next);
    ASSERT_EQ(current.rows(), 4u);
    ASSERT_EQ(current.columns(), paths);
    for (size_t i = 0; i < current.size(); ++i) EXPECT_EQ(current.data()[i], states.data()[i]);
  }
}

TEST_F(SimulationStep, TheChangeOfMeasureShiftsTheDraws) {
  const matrix<double> draws = random_matrix(3, 3);
  const matrix<double> states = random_matrix(4, 4);
  // row_dot(step, k) = 0.1 k + 0.2 at step 2.
  const change_of_measure shift(matrix<double>{{0.1, 0.2}, {0.2, 0.2}, {0.3, 0.2}},
                                matrix<double>{{0.0, 0.0}, {0.0, 0.0}, {1.0, 1.0}});
  matrix<double> shifted_draws = draws;
  for (size_t k = 0; k < 3; ++k)
    for (size_t p = 0; p < paths; ++p) shifted_draws(k, p) -= 0.1 * static_cast<double>(k + 1) + 0.2;
  matrix<double> current;
  matrix<double> with_measure = states;
  matrix<double> with_shifted_draws = states;
  model_.evolve(shift, 2, draws, current, with_measure);
  model_.evolve(change_of_measure(), 2, shifted_draws, current, with_shifted_draws);
  for (size_t i = 0; i < states.size(); ++i)
    EXPECT_NEAR(with_measure.data()[i], with_shifted_draws.data()[i], 1e-15 * (1.0 + std::abs(states.data()[i])));
}

TEST_F(SimulationStep, TheIntegralNeverFeedsBackIntoTheFactors) {
  const matrix<double> draws = random_matrix(3, 5);
  matrix<double> a = random_matrix(4, 6);
  matrix<double> b = a;
  for (size_t p = 0; p < paths; ++p) b(3, p) += 10.0;
  matrix<double> current;
  model_.evolve(change_of_measure(), 5, draws, current, a);
  model_.evolve(change_of_measure(), 5, draws, current, b);
  for (size_t k = 0; k < 3; ++k)
    for (size_t p = 0; p < paths; ++p) EXPECT_EQ(a(k, p), b(k, p));
  for (size_t p = 0; p < paths; ++p) EXPECT_NEAR(b(3, p) - a(3, p), 10.0, 1e-13);
}

TEST_F(SimulationStep, StepsOutsideTheSimulationAndBadShapesAreRefused) {
  const matrix<double> draws = random_matrix(3, 7);
  matrix<double> states = random_matrix(4, 8);
  matrix<double> current;
  for (size_t step : {size_t{0}, simulation_dates.size(), simulation_dates.size() + 5})
    EXPECT_THROW(model_.evolve(change_of_measure(), step, draws, current, states), Error) << step;
  matrix<double> narrow_draws(3, paths - 1);
  EXPECT_THROW(model_.evolve(change_of_measure(), 1, narrow_draws, current, states), Error);
  matrix<double> too_few_states(3, paths);
  EXPECT_THROW(model_.evolve(change_of_measure(), 1, draws, current, too_few_states), Error);
  const model_markovian_hjm full(parameter_, valuation(), simulation_dates, true);
  EXPECT_THROW(full.evolve(change_of_measure(), 1, draws, current, states), Error);
  const model_markovian_hjm no_dates(parameter_, valuation(), {}, false);
  EXPECT_THROW(no_dates.evolve(change_of_measure(), 1, draws, current, states), Error);
}

TEST(ModelMarkovianHjm, ConditionalPriceOnStates) {
  const parameter_markovian_hjm parameter = parameter_cases()[4].parameter();
  const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
  matrix<double> states{{0.0, 0.01, -0.02}, {0.0, 0.03, 0.005}, {0.0, -0.01, 0.0}, {9.0, 9.0, 9.0}};
  vector<double> out(3);
  const datetime t = day(365);
  model.conditional_price(states, t, t, out);
  for (double value : out) EXPECT_EQ(value, 0.0);

  // Zero states give the deterministic term alone, -1/2 B' C B - B' y.
  const datetime maturity = day(2000);
  vector<double> loading;
  model.relative_integral_decay(t, maturity, loading);
  vector<double> convexity(3);
  model.short_rate_convexity(t, convexity);
  matrix<double> covariance;
  model.states_variable_covariance(t, covariance);
  double deterministic = 0.0;
  for (size_t a = 0; a < 3; ++a) {
    deterministic += loading[a] * convexity[a];
    for (size_t b = 0; b < 3; ++b) deterministic += 0.5 * loading[a] * covariance(a, b) * loading[b];
  }
  model.conditional_price(states, t, maturity, out);
  EXPECT_NEAR(out[0], -deterministic, 1e-15);
  // A larger state gives a smaller bond price; the discounting row is not read.
  for (size_t p = 1; p < 3; ++p) {
    double linear = 0.0;
    for (size_t a = 0; a < 3; ++a) linear += loading[a] * states(a, p);
    EXPECT_NEAR(out[p], -deterministic - linear, 1e-15);
  }
  vector<double> wrong_size(2);
  EXPECT_THROW(model.conditional_price(states, t, maturity, wrong_size), Error);
}

// Between model dates the price is continued to t exactly: it equals that of a model for which t is a model date.
TEST(ModelMarkovianHjm, ConditionalPriceBetweenModelDatesIsExact) {
  for (const parameter_case& c : {parameter_cases()[0], parameter_cases()[4], fast_reversion_cases()[1]}) {
    SCOPED_TRACE(c.name);
    const parameter_markovian_hjm parameter = c.parameter();
    const size_t n = parameter.number_of_factors();
    const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
    matrix<double> states(n, 2);
    for (size_t k = 0; k < n; ++k) {
      states(k, 0) = 0.01 * static_cast<double>(k + 1);
      states(k, 1) = -0.02;
    }
    for (const datetime& t : days({1200, 5500})) {
      const model_markovian_hjm with_date(parameter, valuation(), {}, true, days({1200, 5500}));
      vector<double> between(2);
      vector<double> at_date(2);
      model.conditional_price(states, t, day(9000), between);
      with_date.conditional_price(states, t, day(9000), at_date);
      for (size_t p = 0; p < 2; ++p) EXPECT_NEAR(between[p], at_date[p], 1e-15 * (1.0 + std::abs(at_date[p]))) << t;
    }
  }
}

class Decomposition : public ::testing::TestWithParam<parameter_case> {};

// The rows' products are the covariances of B(t, d_r)' z under C(t).
TEST_P(Decomposition, RowsReproduceTheCovarianceOfTheLoadings) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
  const size_t n = model.number_of_factors();
  const std::vector<datetime> maturities = days({730, 800, 1500, 3650, 5000, 21915});
  for (const datetime& t : days({730, 750})) {
    matrix<double> relative(maturities.size(), n);
    model.decompose(relative, t, maturities, true);
    matrix<double> covariance;
    model.states_variable_covariance(t, covariance);
    std::vector<vector<double>> loadings;
    for (const datetime& d : maturities) {
      vector<double> b;
      model.relative_integral_decay(t, d, b);
      loadings.push_back(b);
    }
    for (size_t r = 0; r < maturities.size(); ++r) {
      for (size_t s = 0; s < maturities.size(); ++s) {
        double product = 0.0;
        double expected = 0.0;
        for (size_t b = 0; b < n; ++b) product += relative(r, b) * relative(s, b);
        for (size_t a = 0; a < n; ++a)
          for (size_t b = 0; b < n; ++b) expected += loadings[r][a] * covariance(a, b) * loadings[s][b];
        EXPECT_NEAR(product, expected, 1e-14 * (1.0 + std::abs(expected))) << t << " rows " << r << ", " << s;
      }
    }
    if (t == maturities[0]) {
      for (size_t b = 0; b < n; ++b) EXPECT_EQ(relative(0, b), 0.0);
    }
  }
}

// Without `relative` the rows are L' G(d) / e(t): less L' G(t) / e(t) they are the relative rows, where the scale
// at t is representable; where it is not, the absolute rows are refused.
TEST_P(Decomposition, AbsoluteRowsLessTheOriginAreTheRelativeRows) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
  const size_t n = model.number_of_factors();
  const std::vector<datetime> maturities = days({800, 1500, 3650});
  const datetime t = day(750);
  matrix<double> relative(maturities.size(), n);
  matrix<double> absolute(maturities.size(), n);
  model.decompose(relative, t, maturities, true);
  model.decompose(absolute, t, maturities, false);
  matrix<double> origin(1, n);
  model.decompose(origin, t, {t}, false);
  for (size_t r = 0; r < maturities.size(); ++r)
    for (size_t b = 0; b < n; ++b)
      EXPECT_NEAR(absolute(r, b) - origin(0, b), relative(r, b), 1e-14 * (1.0 + std::abs(absolute(r, b))));
}

INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, Decomposition, ::testing::ValuesIn(parameter_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(FastReversion, Decomposition, ::testing::ValuesIn(fast_reversion_cases()), case_name);

TEST(ModelMarkovianHjm, AbsoluteLoadingsThatOverflowAreRefused) {
  const parameter_markovian_hjm fast = fast_reversion_cases()[0].parameter();
  const model_markovian_hjm model(fast, valuation(), {}, true, long_simulation_dates);
  matrix<double> rows(1, 1);
  EXPECT_NO_THROW(model.decompose(rows, day(18262), days({21915}), true));
  EXPECT_THROW(model.decompose(rows, day(18262), days({21915}), false), Error);
}

TEST(ModelMarkovianHjm, DecompositionOfSemiDefiniteAndIndefiniteCovariances) {
  // Perfectly correlated factors: C is singular, its factor still reproduces it.
  const parameter_markovian_hjm singular = make_parameter(hjm_type::HULL_WHITE, {{0.1, 0.1}}, days({3650}),
                                                          {{0.01, 0.02}}, days({3650}), {{1.0, 1.0}, {1.0, 1.0}});
  const model_markovian_hjm model(singular, valuation(), {}, true, days({365}));
  matrix<double> loadings(2, 2);
  model.decompose(loadings, day(365), days({730, 1000}), true);
  matrix<double> covariance;
  model.states_variable_covariance(day(365), covariance);
  vector<double> b;
  model.relative_integral_decay(day(365), day(730), b);
  double expected = 0.0;
  for (size_t i = 0; i < 2; ++i)
    for (size_t j = 0; j < 2; ++j) expected += b[i] * covariance(i, j) * b[j];
  EXPECT_NEAR(loadings(0, 0) * loadings(0, 0) + loadings(0, 1) * loadings(0, 1), expected, 1e-14 * expected);

  // At the valuation date nothing is random yet: every loading is zero.
  model.decompose(loadings, valuation(), days({730, 1000}), true);
  for (double value : loadings) EXPECT_EQ(value, 0.0);

  // A correlation that is no correlation cannot be factored. A set refuses one when it is built, so it
  // is written in place, as a calibration writes its trial values.
  const parameter_markovian_hjm indefinite =
      make_parameter(hjm_type::HULL_WHITE, {{0.1, 0.1, 0.1}}, days({3650}), {{0.01, 0.01, 0.01}}, days({3650}),
                     {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}});
  const matrix<double> no_correlation{{1.0, 0.9, -0.9}, {0.9, 1.0, 0.9}, {-0.9, 0.9, 1.0}};
  std::copy(no_correlation.begin(), no_correlation.end(), indefinite.writable_correlation().begin());
  const model_markovian_hjm bad(indefinite, valuation(), {}, true, days({365}));
  matrix<double> three(1, 3);
  EXPECT_THROW(bad.decompose(three, day(365), days({730}), true), Error);
  matrix<double> wrong_columns(2, 3);
  EXPECT_THROW(model.decompose(wrong_columns, day(365), days({730, 1000}), true), Error);
}

// A calibration writes trial values into its parameter set and refills: the model must be the one built
// afresh on the new values.
TEST(ModelMarkovianHjm, FillAfterAnInPlaceChangeEqualsAFreshModel) {
  for (const bool full_covariance : {false, true}) {
    for (const auto& c : parameter_cases()) {
      SCOPED_TRACE(c.name + (full_covariance ? " full covariance" : " simulation"));
      const parameter_markovian_hjm parameter = c.parameter();
      model_markovian_hjm model(parameter, valuation(), simulation_dates, full_covariance);
      matrix<double> decays = parameter.writable_decays();
      matrix<double> volatilities = parameter.writable_volatilities();
      matrix<double> correlation = parameter.writable_correlation();
      decays *= 1.3;
      volatilities *= 0.7;
      for (size_t a = 0; a < correlation.rows(); ++a)
        for (size_t b = 0; b < correlation.columns(); ++b)
          if (a != b) correlation(a, b) *= 0.5;
      model.fill();
      const model_markovian_hjm fresh(parameter, valuation(), simulation_dates, full_covariance);
      std::vector<double> refilled(model.state_parameters_size());
      std::vector<double> built(fresh.state_parameters_size());
      ASSERT_EQ(model.get_state_parameters(refilled.data()), refilled.size());
      ASSERT_EQ(fresh.get_state_parameters(built.data()), built.size());
      EXPECT_EQ(refilled, built);
    }
  }
}

TEST(ModelMarkovianHjm, StateParametersRoundTrip) {
  const parameter_markovian_hjm first = parameter_cases()[4].parameter();
  parameter_case changed = parameter_cases()[4];
  changed.volatilities *= 2.0;
  const parameter_markovian_hjm second = changed.parameter();
  model_markovian_hjm a(first, valuation(), simulation_dates, false);
  const model_markovian_hjm b(second, valuation(), simulation_dates, false);
  std::vector<double> values(b.state_parameters_size());
  ASSERT_EQ(b.get_state_parameters(values.data()), values.size());
  EXPECT_EQ(a.set_state_parameters(values.data()), values.size());
  std::vector<double> copied(a.state_parameters_size());
  a.get_state_parameters(copied.data());
  EXPECT_EQ(copied, values);
  // The written tables drive the model until the next fill.
  EXPECT_EQ(a.incremental_volatility_sv()(3, 1), b.incremental_volatility_sv()(3, 1));
  a.fill();
  EXPECT_NE(a.incremental_volatility_sv()(3, 1), b.incremental_volatility_sv()(3, 1));
}

class PdeOperations : public ::testing::Test {
 protected:
  parameter_markovian_hjm parameter_ = parameter_cases()[5].parameter();  // two factors
  model_markovian_hjm model_{parameter_, valuation(), simulation_dates, false};
  std::vector<std::vector<double>> axes_{{-0.02, -0.01, 0.0, 0.01, 0.02}, {-0.03, 0.0, 0.01, 0.02, 0.05}};
  // Empty correlation tensors: the coefficients leave the signs out.
  std::vector<tensor<double>> no_signs_ = std::vector<tensor<double>>(2);
};

TEST_F(PdeOperations, CoefficientsOfAStepCarryItsOwnVariance) {
  std::vector<tensor<double>> diffusions(2, tensor<double>({5}, 7.0));
  std::vector<tensor<double>> convections(2, tensor<double>({5}, 7.0));
  std::vector<tensor<double>> reactions(2, tensor<double>({5}, 7.0));
  // Steps of 185 and 135 days: each reads the variance of its own step, the sv row of its end.
  for (size_t end_index : {size_t{4}, size_t{5}}) {
    const datetime t = simulation_dates[end_index - 1];
    const datetime end = simulation_dates[end_index];
    model_.coefficients(diffusions, convections, reactions, no_signs_, axes_, t, end);
    const double dt = years(end) - years(t);
    for (size_t i = 0; i < 2; ++i) {
      const double sv = model_.incremental_volatility_sv()(end_index, i);
      const double slope = -0.5 * dt * (model_.decay()(model_.date_offset(t), i) + model_.decay()(model_.date_offset(end), i));
      for (size_t p = 0; p < 5; ++p) {
        // The variance as a difference of accumulated covariances: a few units in the last place of their sum.
        EXPECT_NEAR(diffusions[i][p], 0.5 * sv * sv, 1e-13 * sv * sv) << end_index << " " << i;
        EXPECT_EQ(convections[i][p], 0.0);
        EXPECT_NEAR(reactions[i][p] - reactions[i][0], slope * (axes_[i][p] - axes_[i][0]), 1e-16);
      }
    }
  }
  // No time, no variance and no discounting.
  const datetime t = simulation_dates[4];
  model_.coefficients(diffusions, convections, reactions, no_signs_, axes_, t, t);
  for (size_t i = 0; i < 2; ++i)
    for (size_t p = 0; p < 5; ++p) {
      EXPECT_EQ(reactions[i][p], 0.0);
      EXPECT_EQ(diffusions[i][p], 0.0);
    }
}

// The reactions of the factors add up, at every node of the product of the grids, to -dt times the mean of
// the model's short rate (less the market's forward) at the step's two ends, the short rate being read off the
// model's own bond prices on the states drift + node: r(t) = -d/dT ln P(t, T) at T = t. The step, from day 1095 to
// day 1460, crosses no date where a decay changes (under PICEWISE_CONSTANT the reaction follows the decay's pieces).
TEST_F(PdeOperations, ReactionsAddUpToTheTrapezoidOfTheShortRate) {
  for (const parameter_case& c : {parameter_cases()[4], parameter_cases()[5]}) {
    SCOPED_TRACE(c.name);
    const parameter_markovian_hjm parameter = c.parameter();
    const model_markovian_hjm model(parameter, valuation(), simulation_dates, false);
    const size_t n = model.number_of_factors();
    std::vector<std::vector<double>> axes(n);
    size_t nodes = 1;
    for (size_t i = 0; i < n; ++i) {
      axes[i] = {-0.02 - 0.01 * double(i), 0.0, 0.015, 0.04 + 0.01 * double(i)};
      nodes *= axes[i].size();
    }
    std::vector<tensor<double>> diffusions(n, tensor<double>({nodes}));
    std::vector<tensor<double>> convections(n, tensor<double>({nodes}));
    std::vector<tensor<double>> reactions(n, tensor<double>({nodes}));
    const datetime t = simulation_dates[7];
    const datetime end = simulation_dates[8];
    std::vector<tensor<double>> no_signs(n);
    model.coefficients(diffusions, convections, reactions, no_signs, axes, t, end);

    // The short rate at every node from a second-order one-sided difference over 1/100 and 2/100 of a day.
    const auto short_rates = [&](const datetime& at) {
      vector<double> drift(n);
      // The grid points are the states themselves.
      matrix<double> states(n + 1, nodes);
      for (size_t node = 0; node < nodes; ++node) {
        size_t rest = node;
        for (size_t i = n; i-- > 0;) {
          states(i, node) = drift[i] + axes[i][rest % axes[i].size()];
          rest /= axes[i].size();
        }
      }
      const double h = 0.01;
      vector<double> one(nodes);
      vector<double> two(nodes);
      model.conditional_price(states, at, datetime(at.serial() + h), one);
      model.conditional_price(states, at, datetime(at.serial() + 2.0 * h), two);
      std::vector<double> rates(nodes);
      for (size_t node = 0; node < nodes; ++node) rates[node] = -(4.0 * one[node] - two[node]) / (2.0 * h / 365.0);
      return rates;
    };
    const std::vector<double> rates_t = short_rates(t);
    const std::vector<double> rates_end = short_rates(end);
    const double dt = years(end) - years(t);
    for (size_t node = 0; node < nodes; ++node) {
      double reaction = 0.0;
      for (size_t i = 0; i < n; ++i) reaction += reactions[i][node];
      // The difference's error, rates of 1e-2 times (h in years)^2 and the curvature of ln P, is below 1e-12;
      // its rounding, 1e-16 of prices of order 1e-6 over h, below 1e-10 of the rate.
      EXPECT_NEAR(reaction, -0.5 * dt * (rates_t[node] + rates_end[node]), 1e-10 * dt) << node;
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(diffusions[i][node], diffusions[i][0]);
    }
  }
}

// The states' covariance is exact at every date, so a step may start or end off the simulation dates: day 900 (a
// parameter date, a model date but no simulation date) and day 800 (neither) give what a model with those days among
// its simulation dates gives, and so does the full-covariance model. Unset dates, dates out of order and misshaped
// tensors are refused.
TEST_F(PdeOperations, CoefficientsTakeAnyDatesAndRefuseUnsetDatesAndMisshapedTensors) {
  std::vector<datetime> with_dates = simulation_dates;
  with_dates.insert(std::upper_bound(with_dates.begin(), with_dates.end(), day(800)), day(800));
  with_dates.insert(std::upper_bound(with_dates.begin(), with_dates.end(), day(900)), day(900));
  const model_markovian_hjm on_the_dates(parameter_, valuation(), with_dates, false);
  const model_markovian_hjm full(parameter_, valuation(), {}, true, simulation_dates);
  const auto terms = [&](const model_markovian_hjm& model, int from, int to) {
    std::vector<tensor<double>> diffusions(2, tensor<double>({5})), convections = diffusions, reactions = diffusions;
    std::vector<tensor<double>> no_signs(2);
    model.coefficients(diffusions, convections, reactions, no_signs, axes_, day(from), day(to));
    std::vector<double> values;
    for (const auto* set : {&diffusions, &convections, &reactions})
      for (const tensor<double>& factor : *set) values.insert(values.end(), factor.begin(), factor.end());
    std::vector<double> prices(5);
    model.conditional_price(prices.data(), axes_, day(from), day(to));
    values.insert(values.end(), prices.begin(), prices.end());
    return values;
  };
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{730, 900}, {900, 1095}, {730, 800}, {800, 1095}}) {
    const std::vector<double> expected = terms(on_the_dates, from, to);
    for (const model_markovian_hjm* model : {static_cast<const model_markovian_hjm*>(&model_), &full}) {
      const std::vector<double> values = terms(*model, from, to);
      ASSERT_EQ(values.size(), expected.size());
      // Covariances and drifts continued from another model date over the same pieces: a few roundings (measured
      // 8e-16 relative).
      for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-14 * std::abs(expected[i])) << from << " " << to << " " << i;
    }
  }
  std::vector<tensor<double>> coefficients(2, tensor<double>({5}));
  // Unset dates.
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, coefficients, no_signs_, axes_, datetime(), day(91)), Error);
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, coefficients, no_signs_, axes_, day(30), datetime()), Error);
  // Dates out of order.
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, coefficients, no_signs_, axes_, day(91), day(30)), Error);
  // Neither the points of a grid nor the nodes of the product of the grids.
  std::vector<tensor<double>> short_reactions(2, tensor<double>({4}));
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, short_reactions, no_signs_, axes_, day(30), day(91)), Error);
  std::vector<tensor<double>> nodes(2, tensor<double>({5, 5}));
  EXPECT_NO_THROW(model_.coefficients(nodes, nodes, nodes, no_signs_, axes_, day(30), day(91)));
  std::vector<double> prices(5);
  EXPECT_THROW(model_.conditional_price(prices.data(), axes_, datetime(), day(1095)), Error);
}

// Volatilities are signed loadings. Into correlation tensors that hold values, both overloads write the sign c_i of
// each factor's loading over the interval that starts at the step's start, so that the scheme's cross term
// rho c_0 c_1 2 sqrt(D_0 D_1) is rho times the integral of sigma_0 sigma_1 over the step, the generator's, wherever
// the volatilities are constant over the step: that is the covariance that Brownian states (PICEWISE_CONSTANT at
// unit decays, whatever the type priced) gain over the step, S_01(T) - S_01(t). Volatility rows (0.010, -0.007) to
// day 500, (-0.012, 0.006) to day 900, then (0, 0.005).
TEST(PdeSigns, CoefficientSetsCarryTheSignsOfTheLoadings) {
  const matrix<double> volatilities{{0.010, -0.007}, {-0.012, 0.006}, {0.0, 0.005}};
  const std::vector<datetime> volatility_dates = days({500, 900, 3650});
  const matrix<double> rho{{1.0, 0.6}, {0.6, 1.0}};
  struct step_case {
    int from, to;
    std::vector<double> signs;
    bool straddles;  // a volatility date inside the step: the sign of its first piece, no exact cross term
  };
  const std::vector<step_case> steps{{30, 91, {1.0, -1.0}, false},   {500, 700, {-1.0, 1.0}, false},
                                     {700, 900, {-1.0, 1.0}, false}, {900, 1095, {0.0, 1.0}, false},
                                     {450, 550, {1.0, -1.0}, true}};
  const std::vector<std::vector<double>> axes{{-0.02, -0.01, 0.0, 0.01, 0.02}, {-0.03, 0.0, 0.01, 0.02, 0.05}};
  const std::vector<ptr_const<space_grid>> grids{pde_test::given_axis(axes[0]), pde_test::given_axis(axes[1])};
  const parameter_markovian_hjm brownian_parameter =
      make_parameter(hjm_type::PICEWISE_CONSTANT, {{1.0, 1.0}}, days({3650}), volatilities, volatility_dates, rho);
  const model_markovian_hjm brownian(brownian_parameter, valuation(), simulation_dates, false);
  for (const hjm_type type : {hjm_type::PICEWISE_CONSTANT, hjm_type::HULL_WHITE}) {
    const parameter_markovian_hjm parameter =
        make_parameter(type, {{0.5, 0.5}}, days({3650}), volatilities, volatility_dates, rho);
    const model_markovian_hjm model(parameter, valuation(), simulation_dates, false);
    for (const step_case& c : steps) {
      SCOPED_TRACE(::testing::Message() << (type == hjm_type::HULL_WHITE ? "HULL_WHITE " : "PICEWISE_CONSTANT ")
                                        << c.from << " to " << c.to);
      const std::vector<std::shared_ptr<pde_model_coefficients>> sets{
          std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, true),
          std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, true)};
      model.coefficients(sets, grids, day(c.from), day(c.to));
      std::vector<tensor<double>> diffusions(2, tensor<double>({25})), convections = diffusions,
                                                                        reactions = diffusions, signs = diffusions;
      model.coefficients(diffusions, convections, reactions, signs, axes, day(c.from), day(c.to));
      for (size_t i = 0; i < 2; ++i) {
        for (double sign : sets[i]->correlation()) ASSERT_EQ(sign, c.signs[i]) << "factor " << i;
        for (double sign : signs[i]) ASSERT_EQ(sign, c.signs[i]) << "factor " << i;
        EXPECT_EQ(diffusions[i][7], sets[i]->diffusion()[7]);
      }
      if (c.straddles) continue;
      matrix<double> start;
      matrix<double> end;
      brownian.states_variable_covariance(day(c.from), start);
      brownian.states_variable_covariance(day(c.to), end);
      const double covariance = end(0, 1) - start(0, 1);
      const double cross = rho(0, 1) * c.signs[0] * c.signs[1] * 2.0 *
                           std::sqrt(sets[0]->diffusion()[0] * sets[1]->diffusion()[0]);
      // Differences of accumulated covariances: a few roundings of the larger sum (measured 1.1e-16 of it).
      EXPECT_NEAR(cross, covariance, 1e-14 * std::abs(end(0, 1)));
    }
    // A set without correlation values is the caller's choice of c = +1: it stays without; a correlation tensor
    // over other nodes than the set's other coefficients is refused.
    const std::vector<std::shared_ptr<pde_model_coefficients>> plain{
        std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, false),
        std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, false)};
    EXPECT_NO_THROW(model.coefficients(plain, grids, day(30), day(91)));
    EXPECT_TRUE(plain[1]->correlation().empty());
    const std::vector<std::shared_ptr<pde_model_coefficients>> misshaped{
        plain[0], std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, true)};
    misshaped[1]->correlation() = tensor<double>({24}, 1.0);
    EXPECT_THROW(model.coefficients(misshaped, grids, day(30), day(91)), Error);
  }
}

// A grid point x of factor i stands for the state drift_i(t) + x: at a model date, the grid price is the
// price on those states.
TEST_F(PdeOperations, GridPriceIsThePriceOnTheShiftedStates) {
  const model_markovian_hjm full(parameter_, valuation(), {}, true, simulation_dates);
  const datetime t = simulation_dates[6];
  const datetime maturity = day(2222);
  vector<double> drift(2);
  // The grid points are the states themselves.
  matrix<double> states(3, 5);
  for (size_t i = 0; i < 2; ++i)
    for (size_t p = 0; p < 5; ++p) states(i, p) = drift[i] + axes_[i][p];
  vector<double> on_states(5);
  full.conditional_price(states, t, maturity, on_states);
  std::vector<double> on_grid(5);
  full.conditional_price(on_grid.data(), axes_, t, maturity);
  for (size_t p = 0; p < 5; ++p) EXPECT_NEAR(on_grid[p], on_states[p], 1e-16);

  std::vector<std::vector<double>> uneven{axes_[0], {0.0, 0.1}};
  EXPECT_THROW(full.conditional_price(on_grid.data(), uneven, t, maturity), Error);
}

}  // namespace
}  // namespace qavrek

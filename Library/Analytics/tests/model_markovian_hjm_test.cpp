// The Markovian HJM model: its dates and tables against their defining integrals, the simulation step
// and the conditional bond price against the martingale property of discounted bond prices, the
// decomposition against the covariances it factors, and the contract of each operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Analytics/tests/hjm_model_test_cases.h"
#include "Core/error.h"

namespace qavrek {
namespace {

using namespace hjm_test;

class TablesMatchTheirDefinitions : public ::testing::TestWithParam<parameter_case> {
 protected:
  const std::vector<datetime>& dates() const {
    return GetParam().decays_dates.back() > day(5000) ? long_simulation_dates : simulation_dates;
  }
};

// What row i of the loading table holds for factor a: the loading of the run of the interval after model date i (the
// last row: before it) on its well-conditioned side, to the run's last date where the scale falls, from its first
// date measured at t_i where it rises, a decay below -1/H (H the model's span in years) making it rise.
double run_loading(const reference_hjm& reference, const std::vector<datetime>& model_dates, size_t i, size_t a) {
  const size_t m = model_dates.size();
  if (m < 2) return 0.0;
  const double span = years(model_dates.back()) - years(model_dates.front());
  const auto rising = [&](size_t interval) {
    return reference.hull_white() && reference.kappa(a, years(model_dates[interval + 1])) * span < -1.0;
  };
  const size_t interval = std::min(i, m - 2);
  size_t start = interval;
  while (start > 0 && rising(start - 1) == rising(interval)) --start;
  size_t end = interval + 1;
  while (end + 1 < m && rising(end) == rising(interval)) ++end;
  const double u = years(model_dates[i]);
  if (!rising(interval)) return reference.loading(a, u, years(model_dates[end]));
  const double first = years(model_dates[start]);
  return reference.loading(a, first, u) * reference.scale_ratio(a, u, first);
}

TEST_P(TablesMatchTheirDefinitions, DecaysLoadingsCovariancesAndConvexities) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), {}, true, dates());
  const size_t n = model.number_of_factors();
  const std::vector<datetime>& model_dates = model.model_dates();
  matrix<double> covariance;
  vector<double> convexity(n);
  for (size_t i = 0; i < model_dates.size(); ++i) {
    const double u = years(model_dates[i]);
    model.states_variable_covariance(model_dates[i], covariance);
    model.short_rate_convexity(model_dates[i], convexity);
    for (size_t a = 0; a < n; ++a) {
      const std::string where = "date " + std::to_string(i) + " factor " + std::to_string(a);
      if (reference.hull_white()) {
        EXPECT_NEAR(model.decay()(i, a), reference.log_scale(a, u), 1e-13 * (1.0 + std::abs(model.decay()(i, a))))
            << "log decay " << where;
        // D itself, where a double holds it.
        if (reference.decay(a, u) > std::numeric_limits<double>::min())
          expect_close(std::exp(model.decay()(i, a)), reference.decay(a, u), table_tolerance, "decay " + where);
      } else
        expect_close(model.decay()(i, a), reference.decay(a, u), table_tolerance, "decay " + where);
      expect_close(model.integral_decay()(i, a), run_loading(reference, model_dates, i, a), table_tolerance,
                   "H " + where);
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
void expect_loadings_between_any_two_dates(const parameter_markovian_hjm& parameter,
                                           const std::vector<datetime>& dates) {
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), {}, true, dates);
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

TEST_P(TablesMatchTheirDefinitions, LoadingsBetweenAnyTwoDates) {
  expect_loadings_between_any_two_dates(GetParam().parameter(), dates());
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

INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, TablesMatchTheirDefinitions, ::testing::ValuesIn(parameter_cases()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(FastReversion, TablesMatchTheirDefinitions, ::testing::ValuesIn(fast_reversion_cases()),
                         case_name);
// The one-factor signed cases: the quadratures of the three factors' convexities would take seconds.
INSTANTIATE_TEST_SUITE_P(SignedDecays, TablesMatchTheirDefinitions,
                         ::testing::Values(signed_decay_cases()[0], signed_decay_cases()[1]), case_name);

// The loading table and the loadings of the three factors whose scales rise and fall in runs.
TEST(ModelMarkovianHjm, LoadingsOfThreeFactorsInRunsMatchTheirDefinitions) {
  const parameter_markovian_hjm parameter = signed_decay_cases()[2].parameter();
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
  for (size_t i = 0; i < model.model_dates().size(); ++i)
    for (size_t a = 0; a < 3; ++a)
      expect_close(model.integral_decay()(i, a), run_loading(reference, model.model_dates(), i, a), table_tolerance,
                   "H date " + std::to_string(i) + " factor " + std::to_string(a));
  expect_loadings_between_any_two_dates(parameter, simulation_dates);
  // Dates out of order and repeated, before t and across the runs: row r is L' B(t, d_r) with the loadings from their
  // definition, L the Cholesky factor of C(t) (a dozen roundings of its terms: 1e-13 of their sizes).
  const datetime t = day(400);
  const std::vector<datetime> dates = days({3000, 500, 4100, 1200, 3000, 200});
  matrix<double> rows(dates.size(), 3);
  matrix<double> factor;
  model.decompose(rows, factor, t, dates, true);
  for (size_t r = 0; r < dates.size(); ++r) {
    const double T = years(dates[r]);
    const double u = years(t);
    for (size_t b = 0; b < 3; ++b) {
      double expected = 0.0;
      double size = 0.0;
      for (size_t a = b; a < 3; ++a) {
        const double loading = T > u ? reference.loading(a, u, T)
                                     : -reference.loading(a, T, u) * reference.scale_ratio(a, u, T);
        expected += loading * factor(a, b);
        size += std::abs(loading * factor(a, b));
      }
      EXPECT_NEAR(rows(r, b), expected, 1e-13 * size) << "row " << r << " column " << b;
    }
  }
}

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
        if (kappa * t <= 1.0) expect_close(std::exp(model->decay()(i, 0)), std::exp(-kappa * t), 1e-14, "decay");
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
  // A negative decay whose states' scale outgrows the doubles before the last simulation date is named, factor and
  // day (the simulation reads every step), not returned as inf.
  const parameter_markovian_hjm exploding = make_parameter(hjm_type::HULL_WHITE, {{0.1, -20.0}}, days({21915}),
                                                           {{0.01, 0.01}}, days({21915}), {{1.0, 0.0}, {0.0, 1.0}});
  try {
    model_markovian_hjm model(exploding, valuation(), days({0, 365, 1825, 7300}), false);
    FAIL() << "an overflowing scale was accepted";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("factor 1"), std::string::npos) << error.what();
  }
}

// Values written in place pass none of the set's checks: a fill refuses one that is not a number, naming the table and
// its place, rather than filling NaN tables that read as an overflow.
TEST(ModelMarkovianHjm, FillRefusesParameterValuesWrittenInPlaceThatAreNotNumbers) {
  struct written_value {
    const char* table;
    matrix<double> (parameter_markovian_hjm::*writable)() const;
    size_t row, column;
    double value;
  };
  const std::vector<written_value> cases = {
      {"decays", &parameter_markovian_hjm::writable_decays, 1, 0, std::nan("")},
      {"volatilities", &parameter_markovian_hjm::writable_volatilities, 1, 1, std::nan("")},
      {"volatilities", &parameter_markovian_hjm::writable_volatilities, 0, 0, HUGE_VAL},
      {"correlations", &parameter_markovian_hjm::writable_correlation, 1, 0, std::nan("")},
  };
  for (const written_value& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " at (" + std::to_string(c.row) + ", " + std::to_string(c.column) + ")");
    const parameter_markovian_hjm parameter =
        make_parameter(hjm_type::HULL_WHITE, {{0.05, 0.3}, {0.05, 0.3}}, days({365, 730}), {{0.01, 0.008}, {0.01, 0.008}},
                       days({365, 730}), {{1.0, -0.5}, {-0.5, 1.0}});
    model_markovian_hjm model(parameter, valuation(), days({0, 365, 1000}), false);
    (parameter.*c.writable)()(c.row, c.column) = c.value;
    try {
      model.fill();
      ADD_FAILURE() << "a parameter that is not a number was filled";
    } catch (const Error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(std::string("the ") + c.table + " hold"), std::string::npos) << message;
      EXPECT_NE(message.find("(" + std::to_string(c.row) + ", " + std::to_string(c.column) + ")"), std::string::npos)
          << message;
      EXPECT_EQ(message.find("overflow"), std::string::npos) << message;
    }
    matrix<double> covariance;
    EXPECT_THROW(model.states_variable_covariance(day(500), covariance), Error);
  }
}

// Factor 1 has the decay -20 to 60 years: its states' variance sigma^2 (e^{40 t} - 1) / 40 passes the largest double
// at 18 years, between the model dates of 10 and 60 years, and its loading from one year, (e^{20 (T - 1)} - 1) / 20,
// at 36.6. Whatever reads such a value is refused, naming factor 1 and the day where it first overflows; what lies
// before still prices, and a simulation whose dates stop before it runs.
TEST(ModelMarkovianHjm, WhatReadsPastAnOverflowIsRefusedNamingTheFactorAndTheDay) {
  const double sigma = 0.01;
  const double kappa[2] = {0.1, -20.0};
  const parameter_markovian_hjm exploding = make_parameter(hjm_type::HULL_WHITE, {{kappa[0], kappa[1]}}, days({21915}),
                                                           {{sigma, sigma}}, days({21915}), {{1.0, 0.0}, {0.0, 1.0}});
  const model_markovian_hjm model(exploding, valuation(), {}, true, days({3650, 21915}));
  const datetime variance_day = first_day_beyond_doubles(
      [&](double t) { return 2.0 * std::log(sigma) + 40.0 * t + std::log(-std::expm1(-40.0 * t)) - std::log(40.0); },
      3650, 21915);
  const datetime loading_day = first_day_beyond_doubles(
      [&](double T) { return 20.0 * (T - 1.0) + std::log(-std::expm1(-20.0 * (T - 1.0))) - std::log(20.0); }, 365,
      21915);

  // Before: the uncorrelated factors' rows are sqrt(C_kk(t)) B_k(t, T), each from a few products and exponentials of
  // the intervals' decays (1e-13 relative).
  matrix<double> rows(2, 2);
  model.decompose(rows, day(365), days({730, 1825}), true);
  for (size_t r = 0; r < 2; ++r)
    for (size_t k = 0; k < 2; ++k) {
      const double variance = sigma * sigma * -std::expm1(-2.0 * kappa[k]) / (2.0 * kappa[k]);
      const double tau = years(days({730, 1825})[r]) - 1.0;
      const double expected = std::sqrt(variance) * -std::expm1(-kappa[k] * tau) / kappa[k];
      EXPECT_NEAR(rows(r, k), expected, 1e-13 * std::abs(expected)) << "row " << r << " factor " << k;
    }
  matrix<double> states(2, 1);
  vector<double> price(1);
  EXPECT_NO_THROW(model.conditional_price(states, day(3650), day(4000), price));

  expect_refused([&] { matrix<double> covariance; model.states_variable_covariance(day(21915), covariance); }, 1,
                 variance_day, "the covariance at 60 years");
  expect_refused([&] { model.conditional_price(states, day(7000), day(7300), price); }, 1, variance_day,
                 "a price from 19 years");
  expect_refused([&] { model.decompose(rows, day(365), days({730, 14600}), true); }, 1, loading_day,
                 "the decomposition at one year on 40 years");
  expect_refused([&] { model_markovian_hjm(exploding, valuation(), days({0, 365, 1825, 7300}), false); }, 1,
                 variance_day, "a simulation to 20 years");
  const model_markovian_hjm simulation(exploding, valuation(), days({0, 365, 1825, 5475}), false);
  matrix<double> next(3, 1);
  matrix<double> current;
  const matrix<double> draws(2, 1, 0.5);
  for (size_t step = 1; step < 4; ++step) simulation.evolve(change_of_measure(), step, draws, current, next);
  for (size_t row = 0; row < 3; ++row) EXPECT_TRUE(std::isfinite(next(row, 0))) << "row " << row;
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
    const matrix<double> rho = model.step_correlation(step);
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
        // Exponents of order one at most recovered by differences: a few 1e-16 each, over steps of up to 16 years.
        EXPECT_NEAR(alpha + 0.5 * variance, price_before[base], 1e-13)
            << "step " << step << " maturity " << maturity << " start " << start;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, OneStepConsistency, ::testing::ValuesIn(parameter_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(FastReversion, OneStepConsistency, ::testing::ValuesIn(fast_reversion_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(SignedDecays, OneStepConsistency, ::testing::ValuesIn(signed_decay_cases()), case_name);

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
    // G keeps growing between model dates: at day 1200 above its value at the model date 1095 before it.
    vector<double> g_between;
    vector<double> g_before;
    model.integral_decay(day(1200), g_between);
    model.integral_decay(day(1095), g_before);
    for (size_t k = 0; k < n; ++k) EXPECT_GT(g_between[k], g_before[k]) << "factor " << k;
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
  // A few roundings of the absolute rows, below one but where a fast decay's scale e(t) makes them large.
  for (size_t r = 0; r < maturities.size(); ++r)
    for (size_t b = 0; b < n; ++b)
      EXPECT_NEAR(absolute(r, b) - origin(0, b), relative(r, b), 1e-15 * std::max(1.0, std::abs(absolute(r, b))));
}

INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, Decomposition, ::testing::ValuesIn(parameter_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(FastReversion, Decomposition, ::testing::ValuesIn(fast_reversion_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(SignedDecays, Decomposition, ::testing::ValuesIn(signed_decay_cases()), case_name);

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

}  // namespace
}  // namespace qavrek

// The Markovian HJM model's state drift: the integral of the plain formulation's drift at and between model dates,
// the change of variables it makes to the plain formulation's states, its closed forms and its overflows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/tests/hjm_model_test_cases.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Core/error.h"

namespace qavrek {
namespace {

using namespace hjm_test;

// mu(t) = -sum_j rho_kj integral over [0, t] of l_k l_j G_j, l the states' loadings: the drift of the plain
// formulation's states under the bank account's measure, at model dates and between them and after the last.
class StateDrift : public ::testing::TestWithParam<parameter_case> {};

TEST_P(StateDrift, IsTheIntegralOfTheStatesDrift) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
  const size_t n = model.number_of_factors();
  const matrix<double>& rho = parameter.correlation();
  for (const datetime& t : days({91, 730, 1200, 3650, 4100})) {
    vector<double> drift(n);
    model.state_drift(t, drift);
    for (size_t k = 0; k < n; ++k) {
      const auto integrand = [&](double u) {
        double sum = 0.0;
        for (size_t j = 0; j < n; ++j)
          sum += rho(k, j) * reference.state_loading(j, u) * reference.integral_decay(j, u);
        return reference.state_loading(k, u) * sum;
      };
      expect_close(drift[k], -integrate(integrand, 0.0, years(t), reference.breakpoints()), table_tolerance,
                   "drift at " + t.to_string() + " factor " + std::to_string(k));
    }
  }
}

// x = mu(t) + z / e(t) turns the states into the plain formulation's, whose log bond price from t to T is
// -(G(T) - G(t))' x - 1/2 (G(T) - G(t))' S (G(T) + G(t)) with S_ab = C_ab / (e_a e_b): on G, e and C from their
// definitions, the model's price on z. Terms of order one cancel to the price's size: 1e-12.
TEST_P(StateDrift, TurnsTheStatesIntoThoseOfThePlainFormulation) {
  const parameter_markovian_hjm parameter = GetParam().parameter();
  const reference_hjm reference(parameter);
  const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
  const size_t n = model.number_of_factors();
  matrix<double> states(n + 1, 2);
  for (size_t k = 0; k < n; ++k) {
    states(k, 0) = 0.01 * static_cast<double>(k + 1);
    states(k, 1) = -0.02;
  }
  for (const datetime& t : days({730, 1200})) {
    const double u = years(t);
    vector<double> drift(n);
    model.state_drift(t, drift);
    std::vector<double> scale(n);
    matrix<double> S(n, n);
    for (size_t a = 0; a < n; ++a) scale[a] = reference.scale_ratio(a, 0.0, u);
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) S(a, b) = reference.bounded_covariance(a, b, u) / (scale[a] * scale[b]);
    for (const datetime& T : days({1500, 5000})) {
      vector<double> price(2);
      model.conditional_price(states, t, T, price);
      for (size_t path = 0; path < 2; ++path) {
        double expected = 0.0;
        for (size_t a = 0; a < n; ++a) {
          const double difference = reference.integral_decay(a, years(T)) - reference.integral_decay(a, u);
          expected -= difference * (drift[a] + states(a, path) / scale[a]);
          for (size_t b = 0; b < n; ++b)
            expected -= 0.5 * difference * S(a, b) *
                        (reference.integral_decay(b, years(T)) + reference.integral_decay(b, u));
        }
        EXPECT_NEAR(price[path], expected, 1e-12) << t << " to " << T << " path " << path;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, StateDrift, ::testing::ValuesIn(parameter_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(SignedDecays, StateDrift, ::testing::ValuesIn(signed_decay_cases()), case_name);

TEST(ModelMarkovianHjm, StateDrift) {
  const double sigma = 0.01;
  struct drift_case {
    std::string name;
    hjm_type type;
    double kappa;
    double expected_per_sigma2;  // at one year, from the valuation date
  };
  // One model date only, so the drift is a single piece from the valuation date to t = 1:
  // HULL_WHITE: -integral of e^{2ku} (1 - e^{-ku}) / k = -(phi(2k) - phi(k)) / k, phi(x) = (e^x - 1) / x, which is
  // -(1/2 + k/2 + 7k^2/24 + ...) near k = 0; PICEWISE_CONSTANT with G = 0: -1/2 kappa.
  const auto phi = [](double x) { return std::expm1(x) / x; };
  const std::vector<drift_case> cases{
      {"HullWhite", hjm_type::HULL_WHITE, 0.3, -(phi(0.6) - phi(0.3)) / 0.3},
      {"HullWhiteStrongReversion", hjm_type::HULL_WHITE, 1.0, -(phi(2.0) - phi(1.0))},
      {"HullWhiteNoReversion", hjm_type::HULL_WHITE, 0.0, -0.5},
      {"HullWhiteTinyReversion", hjm_type::HULL_WHITE, 1e-9, -0.5 - 0.5e-9},
      {"PiecewiseConstant", hjm_type::PICEWISE_CONSTANT, 0.8, -0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const parameter_markovian_hjm parameter =
        make_parameter(c.type, {{c.kappa}}, days({0}), {{sigma}}, days({0}), {{1.0}});
    const model_markovian_hjm model(parameter, valuation(), {}, true);
    vector<double> drift(1);
    model.state_drift(valuation(), drift);
    EXPECT_EQ(drift[0], 0.0);
    model.state_drift(day(365), drift);
    // The expected HULL_WHITE closed form cancels about one digit.
    EXPECT_NEAR(drift[0], sigma * sigma * c.expected_per_sigma2, 4e-15 * sigma * sigma);
  }
  // With a model date inside, the drift at that date is the whole first piece, and beyond it the second
  // piece starts from the cached values: here kappa = 0 and D = 1, so mu(t) = -sigma^2 t^2 / 2 exactly.
  const parameter_markovian_hjm flat =
      make_parameter(hjm_type::HULL_WHITE, {{0.0}}, days({200}), {{sigma}}, days({200}), {{1.0}});
  const model_markovian_hjm model(flat, valuation(), {}, true, days({100}));
  for (const datetime& t : days({100, 200, 300})) {
    vector<double> drift(1);
    model.state_drift(t, drift);
    EXPECT_NEAR(drift[0], -0.5 * sigma * sigma * years(t) * years(t), 1e-18) << t;
  }
  vector<double> wrong(2);
  EXPECT_THROW(model.state_drift(day(100), wrong), Error);
}

// One factor, constant decay on yearly rows to 60 years: mu(t) = -sigma^2 / (2 kappa^2) (e^{kappa t} - 1)^2, which
// grows like e^{2 kappa t} for a positive decay and stays below sigma^2 / (2 kappa^2) for a negative one. Summed
// from pieces that are exponentials of logarithms up to 2 kappa t ~ 600 in size, each rounded at 2^-53 of that:
// 1e-12 relative. At decay 20 it passes the largest double at 18 years: refused, naming the factor and that day.
TEST(ModelMarkovianHjm, StateDriftIsItsClosedFormAtAnyDecayOrRefusedWhereItOverflows) {
  const double sigma = 0.01;
  std::vector<datetime> yearly;
  for (int year = 1; year <= 60; ++year) yearly.push_back(day(365 * year));
  for (const double kappa : {-20.0, -2.0, -0.5, 0.0, 0.01, 1.0, 5.0, 20.0}) {
    SCOPED_TRACE("decay " + std::to_string(kappa));
    const parameter_markovian_hjm parameter =
        make_parameter(hjm_type::HULL_WHITE, matrix<double>(yearly.size(), 1, kappa), yearly,
                       matrix<double>(yearly.size(), 1, sigma), yearly, {{1.0}});
    const model_markovian_hjm model(parameter, valuation(), {}, true);
    const auto log_drift = [&](double t) {
      // ln |mu| = ln(sigma^2 / 2) + 2 ln(t phi(kappa t)), phi's logarithm taken where it does not overflow.
      const double x = kappa * t;
      const double log_phi =
          x > 1.0 ? x + std::log(-std::expm1(-x)) - std::log(x) : std::log(x == 0.0 ? 1.0 : std::expm1(x) / x);
      return std::log(0.5 * sigma * sigma) + 2.0 * (std::log(t) + log_phi);
    };
    for (const int at : {0, 180, 365, 3650, 10950, 21900}) {
      vector<double> drift(1);
      if (at > 0 && log_drift(years(day(at))) >= std::log(std::numeric_limits<double>::max())) {
        expect_refused([&] { model.state_drift(day(at), drift); }, 0,
                       first_day_beyond_doubles(log_drift, 0, at), "the drift at day " + std::to_string(at));
        continue;
      }
      model.state_drift(day(at), drift);
      const double expected = at == 0 ? 0.0 : -std::exp(log_drift(years(day(at))));
      EXPECT_NEAR(drift[0], expected, 1e-12 * std::abs(expected)) << "day " << at;
    }
  }
}

// The drift with the states' weight (sigma / D)^2 frozen at each model interval's start and the factors' cross terms
// left out: per piece [from, to] of interval m, with D and G at t_m and R = sigma / D, HULL_WHITE takes R^2 ((G - B)
// kappa tau + B expm1(kappa tau)) / kappa, B = D / kappa (R^2 tau (G + D tau / 2) for |kappa| < 2^-52), and
// PICEWISE_CONSTANT sigma^2 tau (G + kappa tau / 2). The drift's weight moves by e^{2 kappa u} over a piece, so the two
// agree to e^{2 |kappa| tau} - 1 relative: exactly at a zero decay, and for uncorrelated factors.
double frozen_weight_drift(const model_markovian_hjm& model, const reference_hjm& reference, size_t k,
                           const datetime& t) {
  const std::vector<datetime>& dates = model.model_dates();
  double drift = 0.0;
  for (size_t m = 0; m <= model.date_offset(t); ++m) {
    const double from = years(dates[m]);
    const double to = m + 1 < dates.size() && dates[m + 1] < t ? years(dates[m + 1]) : years(t);
    if (!(to > from)) continue;
    const double tau = to - from;
    const double sigma = reference.sigma(k, to);
    const double kappa = reference.kappa(k, to);
    const double G = reference.integral_decay(k, from);
    if (!reference.hull_white()) {
      drift -= sigma * sigma * tau * (G + 0.5 * kappa * tau);
      continue;
    }
    const double D = reference.decay(k, from);
    const double R = sigma / D;
    if (std::abs(kappa) < std::numeric_limits<double>::epsilon()) {
      drift -= R * R * tau * (G + 0.5 * D * tau);
      continue;
    }
    const double B = D / kappa;
    drift -= R * R * ((G - B) * kappa * tau + B * std::expm1(kappa * tau)) / kappa;
  }
  return drift;
}

// Against that form where they agree: to rounding (1e-14) at a zero decay and under PICEWISE_CONSTANT, and within
// the gap 2 (e^{2 |kappa| tau} - 1) at decays of +-1e-6 over pieces of up to two years, plus the form's own
// cancellation there (B = D / kappa = 1e6 against terms of order one: 1e-9).
TEST(ModelMarkovianHjm, StateDriftAgreesWithTheFrozenWeightFormAtSmallDecays) {
  struct small_case {
    std::string name;
    hjm_type type;
    matrix<double> decays;
    double tolerance;
  };
  const double gap = 2.0 * std::expm1(2.0 * 1e-6 * 2.0) + 1e-9;
  for (const small_case& c : {small_case{"HullWhiteZero", hjm_type::HULL_WHITE, {{0.0, 0.0}}, 1e-14},
                              small_case{"HullWhitePlusMinusMicro", hjm_type::HULL_WHITE, {{1e-6, -1e-6}}, gap},
                              small_case{"PiecewiseConstant", hjm_type::PICEWISE_CONSTANT, {{0.9, 1.2}}, 1e-14}}) {
    SCOPED_TRACE(c.name);
    const parameter_markovian_hjm parameter =
        make_parameter(c.type, c.decays, days({3650}), {{0.010, 0.007}, {0.013, 0.005}, {0.008, 0.009}},
                       days({180, 1460, 3650}), {{1.0, 0.0}, {0.0, 1.0}});
    const reference_hjm reference(parameter);
    const model_markovian_hjm model(parameter, valuation(), {}, true, simulation_dates);
    for (const datetime& t : days({91, 730, 1200, 3650, 4100})) {
      vector<double> drift(2);
      model.state_drift(t, drift);
      for (size_t k = 0; k < 2; ++k) {
        const double expected = frozen_weight_drift(model, reference, k, t);
        EXPECT_NEAR(drift[k], expected, c.tolerance * std::abs(expected)) << t << " factor " << k;
      }
    }
  }
}

}  // namespace
}  // namespace qavrek

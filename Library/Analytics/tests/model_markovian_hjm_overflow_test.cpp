// Where the Markovian HJM model's quantities leave the doubles: the day named is the one on which the refused value
// itself first overflows, and every read before it is the value. Constant parameters from the valuation date, so that
// a model built without simulation dates reads one interval as long as the horizon.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/tests/hjm_model_test_cases.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Core/error.h"

namespace qavrek {
namespace {

using namespace hjm_test;

// The closed forms of factor k under a constant decay kappa and volatility sigma, t years from the valuation, in long
// double, whose exponent reaches past 11,000: the state drift's size sigma^2 / (2 kappa^2) (e^{kappa t} - 1)^2, the
// loading B(0, t) = (1 - e^{-kappa t}) / kappa and the states' variance sigma^2 (1 - e^{-2 kappa t}) / (2 kappa).
long double drift_size(long double kappa, long double sigma, long double t) {
  const long double growth = std::expm1(kappa * t);
  return sigma * sigma / (2.0L * kappa * kappa) * growth * growth;
}
long double loading_size(long double kappa, long double, long double t) { return -std::expm1(-kappa * t) / kappa; }
long double variance_size(long double kappa, long double sigma, long double t) {
  return sigma * sigma * -std::expm1(-2.0L * kappa * t) / (2.0L * kappa);
}

// The first day on which `size` passes the largest double: it grows with the date.
int first_day_past_doubles(const std::function<long double(long double)>& size) {
  int finite = 0;
  int past = 400000;
  while (past - finite > 1) {
    const int middle = finite + (past - finite) / 2;
    (size(years(day(middle))) > static_cast<long double>(DBL_MAX) ? past : finite) = middle;
  }
  return past;
}

enum class quantity { drift, loading, variance };

struct overflow_case {
  const char* name;
  std::vector<double> decays;  // one per factor, uncorrelated but for the last case
  double volatility;
  double correlation;
  size_t factor;  // the one that overflows
  quantity read;
  const char* sign;
};

// The quantity read at t, and the size of factor k's entry.
double read_at(const model_markovian_hjm& model, quantity read, size_t k, const datetime& t) {
  const size_t n = model.number_of_factors();
  if (read == quantity::drift) {
    vector<double> drift(n);
    model.state_drift(t, drift);
    return std::abs(drift[k]);
  }
  if (read == quantity::loading) {
    vector<double> loadings;
    model.relative_integral_decay(valuation(), t, loadings);
    return loadings[k];
  }
  matrix<double> covariance;
  model.states_variable_covariance(t, covariance);
  return covariance(k, k);
}

// Decay 20 and 5 overflowed the drift's intermediate divided differences months to years early, decay -3 named the
// day D overflows for B (134 days early), decay -8 the day the decays' product e^{16 t} overflows for C (274 days).
TEST(HjmOverflow, TheDayNamedIsWhereTheValueOverflowsAndEveryReadBeforeItIsTheValue) {
  const std::vector<overflow_case> cases = {
      {"state drift, decay 20", {20.0}, 0.01, 0.0, 0, quantity::drift, "positive"},
      {"state drift, decay 5, volatility 1e-8", {5.0}, 1e-8, 0.0, 0, quantity::drift, "positive"},
      {"loading B(0, t), decay -3", {-3.0}, 0.01, 0.0, 0, quantity::loading, "negative"},
      {"states' variance, decay -8", {-8.0}, 0.01, 0.0, 0, quantity::variance, "negative"},
      {"states' variance, decay -3", {-3.0}, 0.01, 0.0, 0, quantity::variance, "negative"},
      {"states' variance of the second of two factors correlated 0.3, decays 0.05 and -8", {0.05, -8.0}, 0.01, 0.3, 1,
       quantity::variance, "negative"},
  };
  for (const overflow_case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.decays.size();
    matrix<double> decays(1, n), volatilities(1, n, c.volatility), correlation(n, n, c.correlation);
    for (size_t k = 0; k < n; ++k) {
      decays(0, k) = c.decays[k];
      correlation(k, k) = 1.0;
    }
    const parameter_markovian_hjm parameter =
        make_parameter(hjm_type::HULL_WHITE, decays, days({0}), volatilities, days({0}), correlation);
    const model_markovian_hjm model(parameter, valuation(), {}, true);
    const long double kappa = c.decays[c.factor];
    const auto size = [&](long double t) -> long double {
      if (c.read == quantity::drift) return drift_size(kappa, c.volatility, t);
      if (c.read == quantity::loading) return loading_size(kappa, c.volatility, t);
      return variance_size(kappa, c.volatility, t);
    };
    const int past = first_day_past_doubles(size);
    // A day before it, the value is the closed form to the rounding of exponentials of arguments near 709 (1e-13).
    for (const int at : {past - 200, past - 1}) {
      const double expected = static_cast<double>(size(years(day(at))));
      double value = 0.0;
      ASSERT_NO_THROW(value = read_at(model, c.read, c.factor, day(at))) << "day " << at;
      EXPECT_NEAR(value, expected, 1e-12 * expected) << "day " << at;
    }
    for (const int at : {past, past + 1, past + 3000}) {
      expect_refused([&] { read_at(model, c.read, c.factor, day(at)); }, c.factor, day(past),
                     "the read at day " + std::to_string(at));
      try {
        read_at(model, c.read, c.factor, day(at));
      } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(std::string("a ") + c.sign + " decay"), std::string::npos)
            << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace qavrek

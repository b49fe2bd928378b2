#pragma once

// The parameter sets the Markovian HJM model's tests run on (piecewise rows that mix within model intervals,
// fast reversions over long horizons, decays of both signs, with the simulation dates they are read on) and the
// checks they share.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Core/error.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace qavrek::hjm_test {

using hjm_type = parameter_markovian_hjm_type;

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

inline void PrintTo(const parameter_case& c, std::ostream* out) { *out << c.name; }

// Piecewise parameters whose dates fall between and beyond the simulation dates below, so that model
// intervals mix rows and the last dates lie after every parameter date.
inline std::vector<parameter_case> parameter_cases() {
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

inline const std::vector<datetime> simulation_dates = days({0, 30, 91, 180, 365, 500, 730, 1095, 1460, 2000, 2555, 3650, 4000});

// Fast reversions over long horizons, where the states' scale e^{kappa t} overflows the plain formulation's
// tables: each computation must hold at decay x horizon up to 1200.
inline std::vector<parameter_case> fast_reversion_cases() {
  return {
      {"HullWhiteFast", hjm_type::HULL_WHITE, {{20.0}}, days({21915}), {{0.010}, {-0.006}}, days({3650, 21915}), {{1.0}}},
      {"HullWhiteTextbookTwoFactors", hjm_type::HULL_WHITE, {{0.05, 1.5}, {0.04, 2.0}}, days({7300, 21915}),
       {{0.008, 0.006}, {0.007, 0.005}}, days({5000, 21915}), {{1.0, -0.6}, {-0.6, 1.0}}},
      {"HullWhiteThreeFactorsFastAndSlow", hjm_type::HULL_WHITE, {{0.01, 5.0, 10.0}}, days({21915}),
       {{0.007, 0.009, -0.004}}, days({21915}), {{1.0, 0.3, -0.2}, {0.3, 1.0, 0.5}, {-0.2, 0.5, 1.0}}},
  };
}

// Decays of both signs, so that the factors' scales rise and fall in runs, and the loadings are summed across them:
// rising then falling (a peak), falling, rising and falling again (a valley, then a peak), and three correlated
// factors with both. The last rows fall, so that the log prices to 70 years stay of order one.
inline std::vector<parameter_case> signed_decay_cases() {
  return {
      {"HullWhitePeak", hjm_type::HULL_WHITE, {{-0.8}, {-0.3}, {0.6}}, days({365, 1095, 2555}),
       {{0.010}, {0.013}, {-0.008}}, days({180, 1460, 3650}), {{1.0}}},
      {"HullWhiteValley", hjm_type::HULL_WHITE, {{0.5}, {-0.4}, {0.3}}, days({700, 2000, 3650}), {{0.009}},
       days({3650}), {{1.0}}},
      {"HullWhiteThreeFactorsSignedRuns", hjm_type::HULL_WHITE,
       {{-0.6, 0.3, -0.3}, {-0.3, -0.4, 0.6}, {0.5, -0.25, -0.5}, {0.4, 0.3, 0.5}}, days({365, 1095, 2555, 3650}),
       {{0.008, 0.006, 0.004}, {0.009, -0.005, 0.003}}, days({1095, 3650}),
       {{1.0, -0.4, 0.2}, {-0.4, 1.0, 0.3}, {0.2, 0.3, 1.0}}},
  };
}

// Monthly, then yearly to 60 years, with model dates of the parameters in between.
inline const std::vector<datetime> long_simulation_dates =
    days({0, 1, 7, 30, 91, 365, 730, 1826, 3650, 5000, 7300, 10950, 14610, 18262, 21915});


// Relative closeness with an absolute floor for values that are zero.
inline void expect_close(double value, double expected, double relative, const std::string& what) {
  EXPECT_NEAR(value, expected, relative * std::abs(expected) + 1e-300) << what;
}

// Quadrature to ~1e-15 against tables carried by products of exponentials over a dozen intervals.
inline constexpr double table_tolerance = 1e-12;

// The first whole day from day `from` on at which a quantity whose logarithm at t years is log_value(t) passes the
// largest double, `to` being past it.
inline datetime first_day_beyond_doubles(const std::function<double(double)>& log_value, int from, int to) {
  const double limit = std::log(std::numeric_limits<double>::max());
  while (to - from > 1) {
    const int middle = from + (to - from) / 2;
    (log_value(years(day(middle))) >= limit ? to : from) = middle;
  }
  return day(to);
}

// `call` throws an Error that names the factor and the day.
template <class Call>
void expect_refused(const Call& call, size_t factor, const datetime& on, const std::string& what) {
  try {
    call();
    ADD_FAILURE() << what << " was not refused";
  } catch (const Error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("factor " + std::to_string(factor) + " "), std::string::npos) << what << ": " << message;
    EXPECT_NE(message.find(on.to_string()), std::string::npos) << what << " names another day than " << on << ": "
                                                                << message;
  }
}

inline const auto case_name = [](const auto& info) { return info.param.name; };

}  // namespace qavrek::hjm_test

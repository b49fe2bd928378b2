// Lognormal volatility calibration with Markovian HJM rates: closed forms without rate volatility, the
// loadings' signs and the combined FX rates, the refused inputs, the rates' moments against the HJM model's
// tables, and the independent checks: the exact law's variances by quadrature of its continuous-time integrals,
// and simulations of the calibrated set with the same rates whose log spots have the market variances.

#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Analytics/calibration/lognormal/hjm_period_moments.h"
#include "Analytics/calibration/lognormal/lognormal_equity_with_mhjm_ir.h"
#include "Analytics/calibration/lognormal/lognormal_fx_with_mhjm_ir.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/fx/diffusion_fx_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/models/bilinear_form.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Analytics/tests/captured_log.h"
#include "Core/check.h"
#include "Core/logger.h"
#include "Util/datetime_helper.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime valuation(2024, 1, 15);
const ptr_const<day_count_convention> act_365 = std::make_shared<const day_count_convention>();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

ptr_const<parameter_markovian_hjm> hjm(const matrix<double>& decays, const matrix<double>& volatilities,
                                       const matrix<double>& correlation, std::vector<datetime> decays_dates,
                                       std::vector<datetime> volatilities_dates,
                                       parameter_markovian_hjm_type type = parameter_markovian_hjm_type::HULL_WHITE) {
  return std::make_shared<const parameter_markovian_hjm>(decays, volatilities, correlation, decays_dates,
                                                         volatilities_dates, act_365, type);
}

ptr_const<parameter_markovian_hjm> one_factor(double volatility) {
  return hjm({{0.04}}, {{volatility}}, {{1.0}}, {datetime(2030, 1, 15)}, {datetime(2030, 1, 15)});
}

// Half a year, then yearly to three years: total variances of implied volatilities 20%, 22%, 21%, 23%.
const std::vector<datetime> calibration_dates{valuation, datetime(2024, 7, 15), datetime(2025, 1, 15),
                                              datetime(2026, 1, 15), datetime(2027, 1, 15)};
std::vector<double> market_variances() {
  const std::vector<double> implied{0.0, 0.20, 0.22, 0.21, 0.23};
  std::vector<double> variances(calibration_dates.size());
  for (size_t j = 1; j < variances.size(); ++j) {
    variances[j] = implied[j] * implied[j] * act_365->fraction(valuation, calibration_dates[j]);
  }
  return variances;
}

::testing::AssertionResult same_values(const matrix<double>& actual, const matrix<double>& expected) {
  if (actual.rows() != expected.rows() || actual.columns() != expected.columns()) {
    return ::testing::AssertionFailure() << "shape " << actual.rows() << " x " << actual.columns();
  }
  for (size_t i = 0; i < actual.rows(); ++i) {
    for (size_t j = 0; j < actual.columns(); ++j) {
      if (actual(i, j) != expected(i, j)) {
        return ::testing::AssertionFailure() << "(" << i << ", " << j << ") is " << actual(i, j);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Without rate volatility every period's variance is the market's increment, shared by the asset factors:
// sigma_j = sqrt((V_j - V_{j-1}) / (u'Bu dt_j)), V_0 taken as 0.
TEST(LognormalCalibration, WithoutRateVolatilityThePeriodsTakeTheVarianceIncrements) {
  struct case_ {
    const char* label;
    std::function<ptr_const<lognormal_model_with_mhjm_ir>()> make;
    double u_b_u;
  };
  const std::vector<case_> cases = {
      {"equity, one asset factor",
       [] {
         return std::make_shared<const lognormal_equity_with_mhjm_ir>(valuation, matrix<double>{{1.0, 0.3}, {0.3, 1.0}},
                                                                      one_factor(0.0));
       },
       1.0},
      {"equity, two asset factors",
       [] {
         return std::make_shared<const lognormal_equity_with_mhjm_ir>(
             valuation, matrix<double>{{1.0, 0.3, -0.2}, {0.3, 1.0, 0.5}, {-0.2, 0.5, 1.0}}, one_factor(0.0));
       },
       3.0},
      {"fx, one asset factor",
       [] {
         return std::make_shared<const lognormal_fx_with_mhjm_ir>(
             valuation, matrix<double>{{1.0, 0.2, 0.3}, {0.2, 1.0, -0.4}, {0.3, -0.4, 1.0}}, one_factor(0.0),
             one_factor(0.0));
       },
       1.0},
  };
  const std::vector<double> variances = market_variances();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto calibrated = c.make()->calibrate(calibration_dates, variances, act_365);
    const matrix<double>& sigma = calibrated->volatilities();
    ASSERT_EQ(sigma.rows(), calibration_dates.size());
    EXPECT_EQ(calibrated->volatilities_dates(), calibration_dates);
    for (size_t k = 0; k < sigma.columns(); ++k) EXPECT_EQ(sigma(0, k), 0.0);
    for (size_t j = 1; j < calibration_dates.size(); ++j) {
      const double dt = (calibration_dates[j].serial() - calibration_dates[j - 1].serial()) / 365.0;
      const double expected = std::sqrt((variances[j] - variances[j - 1]) / (c.u_b_u * dt));
      // A root of a quadratic whose linear term is exactly zero: rounding of the square roots only.
      for (size_t k = 0; k < sigma.columns(); ++k) EXPECT_NEAR(sigma(j, k), expected, 1e-14) << "period " << j;
    }
  }
}

TEST(LognormalCalibration, EdgeCasesOfThePeriods) {
  const lognormal_equity_with_mhjm_ir calibration(valuation, {{1.0, 0.3}, {0.3, 1.0}}, one_factor(0.0));

  // One date: one row of zeros. The variance to t_0 is never read.
  const auto single = calibration.calibrate({valuation}, {nan}, act_365);
  ASSERT_EQ(single->volatilities().rows(), 1u);
  EXPECT_EQ(single->volatilities()(0, 0), 0.0);
  std::vector<double> variances = market_variances();
  const auto reference = calibration.calibrate(calibration_dates, variances, act_365);
  variances[0] = nan;
  const auto unread = calibration.calibrate(calibration_dates, variances, act_365);
  for (size_t j = 0; j < calibration_dates.size(); ++j) {
    EXPECT_EQ(unread->volatilities()(j, 0), reference->volatilities()(j, 0));
  }

  // A variance below the one already reached has no real root: no volatility gives it, and the calibration
  // says so with the period's date and the least variance reachable there, instead of handing back a set
  // with a zero volatility in that period.
  variances = {0.0, 0.04, 0.03, 0.05};
  const std::vector<datetime> dates(calibration_dates.begin(), calibration_dates.begin() + 4);
  captured_log log;
  const std::string message = error_message([&] { calibration.calibrate(dates, variances, act_365); });
  EXPECT_NE(message.find("no volatility of the period to " + dates[2].to_string() + " gives the market variance 0.03"),
            std::string::npos)
      << message;
  // Without rate volatility the least reachable variance is the one already reached, 0.04 up to rounding.
  EXPECT_NE(message.find("give at least 0.04"), std::string::npos) << message;
  EXPECT_TRUE(log.lines.empty());
}

TEST(LognormalCalibration, LoadingsAndCombinedRatesFollowHowEachRateEntersTheSpot) {
  // Factors: two rate factors, then two asset factors.
  const matrix<double> equity_correlation{
      {1.0, 0.1, 0.3, -0.2}, {0.1, 1.0, 0.4, 0.25}, {0.3, 0.4, 1.0, 0.6}, {-0.2, 0.25, 0.6, 1.0}};
  const auto two_factors = hjm({{0.04, 0.5}}, {{0.01, 0.008}}, {{1.0, 0.1}, {0.1, 1.0}}, {datetime(2030, 1, 15)},
                               {datetime(2030, 1, 15)});
  const lognormal_equity_with_mhjm_ir equity(valuation, equity_correlation, two_factors);
  EXPECT_EQ(equity.loadings().rows(), 2u);
  ASSERT_EQ(equity.loadings().columns(), 2u);
  for (size_t r = 0; r < 2; ++r) {
    for (size_t c = 0; c < 2; ++c) {
      EXPECT_EQ(equity.loadings()(r, c), -equity_correlation(c, 2 + r));
      EXPECT_EQ(equity.correlation()(r, c), equity_correlation(2 + r, 2 + c));
    }
  }
  EXPECT_EQ(equity.parameters(), two_factors);

  // FX: a domestic factor, a foreign factor, then the asset factor. The domestic set changes its rows at
  // two dates, the foreign set at one date in between.
  const matrix<double> fx_correlation{{1.0, 0.3, 0.2}, {0.3, 1.0, -0.4}, {0.2, -0.4, 1.0}};
  const auto domestic = hjm({{0.03}, {0.05}}, {{0.011}, {0.009}}, {{1.0}},
                            {datetime(2026, 1, 15), datetime(2030, 1, 15)}, {datetime(2026, 1, 15), datetime(2030, 1, 15)});
  const auto foreign = hjm({{0.02}}, {{0.014}, {0.012}}, {{1.0}}, {datetime(2028, 1, 15)},
                           {datetime(2025, 1, 15), datetime(2028, 1, 15)});
  const lognormal_fx_with_mhjm_ir fx(valuation, fx_correlation, domestic, foreign);
  EXPECT_EQ(fx.loadings()(0, 0), -0.2);
  EXPECT_EQ(fx.loadings()(0, 1), -0.4);
  EXPECT_EQ(fx.correlation()(0, 0), 1.0);
  EXPECT_EQ(fx.domestic_parameters(), domestic);
  EXPECT_EQ(fx.foreign_parameters(), foreign);

  const parameter_markovian_hjm& combined = *fx.parameters();
  EXPECT_EQ(combined.number_of_factors(), 2u);
  // +0.3 between the currencies becomes -0.3; the diagonal blocks stay.
  EXPECT_EQ(combined.correlation()(0, 1), -0.3);
  EXPECT_EQ(combined.correlation()(1, 0), -0.3);
  EXPECT_EQ(combined.correlation()(0, 0), 1.0);
  EXPECT_EQ(combined.correlation()(1, 1), 1.0);
  // On the merged dates each set gives the row that applies there: rows on (d_{k-1}, d_k], the last after.
  EXPECT_EQ(combined.decays_dates(),
            (std::vector{datetime(2026, 1, 15), datetime(2028, 1, 15), datetime(2030, 1, 15)}));
  EXPECT_TRUE(same_values(combined.decays(), {{0.03, 0.02}, {0.05, 0.02}, {0.05, 0.02}}));
  EXPECT_EQ(combined.volatilities_dates(),
            (std::vector{datetime(2025, 1, 15), datetime(2026, 1, 15), datetime(2028, 1, 15), datetime(2030, 1, 15)}));
  EXPECT_TRUE(same_values(combined.volatilities(), {{0.011, 0.014}, {0.011, 0.012}, {0.009, 0.012}, {0.009, 0.012}}));
  EXPECT_EQ(combined.day_convention(), domestic->day_convention());
  EXPECT_EQ(combined.model_type(), parameter_markovian_hjm_type::HULL_WHITE);
}

TEST(LognormalCalibration, RefusesInputsItCannotSolve) {
  const matrix<double> two_by_two{{1.0, 0.3}, {0.3, 1.0}};
  const lognormal_equity_with_mhjm_ir equity(valuation, two_by_two, one_factor(0.01));
  const std::vector<double> variances = market_variances();
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"market variance size 4 is shorter than the 5 calibration dates",
       [&] { equity.calibrate(calibration_dates, {0.0, 0.1, 0.2, 0.3}, act_365); }},
      {"calibration date 2 (", [&] {
         equity.calibrate({valuation, datetime(2025, 1, 15), datetime(2025, 1, 15)}, {0.0, 0.1, 0.2}, act_365);
       }},
      {"calibration date 1 (", [&] {
         equity.calibrate({datetime(2025, 1, 15), datetime(2024, 7, 15)}, {0.0, 0.1}, act_365);
       }},
      {"market variance 2", [&] { equity.calibrate(calibration_dates, {0.0, 0.1, nan, 0.3, 0.4}, act_365); }},
      {"day-count convention", [&] { equity.calibrate(calibration_dates, variances, nullptr); }},
      {"at least one date", [&] { equity.calibrate({}, {}, act_365); }},
      {"before the valuation date",
       [&] { equity.calibrate({datetime(2023, 1, 15), valuation}, {0.0, 0.1}, act_365); }},
      {"the period from 2024-01-30 to 2024-01-31 has no length under the calibration's day count", [&] {
         equity.calibrate({valuation, datetime(2024, 1, 30), datetime(2024, 1, 31)}, {0.0, 0.01, 0.02},
                          std::make_shared<const day_count_convention>(day_count_convention_type::THIRTY_360));
       }},
      {"takes its variances out of the double range", [&] {
         const datetime last(2080, 1, 15);
         lognormal_equity_with_mhjm_ir(valuation, two_by_two, hjm({{-20.0}}, {{0.01}}, {{1.0}}, {last}, {last}))
             .calibrate({valuation, datetime(2074, 1, 15)}, {0.0, 2.0}, act_365);
       }},
      {"u'Bu is 0", [&] {
         lognormal_equity_with_mhjm_ir(valuation, {{1.0, 0.0, 0.0}, {0.0, 1.0, -1.0}, {0.0, -1.0, 1.0}}, one_factor(0.01))
             .calibrate(calibration_dates, variances, act_365);
       }},
      {"the correlation has 1 rows for 1 rate factors", [&] {
         lognormal_equity_with_mhjm_ir(valuation, {{1.0}}, one_factor(0.01));
       }},
      {"the correlation has 2 rows for 2 rate factors",
       [&] { lognormal_fx_with_mhjm_ir(valuation, two_by_two, one_factor(0.01), one_factor(0.01)); }},
      {"not square", [&] { lognormal_equity_with_mhjm_ir(valuation, matrix<double>(3, 2), one_factor(0.01)); }},
      {"rate's parameter set", [&] { lognormal_equity_with_mhjm_ir(valuation, two_by_two, nullptr); }},
      {"foreign rate's parameter set",
       [&] { lognormal_fx_with_mhjm_ir(valuation, matrix<double>(3, 3), one_factor(0.01), nullptr); }},
  };
  for (const auto& [expected, action] : cases) {
    const std::string message = error_message(action);
    EXPECT_NE(message.find(expected), std::string::npos) << expected << " -- got: " << message;
  }
}

// The correlation over the rate and asset factors is read in blocks (one transposed, one negated), so
// an entry that no correlation holds would pass into the calibrated set or its variances unseen: both
// calibrations refuse whatever is not a correlation matrix, wherever the entry sits.
TEST(LognormalCalibration, RefusesWhatIsNotACorrelationMatrix) {
  // Equity: a rate factor, two asset factors. FX: a domestic and a foreign factor, one asset factor.
  const matrix<double> equity_valid{{1.0, 0.3, -0.2}, {0.3, 1.0, 0.5}, {-0.2, 0.5, 1.0}};
  const matrix<double> fx_valid{{1.0, 0.2, 0.3}, {0.2, 1.0, -0.4}, {0.3, -0.4, 1.0}};
  struct correlation_case {
    const char* label;
    bool fx;
    std::function<void(matrix<double>&)> spoil;
    std::string message;
  };
  const auto set = [](size_t i, size_t j, double value) {
    return [=](matrix<double>& c) { c(i, j) = c(j, i) = value; };
  };
  const std::string outside = ": a correlation lies in [-1, 1]";
  const std::vector<correlation_case> cases = {
      {"equity, NaN between the assets", false, set(1, 2, nan), "the correlation holds nan at (1, 2)" + outside},
      {"equity, NaN between rate and asset", false, set(0, 1, nan), "the correlation holds nan at (0, 1)" + outside},
      {"equity, 5 between rate and asset", false, set(0, 2, 5.0), "the correlation holds 5 at (0, 2)" + outside},
      {"equity, asymmetric", false, [](matrix<double>& c) { c(2, 1) = 0.4; }, "correlation matrix is not symetric"},
      {"equity, a diagonal of 0.5", false, [](matrix<double>& c) { c(1, 1) = 0.5; },
       "the correlation holds 0.5 at (1, 1): a correlation matrix has 1 on its diagonal"},
      {"equity, not positive semidefinite", false,
       [](matrix<double>& c) { c = matrix<double>{{1.0, 0.9, 0.9}, {0.9, 1.0, -0.9}, {0.9, -0.9, 1.0}}; },
       "the correlation matrix is not positive semidefinite"},
      {"fx, 5 between the currencies", true, set(0, 1, 5.0), "the correlation holds 5 at (0, 1)" + outside},
      {"fx, 5 between the foreign rate and the spot", true, set(1, 2, 5.0),
       "the correlation holds 5 at (1, 2)" + outside},
      {"fx, NaN on the spot's diagonal", true, [](matrix<double>& c) { c(2, 2) = nan; },
       "the correlation holds nan at (2, 2)" + outside},
      {"fx, asymmetric", true, [](matrix<double>& c) { c(2, 0) = -0.3; }, "correlation matrix is not symetric"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    matrix<double> correlation = c.fx ? fx_valid : equity_valid;
    c.spoil(correlation);
    const std::string message = error_message([&] {
      const auto calibration =
          c.fx ? ptr_const<lognormal_model_with_mhjm_ir>(std::make_shared<const lognormal_fx_with_mhjm_ir>(
                     valuation, correlation, one_factor(0.01), one_factor(0.01)))
               : std::make_shared<const lognormal_equity_with_mhjm_ir>(valuation, correlation, one_factor(0.01));
      calibration->calibrate(calibration_dates, market_variances(), act_365);
    });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // The valid matrices calibrate.
  EXPECT_NO_THROW(lognormal_equity_with_mhjm_ir(valuation, equity_valid, one_factor(0.01))
                      .calibrate(calibration_dates, market_variances(), act_365));
  EXPECT_NO_THROW(lognormal_fx_with_mhjm_ir(valuation, fx_valid, one_factor(0.01), one_factor(0.01))
                      .calibrate(calibration_dates, market_variances(), act_365));
}

// Dates from `start`, `count` periods of `months` months each.
std::vector<datetime> periodic_dates(const datetime& start, int months, int count) {
  std::vector<datetime> dates;
  for (int i = 0; i <= count; ++i) {
    const int total = start.month() - 1 + i * months;
    dates.emplace_back(start.year() + total / 12, total % 12 + 1, start.day());
  }
  return dates;
}

// The rates' moments over each period agree with what the HJM model's closed forms tabulate for its simulation
// steps on the same dates: the state's variance sv^2 and, for one factor, the integral's mm^2; the loading
// B(t_{l-1}, t_l); and, through a loading beta after the period, the states' covariance carried over it,
// beta' C(t_l) beta = (E beta)' C(t_{l-1}) (E beta) + beta' V beta, E the period's decay. For time-dependent
// Hull-White factors, a decay of 20 and a piecewise-constant factor: both sides are exact integrals of
// exponentials, so they meet to rounding (1e-13 relative).
TEST(LognormalCalibration, RatesMomentsOverThePeriodsAreTheModelsStepMoments) {
  const datetime last(2044, 1, 15);
  const std::vector<std::pair<const char*, ptr_const<parameter_markovian_hjm>>> cases = {
      {"two Hull-White factors, parameters changing inside the periods",
       hjm({{0.03, 0.8}, {0.05, 0.4}}, {{0.01, 0.008}, {0.007, -0.009}}, {{1.0, -0.4}, {-0.4, 1.0}},
           {datetime(2027, 8, 1), last}, {datetime(2025, 5, 15), last})},
      {"decays 20 and 0.05", hjm({{20.0, 0.05}}, {{0.01, 0.006}}, {{1.0, -0.3}, {-0.3, 1.0}}, {last}, {last})},
      {"one Hull-White factor", hjm({{0.05}, {0.3}}, {{0.012}, {0.007}}, {{1.0}}, {datetime(2027, 8, 1), last},
                                    {datetime(2026, 5, 15), last})},
      {"piecewise constant", hjm({{1.0}, {0.7}}, {{0.006}, {0.008}}, {{1.0}}, {datetime(2026, 3, 1), last},
                                 {datetime(2029, 1, 15), last}, parameter_markovian_hjm_type::PICEWISE_CONSTANT)},
  };
  const std::vector<datetime> dates = periodic_dates(datetime(2024, 7, 15), 12, 8);
  const auto near = [](double actual, double expected) {
    return std::abs(actual - expected) <= 1e-13 * std::abs(expected);
  };
  for (const auto& [label, set] : cases) {
    SCOPED_TRACE(label);
    const size_t f = set->number_of_factors();
    const hjm_period_moments moments({set}, set->correlation(), valuation, dates, *act_365);
    const model_markovian_hjm model(*set, valuation, dates, false);
    matrix<double> before, after;
    vector<double> loading(f);
    for (size_t l = 0; l < dates.size(); ++l) {
      SCOPED_TRACE("period " + std::to_string(l));
      const datetime start = l == 0 ? valuation : dates[l - 1];
      model.states_variable_covariance(start, before);
      model.states_variable_covariance(dates[l], after);
      model.relative_integral_decay(start, dates[l], loading);
      std::vector<double> period_loading(f, 0.0);
      moments.carry_back(l, period_loading.data());
      for (size_t k = 0; k < f; ++k) {
        std::vector<double> unit(f, 0.0);
        unit[k] = 1.0;
        EXPECT_PRED2(near, moments.state_variance(l, unit.data()), std::pow(model.incremental_volatility_sv()(l, k), 2));
        EXPECT_PRED2(near, period_loading[k], loading[k]);
      }
      std::vector<double> beta(f, 1.0), carried(f);
      beta[0] = -0.5;
      carried = beta;
      moments.carry_back(l, carried.data());
      for (size_t k = 0; k < f; ++k) carried[k] -= period_loading[k];  // E beta
      EXPECT_PRED2(near, bilinear_form(beta.data(), after, beta.data()),
                   bilinear_form(carried.data(), before, carried.data()) + moments.state_variance(l, beta.data()));
      if (f == 1) {
        const std::vector<double> zero(1, 0.0);
        EXPECT_PRED2(near, moments.variance(l, zero.data()), std::pow(model.incremental_volatility_mm()(l, 0), 2));
      }
    }
  }
}

// --- The exact law of the log spot, by quadrature of its continuous-time integrals --------------------------------

// Every set here counts ACT/365F from the valuation date.
double years(const datetime& d) { return (d.serial() - valuation.serial()) / 365.0; }

// The row of a piecewise-constant parameter at time t: rows apply on (d_{k-1}, d_k], the last one after.
size_t row_at(const std::vector<datetime>& dates, double t) {
  for (size_t k = 0; k < dates.size(); ++k)
    if (t <= years(dates[k])) return k;
  return dates.size() - 1;
}

// B_k(s, T): the integral over [s, T] of exp(-integral of kappa from s to u) du (HULL_WHITE), or of the decays row
// (PICEWISE_CONSTANT), walked over the decays dates; zero for T <= s.
double bond_loading(const parameter_markovian_hjm& set, size_t k, double s, double T) {
  double loading = 0.0;
  double log_decay = 0.0;
  for (double a = s; a < T;) {
    double b = T;
    for (const datetime& d : set.decays_dates())
      if (years(d) > a && years(d) < b) b = years(d);
    const double kappa = set.decays()(row_at(set.decays_dates(), b), k);
    if (set.model_type() == parameter_markovian_hjm_type::HULL_WHITE) {
      loading += std::exp(-log_decay) * (kappa == 0.0 ? b - a : -std::expm1(-kappa * (b - a)) / kappa);
      log_decay += kappa * (b - a);
    } else {
      loading += kappa * (b - a);
    }
    a = b;
  }
  return loading;
}

// A rate's parameter set and the sign with which its discounting enters the log spot (+1 for the spot's own
// currency, whose rate it grows with: ln S = sum of sign * integral of r + the asset's own part).
struct signed_rates {
  ptr_const<parameter_markovian_hjm> set;
  double sign;
};

// Var(ln S(T) / S(t0)) = integral from the valuation date to T of lambda(s)' rho lambda(s) ds, lambda being the
// loadings of the log spot's ratio on each Brownian motion: -sign sigma_k(s) (B_k(s, T) - B_k(s, t0)) for a rate
// factor (the integral of r from t0 to T), sigma(s) for an asset factor; rho the full correlation as given, over
// the rate factors set after set and then the asset factors. Gauss-Kronrod between every date where a parameter or
// a period changes, to 1e-13 of each piece.
double exact_variance(const std::vector<signed_rates>& rates, const parameter_lognormal& asset,
                      const matrix<double>& rho, const datetime& t0, const datetime& T) {
  const double start = years(t0);
  const double horizon = years(T);
  std::vector<double> cuts{0.0, horizon};
  const auto add_cuts = [&](const std::vector<datetime>& dates) {
    for (const datetime& d : dates)
      if (years(d) > 0.0 && years(d) < horizon) cuts.push_back(years(d));
  };
  add_cuts(asset.volatilities_dates());
  for (const auto& r : rates) {
    add_cuts(r.set->decays_dates());
    add_cuts(r.set->volatilities_dates());
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const size_t n = rho.rows();
  const auto density = [&](double s) {
    std::vector<double> lambda;
    for (const auto& r : rates) {
      const size_t row = row_at(r.set->volatilities_dates(), s);
      for (size_t k = 0; k < r.set->number_of_factors(); ++k)
        lambda.push_back(-r.sign * r.set->volatilities()(row, k) *
                         (bond_loading(*r.set, k, s, horizon) - bond_loading(*r.set, k, s, start)));
    }
    const size_t row = row_at(asset.volatilities_dates(), s);
    for (size_t k = 0; k < asset.volatilities().columns(); ++k) lambda.push_back(asset.volatilities()(row, k));
    double sum = 0.0;
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) sum += lambda[a] * rho(a, b) * lambda[b];
    return sum;
  };
  double variance = 0.0;
  for (size_t c = 1; c < cuts.size(); ++c)
    variance += boost::math::quadrature::gauss_kronrod<double, 31>::integrate(density, cuts[c - 1], cuts[c], 15, 1e-13);
  return variance;
}

// Market variances of implied volatilities rising from 22% towards 27%, from t0.
std::vector<double> rising_variances(const std::vector<datetime>& dates) {
  std::vector<double> variances(dates.size(), 0.0);
  for (size_t j = 1; j < dates.size(); ++j) {
    const double t = years(dates[j]) - years(dates[0]);
    const double implied = 0.22 + 0.05 * t / (5.0 + t);
    variances[j] = implied * implied * t;
  }
  return variances;
}

struct exact_law_case {
  const char* label;
  std::function<ptr_const<lognormal_model_with_mhjm_ir>()> make;
  std::vector<signed_rates> rates;
  matrix<double> correlation;  // the rate factors set after set, then the asset factors
  std::vector<std::vector<datetime>> grids;
};

std::vector<exact_law_case> exact_law_cases() {
  const datetime last(2044, 1, 15);
  const std::vector<std::vector<datetime>> twenty_years = {
      {valuation, last}, periodic_dates(valuation, 12, 20), periodic_dates(valuation, 1, 240)};
  // Volatilities that change inside the periods, decays that change between them.
  const auto one = hjm({{0.05}, {0.03}}, {{0.012}, {0.009}, {0.011}}, {{1.0}},
                       {datetime(2031, 1, 15), last}, {datetime(2027, 3, 1), datetime(2036, 8, 20), last});
  const auto two = hjm({{0.03, 0.8}}, {{0.01, 0.008}, {0.007, 0.009}}, {{1.0, -0.4}, {-0.4, 1.0}}, {last},
                       {datetime(2029, 5, 15), last});
  const auto foreign = hjm({{1.0}, {0.8}}, {{0.006}, {0.008}}, {{1.0}}, {datetime(2030, 1, 15), last},
                           {datetime(2035, 1, 15), last}, parameter_markovian_hjm_type::PICEWISE_CONSTANT);
  const matrix<double> one_factor_equity{{1.0, 0.5}, {0.5, 1.0}};
  const matrix<double> two_asset_factors{
      {1.0, -0.4, 0.45, 0.2}, {-0.4, 1.0, -0.3, 0.1}, {0.45, -0.3, 1.0, 0.6}, {0.2, 0.1, 0.6, 1.0}};
  const matrix<double> fx{{1.0, -0.4, 0.3, 0.4}, {-0.4, 1.0, 0.2, -0.2}, {0.3, 0.2, 1.0, -0.5}, {0.4, -0.2, -0.5, 1.0}};
  const auto fast = hjm({{20.0, 0.05}}, {{0.01, 0.006}}, {{1.0, -0.3}, {-0.3, 1.0}}, {datetime(2124, 1, 15)},
                        {datetime(2124, 1, 15)});
  const matrix<double> fast_equity{{1.0, -0.3, 0.4}, {-0.3, 1.0, 0.3}, {0.4, 0.3, 1.0}};
  return {
      {"equity, a one-factor rate", [=] { return std::make_shared<const lognormal_equity_with_mhjm_ir>(
                                              valuation, one_factor_equity, one); },
       {{one, 1.0}}, one_factor_equity, twenty_years},
      {"equity of two factors, a two-factor rate", [=] { return std::make_shared<const lognormal_equity_with_mhjm_ir>(
                                                         valuation, two_asset_factors, two); },
       {{two, 1.0}}, two_asset_factors, twenty_years},
      {"fx, a two-factor domestic rate and a piecewise-constant foreign one",
       [=] { return std::make_shared<const lognormal_fx_with_mhjm_ir>(valuation, fx, two, foreign); },
       {{two, 1.0}, {foreign, -1.0}}, fx, twenty_years},
      {"equity, decays 20 and 0.05 over 60 years", [=] { return std::make_shared<const lognormal_equity_with_mhjm_ir>(
                                                         valuation, fast_equity, fast); },
       {{fast, 1.0}}, fast_equity, {periodic_dates(valuation, 12, 60)}},
      {"equity, the first date two years after the valuation date",
       [=] { return std::make_shared<const lognormal_equity_with_mhjm_ir>(valuation, one_factor_equity, one); },
       {{one, 1.0}}, one_factor_equity, {periodic_dates(datetime(2026, 1, 15), 6, 20)}},
  };
}

// The calibrated volatilities give the log spot the market variances under the model's exact law, on one long
// period, yearly and monthly ones: the quadratic is solved to rounding and the rates' integrals are exact, so the
// only slack is rounding over up to 240 periods and the reference's quadrature (1e-13 a piece).
TEST(LognormalCalibration, CalibratedVolatilitiesGiveTheMarketVariancesUnderTheExactLaw) {
  for (const auto& c : exact_law_cases()) {
    SCOPED_TRACE(c.label);
    const auto calibration = c.make();
    for (const auto& dates : c.grids) {
      SCOPED_TRACE(std::to_string(dates.size() - 1) + " periods");
      const std::vector<double> variances = rising_variances(dates);
      const auto calibrated = calibration->calibrate(dates, variances, act_365);
      for (size_t j = 1; j < dates.size(); ++j) {
        ASSERT_TRUE(std::isfinite(calibrated->volatilities()(j, 0))) << "period " << j;
        const double exact = exact_variance(c.rates, *calibrated, c.correlation, dates[0], dates[j]);
        ASSERT_NEAR(exact, variances[j], 1e-10 * variances[j]) << "to " << dates[j];
      }
    }
  }
}

// Variance of a Monte Carlo sample and its standard error, sqrt((m4 - s^4) / N).
struct variance_sample {
  std::vector<double> values;

  double mean() const {
    double sum = 0.0;
    for (double x : values) sum += x;
    return sum / static_cast<double>(values.size());
  }
  double central_moment(int order) const {
    const double m = mean();
    double sum = 0.0;
    for (double x : values) sum += std::pow(x - m, order);
    return sum / static_cast<double>(values.size());
  }
  double variance() const { return central_moment(2); }
  double standard_error() const {
    const double s2 = variance();
    return std::sqrt((central_moment(4) - s2 * s2) / static_cast<double>(values.size()));
  }
};

// The dates of a simulation: the calibration dates alone, or every month in between as well.
std::vector<datetime> simulation_dates(bool monthly) {
  return monthly ? monthly_dates(valuation, 37) : calibration_dates;
}

// Simulates the rates (first `rates.size()` diffusions) with the spot diffusion last and compares the
// variance of ln S(t_j) / S(0) at the calibration dates `checked` (those of the market variances) with the
// market's, within 4 standard errors.
void expect_market_variances(const std::vector<ptr_const<diffusion>>& assets, const matrix<double>& correlation,
                             const std::vector<datetime>& dates, const std::vector<double>& variances,
                             const std::vector<datetime>& checked = calibration_dates, size_t paths = 100000) {
  size_t factors = 0;
  for (const auto& asset : assets) factors += asset->number_of_factors();
  simulation_manager manager(assets, std::vector(assets.size(), std::make_shared<const change_of_measure>()),
                             correlation, random_configuration(paths, dates.size(), factors), dates);
  const auto& view = manager.data(assets.size() - 1);
  const auto equity = diffusion::diffusion_equity_spot(view);
  const auto fx = diffusion::diffusion_fx_spot(view);
  manager.states_initialize();
  size_t next_check = 1;
  for (size_t t = 1; t < dates.size(); ++t) {
    manager.propagate(t);
    if (next_check == checked.size() || dates[t] != checked[next_check]) continue;
    variance_sample log_spots;
    for (double s : equity ? equity->spots() : fx->spots()) log_spots.values.push_back(std::log(s));
    const double distance = std::abs(log_spots.variance() - variances[next_check]) / log_spots.standard_error();
    EXPECT_LE(distance, 4.0) << "at " << dates[t] << ": variance " << log_spots.variance() << " against "
                             << variances[next_check] << ", standard error " << log_spots.standard_error();
    ++next_check;
  }
  EXPECT_EQ(next_check, checked.size());
}

// The rates' volatilities and their correlations with the spot make the rate and cross terms many standard
// errors large: a loading of the wrong sign or a missing rate term fails.
TEST(LognormalCalibration, SimulatedLogSpotsHaveTheMarketVariances) {
  const std::vector<double> variances = market_variances();
  const auto domestic_curve = std::make_shared<const discount_curve>(valuation, 0.03);
  const auto foreign_curve = std::make_shared<const discount_curve>(valuation, 0.01);
  const auto one = hjm({{0.03}}, {{0.02}, {0.015}}, {{1.0}}, {datetime(2030, 1, 15)},
                       {datetime(2025, 7, 15), datetime(2030, 1, 15)});
  const auto two = hjm({{0.02, 0.8}}, {{0.015, 0.012}}, {{1.0, -0.4}, {-0.4, 1.0}}, {datetime(2030, 1, 15)},
                       {datetime(2030, 1, 15)});
  const auto foreign = hjm({{0.05}}, {{0.018}}, {{1.0}}, {datetime(2030, 1, 15)}, {datetime(2030, 1, 15)});

  const matrix<double> one_factor_equity{{1.0, 0.5}, {0.5, 1.0}};
  const matrix<double> two_factor_equity{{1.0, -0.4, 0.45}, {-0.4, 1.0, -0.3}, {0.45, -0.3, 1.0}};
  const matrix<double> fx_correlation{{1.0, 0.35, 0.4}, {0.35, 1.0, -0.5}, {0.4, -0.5, 1.0}};
  for (const bool monthly : {false, true}) {
    SCOPED_TRACE(monthly ? "monthly steps" : "calibration dates");
    const std::vector<datetime> dates = simulation_dates(monthly);
    for (const auto& [label, rates, correlation] : {std::tuple{"equity with a one-factor rate", one, one_factor_equity},
                                                    std::tuple{"equity with a two-factor rate", two, two_factor_equity}}) {
      SCOPED_TRACE(label);
      const auto calibrated =
          lognormal_equity_with_mhjm_ir(valuation, correlation, rates).calibrate(calibration_dates, variances, act_365);
      expect_market_variances(
          {std::make_shared<const diffusion_ir_markovian_hjm>(dates, domestic_curve, rates),
           std::make_shared<const diffusion_equity_lognormal>(dates, 100.0, domestic_curve, calibrated)},
          correlation, dates, variances);
    }
    {
      // The foreign rate's quanto drift is deterministic and leaves the variances alone.
      SCOPED_TRACE("fx with one-factor rates");
      const auto calibrated = lognormal_fx_with_mhjm_ir(valuation, fx_correlation, one, foreign)
                                  .calibrate(calibration_dates, variances, act_365);
      expect_market_variances(
          {std::make_shared<const diffusion_ir_markovian_hjm>(dates, domestic_curve, one),
           std::make_shared<const diffusion_ir_markovian_hjm>(dates, foreign_curve, foreign),
           std::make_shared<const diffusion_fx_lognormal>(dates, std::make_shared<const fx_spot>(valuation, 1.1),
                                                          domestic_curve, foreign_curve, calibrated)},
          fx_correlation, dates, variances);
    }
  }
}

// A simulation on the calibration dates gives the log spot the calibrated (the market's) variances there, within 4
// standard errors, for yearly and monthly periods and one 5-year period. The spots' 8% volatilities keep the
// variances below 0.035, so that 200,000 paths put a standard error near 1e-4 on them, while the rates' terms (1.2%
// and 1.5% volatilities, correlations up to 0.6 with the spot) make a third of them: volatilities calibrated with
// the state's and the integral's parts as one draw miss by 28 and 33 standard errors on the 5-year period and, for
// the FX rate, by 5 to 7 on yearly ones. One draw per factor and step leaves out the discounting integral's own
// residual variance, sigma^2 dt^3 / 12 a step for a slow decay: 2e-5 on a yearly step, but 1.5e-3 on one 5-year
// step, which therefore runs in quarterly steps (3e-7 each).
TEST(LognormalCalibration, SimulationOnTheCalibrationDatesGivesTheCalibratedVariances) {
  const auto domestic_curve = std::make_shared<const discount_curve>(valuation, 0.03);
  const auto foreign_curve = std::make_shared<const discount_curve>(valuation, 0.01);
  const auto domestic = hjm({{0.05}}, {{0.015}}, {{1.0}}, {datetime(2030, 1, 15)}, {datetime(2030, 1, 15)});
  const auto fx_domestic = hjm({{0.05}}, {{0.012}}, {{1.0}}, {datetime(2030, 1, 15)}, {datetime(2030, 1, 15)});
  const auto foreign = hjm({{1.0}}, {{0.01}}, {{1.0}}, {datetime(2030, 1, 15)}, {datetime(2030, 1, 15)},
                           parameter_markovian_hjm_type::PICEWISE_CONSTANT);
  const matrix<double> equity_correlation{{1.0, 0.6}, {0.6, 1.0}};
  const matrix<double> fx_correlation{{1.0, 0.3, 0.5}, {0.3, 1.0, -0.4}, {0.5, -0.4, 1.0}};
  const std::vector<datetime> quarterly = periodic_dates(valuation, 3, 20);
  for (const auto& dates : {periodic_dates(valuation, 60, 1), periodic_dates(valuation, 12, 5),
                            periodic_dates(valuation, 1, 24)}) {
    SCOPED_TRACE(std::to_string(dates.size() - 1) + " periods");
    const std::vector<datetime> steps = dates.size() == 2 ? datetime_helper::merge_dates(dates, quarterly) : dates;
    std::vector<double> variances(dates.size(), 0.0);
    for (size_t j = 1; j < dates.size(); ++j) variances[j] = 0.08 * 0.08 * years(dates[j]);
    {
      SCOPED_TRACE("equity");
      const auto calibrated =
          lognormal_equity_with_mhjm_ir(valuation, equity_correlation, domestic).calibrate(dates, variances, act_365);
      expect_market_variances(
          {std::make_shared<const diffusion_ir_markovian_hjm>(steps, domestic_curve, domestic),
           std::make_shared<const diffusion_equity_lognormal>(steps, 100.0, domestic_curve, calibrated)},
          equity_correlation, steps, variances, dates, 200000);
    }
    {
      SCOPED_TRACE("fx");
      const auto calibrated = lognormal_fx_with_mhjm_ir(valuation, fx_correlation, fx_domestic, foreign)
                                  .calibrate(dates, variances, act_365);
      expect_market_variances(
          {std::make_shared<const diffusion_ir_markovian_hjm>(steps, domestic_curve, fx_domestic),
           std::make_shared<const diffusion_ir_markovian_hjm>(steps, foreign_curve, foreign),
           std::make_shared<const diffusion_fx_lognormal>(steps, std::make_shared<const fx_spot>(valuation, 1.1),
                                                          domestic_curve, foreign_curve, calibrated)},
          fx_correlation, steps, variances, dates, 200000);
    }
  }
}

struct fast_decay_case {
  const char* label;
  ptr_const<parameter_markovian_hjm> rates;
  matrix<double> correlation;  // the rate factors, then the asset factor
};

// Rates of fast decays over yearly periods to 60 years (decay x horizon to 1200): every period's volatility is a
// finite positive number, and a simulation on the calibration dates gives the log spot the market variances (of a
// flat 20% volatility) within 4 standard errors; 100,000 paths put those at 1.8% of the variance, the rates'
// share at these decays being some 1e-6 a year, so that a NaN, a vanishing or an exploding bond loading fails
// (the exact law's test checks these volatilities to their digits).
TEST(LognormalCalibration, FastDecaysOverSixtyYearsGiveFiniteVolatilitiesThatRepriceTheMarket) {
  std::vector<datetime> dates;
  std::vector<double> variances;
  for (int y = 0; y <= 60; ++y) {
    dates.emplace_back(valuation.year() + y, valuation.month(), valuation.day());
    variances.push_back(0.04 * act_365->fraction(valuation, dates.back()));
  }
  const datetime last(2124, 1, 15);
  const std::vector<fast_decay_case> cases = {
      {"one factor, decay 10", hjm({{10.0}}, {{0.01}}, {{1.0}}, {last}, {last}), {{1.0, 0.5}, {0.5, 1.0}}},
      {"two factors, decays 20 and 0.05",
       hjm({{20.0, 0.05}}, {{0.01, 0.006}}, {{1.0, -0.3}, {-0.3, 1.0}}, {last}, {last}),
       {{1.0, -0.3, 0.4}, {-0.3, 1.0, 0.3}, {0.4, 0.3, 1.0}}},
  };
  const auto curve = std::make_shared<const discount_curve>(valuation, 0.03);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto calibrated = lognormal_equity_with_mhjm_ir(valuation, c.correlation, c.rates)
                                .calibrate(dates, variances, act_365);
    const matrix<double>& sigma = calibrated->volatilities();
    for (size_t j = 1; j < dates.size(); ++j) {
      ASSERT_TRUE(std::isfinite(sigma(j, 0))) << "period " << j;
      EXPECT_GT(sigma(j, 0), 0.0) << "period " << j;
    }
    const std::vector<double> checked_variances = {0.0, variances[10], variances[30], variances[60]};
    expect_market_variances({std::make_shared<const diffusion_ir_markovian_hjm>(dates, curve, c.rates),
                             std::make_shared<const diffusion_equity_lognormal>(dates, 100.0, curve, calibrated)},
                            c.correlation, dates, checked_variances, {dates[0], dates[10], dates[30], dates[60]});
  }
}

// A Ho-Lee rate (decay 0, volatility s_r) whose discounting the spot grows with, and a constant spot volatility
// sigma correlated rho with the rate: the log spot's variance to T is sigma^2 T + s_r^2 T^3 / 3 - rho sigma s_r T^2
// (the rate's integral to T loads (T - u) s_r on its Brownian motion, against which the spot moves).
double ho_lee_log_spot_variance(double sigma, double rate_volatility, double rho, double T) {
  return sigma * sigma * T + rate_volatility * rate_volatility * T * T * T / 3.0 -
         rho * sigma * rate_volatility * T * T;
}

struct two_roots_case {
  const char* label;
  double generating;  // the constant volatility that generated the market variances
  int years_per_period;
  double returned;    // the volatility expected on every period: the larger root
  double other;       // the smaller root named in the warning; 0 where there is none
};

// Over one long period with a rate correlated 0.9 with the spot, the quadratic in the period's volatility has two
// positive roots, symmetric about rho s_r T / 2 (67.5% over 100 years at 1.5%): both give the market variance. The
// calibration returns the larger and warns naming both; below the vertex (16.7%) the smaller generated the
// variance, above it (90%) the larger, so no rule by size is right for both. On yearly periods the roots separate
// and the generating volatility comes back without a warning.
TEST(LognormalCalibration, AVarianceThatTwoVolatilitiesGiveReturnsTheLargerAndSaysSo) {
  const double rate_volatility = 0.015, rho = 0.9;
  const datetime last(2124, 1, 15);
  const auto rates = hjm({{0.0}}, {{rate_volatility}}, {{1.0}}, {last}, {last});
  const double T = act_365->fraction(valuation, last);
  const double sum_of_roots = rho * rate_volatility * T;
  const std::vector<two_roots_case> cases = {
      {"16.7% over one 100-year period", 0.167, 100, sum_of_roots - 0.167, 0.167},
      {"90% over one 100-year period", 0.9, 100, 0.9, sum_of_roots - 0.9},
      {"16.7% over yearly periods", 0.167, 1, 0.167, 0.0},
  };
  for (const two_roots_case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<datetime> dates;
    std::vector<double> variances;
    for (int y = 0; y <= 100; y += c.years_per_period) {
      dates.emplace_back(valuation.year() + y, valuation.month(), valuation.day());
      variances.push_back(ho_lee_log_spot_variance(c.generating, rate_volatility, rho,
                                                   act_365->fraction(valuation, dates.back())));
    }
    captured_log log;
    const auto calibrated = lognormal_equity_with_mhjm_ir(valuation, {{1.0, rho}, {rho, 1.0}}, rates)
                                .calibrate(dates, variances, act_365);
    // Variances up to 55 from terms up to 75 (rate variance) leave the roots some 1e-13 off; 1e-9 still tells a
    // root from any other volatility.
    for (size_t j = 1; j < dates.size(); ++j)
      EXPECT_NEAR(calibrated->volatilities()(j, 0), c.returned, 1e-9) << "period " << j;
    std::vector<std::string> warnings;
    for (const auto& line : log.lines)
      if (line.message.find("two volatilities of the period") != std::string::npos) warnings.push_back(line.message);
    if (c.other == 0.0) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    const std::string& warning = warnings.front();
    const std::string head = details::concat("two volatilities of the period to ", last,
                                             " give the market variance ", variances.back(), ": ");
    const size_t at = warning.find(head);
    ASSERT_NE(at, std::string::npos) << warning;
    // Both volatilities, printed to six digits.
    char* rest = nullptr;
    EXPECT_NEAR(std::strtod(warning.c_str() + at + head.size(), &rest), c.returned, 1e-5) << warning;
    ASSERT_EQ(std::string(rest).rfind(" (returned) and ", 0), 0u) << warning;
    EXPECT_NEAR(std::strtod(rest + std::string(" (returned) and ").size(), &rest), c.other, 1e-5) << warning;
    EXPECT_EQ(std::string(rest).rfind(", at which a higher volatility would lower the variance", 0), 0u) << warning;
  }
}

// Domestic and foreign rates of different model types: the combined set takes the domestic type, while
// each currency's rate terms come from its own set. The foreign set reads its decays as piecewise-constant
// values (1.0: no mean reversion); read as Hull-White speeds they would be a strong mean reversion, the
// foreign rate's variance towards three years several standard errors of the simulation smaller. A
// simulation with each rate's own diffusion gives the log spot the market variances.
TEST(LognormalCalibration, FxWithRatesOfDifferentModelTypesCalibratesAndReprices) {
  const std::vector<double> variances = market_variances();
  const auto domestic_curve = std::make_shared<const discount_curve>(valuation, 0.03);
  const auto foreign_curve = std::make_shared<const discount_curve>(valuation, 0.01);
  const auto domestic = hjm({{0.03}}, {{0.012}}, {{1.0}}, {datetime(2030, 1, 15)}, {datetime(2030, 1, 15)});
  const auto foreign = hjm({{1.0}}, {{0.025}}, {{1.0}}, {datetime(2030, 1, 15)}, {datetime(2030, 1, 15)},
                           parameter_markovian_hjm_type::PICEWISE_CONSTANT);
  const matrix<double> fx_correlation{{1.0, 0.35, 0.4}, {0.35, 1.0, -0.5}, {0.4, -0.5, 1.0}};
  const lognormal_fx_with_mhjm_ir calibration(valuation, fx_correlation, domestic, foreign);
  EXPECT_EQ(calibration.parameters()->model_type(), parameter_markovian_hjm_type::HULL_WHITE);
  const auto calibrated = calibration.calibrate(calibration_dates, variances, act_365);
  for (const bool monthly : {false, true}) {
    SCOPED_TRACE(monthly ? "monthly steps" : "calibration dates");
    const std::vector<datetime> dates = simulation_dates(monthly);
    expect_market_variances(
        {std::make_shared<const diffusion_ir_markovian_hjm>(dates, domestic_curve, domestic),
         std::make_shared<const diffusion_ir_markovian_hjm>(dates, foreign_curve, foreign),
         std::make_shared<const diffusion_fx_lognormal>(dates, std::make_shared<const fx_spot>(valuation, 1.1),
                                                        domestic_curve, foreign_curve, calibrated)},
        fx_correlation, dates, variances);
  }
}

}  // namespace
}  // namespace qavrek::simulation_test

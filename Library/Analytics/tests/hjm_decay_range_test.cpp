// The HJM model at decays of either sign with parameter rows dated yearly to 30 and 60 years: its decomposition and
// its swaption prices and implied volatilities against the one-factor Gaussian closed forms. A negative decay makes
// the states' scale grow, which cancelled every digit of the loadings summed backwards from the last parameter date.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Analytics/tests/hjm_swaption_test_support.h"
#include "Market/discount_curve.h"
#include "Util/black_scholes.h"

namespace qavrek {
namespace {

using namespace hjm_swaption_test;

// Constant decay and volatility, restated on yearly rows to `horizon` years, so that every year is a model date.
parameter_markovian_hjm yearly_parameter(double decay, double volatility, int horizon) {
  std::vector<datetime> dates;
  for (int year = 1; year <= horizon; ++year) dates.push_back(after(valuation(), std::to_string(year) + "Y"));
  return parameter_markovian_hjm(matrix<double>(dates.size(), 1, decay), matrix<double>(dates.size(), 1, volatility),
                                 {{1.0}}, dates, dates, act_365f(), parameter_markovian_hjm_type::HULL_WHITE);
}

// The one-factor closed forms: the states' variance at t and the loading from t to T (years).
double variance(double decay, double volatility, double t) {
  return volatility * volatility * (decay == 0.0 ? t : -std::expm1(-2.0 * decay * t) / (2.0 * decay));
}
double loading(double decay, double tau) { return decay == 0.0 ? tau : -std::expm1(-decay * tau) / decay; }

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The payer swaption's value under one Gaussian factor: at the expiry the swap's discount factors are Pm_i exp(-g_i x
// - g_i^2 / 2) with x standard normal and g_i = sqrt(variance) B(expiry, t_i); the swap value is increasing in x, so
// that the value is sum_i c_i Pm_i N(-(x* + g_i)) at its root x* (Jamshidian's decomposition, in closed form). With
// it, the sum of its terms' sizes, on which their rounding depends: a price far below them has cancelled that much.
struct gaussian_price {
  double value = 0.0;
  double terms = 0.0;
};

gaussian_price gaussian_swaption_value(const interest_rate_swap& swap, double decay, double volatility,
                                       double strike) {
  const std::vector<datetime>& dates = swap.all_dates();
  const double expiry = years(dates[0]);
  const double spread = std::sqrt(variance(decay, volatility, expiry));
  std::vector<double> flows(dates.size()), loadings(dates.size());
  for (size_t i = 0; i < dates.size(); ++i) {
    flows[i] = i == 0 ? swap.dfs()[0] : -strike * swap.fixed_leg_instrument()->dcf(i - 1) * swap.dfs()[i];
    if (i + 1 == dates.size()) flows[i] -= swap.dfs()[i];
    loadings[i] = spread * loading(decay, years(dates[i]) - expiry);
  }
  const auto swap_value = [&](double x) {
    double sum = 0.0;
    for (size_t i = 0; i < flows.size(); ++i)
      sum += flows[i] * std::exp(-loadings[i] * x - 0.5 * loadings[i] * loadings[i]);
    return sum;
  };
  // Bisection to the last representable x: the value is first-order insensitive to the root's error.
  double low = -40.0;
  double high = 40.0;
  for (int iteration = 0; iteration < 200; ++iteration) {
    const double middle = 0.5 * (low + high);
    (swap_value(middle) > 0.0 ? high : low) = middle;
  }
  gaussian_price price;
  for (size_t i = 0; i < flows.size(); ++i) {
    const double term = flows[i] * normal_cdf(-(high + loadings[i]));
    price.value += term;
    price.terms += std::abs(term);
  }
  return price;
}

struct decay_case {
  double decay;
  double volatility;  // keeps the at-the-money Black volatility of the 1Y x 2Y below a few hundred percent
};

const std::vector<decay_case> decay_cases = {{-2.0, 0.001}, {-1.0, 0.01}, {-0.5, 0.01}, {0.0, 0.01},
                                             {0.01, 0.01},  {1.0, 0.01},  {5.0, 0.01},  {20.0, 0.01}};

// The rows of the decomposition at t (years from the valuation) of the dates T: sqrt(variance(t)) B(t, T). Products
// and exponentials of a few dozen intervals' decays on both sides, and the difference of two of the model's run
// loadings, which loses at most their time ratio (2 here): 1e-13 relative.
TEST(HjmDecayRange, DecompositionIsTheClosedFormAtAnyDecayWithRowsTo60Years) {
  for (const int horizon : {30, 60}) {
    for (const decay_case& c : decay_cases) {
      SCOPED_TRACE("decay " + std::to_string(c.decay) + ", rows to " + std::to_string(horizon) + "Y");
      const hjm_setup hjm(yearly_parameter(c.decay, c.volatility, horizon));
      for (const auto& [start, ends] : std::vector<std::pair<std::string, std::vector<std::string>>>{
               {"1Y", {"1Y", "2Y", "3Y", "10Y", "29Y"}}, {"10Y", {"11Y", "12Y", "20Y", "25Y"}}}) {
        const datetime t = after(valuation(), start);
        std::vector<datetime> dates;
        for (const std::string& end : ends) dates.push_back(after(valuation(), end));
        matrix<double> rows(dates.size(), 1);
        hjm.model.decompose(rows, t, dates, true);
        const double spread = std::sqrt(variance(c.decay, c.volatility, years(t)));
        for (size_t r = 0; r < dates.size(); ++r) {
          const double expected = spread * loading(c.decay, years(dates[r]) - years(t));
          EXPECT_NEAR(rows(r, 0), expected, 1e-13 * std::abs(expected)) << "from " << start << " to " << ends[r];
        }
      }
    }
  }
}

// The 1Y x 2Y payer swaption at the money and half a standard deviation of the swap rate out: the target's root
// search ends within 1e-13 of the swap's value, which moves the price at second order only, so the price is the
// closed form's to the rounding of its terms (1e-12 of the price, and 1e-15 of the terms' sizes, which a fast decay's
// small price cancels); the implied volatility follows through Black's vega, besides its own inversion (1e-12).
TEST(HjmDecayRange, SwaptionsAreTheGaussianClosedFormAtAnyDecayWithRowsTo60Years) {
  const calibration_ir_hjm_swaption swaption = target("1Y", "2Y", "1Y");
  const interest_rate_swap& swap = *swaption.swaption();
  for (const int horizon : {30, 60}) {
    for (const decay_case& c : decay_cases) {
      SCOPED_TRACE("decay " + std::to_string(c.decay) + ", rows to " + std::to_string(horizon) + "Y");
      const hjm_setup hjm(yearly_parameter(c.decay, c.volatility, horizon));
      // At the money the price is the annuity times the swap rate's standard deviation over sqrt(2 pi).
      const double at_the_money = swaption.swap_rate();
      const double deviation =
          gaussian_swaption_value(swap, c.decay, c.volatility, at_the_money).value * std::sqrt(2.0 * std::numbers::pi) /
          swap.annuity();
      for (const double strike : {at_the_money, at_the_money + 0.5 * deviation}) {
        const gaussian_price expected = gaussian_swaption_value(swap, c.decay, c.volatility, strike);
        const double price_tolerance = 1e-12 * expected.value + 1e-15 * expected.terms;
        vector<double> root(1), gradient(1);
        swaption.initial_root(root, strike, hjm.model);
        EXPECT_NEAR(swaption.value(strike, hjm.model, root, gradient, 50, 1e-13), expected.value, price_tolerance)
            << "strike " << strike;
        // Inside Black's range, where the implied volatility exists.
        ASSERT_LT(expected.value, swap.annuity() * swap.swap_rate());
        const double volatility = swap.implied_volatility(expected.value, strike);
        const double vega = black_scholes::vega(swap.swap_rate(), strike, swap.expiry_double(), volatility,
                                                swap.annuity());
        swaption.initial_root(root, strike, hjm.model);
        EXPECT_NEAR(swaption.implied_volatility(strike, hjm.model, root, 50, 1e-13), volatility,
                    price_tolerance / vega + 1e-12 * volatility)
            << "strike " << strike;
      }
    }
  }
}

// The value the reported case had before the states were bounded, which an independent pricing confirmed: decay -1,
// volatility 1%, rows to 60 years, a flat 3% curve (continuous, ACT/365F), the 1Y x 2Y at the money, to its five
// quoted digits.
TEST(HjmDecayRange, TheReportedNegativeDecayCaseHasItsValue) {
  const auto curve = std::make_shared<const discount_curve>(valuation(), 0.03, nullptr, act_365f());
  const datetime expiry = after(valuation(), "1Y");
  const calibration_ir_hjm_swaption swaption(curve, expiry, after(expiry, "2Y"), tenor("1Y"), act_365f());
  const hjm_setup hjm(yearly_parameter(-1.0, 0.01, 60));
  const double strike = swaption.swap_rate();
  const double expected = gaussian_swaption_value(*swaption.swaption(), -1.0, 0.01, strike).value;
  EXPECT_NEAR(expected, 0.043365, 5e-7);
  vector<double> root(1), gradient(1);
  swaption.initial_root(root, strike, hjm.model);
  EXPECT_NEAR(swaption.value(strike, hjm.model, root, gradient, 50, 1e-13), expected, 1e-12 * expected);
}

// The one-factor closed form in long double, for loadings up to 1e130 apart: the root of the swap value by bisection
// on its sign, read from the terms scaled by the largest (the exponents reach 1e260), then Jamshidian's sum.
long double jamshidian_value(const interest_rate_swap& swap, double decay, double volatility, double strike) {
  const std::vector<datetime>& dates = swap.all_dates();
  const long double expiry = years(dates[0]);
  const long double spread = std::sqrt(volatility * volatility * -std::expm1(-2.0L * decay * expiry) / (2.0L * decay));
  std::vector<long double> flows(dates.size()), loadings(dates.size());
  for (size_t i = 0; i < dates.size(); ++i) {
    flows[i] = i == 0 ? swap.dfs()[0] : -strike * swap.fixed_leg_instrument()->dcf(i - 1) * swap.dfs()[i];
    if (i + 1 == dates.size()) flows[i] -= swap.dfs()[i];
    loadings[i] = spread * -std::expm1(-decay * (years(dates[i]) - expiry)) / decay;
  }
  const auto positive = [&](long double x) {
    long double largest = -INFINITY;
    for (long double g : loadings) largest = std::max(largest, -g * x - 0.5L * g * g);
    long double sum = 0.0L;
    for (size_t i = 0; i < flows.size(); ++i) sum += flows[i] * std::exp(-loadings[i] * x - 0.5L * loadings[i] * loadings[i] - largest);
    return sum > 0.0L;
  };
  // Increasing from the last date's term, negative, to the first's, positive.
  long double low = -loadings.back() - 100.0L;
  long double high = 100.0L;
  for (int iteration = 0; iteration < 1000; ++iteration) {
    const long double middle = 0.5L * (low + high);
    (positive(middle) ? high : low) = middle;
  }
  long double value = 0.0L;
  for (size_t i = 0; i < flows.size(); ++i) value += flows[i] * 0.5L * std::erfc((high + loadings[i]) / std::sqrt(2.0L));
  return value;
}

// Constant decays beyond -5 that the sets accept, volatility 1%, 45 at-the-money swaptions each (expiries to 10
// years, lengths to 10): where the loadings of the swap's dates lie so far apart that the search cannot resolve the
// boundary between them, the price is their limit as the variance grows (the positive terms' sum, P(0, T0) for a
// payer), never the 0 it gave. Against the closed form to 1e-12 of the price (the moderate variances, through the
// search as above) and to the rounding of the terms (1e-15) where both are the limit.
TEST(HjmDecayRange, SwaptionsAtDecaysBeyondMinusFiveAreTheClosedFormOrItsLimit) {
  const std::vector<std::string> expiries = {"1Y", "2Y", "3Y", "4Y", "5Y", "6Y", "7Y", "8Y", "10Y"};
  const std::vector<std::string> lengths = {"1Y", "2Y", "3Y", "5Y", "10Y"};
  for (const double decay : {-3.0, -6.0, -8.0, -10.0, -12.0, -15.0}) {
    const hjm_setup hjm(yearly_parameter(decay, 0.01, 30));
    for (const std::string& expiry : expiries) {
      for (const std::string& length : lengths) {
        SCOPED_TRACE("decay " + std::to_string(decay) + ", " + expiry + " x " + length);
        const calibration_ir_hjm_swaption swaption = target(expiry, length, "1Y");
        const double strike = swaption.swap_rate();
        const double expected = static_cast<double>(jamshidian_value(*swaption.swaption(), decay, 0.01, strike));
        vector<double> root(1), gradient(1);
        swaption.initial_root(root, strike, hjm.model);
        const double price = swaption.value(strike, hjm.model, root, gradient, 50, 1e-13);
        EXPECT_NEAR(price, expected, 1e-12 * expected + 1e-15 * swaption.swaption()->dfs()[0]);
      }
    }
  }
}

}  // namespace
}  // namespace qavrek

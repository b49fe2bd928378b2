/*
 * Builds a swap that starts at the expiry on a regular schedule and values it from discount
 * factors on that schedule. The constructor checks its inputs, then builds the dates, both legs,
 * and a linear_ratio with floating weights as numerator and annuity weights as denominator. It
 * then caches the market discount factors, annuity and swap rate for the Black-Scholes methods.
 * The value, adjoint and Hessian methods each take one discount factor per schedule date.
 * simulated_value reuses member path buffers to average per-path payoffs from a simulated curve.
 */
#include "Instrument/interest_rate_swap.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "Core/check.h"
#include "Instrument/output_preparation.h"
#include "Instrument/path_valuation.h"
#include "Util/black_scholes.h"
#include "Util/datetime_helper.h"

namespace qavrek {

namespace {

// The expiry, the regular dates before the maturity, the maturity.
std::vector<datetime> schedule(const datetime& expiry, const datetime& maturity, const tenor& frequency) {
  // The expiry is always the first date, so index 0 of every dfs vector belongs to the expiry.
  std::vector<datetime> dates{expiry};
  // Counted from the expiry each time, so that month ends do not drift (Jan 31, Feb 29, Mar 31, ...).
  for (int k = 1;; ++k) {
    const datetime next = datetime_helper::add_tenor(expiry, frequency, k);
    // A regular date on or after the maturity ends the loop, so a maturity on the grid is not
    // added twice and a short final period is kept. The loop ends only because the constructor
    // checks for a positive frequency before calling schedule.
    if (!(next < maturity)) break;
    dates.push_back(next);
  }
  dates.push_back(maturity);
  return dates;
}

}  // namespace

interest_rate_swap::interest_rate_swap(const ptr_const<discount_curve>& curve, const datetime& expiry,
                                       const datetime& maturity, const tenor& frequency,
                                       const ptr_const<day_count_convention>& convention)
    : curve_(curve), expiry_(expiry), maturity_(maturity), frequency_(frequency), convention_(convention) {
  QAVREK_CHECK(curve_ != nullptr, "a swap needs a discount curve");
  QAVREK_CHECK(convention_ != nullptr, "a swap needs a day-count convention");
  // An expiry equal to the valuation date is accepted.
  QAVREK_CHECK(expiry.is_valid() && expiry >= curve_->valuation_date(), "expiry ", expiry,
               " is not on or after the curve's valuation date ", curve_->valuation_date());
  QAVREK_CHECK(maturity.is_valid() && maturity > expiry, "maturity ", maturity, " is not after expiry ", expiry);
  QAVREK_CHECK(frequency.count() > 0, "frequency ", frequency.to_string(), " is not a positive period");

  // Both legs are built from this schedule, so their indices refer directly to all_dates_.
  all_dates_ = schedule(expiry, maturity, frequency);
  fixed_ = std::make_shared<const fixed_leg>(all_dates_, *convention_);
  float_ = std::make_shared<const float_leg>(all_dates_);
  // Year fraction to the expiry under the swap's own day count, passed to the Black-Scholes calls
  // as the option time.
  expiry_double_ = convention_->fraction(curve_->valuation_date(), expiry);

  dfs_.resize(all_dates_.size());
  for (size_t i = 0; i < all_dates_.size(); ++i) dfs_[i] = curve_->df(curve_->valuation_date(), all_dates_[i]);

  std::vector<double> float_weights(all_dates_.size(), 0.0);
  std::vector<double> annuity_weights(all_dates_.size(), 0.0);
  for (size_t j = 0; j < float_->size(); ++j) {
    // These are the same weights rate_over builds for the spread, here indexed directly by the
    // schedule.
    float_weights[float_->start_index()[j]] += float_->dcf(j);
    float_weights[float_->end_index()[j]] -= float_->dcf(j);
  }
  for (size_t i = 0; i < fixed_->size(); ++i) annuity_weights[fixed_->pay_index()[i]] += fixed_->dcf(i);
  rate_ = linear_ratio(std::move(float_weights), std::move(annuity_weights));

  // annuity and swap_rate run check_dfs and read rate_, so they can only be called after
  // all_dates_ and rate_ are set.
  annuity_ = annuity(dfs_);
  swap_rate_ = swap_rate(dfs_);
}

void interest_rate_swap::check_dfs(const std::vector<double>& dfs) const {
  QAVREK_CHECK(dfs.size() == all_dates_.size(), "dfs size ", dfs.size(), " is different from dates size ",
               all_dates_.size());
}

void interest_rate_swap::check_loadings(const matrix<double>& G) const {
  QAVREK_CHECK(G.rows() >= all_dates_.size(), "loadings have ", G.rows(), " rows for ", all_dates_.size(), " dates");
}

double interest_rate_swap::annuity(const std::vector<double>& dfs) const {
  check_dfs(dfs);
  return rate_.denominator_value(dfs);
}

void interest_rate_swap::annuity_aad(std::vector<double>& dfs_aad, const std::vector<double>& dfs) const {
  check_dfs(dfs);
  check_dfs(dfs_aad);
  // The annuity is linear in the discount factors, so its derivative in each P_i is the
  // denominator weight itself, whatever dfs holds.
  for (size_t i = 0; i < dfs.size(); ++i) dfs_aad[i] += rate_.denominator()[i];
}

double interest_rate_swap::swap_rate(const std::vector<double>& dfs) const {
  check_dfs(dfs);
  return rate_.value(dfs);
}

void interest_rate_swap::swap_rate_aad(double value_aad, const std::vector<double>& dfs,
                                       std::vector<double>& dfs_aad) const {
  check_dfs(dfs);
  check_dfs(dfs_aad);
  rate_.add_dfs_adjoints(value_aad, dfs, dfs_aad);
}

double interest_rate_swap::value(double strike, const std::vector<double>& dfs) const {
  check_dfs(dfs);
  // Unlike the spread, the strike here scales the annuity, so the value is an amount of money
  // rather than a rate.
  return rate_.numerator_value(dfs) - strike * rate_.denominator_value(dfs);
}

void interest_rate_swap::swap_value_aad(double value_aad, double strike, const std::vector<double>& dfs,
                                        std::vector<double>& log_dfs_aad) const {
  check_dfs(dfs);
  check_dfs(log_dfs_aad);
  const std::vector<double>& floating = rate_.numerator();
  const std::vector<double>& annuity = rate_.denominator();
  // The adjoint of ln P_i is dV/dP_i times P_i, where dV/dP_i is the floating weight minus strike
  // times the annuity weight.
  for (size_t i = 0; i < dfs.size(); ++i) log_dfs_aad[i] += value_aad * (floating[i] - strike * annuity[i]) * dfs[i];
}

void interest_rate_swap::swap_value_aad_second(matrix<double>& output, double value_aad, const matrix<double>& G,
                                               double strike, const std::vector<double>& dfs) const {
  check_dfs(dfs);
  check_loadings(G);
  prepare_output(output, G.columns(), G.columns(), G, "G");
  // V is linear in the P_i and d2P_i/dx2 = P_i d_i d_i' (d_i = G_i - G_0): a sum of outer products.
  const std::vector<double>& floating = rate_.numerator();
  const std::vector<double>& annuity = rate_.denominator();
  const size_t factors = G.columns();
  // The loop starts at 1 because d_0 = G_0 - G_0 is zero, so the expiry contributes nothing.
  for (size_t i = 1; i < dfs.size(); ++i) {
    const double weight = value_aad * (floating[i] - strike * annuity[i]) * dfs[i];
    for (size_t k = 0; k < factors; ++k) {
      const double dk = weight * (G(i, k) - G(0, k));
      // The loop only adds, so it relies on prepare_output leaving output zeroed.
      for (size_t l = 0; l < factors; ++l) output(k, l) += dk * (G(i, l) - G(0, l));
    }
  }
}

void interest_rate_swap::hessian(matrix<double>& output, double value_aad, const matrix<double>& G,
                                 const std::vector<double>& dfs) const {
  check_dfs(dfs);
  check_loadings(G);
  prepare_output(output, G.columns(), G.columns(), G, "G");
  rate_.add_hessian(output, value_aad, G, dfs);
}

void interest_rate_swap::gradient(vector<double>& output, const matrix<double>& integral_decays,
                                  const std::vector<double>& log_dfs_aad) {
  const matrix<double>& G = integral_decays;
  const size_t factors = G.columns();
  // Unlike check_loadings, this bounds the rows by the adjoint count and reads no member of the
  // swap.
  QAVREK_CHECK(log_dfs_aad.size() <= G.rows(), "loadings have ", G.rows(), " rows for ", log_dfs_aad.size(),
               " adjoints");
  prepare_output(output, factors, G, "integral_decays");
  // The minus sign and the row-0 offset match dln P_i/dx = -(G_i - G_0), the same d_i used in
  // swap_value_aad_second, so index 0 drops out.
  for (size_t i = 1; i < log_dfs_aad.size(); ++i)
    for (size_t k = 0; k < factors; ++k) output[k] -= log_dfs_aad[i] * (G(i, k) - G(0, k));
}

std::vector<double> interest_rate_swap::simulated_value(const vector<double>& mm, const ptr_const<discount_curve>& curve,
                                                        const std::vector<double>& strikes, bool is_call,
                                                        bool moment_matching, bool debug) {
  QAVREK_CHECK(curve != nullptr, "no simulated discount curve");
  QAVREK_CHECK(!mm.empty(), "mm holds no path");
  for (size_t k = 0; k < strikes.size(); ++k)
    QAVREK_CHECK(std::isfinite(strikes[k]), "strike ", strikes[k], " at ", k, " is not finite");
  path_discount_factors(path_dfs_, *curve, expiry_, all_dates_, mm.size());
  discount_paths(path_dfs_, mm, moment_matching ? &dfs_ : nullptr);
  path_values(path_dfs_, path_floating_, path_annuity_);

  const double sign = is_call ? 1.0 : -1.0;
  std::vector<double> values(strikes.size());
  for (size_t k = 0; k < strikes.size(); ++k) {
    path_sample sample;
    for (size_t j = 0; j < mm.size(); ++j)
      sample.add(std::max(sign * (path_floating_[j] - strikes[k] * path_annuity_[j]), 0.0));
    values[k] = sample.mean();
    // With debug set, each strike's sample is logged under the swap's label.
    if (debug) log_simulated_value("interest_rate_swap", strikes[k], sample);
  }
  return values;
}

double interest_rate_swap::implied_volatility(double value, double strike, double is_call) const {
  // Uses the market swap rate, annuity and expiry fraction cached at construction, never simulated
  // values.
  return black_scholes::implied_volatility(swap_rate_, strike, expiry_double_, value, annuity_, is_call);
}

double interest_rate_swap::implied_volatility(const ptr_const<ir_volatility_surface>& volatility_surface,
                                              double strike) const {
  QAVREK_CHECK(volatility_surface != nullptr, "no volatility surface");
  // The surface is read at this swap's expiry and maturity, and the surface decides how to
  // interpolate.
  return volatility_surface->volatility(expiry_, maturity_, strike);
}

double interest_rate_swap::implied_volatility_aad(double& adjoint, double volatility, double strike) const {
  QAVREK_CHECK(std::isfinite(volatility) && volatility >= 0.0, "volatility ", volatility,
               " is not finite and non-negative");
  const double vega = black_scholes::vega(swap_rate_, strike, expiry_double_, volatility, annuity_);
  // Divides the incoming adjoint of the option value by vega to get the adjoint of the volatility.
  // A vega that is not positive gives 0 instead. The result is also written back through adjoint.
  adjoint = vega > 0.0 ? adjoint / vega : 0.0;
  return adjoint;
}

}  // namespace qavrek

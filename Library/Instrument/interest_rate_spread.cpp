/*
 * Values a weighted spread of two swap rates that share an expiry. The constructor builds both
 * swaps, merges their dates, reads market discount factors on the merged dates and re-expresses
 * each swap rate as a linear_ratio over those dates. value, value_aad and hessian evaluate the
 * spread, its log-discount-factor adjoints and its factor Hessian on one vector of discount
 * factors, combining the two ratios with opposite signs. simulated_value fills the member path
 * buffers from a simulated curve, computes the spread on each path and averages the discounted
 * option payoff for each strike.
 */
#include "Instrument/interest_rate_spread.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "Core/check.h"
#include "Instrument/output_preparation.h"
#include "Instrument/path_valuation.h"
#include "Util/datetime_helper.h"

namespace qavrek {

namespace {

// The swap rate of `swap` as a ratio over `dates`, a superset of its own dates.
linear_ratio rate_over(const interest_rate_swap& swap, const std::vector<datetime>& dates) {
  // position maps each index of the swap's own dates to its index in the merged dates. The leg
  // indices refer to the swap's dates, so every write goes through this map.
  const std::vector<size_t> position = datetime_helper::index_subset_dates(swap.all_dates(), dates);
  std::vector<double> floating(dates.size(), 0.0);
  std::vector<double> annuity(dates.size(), 0.0);
  const float_leg& float_periods = *swap.float_leg_instrument();
  for (size_t j = 0; j < float_periods.size(); ++j) {
    // Each floating period adds its day-count fraction at its start date and subtracts it at its
    // end date. At a date shared by two consecutive periods, the two terms add together.
    floating[position[float_periods.start_index()[j]]] += float_periods.dcf(j);
    floating[position[float_periods.end_index()[j]]] -= float_periods.dcf(j);
  }
  const fixed_leg& fixed_periods = *swap.fixed_leg_instrument();
  // The annuity weight at a payment date is the fixed period's day-count fraction. The += keeps
  // fractions summed when periods share a payment date.
  for (size_t i = 0; i < fixed_periods.size(); ++i) annuity[position[fixed_periods.pay_index()[i]]] += fixed_periods.dcf(i);
  // Merged dates that neither leg of this swap touches keep zero weight in both vectors.
  return linear_ratio(std::move(floating), std::move(annuity));
}

}  // namespace

interest_rate_spread::interest_rate_spread(const ptr_const<discount_curve>& curve, const datetime& expiry,
                                           const datetime& long_maturity, const datetime& short_maturity,
                                           const tenor& frequency, const ptr_const<day_count_convention>& convention,
                                           double long_weight, double short_weight)
    : long_swap_(std::make_shared<const interest_rate_swap>(curve, expiry, long_maturity, frequency, convention)),
      short_swap_(std::make_shared<const interest_rate_swap>(curve, expiry, short_maturity, frequency, convention)),
      long_weight_(long_weight),
      short_weight_(short_weight) {
  QAVREK_CHECK(std::isfinite(long_weight) && std::isfinite(short_weight), "weights ", long_weight, " and ",
               short_weight, " are not finite");
  // The merged dates must exist before rate_over is called, because it maps each swap onto them.
  all_dates_ = datetime_helper::merge_dates(long_swap_->all_dates(), short_swap_->all_dates());
  dfs_.resize(all_dates_.size());
  // simulated_value uses these market factors on the merged dates as the moment-matching targets.
  for (size_t i = 0; i < all_dates_.size(); ++i) dfs_[i] = curve->df(curve->valuation_date(), all_dates_[i]);
  long_rate_ = rate_over(*long_swap_, all_dates_);
  short_rate_ = rate_over(*short_swap_, all_dates_);
}

void interest_rate_spread::check_dfs(const std::vector<double>& dfs) const {
  QAVREK_CHECK(dfs.size() == all_dates_.size(), "dfs size ", dfs.size(), " is different from dates size ",
               all_dates_.size());
}

double interest_rate_spread::value(double strike, const std::vector<double>& dfs) const {
  check_dfs(dfs);
  // The strike is an absolute level of the weighted spread. The weights scale the rates, not the
  // strike.
  return long_weight_ * long_rate_.value(dfs) - short_weight_ * short_rate_.value(dfs) - strike;
}

void interest_rate_spread::value_aad(std::vector<double>& log_dfs_aad, double ret_aad,
                                     const std::vector<double>& dfs) const {
  check_dfs(dfs);
  check_dfs(log_dfs_aad);
  // The short rate enters with a minus sign, so its seed is negated. Both calls add into the same
  // buffer, so the caller sets its starting contents.
  long_rate_.add_log_adjoints(ret_aad * long_weight_, dfs, log_dfs_aad);
  short_rate_.add_log_adjoints(-ret_aad * short_weight_, dfs, log_dfs_aad);
}

void interest_rate_spread::hessian(matrix<double>& output, double value_aad, const matrix<double>& integral_decays,
                                   const std::vector<double>& dfs) const {
  check_dfs(dfs);
  const size_t factors = integral_decays.columns();
  // More rows than dates pass this check; fewer do not.
  QAVREK_CHECK(integral_decays.rows() >= all_dates_.size(), "loadings have ", integral_decays.rows(), " rows for ",
               all_dates_.size(), " dates");
  // Both add_hessian calls accumulate, so output is prepared first to meet the overwrite rule
  // stated in the header.
  prepare_output(output, factors, factors, integral_decays, "integral_decays");
  long_rate_.add_hessian(output, value_aad * long_weight_, integral_decays, dfs);
  short_rate_.add_hessian(output, -value_aad * short_weight_, integral_decays, dfs);
}

void interest_rate_spread::path_values(const matrix<double>& dfs, vector<double>& spreads) const {
  vector<double> long_numerators, long_denominators, short_numerators, short_denominators;
  // These buffers are local because this overload does not keep each rate's parts.
  path_values(dfs, spreads, long_numerators, long_denominators, short_numerators, short_denominators);
}

void interest_rate_spread::path_values(const matrix<double>& dfs, vector<double>& spreads,
                                       vector<double>& long_numerators, vector<double>& long_denominators,
                                       vector<double>& short_numerators, vector<double>& short_denominators) const {
  long_rate_.path_values(dfs, long_numerators, long_denominators);
  short_rate_.path_values(dfs, short_numerators, short_denominators);
  // A vector that is a view cannot be resized, so a size mismatch is an error only in that case.
  if (spreads.size() != dfs.columns()) {
    QAVREK_CHECK(spreads.owner(), "spreads is a view of ", spreads.size(), " values, not ", dfs.columns());
    spreads.resize(dfs.columns());
  }
  // Each path's spread is rebuilt from its ratio parts with no strike, which is value(0, D_.j).
  for (size_t j = 0; j < spreads.size(); ++j)
    spreads[j] = long_weight_ * long_numerators[j] / long_denominators[j] -
                 short_weight_ * short_numerators[j] / short_denominators[j];
}

std::vector<double> interest_rate_spread::simulated_value(const vector<double>& mm, const ptr_const<discount_curve>& curve,
                                                          const std::vector<double>& strikes, bool is_call,
                                                          bool moment_matching) {
  QAVREK_CHECK(curve != nullptr, "no simulated discount curve");
  QAVREK_CHECK(!mm.empty(), "mm holds no path");
  for (size_t k = 0; k < strikes.size(); ++k)
    QAVREK_CHECK(std::isfinite(strikes[k]), "strike ", strikes[k], " at ", k, " is not finite");
  // Fills path_dfs_ with the simulated factors from the expiry to each merged date, one column per
  // path. discount_paths then applies mm and, when moment matching is on, rescales toward dfs_.
  path_discount_factors(path_dfs_, *curve, expiry(), all_dates_, mm.size());
  discount_paths(path_dfs_, mm, moment_matching ? &dfs_ : nullptr);
  path_values(path_dfs_, path_spreads_, long_numerators_, long_denominators_, short_numerators_,
              short_denominators_);

  const double sign = is_call ? 1.0 : -1.0;
  // Row 0 is the expiry, so after discounting it holds mm_j on each path. This is the discounting
  // of the payment at the expiry; the rates themselves do not depend on this scale.
  const double* numeraire = path_dfs_[0];
  std::vector<double> values(strikes.size());
  for (size_t k = 0; k < strikes.size(); ++k) {
    path_sample sample;
    // For example, a call with a path spread of 0.012 and strike 0.01 adds 0.002 times that path's
    // numeraire, while a put on the same path adds 0.
    for (size_t j = 0; j < mm.size(); ++j) sample.add(std::max(sign * (path_spreads_[j] - strikes[k]), 0.0) * numeraire[j]);
    values[k] = sample.mean();
  }
  return values;
}

}  // namespace qavrek

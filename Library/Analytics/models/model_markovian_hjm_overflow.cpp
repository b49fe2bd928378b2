#include "Analytics/models/model_markovian_hjm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "Analytics/models/factor_scratch.h"
#include "Core/check.h"

// Values that a double cannot hold (a negative decay's growth): where each first overflows, and the refusals of what
// reads past it.

namespace qavrek {
namespace {

bool all_finite(const double* values, size_t count) {
  return std::all_of(values, values + count, [](double value) { return std::isfinite(value); });
}

// The first day in (from, to] on which `finite(day)` fails, given that it holds on `from` and fails on `to`: what
// overflows here grows with the date, so bisection finds it.
template <class Finite>
datetime first_overflow_day(const datetime& from, const datetime& to, const Finite& finite) {
  double finite_day = from.serial();
  double day = to.serial();
  while (day - finite_day > 1.0) {
    const double middle = std::floor(0.5 * (finite_day + day));
    if (!(middle > finite_day)) break;
    if (finite(datetime(middle)))
      finite_day = middle;
    else
      day = middle;
  }
  return datetime(day);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Values that overflow

bool model_markovian_hjm::table_row_finite(size_t i, double* lengths) const {
  const size_t n = number_of_factors();
  if (!all_finite(run_loadings_[i], n) || !all_finite(peak_loading_[i], n) || !all_finite(short_rate_convexity_[i], n))
    return false;
  const double* covariance = states_covariance_.get_matrix(i, 0, 0).data();
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(covariance[k * n + k])) return false;
  if (i == 0) return true;
  if (!all_finite(interval_decay_[i - 1], n) || !all_finite(interval_loading_[i - 1], n)) return false;
  // The interval's covariance lengths are not kept: formed again, once a row, here only where some table overflows.
  piece_covariance_lengths(whole_interval(i - 1), lengths);
  for (size_t k = 0; k < n; ++k)
    if (!all_finite(lengths + k * n, k + 1)) return false;
  return true;
}

void model_markovian_hjm::locate_overflow() {
  const size_t m = model_dates_.size();
  first_overflow_ = m;
  // Zero times a finite value is zero, times an infinite one or a NaN a NaN: the tables at once, row by row only
  // where one is not finite.
  double probe = 0.0;
  for (const matrix<double>* table :
       {&run_loadings_, &peak_loading_, &short_rate_convexity_, &interval_decay_, &interval_loading_})
    for (double value : *table) probe += 0.0 * value;
  for (double value : states_covariance_) probe += 0.0 * value;
  if (probe == 0.0) {
    read_limit_ = last_rows_fall_ ? m + 1 : m;
    return;
  }
  factor_scratch lengths(number_of_factors() * number_of_factors());
  for (size_t i = 0; i < m && first_overflow_ == m; ++i)
    if (!table_row_finite(i, lengths.data())) first_overflow_ = i;
  // Past the last model date the states' covariance and convexity are carried by decays >= 0: bounded.
  read_limit_ = first_overflow_ < m || !last_rows_fall_ ? first_overflow_ : m + 1;
}

// The first factor whose variance C_kk at t, read from model date m, is not finite, else the first whose convexity y_k
// is not, else n.
size_t model_markovian_hjm::first_states_overflow(const datetime& t, size_t m) const {
  const size_t n = number_of_factors();
  factor_scratch scratch(n * n + n);
  const double* covariance = scratch.block(0);
  const double* convexity = scratch.block(n * n);
  continue_covariance_into(t, m, scratch.block(0), false);
  short_rate_convexity_into(t, m, scratch.block(n * n), false);
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(covariance[k * n + k])) return k;
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(convexity[k])) return k;
  return n;
}

void model_markovian_hjm::refuse_overflow(size_t k, const datetime& day, const std::string& what) const {
  // The decay of the interval that ends the day before: the growth that carried the value past the doubles.
  const datetime before(day.serial() - 1.0);
  const double kappa = parameter_->decays()[decays_row_after(date_offset(clamped(before)))][k];
  const char* sign = kappa < 0.0 ? "negative" : kappa > 0.0 ? "positive" : "zero";
  QAVREK_FAIL("factor ", k, " of the Markovian HJM model overflows the double range on ", day, ": its ", what,
              " cannot be represented from that day on (grown by a ", sign, " decay, ", kappa, ", beyond the doubles)");
}

void model_markovian_hjm::refuse_first_overflow(size_t k, const datetime& to,
                                                const std::function<bool(const datetime&)>& finite,
                                                const std::string& what) const {
  refuse_overflow(k, first_overflow_day(model_dates_.front(), to, finite), what);
}

// A factor's variance overflows with its own scale alone; its convexity may overflow first (a slow growth), or turn
// not finite with another factor's overflow through a zero correlation: the first day on which any does, found by one
// bisection over all factors (each step forms C and y once), and of the factors that overflow that day one whose
// variance does before the others.
void model_markovian_hjm::refuse_states_overflow(const datetime& t, size_t m) const {
  const size_t n = number_of_factors();
  // Read from a table that overflows, the first day lies in the interval before the first such table.
  size_t from = m;
  datetime to = t;
  if (m >= first_overflow_) {
    from = first_overflow_ > 0 ? first_overflow_ - 1 : 0;
    to = model_dates_[from + 1 < model_dates_.size() ? from + 1 : from];
  }
  const auto finite = [&](const datetime& d) { return first_states_overflow(d, from) == n; };
  const datetime first = finite(to) ? to : first_overflow_day(model_dates_[from], to, finite);
  const size_t factor = first_states_overflow(first, from);
  refuse_overflow(factor < n ? factor : 0, first, "states' covariance or short rate's convexity");
}

void model_markovian_hjm::refuse_loading_overflow(const datetime& t, const datetime& T) const {
  const size_t n = number_of_factors();
  factor_scratch scratch(n);
  const auto finite_to = [&](const datetime& d, size_t k) {
    relative_integral_decay_into(t, d, scratch.data(), false);
    return std::isfinite(scratch.data()[k]);
  };
  size_t k = 0;
  while (k + 1 < n && finite_to(T, k)) ++k;
  const datetime day = T < t ? T : first_overflow_day(t, T, [&](const datetime& d) { return finite_to(d, k); });
  refuse_overflow(k, day, "loading from " + clamped(t).to_string());
}

void model_markovian_hjm::check_states_overflow(const datetime& t, size_t m, const double* values,
                                                size_t count) const {
  // Read from model date m up to the next, whose tables are finite, they are finite too.
  if (m < first_overflow_ && all_finite(values, count)) return;
  refuse_states_overflow(t, m);
}

void model_markovian_hjm::check_loading_bounds(const datetime& t, const std::vector<datetime>& dates) const {
  if (loadings_bounded_ || dates.empty()) return;
  const auto [earliest, latest] = std::minmax_element(dates.begin(), dates.end());
  factor_scratch scratch(number_of_factors());
  relative_integral_decay_into(t, *earliest, scratch.data());
  relative_integral_decay_into(t, *latest, scratch.data());
}

void model_markovian_hjm::check_simulation_representable() const {
  if (full_covariance_flag_ || simulation_dates_.empty()) return;
  const size_t last = simulation_index_.back();
  if (last >= first_overflow_) refuse_states_overflow(model_dates_[last], last);
}

}  // namespace qavrek

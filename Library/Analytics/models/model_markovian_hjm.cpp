#include "Analytics/models/model_markovian_hjm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "Analytics/models/bilinear_form.h"
#include "Analytics/models/draw_correlation.h"
#include "Analytics/models/factor_scratch.h"
#include "Analytics/models/markovian_hjm_piece.h"
#include "Analytics/models/markovian_hjm_step.h"
#include "Analytics/models/model_markovian_hjm_loading_walk.h"
#include "Analytics/models/model_markovian_hjm_series.h"
#include "Analytics/models/model_markovian_hjm_span_moments.h"
#include "Analytics/models/step_previous.h"
#include "Analytics/parameters/parameter_checks.h"
#include "Core/check.h"
#include "Math/cholesky_decomposition.h"
#include "Util/datetime_helper.h"
#include "Util/day_count_convention.h"

namespace qavrek {
namespace {

using markovian_hjm_details::hull_white_piece;
using markovian_hjm_details::visit_piece_kernel;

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

// Whether a factor's scale rises on an interval of decay kappa, in a model that spans `span` years.
bool scale_rises(parameter_markovian_hjm_type type, double kappa, double span) {
  return visit_piece_kernel(type, [=](auto kernel) { return kernel.scale_rises(kappa, span); });
}

bool all_finite(const double* values, size_t count) {
  return std::all_of(values, values + count, [](double value) { return std::isfinite(value); });
}

// An empty owning vector becomes n zeros; any other must already hold n values.
void size_to_factors(vector<double>& out, size_t n, const char* what) {
  if (out.empty() && out.owner()) out.resize(n);
  QAVREK_CHECK(out.size() == n, what, " holds one value per factor (", n, "), not ", out.size());
}

void size_to_factors(matrix<double>& out, size_t n, const char* what) {
  if (out.empty() && out.owner()) out.resize(n, n);
  QAVREK_CHECK(out.rows() == n && out.columns() == n, what, " is ", n, " x ", n, ", not ", out.rows(), " x ",
               out.columns());
}

// The weights f of the draws eps (correlation R, one per factor, scaled by sv in the states) on a variable whose
// covariance with the states' Brownian parts is Y: R g = Y / sv, f = -g (the states move by -sv eps). A singular R
// (factors moving together) is solved on its range; what Y has outside it stays in the drift Y - sv (R g). The
// factor of R is kept while consecutive steps share their correlation, which steps of one length within one
// parameter piece do bit for bit.
class draws_regression {
 public:
  explicit draws_regression(size_t n) : n_(n), correlation_(n, n), factor_(n, n), work_(2 * n) {
    correlation_.fill(std::numeric_limits<double>::quiet_NaN());
  }

  // Writes f and the drift (n values each) and returns the variance g' R g of f' eps.
  double solve(const matrix<double>& R, const double* sv, const double* covariance, double* f, double* drift) {
    const size_t n = n_;
    refactor_if_changed(R);
    double* g = work_.block(0);
    double* rg = work_.block(n);
    for (size_t a = 0; a < n; ++a) g[a] = sv[a] > 0.0 ? covariance[a] / sv[a] : 0.0;
    // L L' g = w: forward then backward, a zero pivot's component left at zero.
    for (size_t a = 0; a < n; ++a) {
      double sum = g[a];
      for (size_t b = 0; b < a; ++b) sum -= factor_(a, b) * g[b];
      g[a] = factor_(a, a) > 0.0 ? sum / factor_(a, a) : 0.0;
    }
    for (size_t a = n; a-- > 0;) {
      double sum = g[a];
      for (size_t b = a + 1; b < n; ++b) sum -= factor_(b, a) * g[b];
      g[a] = factor_(a, a) > 0.0 ? sum / factor_(a, a) : 0.0;
    }
    double variance = 0.0;
    for (size_t a = 0; a < n; ++a) {
      rg[a] = 0.0;
      for (size_t b = 0; b < n; ++b) rg[a] += R(a, b) * g[b];
      variance += g[a] * rg[a];
      f[a] = -g[a];
      drift[a] = covariance[a] - sv[a] * rg[a];
    }
    return variance;
  }

 private:
  void refactor_if_changed(const matrix<double>& R) {
    if (std::equal(R.begin(), R.end(), correlation_.begin())) return;
    std::copy(R.begin(), R.end(), correlation_.begin());
    std::copy(R.begin(), R.end(), factor_.begin());
    if (n_ == 1) {
      factor_(0, 0) = std::sqrt(factor_(0, 0));
      return;
    }
    QAVREK_CHECK(semidefinite_cholesky_decomposition(factor_.data(), static_cast<long long>(n_)),
                 "the draws' correlation of a simulation step is not positive semi-definite");
  }

  size_t n_;
  matrix<double> correlation_;
  matrix<double> factor_;
  factor_scratch work_;
};

// The distinct correlations of the simulation steps' draws, each kept once: steps of one length under one parameter
// row form the same correlation bit for bit, so a business-day grid of thousands of steps keeps a handful.
class step_correlation_pool {
 public:
  explicit step_correlation_pool(size_t n) : size_(n * n) {}

  // The row of `correlation` (n x n) among those kept, appended when no kept one has its bits.
  size_t row_of(const matrix<double>& correlation) {
    const double* values = correlation.data();
    const uint64_t key = hash_of_bits(values);
    const auto [first, last] = rows_.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (std::memcmp(kept_.data() + it->second * size_, values, size_ * sizeof(double)) == 0) return it->second;
    const size_t row = kept_.size() / size_;
    kept_.insert(kept_.end(), values, values + size_);
    rows_.emplace(key, row);
    return row;
  }

  // The kept correlations, one a row of n^2 values.
  matrix<double> rows() const {
    matrix<double> out(kept_.size() / size_, size_);
    std::copy(kept_.begin(), kept_.end(), out.data());
    return out;
  }

 private:
  // FNV-1a over the values' bit patterns.
  uint64_t hash_of_bits(const double* values) const noexcept {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size_; ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, values + i, sizeof(bits));
      hash = (hash ^ bits) * 1099511628211ull;
    }
    return hash;
  }

  size_t size_;
  std::vector<double> kept_;
  std::unordered_multimap<uint64_t, size_t> rows_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction

model_markovian_hjm::model_markovian_hjm(const parameter_markovian_hjm& parameter, const datetime& valuation_date,
                                         const std::vector<datetime>& simulation_dates, bool full_covariance_flag,
                                         const std::vector<datetime>& extra_dates)
    : parameter_(&parameter),
      valuation_date_(valuation_date),
      simulation_dates_(simulation_dates),
      full_covariance_flag_(full_covariance_flag),
      extra_dates_(extra_dates) {
  QAVREK_CHECK(valuation_date_.is_valid(), "the model needs a valuation date");
  QAVREK_CHECK(number_of_factors() > 0, "the parameter set has no factor");
  if (!full_covariance_flag_) {
    // The step tables run from the valuation date through the simulation dates in order.
    for (size_t j = 0; j < simulation_dates_.size(); ++j) {
      const datetime& date = simulation_dates_[j];
      QAVREK_CHECK(date.is_valid(), "simulation date ", j, " is not set");
      QAVREK_CHECK(date >= valuation_date_, "simulation date ", j, " (", date, ") is before the valuation date (",
                   valuation_date_, ")");
      QAVREK_CHECK(j == 0 || simulation_dates_[j - 1] < date, "simulation date ", j, " (", date,
                   ") is not after the one before it");
    }
  }
  build_model_dates();
  build_indices();
  allocate_tables();
  fill();
}

void model_markovian_hjm::build_model_dates() {
  if (full_covariance_flag_) {
    model_dates_ = {valuation_date_};
  } else {
    model_dates_ = simulation_dates_;
    if (simulation_dates_.empty() || simulation_dates_.front() > valuation_date_) model_dates_.push_back(valuation_date_);
  }
  // Every table is measured from the valuation date: parameter and extra dates before it are no model
  // dates (their rows still apply through the index vectors).
  const auto from_valuation = [this](const std::vector<datetime>& dates) {
    std::vector<datetime> kept;
    std::copy_if(dates.begin(), dates.end(), std::back_inserter(kept),
                 [this](const datetime& date) { return !(date < valuation_date_); });
    return kept;
  };
  datetime_helper::merge_dates(from_valuation(parameter_->decays_dates()),
                               from_valuation(parameter_->volatilities_dates()), model_dates_);
  if (!extra_dates_.empty()) datetime_helper::merge_dates(from_valuation(extra_dates_), model_dates_, model_dates_);
}

void model_markovian_hjm::build_indices() {
  datetime_helper::interpolate_from_subset_dates(model_dates_, parameter_->decays_dates(), decays_index_);
  datetime_helper::interpolate_from_subset_dates(model_dates_, parameter_->volatilities_dates(), volatilities_index_);
  if (!full_covariance_flag_) datetime_helper::index_subset_dates(simulation_dates_, model_dates_, simulation_index_);
}

void model_markovian_hjm::allocate_tables() {
  const size_t m = model_dates_.size();
  const size_t n = number_of_factors();
  const size_t s = simulation_dates_.size();
  size_t count = state_parameters_size();

  decay_ = matrix<double>(m, n);
  integral_decay_ = matrix<double>(m, n);
  decay_offset_ = count;
  integral_decay_offset_ = count + m * n;
  count += 2 * m * n;
  set_state_parameters_size(count);
  set_initialized(true);

  if (!full_covariance_flag_) {
    incremental_volatility_sv_ = matrix<double>(s, n);
    incremental_volatility_mm_ = matrix<double>(s, n);
    incremental_volatility_sv_offset_ = count;
    incremental_volatility_mm_offset_ = count + s * n;
    count += 2 * s * n;
    step_correlation_index_.assign(s, 0);
    step_decay_ = matrix<double>(s, n);
    step_loading_ = matrix<double>(s, n);
    step_drift_ = matrix<double>(s, n);
    step_integral_loading_ = matrix<double>(s, n);
    step_constant_.assign(s, 0.0);
  }
  states_covariance_ = tensor<double>({m, n, n});
  short_rate_convexity_ = matrix<double>(m, n);
  interval_tau_.assign(m, 0.0);
  interval_decay_ = matrix<double>(m, n);
  interval_loading_ = matrix<double>(m, n);
  run_rising_.assign(m * n, 0);
  run_start_.assign(m * n, 0);
  run_end_.assign(m * n, 0);
  run_boundary_.assign(m, 0);
  peak_loading_ = matrix<double>(m, n);
  states_covariance_offset_ = count;
  count += m * n * n;
  set_state_parameters_size(count);
  set_initialized(true);
}

void model_markovian_hjm::fill() {
  last_fill_.run([this] {
    check_parameter_values();
    fill_tables();
    locate_overflow();
    check_simulation_representable();
    fill_step_tables();
  });
}

// Values written in place (a calibration's trial, set_state_parameters) pass none of the set's checks: a value that is
// not a number would otherwise fill the tables with NaN, taken further on for an overflow.
void model_markovian_hjm::check_parameter_values() const {
  parameter_checks::check_values(parameter_->decays(), "decays");
  parameter_checks::check_values(parameter_->volatilities(), "volatilities");
  parameter_checks::check_values(parameter_->correlation(), "correlations");
}

// Forward through the model intervals: the log decays, the states' covariance (carried by the interval's decays
// and topped up by its own Brownian covariance) and the convexity; then the runs of the scales and their loadings.
void model_markovian_hjm::fill_tables() {
  const size_t m = model_dates_.size();
  const size_t n = number_of_factors();
  decay_.fill(0.0);
  integral_decay_.fill(0.0);
  states_covariance_.fill(0.0);
  short_rate_convexity_.fill(0.0);
  interval_decay_.fill(1.0);
  interval_loading_.fill(0.0);
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) decay_(0, k) = kernel.first_decay_entry(parameter_->decays()[0][k]);
  });

  for (size_t i = 0; i + 1 < m; ++i) interval_tau_[i] = piece(i, model_dates_[i], model_dates_[i + 1]).tau;
  factor_scratch lengths(n * n);
  for (size_t i = 1; i < m; ++i) {
    const interval_piece p = whole_interval(i - 1);
    visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
      for (size_t k = 0; k < n; ++k) decay_(i, k) = kernel.next_decay_entry(decay_(i - 1, k), p.kappa[k], p.tau);
    });
    double* decays = interval_decay_[i - 1];
    double* loadings = interval_loading_[i - 1];
    piece_decays_and_loadings(p, decays, loadings);
    const double* before = states_covariance_.get_matrix(i - 1, 0, 0).data();
    double* after = states_covariance_.get_matrix(i, 0, 0).data();
    const double* convexity_before = short_rate_convexity_[i - 1];
    double* convexity_after = short_rate_convexity_[i];
    for (size_t a = 0; a < n; ++a) {
      double carried = convexity_before[a];
      for (size_t b = 0; b < n; ++b) carried += before[a * n + b] * loadings[b];
      convexity_after[a] = decays[a] * carried;
      for (size_t b = 0; b < n; ++b) after[a * n + b] = decays[a] * decays[b] * before[a * n + b];
    }
    piece_covariance_lengths(p, lengths.data());
    add_piece_covariance(p, lengths.data(), after);
    add_piece_convexity(p, convexity_after);
  }
  fill_runs();
  fill_loadings();
}

// Per factor, the runs of intervals on which its scale keeps falling or keeps rising. A decay above -1/H, H the
// model's span in years, counts as falling: its scale grows by less than e over the whole model, which costs the
// falling side's differences less than that factor, and a decay near zero keeps the tables' meaning on both sides.
void model_markovian_hjm::fill_runs() {
  const size_t m = model_dates_.size();
  const size_t n = number_of_factors();
  std::fill(run_boundary_.begin(), run_boundary_.end(), 0);
  scales_fall_ = true;
  // Where no scale rises, a loading is at most e times its span, unless a decay after the last date lets it grow.
  const double* last = parameter_->decays()[parameter_->decays().rows() - 1];
  last_rows_fall_ = visit_piece_kernel(parameter_->model_type(), [last, n](auto kernel) {
    return std::none_of(last, last + n, [](double kappa) { return decltype(kernel)::scale_may_grow(kappa); });
  });
  if (!any_scale_rises()) {
    // One falling run a factor, from the first model date to the last.
    std::fill(run_rising_.begin(), run_rising_.end(), 0);
    std::fill(run_start_.begin(), run_start_.end(), 0);
    std::fill(run_end_.begin(), run_end_.end(), m - 1);
    loadings_bounded_ = last_rows_fall_;
    return;
  }
  const double span = year_fraction(model_dates_.front(), model_dates_.back());
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = 0; i + 1 < m; ++i) {
      run_rising_[run_entry(i, k)] = scale_rises(parameter_->model_type(), whole_interval(i).kappa[k], span) ? 1 : 0;
      if (rising(i, k)) scales_fall_ = false;
      const bool continues = i > 0 && rising(i, k) == rising(i - 1, k);
      run_start_[run_entry(i, k)] = continues ? run_start(i - 1, k) : i;
      if (i > 0 && !continues) run_boundary_[i] = 1;
    }
    for (size_t i = m - 1; i-- > 0;)
      run_end_[run_entry(i, k)] = i + 2 < m && rising(i, k) == rising(i + 1, k) ? run_end(i + 1, k) : i + 1;
    // The last date belongs to the run of the interval before it.
    run_rising_[run_entry(m - 1, k)] = run_rising_[run_entry(m - 2, k)];
    run_start_[run_entry(m - 1, k)] = run_start(m - 2, k);
    run_end_[run_entry(m - 1, k)] = m - 1;
  }
  loadings_bounded_ = scales_fall_ && last_rows_fall_;
}

bool model_markovian_hjm::any_scale_rises() const {
  const double span = year_fraction(model_dates_.front(), model_dates_.back());
  const size_t n = number_of_factors();
  for (size_t i = 0; i + 1 < model_dates_.size(); ++i) {
    const double* kappa = parameter_->decays()[decays_row_after(i)];
    for (size_t k = 0; k < n; ++k)
      if (scale_rises(parameter_->model_type(), kappa[k], span)) return true;
  }
  return false;
}

// Falling runs: H_i = b_i + e_{i+1}/e_i H_{i+1} from the run's last date (H = 0) back; rising runs: F_{i+1} =
// e_i/e_{i+1} F_i + the interval's loading measured at its end, from the run's first date (F = 0) on. Each a sum of
// positive terms with weights at most 1.
void model_markovian_hjm::fill_loadings() {
  const size_t m = model_dates_.size();
  const size_t n = number_of_factors();
  peak_loading_.fill(0.0);
  if (scales_fall_) {
    // One falling run a factor: H_i = B(t_i, t_last), the last row 0.
    for (size_t i = m - 1; i-- > 0;)
      for (size_t k = 0; k < n; ++k)
        integral_decay_(i, k) = interval_loading_(i, k) + interval_decay_(i, k) * integral_decay_(i + 1, k);
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    for (size_t start = 0; start + 1 < m; start = run_end(start, k)) {
      const size_t end = run_end(start, k);
      if (!rising(start, k)) {
        for (size_t i = end; i-- > start;)
          integral_decay_(i, k) =
              interval_loading_(i, k) + interval_decay_(i, k) * (i + 1 == end ? 0.0 : integral_decay_(i + 1, k));
        continue;
      }
      double loading = 0.0;
      integral_decay_(start, k) = 0.0;
      for (size_t i = start; i < end; ++i) {
        loading = rising_step(i, k, loading);
        // The run's last date belongs to the next run, unless it is the last model date.
        if (i + 1 < end || end + 1 == m) integral_decay_(i + 1, k) = loading;
      }
      peak_loading_(end, k) = loading;
    }
  }
}

double model_markovian_hjm::rising_step(size_t i, size_t k, double loading) const {
  const interval_piece p = whole_interval(i);
  // Rising scales are HULL_WHITE's: at -kappa its piece's decay is e_i / e_{i+1} = e^{kappa tau} < 1 and its loading
  // the integral over the interval measured at its end.
  double decay = 0.0;
  const double end_loading = hull_white_piece::loading_and_decay(-p.kappa[k], p.tau, decay);
  return decay * loading + end_loading;
}

// ---------------------------------------------------------------------------------------------------
// Values that overflow

bool model_markovian_hjm::table_row_finite(size_t i, size_t k) const {
  const size_t n = number_of_factors();
  if (!std::isfinite(integral_decay_(i, k)) || !std::isfinite(peak_loading_(i, k)) ||
      !std::isfinite(short_rate_convexity_(i, k)))
    return false;
  if (!std::isfinite(states_covariance_.get_matrix(i, 0, 0).data()[k * n + k])) return false;
  if (i == 0) return true;
  if (!std::isfinite(interval_decay_(i - 1, k)) || !std::isfinite(interval_loading_(i - 1, k))) return false;
  // The interval's covariance lengths are not kept: formed again, here only where some table overflows.
  factor_scratch lengths(n * n);
  piece_covariance_lengths(whole_interval(i - 1), lengths.data());
  return all_finite(lengths.data() + k * n, k + 1);
}

void model_markovian_hjm::locate_overflow() {
  const size_t m = model_dates_.size();
  first_overflow_ = m;
  // Zero times a finite value is zero, times an infinite one or a NaN a NaN: the tables at once, row by row only
  // where one is not finite.
  double probe = 0.0;
  for (const matrix<double>* table :
       {&integral_decay_, &peak_loading_, &short_rate_convexity_, &interval_decay_, &interval_loading_})
    for (double value : *table) probe += 0.0 * value;
  for (double value : states_covariance_) probe += 0.0 * value;
  if (probe == 0.0) {
    read_limit_ = last_rows_fall_ ? m + 1 : m;
    return;
  }
  for (size_t i = 0; i < m && first_overflow_ == m; ++i)
    for (size_t k = 0; k < number_of_factors(); ++k)
      if (!table_row_finite(i, k)) {
        first_overflow_ = i;
        break;
      }
  // Past the last model date the states' covariance and convexity are carried by decays >= 0: bounded.
  read_limit_ = first_overflow_ < m || !last_rows_fall_ ? first_overflow_ : m + 1;
}

bool model_markovian_hjm::states_finite(const datetime& t, size_t m, size_t k, bool variance_only) const {
  const size_t n = number_of_factors();
  factor_scratch scratch(n * n + n);
  continue_covariance_into(t, m, scratch.block(0), false);
  if (!std::isfinite(scratch.block(0)[k * n + k])) return false;
  if (variance_only) return true;
  short_rate_convexity_into(t, m, scratch.block(n * n), false);
  return std::isfinite(scratch.block(n * n)[k]);
}

void model_markovian_hjm::refuse_overflow(size_t k, const datetime& day, const std::string& what) const {
  QAVREK_FAIL("factor ", k, " of the Markovian HJM model overflows the double range on ", day, ": its ", what,
              " cannot be represented from that day on (a negative decay whose growth outruns the doubles)");
}

// A factor's variance overflows with its own scale alone; its convexity may overflow first (a slow growth), or turn
// not finite with another factor's overflow through a zero correlation: of the factors whose variance or convexity
// overflow, the one with the first day, a factor whose variance overflows that day before the others.
void model_markovian_hjm::refuse_states_overflow(const datetime& t, size_t m) const {
  const size_t n = number_of_factors();
  // Read from a table that overflows, the first day lies in the interval before the first such table.
  size_t from = m;
  datetime to = t;
  if (m >= first_overflow_) {
    from = first_overflow_ > 0 ? first_overflow_ - 1 : 0;
    to = model_dates_[from + 1 < model_dates_.size() ? from + 1 : from];
  }
  size_t factor = n;  // none yet
  datetime first = to;
  bool first_variance = false;
  for (size_t k = 0; k < n; ++k) {
    if (states_finite(to, from, k, false)) continue;
    const datetime day =
        first_overflow_day(model_dates_[from], to, [&](const datetime& d) { return states_finite(d, from, k, false); });
    const bool variance = !states_finite(day, from, k, true);
    if (factor == n || day < first || (day == first && variance && !first_variance)) {
      factor = k;
      first = day;
      first_variance = variance;
    }
  }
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

// Per simulation step: the standard deviations of the state's and the integral's Brownian parts, the draws'
// correlation, and what the step needs besides: the decays and loadings over it, the integral's weights on the
// draws, the states' drift and the integral's constant (see evolve).
void model_markovian_hjm::fill_step_tables() {
  if (full_covariance_flag_) return;
  const size_t n = number_of_factors();
  incremental_volatility_sv_.fill(0.0);
  incremental_volatility_mm_.fill(0.0);
  step_decay_.fill(1.0);
  step_loading_.fill(0.0);
  step_drift_.fill(0.0);
  step_integral_loading_.fill(0.0);
  std::fill(step_constant_.begin(), step_constant_.end(), 0.0);
  distinct_step_correlations_ = matrix<double>();
  span_moments moments(n);
  draws_regression regression(n);
  step_correlation_pool correlations(n);
  matrix<double> correlation(n, n);
  factor_scratch scratch(n);
  double* signs = scratch.data();
  const matrix<double>& rho = parameter_->correlation();
  for (size_t j = 0; j < simulation_dates_.size(); ++j) {
    if (j == 0 && simulation_dates_[0] == valuation_date_) {
      step_correlation_index_[j] = correlations.row_of(rho);
      continue;
    }
    const size_t start = j == 0 ? 0 : simulation_index_[j - 1];
    span_moments_between(model_dates_[start], simulation_dates_[j], moments);
    double* sv = incremental_volatility_sv_[j];
    double* mm = incremental_volatility_mm_[j];
    const double* V = moments.covariance();
    for (size_t k = 0; k < n; ++k) {
      sv[k] = std::sqrt(V[k * n + k]);
      mm[k] = std::sqrt(moments.integral_variance()[k]);
      signs[k] = sv[k] > 0.0 ? 1.0 : 0.0;
      step_decay_(j, k) = moments.decays()[k];
      step_loading_(j, k) = moments.loadings()[k];
    }
    draw_correlation(V, signs, rho, correlation);
    step_correlation_index_[j] = correlations.row_of(correlation);
    // The integral's weights on the draws are the regression of its Brownian part on the states': their
    // covariance with each state, Y, is then exact, and what the one draw per factor cannot carry is the
    // integral's own residual variance, of third order in the step. The drift is what the regression leaves of
    // Y (nothing when the draws' correlation is regular), and the constant makes discounted bonds martingales.
    const double draws_variance =
        regression.solve(correlation, sv, moments.convexity(), step_integral_loading_[j], step_drift_[j]);
    const matrix<double> covariance_start = states_covariance_.get_matrix(start, 0, 0);
    const double* beta = step_loading_[j];
    double convexity = 0.0;
    for (size_t k = 0; k < n; ++k) convexity += beta[k] * short_rate_convexity_(start, k);
    step_constant_[j] = 0.5 * (draws_variance + bilinear_form(beta, covariance_start, beta)) + convexity;
    for (size_t k = 0; k < n; ++k)
      if (!std::isfinite(sv[k]) || !std::isfinite(mm[k]) || !std::isfinite(step_integral_loading_(j, k)) ||
          !std::isfinite(step_drift_(j, k)) || !std::isfinite(step_constant_[j]))
        refuse_overflow(k, simulation_dates_[j], "simulation step");
  }
  distinct_step_correlations_ = correlations.rows();
}

const matrix<double> model_markovian_hjm::step_correlation(size_t step) const {
  check_simulation_step(step, 0);
  const size_t n = number_of_factors();
  const size_t shared = step_correlation_index_[step];
  QAVREK_CHECK(shared < distinct_step_correlations_.rows(),
               "the steps' correlations were not formed: the model's last fill failed");
  // The view is returned const: the shared row is not written through it.
  return matrix<double>::view(const_cast<double*>(distinct_step_correlations_[shared]), n, n);
}

// ---------------------------------------------------------------------------------------------------
// Dates, parameter rows and the pieces of the model intervals

size_t model_markovian_hjm::date_offset(const datetime& t) const {
  return datetime_helper::date_offset(t, model_dates_, true);
}

size_t model_markovian_hjm::offset_from(size_t start, const datetime& t) const {
  // The dates of a schedule mostly fall in the next few model intervals.
  constexpr size_t steps = 4;
  for (size_t j = start, end = std::min(start + steps, model_dates_.size() - 1); j <= end; ++j)
    if (j + 1 == model_dates_.size() || t < model_dates_[j + 1]) return j;
  return date_offset(t);
}

double model_markovian_hjm::year_fraction(const datetime& from, const datetime& to) const {
  return parameter_->day_convention()->fraction(from, to);
}

model_markovian_hjm::interval_piece model_markovian_hjm::piece(size_t m, const datetime& from,
                                                               const datetime& to) const {
  interval_piece p;
  p.tau = from < to ? year_fraction(from, to) : 0.0;
  p.kappa = parameter_->decays()[decays_row_after(m)];
  p.sigma = parameter_->volatilities()[volatilities_row_after(m)];
  return p;
}

void model_markovian_hjm::piece_decays(const interval_piece& p, double* out) const {
  const size_t n = number_of_factors();
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) out[k] = kernel.decay(p.kappa[k], p.tau);
  });
}

void model_markovian_hjm::piece_decays_and_loadings(const interval_piece& p, double* decays,
                                                    double* loadings) const {
  const size_t n = number_of_factors();
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) loadings[k] = kernel.loading_and_decay(p.kappa[k], p.tau, decays[k]);
  });
}

void model_markovian_hjm::head_decays_and_loadings(size_t i, const datetime& from, double* decays,
                                                   double* loadings) const {
  if (from == model_dates_[i]) {
    const size_t n = number_of_factors();
    std::copy(interval_decay_[i], interval_decay_[i] + n, decays);
    std::copy(interval_loading_[i], interval_loading_[i] + n, loadings);
    return;
  }
  piece_decays_and_loadings(piece(i, from, model_dates_[i + 1]), decays, loadings);
}

void model_markovian_hjm::piece_loadings(const interval_piece& p, double* out) const {
  const size_t n = number_of_factors();
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) out[k] = kernel.loading(p.kappa[k], p.tau);
  });
}

void model_markovian_hjm::piece_covariance_lengths(const interval_piece& p, double* lengths) const {
  const size_t n = number_of_factors();
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b <= a; ++b) lengths[a * n + b] = kernel.covariance_length(p.kappa[a], p.kappa[b], p.tau);
  });
}

void model_markovian_hjm::add_piece_covariance(const interval_piece& p, const double* lengths, double* acc) const {
  const size_t n = number_of_factors();
  const matrix<double>& rho = parameter_->correlation();
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b <= a; ++b) {
      if (rho(a, b) == 0.0) continue;
      const double increment = p.sigma[a] * rho(a, b) * p.sigma[b] * lengths[a * n + b];
      acc[a * n + b] += increment;
      if (b != a) acc[b * n + a] += increment;
    }
  }
}

void model_markovian_hjm::add_piece_covariance(const interval_piece& p, double* acc) const {
  factor_scratch lengths(number_of_factors() * number_of_factors());
  piece_covariance_lengths(p, lengths.data());
  add_piece_covariance(p, lengths.data(), acc);
}

void model_markovian_hjm::add_piece_convexity(const interval_piece& p, double* acc) const {
  const size_t n = number_of_factors();
  const matrix<double>& rho = parameter_->correlation();
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t a = 0; a < n; ++a) {
      double sum = 0.0;
      for (size_t b = 0; b < n; ++b) {
        if (rho(a, b) == 0.0) continue;
        sum += rho(a, b) * p.sigma[b] * kernel.convexity_weight(p.kappa[a], p.kappa[b], p.tau);
      }
      acc[a] += p.sigma[a] * sum;
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Decays and loadings

double model_markovian_hjm::log_scale_between(size_t i, size_t j, size_t k) const noexcept {
  return visit_piece_kernel(parameter_->model_type(),
                            [&](auto kernel) { return kernel.log_scale_between(decay_(i, k), decay_(j, k)); });
}

void model_markovian_hjm::log_scale_ratio_into(const datetime& t, size_t i, double* out) const {
  const size_t n = number_of_factors();
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    if constexpr (!decltype(kernel)::scale_moves) {
      std::fill(out, out + n, 0.0);
    } else {
      const datetime at = clamped(t);
      const size_t j = date_offset(at);
      const interval_piece p = piece(j, model_dates_[j], at);
      for (size_t k = 0; k < n; ++k) out[k] = kernel.log_scale_ratio(decay_(i, k), decay_(j, k), p.kappa[k], p.tau);
    }
  });
}

void model_markovian_hjm::log_scale_ratio(const datetime& t, size_t i, vector<double>& out) const {
  last_fill_.check();
  QAVREK_CHECK(i < model_dates_.size(), "model date ", i, " does not exist: the model has ", model_dates_.size());
  size_to_factors(out, number_of_factors(), "a log scale ratio");
  log_scale_ratio_into(t, i, out.data());
}

void model_markovian_hjm::decay(const datetime& t, size_t i, vector<double>& out) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(i < model_dates_.size(), "model date ", i, " does not exist: the model has ", model_dates_.size());
  size_to_factors(out, n, "a decay");
  const bool after = t > model_dates_[i];
  const interval_piece p = piece(i, model_dates_[i], after ? t : model_dates_[i]);
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) {
      out[k] = kernel.decay_from_entry(decay_(i, k), p.kappa[k], p.tau, after);
      // Only a decay that is the states' scale grows without bound.
      if (!kernel.scale_moves || std::isfinite(out[k])) continue;
      // ln D rises linearly between model dates: the first day found by bisection from the first model date.
      const auto finite = [&](const datetime& d) {
        factor_scratch log_decay(n);
        log_scale_ratio_into(d, 0, log_decay.data());
        return std::isfinite(std::exp(log_decay.data()[k]));
      };
      refuse_overflow(k, first_overflow_day(model_dates_.front(), t, finite), "decay");
    }
  });
}

void model_markovian_hjm::relative_integral_decay_into(const datetime& t, const datetime& T, double* out,
                                                       bool refuse) const {
  const size_t n = number_of_factors();
  const datetime from = clamped(t);
  const datetime to = clamped(T);
  if (to < from) {
    // Minus the loading from T to t, carried into the scale at t: e(T) / e(t) = exp(ln e(T) - ln e(t)).
    relative_integral_decay_into(to, from, out, false);
    factor_scratch scratch(2 * n);
    const size_t i = date_offset(to);
    log_scale_ratio_into(to, i, scratch.block(0));
    log_scale_ratio_into(from, i, scratch.block(n));
    for (size_t k = 0; k < n; ++k) out[k] *= -std::exp(scratch.block(0)[k] - scratch.block(n)[k]);
    if (refuse) check_loadings(t, T, out);
    return;
  }
  if (to == from) {
    std::fill(out, out + n, 0.0);
    return;
  }
  const size_t i = date_offset(from);
  const size_t j = date_offset(to);
  if (i == j) {
    piece_loadings(piece(i, from, to), out);
    if (refuse) check_loadings(t, T, out);
    return;
  }
  // From t to the next model date (the head), then from there: B(t, T) = b + e B(t_{i+1}, T).
  factor_scratch scratch(3 * n);
  double* head_decays = scratch.block(0);
  double* head_loadings = scratch.block(n);
  double* tail = scratch.block(2 * n);
  head_decays_and_loadings(i, from, head_decays, head_loadings);
  const bool has_tail = to > model_dates_[j];
  if (has_tail) piece_loadings(piece(j, model_dates_[j], to), tail);
  loadings_from_date(i + 1, j, has_tail ? tail : nullptr, out);
  for (size_t k = 0; k < n; ++k) out[k] = head_loadings[k] + head_decays[k] * out[k];
  if (refuse) check_loadings(t, T, out);
}

size_t model_markovian_hjm::runs_passed(size_t k, size_t a, size_t j, double& passed, double& scale) const {
  size_t p = a;
  passed = 0.0;
  scale = 1.0;
  for (size_t end = run_end(p, k); end < j; end = run_end(p, k)) {
    const double s = std::exp(log_scale_between(p, end, k));
    passed += scale * run_loading(k, p, end, s);
    scale *= s;
    p = end;
  }
  return p;
}

void model_markovian_hjm::loadings_from_date(size_t a, size_t j, const double* tail, double* out) const {
  for (size_t k = 0; k < number_of_factors(); ++k) {
    double passed = 0.0;
    double scale = 1.0;
    const size_t p = run_end(a, k) < j ? runs_passed(k, a, j, passed, scale) : a;
    const double s = std::exp(log_scale_between(p, j, k));
    double current = run_loading(k, p, j, s);
    if (tail != nullptr) current += s * tail[k];
    out[k] = passed + scale * current;
  }
}

void model_markovian_hjm::relative_integral_decay(const datetime& t, const datetime& T, vector<double>& out) const {
  last_fill_.check();
  size_to_factors(out, number_of_factors(), "a loading");
  relative_integral_decay_into(t, T, out.data());
}

void model_markovian_hjm::integral_decay_into(const datetime& t, double* out) const {
  // The scale of the first model date is 1: G is the loading from it.
  relative_integral_decay_into(model_dates_.front(), t, out);
}

void model_markovian_hjm::integral_decay(const datetime& t, vector<double>& out) const {
  last_fill_.check();
  size_to_factors(out, number_of_factors(), "an integrated decay");
  integral_decay_into(t, out.data());
}

void model_markovian_hjm::continue_integral_decay(const datetime& t, size_t i, vector<double>& out) const {
  last_fill_.check();
  QAVREK_CHECK(i < model_dates_.size(), "model date ", i, " does not exist: the model has ", model_dates_.size());
  size_to_factors(out, number_of_factors(), "an integrated decay");
  integral_decay_into(t, out.data());
}

// ---------------------------------------------------------------------------------------------------
// The moments of spans of model intervals, and the incremental volatilities

void model_markovian_hjm::span_moments_between(const datetime& from, const datetime& to,
                                               span_moments& moments) const {
  const size_t n = number_of_factors();
  moments.restart();
  double* decays = moments.piece_work();
  double* loadings = decays + n;
  double* covariance = moments.piece_covariance_work();
  factor_scratch scratch(3 * n);
  double* convexity = scratch.block(0);
  double* cross = scratch.block(n);
  double* square = scratch.block(2 * n);
  datetime at = clamped(from);
  for (size_t m = date_offset(at); at < to; ++m) {
    const datetime end = m + 1 < model_dates_.size() && model_dates_[m + 1] < to ? model_dates_[m + 1] : to;
    const interval_piece p = piece(m, at, end);
    at = end;
    piece_decays_and_loadings(p, decays, loadings);
    std::fill(covariance, covariance + n * n, 0.0);
    add_piece_covariance(p, covariance);
    std::fill(convexity, convexity + n, 0.0);
    add_piece_convexity(p, convexity);
    visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
      for (size_t k = 0; k < n; ++k) {
        const double variance = p.sigma[k] * p.sigma[k];
        cross[k] = kernel.moment_cross(variance, p.kappa[k], p.tau);
        square[k] = kernel.moment_square(variance, p.kappa[k], p.tau);
      }
    });
    moments.add(decays, loadings, covariance, convexity, cross, square);
  }
}

template <class Write>
void model_markovian_hjm::incremental_volatility(const std::vector<datetime>& dates, matrix<double>& out,
                                                 Write write) const {
  if (dates.empty()) return;
  const size_t n = number_of_factors();
  QAVREK_CHECK(out.columns() == n, "an incremental volatility table has one column per factor (", n, "), not ",
               out.columns());
  QAVREK_CHECK(out.rows() >= dates.size(), "an incremental volatility table has ", out.rows(), " rows for ",
               dates.size(), " dates");
  span_moments moments(n);
  size_t start = 0;
  for (size_t r = 0; r < dates.size(); ++r) {
    if (r == 0 && dates[0] == valuation_date_) {
      std::fill(out[0], out[0] + n, 0.0);
      continue;
    }
    const auto at = std::lower_bound(model_dates_.begin(), model_dates_.end(), dates[r]);
    if (at == model_dates_.end() || !(*at == dates[r])) continue;
    const size_t end = static_cast<size_t>(at - model_dates_.begin());
    span_moments_between(model_dates_[start], dates[r], moments);
    write(moments, out[r]);
    for (size_t k = 0; k < n; ++k)
      if (!std::isfinite(out[r][k])) refuse_overflow(k, dates[r], "incremental volatility");
    start = end;
  }
}

void model_markovian_hjm::incremental_volatility_sv(const std::vector<datetime>& dates, matrix<double>& out) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  incremental_volatility(dates, out, [n](span_moments& moments, double* row) {
    for (size_t k = 0; k < n; ++k) row[k] = std::sqrt(moments.covariance()[k * n + k]);
  });
}

void model_markovian_hjm::incremental_volatility_mm(const std::vector<datetime>& dates, matrix<double>& out) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  incremental_volatility(dates, out, [n](span_moments& moments, double* row) {
    for (size_t k = 0; k < n; ++k) row[k] = std::sqrt(moments.integral_variance()[k]);
  });
}

// ---------------------------------------------------------------------------------------------------
// State covariance and the short rate's convexity

void model_markovian_hjm::continue_covariance_into(const datetime& t, size_t m, double* out, bool refuse) const {
  const size_t n = number_of_factors();
  const double* slice = states_covariance_.get_matrix(m, 0, 0).data();
  std::copy(slice, slice + n * n, out);
  if (t > model_dates_[m]) {
    const interval_piece p = piece(m, model_dates_[m], t);
    factor_scratch decays(n);
    piece_decays(p, decays.data());
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) out[a * n + b] *= decays.data()[a] * decays.data()[b];
    add_piece_covariance(p, out);
  }
  if (refuse) check_states_read(t, m, out, n * n);
}

void model_markovian_hjm::states_variable_covariance(const datetime& t, matrix<double>& out) const {
  last_fill_.check();
  continue_states_variable_covariance(t, date_offset(t), out);
}

void model_markovian_hjm::continue_states_variable_covariance(const datetime& t, size_t m,
                                                              matrix<double>& out) const {
  last_fill_.check();
  QAVREK_CHECK(m < model_dates_.size(), "model date ", m, " does not exist: the model has ", model_dates_.size());
  size_to_factors(out, number_of_factors(), "a covariance");
  continue_covariance_into(t, m, out.data());
}

void model_markovian_hjm::states_variable_covariance_cholesky(const datetime& t, matrix<double>& out) const {
  last_fill_.check();
  states_variable_covariance(t, out);
  const size_t n = number_of_factors();
  if (n < 2) {
    out(0, 0) = std::sqrt(out(0, 0));
    return;
  }
  QAVREK_CHECK(semidefinite_cholesky_decomposition(out.data(), static_cast<long long>(n)),
               "the covariance of the factor states at ", t, " is not positive semi-definite");
}

void model_markovian_hjm::short_rate_convexity_into(const datetime& t, size_t m, double* out, bool refuse) const {
  const size_t n = number_of_factors();
  std::copy(short_rate_convexity_[m], short_rate_convexity_[m] + n, out);
  if (t > model_dates_[m]) {
    const interval_piece p = piece(m, model_dates_[m], t);
    factor_scratch scratch(2 * n);
    double* decays = scratch.block(0);
    double* loadings = scratch.block(n);
    piece_decays_and_loadings(p, decays, loadings);
    const double* covariance = states_covariance_.get_matrix(m, 0, 0).data();
    for (size_t a = 0; a < n; ++a) {
      double carried = out[a];
      for (size_t b = 0; b < n; ++b) carried += covariance[a * n + b] * loadings[b];
      out[a] = decays[a] * carried;
    }
    add_piece_convexity(p, out);
  }
  if (refuse) check_states_read(t, m, out, n);
}

void model_markovian_hjm::short_rate_convexity(const datetime& t, vector<double>& out) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(out.size() == n, "a short rate's convexity holds one value per factor (", n, "), not ", out.size());
  const datetime at = clamped(t);
  short_rate_convexity_into(at, date_offset(at), out.data());
}

void model_markovian_hjm::state_drift(const datetime& t, vector<double>& out) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(out.size() == n, "a state drift holds one value per factor (", n, "), not ", out.size());
  const datetime at = clamped(t);
  state_drift_into(at, out.data());
  if (all_finite(out.data(), n)) return;
  size_t k = 0;
  while (std::isfinite(out[k])) ++k;
  factor_scratch drift(n);
  const auto finite = [&](const datetime& d) {
    state_drift_into(d, drift.data());
    return std::isfinite(drift.data()[k]);
  };
  refuse_overflow(k, first_overflow_day(model_dates_.front(), at, finite), "state drift");
}

// Over a piece of model interval m, mu_a gains -sum_b rho_ab sigma_a sigma_b times the integral over the piece of
// G_b(u) / (e_a(u) e_b(u)). Under HULL_WHITE, from the piece's start, G_b(t_m + u) = G_b + e_b u phi(-kappa_b u) and
// e(t_m + u) = e e^{-kappa u}, so that integral is tau phi((kappa_a + kappa_b) tau) G_b / (e_a e_b) + tau^2
// phi_shift(kappa_a tau, kappa_b tau) / e_a; under PICEWISE_CONSTANT (e = 1, G_b(t_m + u) = G_b + kappa_b u) it is
// tau (G_b + kappa_b tau / 2). A piece has the sign of rho_ab sigma_a sigma_b whatever the decays: the pieces of one
// factor, or of positively correlated ones, add up without cancelling. Under HULL_WHITE each of the two terms is the
// exponential of its logarithm, ln G carried from piece to piece: G, the scales and the terms' factors may each lie
// outside the doubles where the term does not (G grows like e^{|kappa| t} under a negative decay, whose drift stays
// bounded), so a term overflows exactly where its value does.
void model_markovian_hjm::state_drift_into(const datetime& t, double* out) const {
  const size_t n = number_of_factors();
  const matrix<double>& rho = parameter_->correlation();
  std::fill(out, out + n, 0.0);
  factor_scratch scratch(n);
  // G at the piece's start; its logarithm under HULL_WHITE.
  double* integral = scratch.data();
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    std::fill(integral, integral + n, kernel.drift_integral_start());
    const size_t j = date_offset(t);
    for (size_t m = 0; m <= j; ++m) {
      const datetime end = m < j ? model_dates_[m + 1] : t;
      if (!(end > model_dates_[m])) continue;
      const interval_piece p = m < j ? whole_interval(m) : piece(m, model_dates_[m], end);
      for (size_t a = 0; a < n; ++a) {
        double sum = 0.0;
        for (size_t b = 0; b < n; ++b) {
          const double weight = rho(a, b) * p.sigma[a] * p.sigma[b];
          if (weight == 0.0) continue;
          sum += kernel.drift_term(weight, p.tau, p.kappa[a], p.kappa[b], decay_(m, a), decay_(m, b), integral[b]);
        }
        out[a] -= sum;
      }
      for (size_t b = 0; b < n; ++b)
        integral[b] = kernel.next_drift_integral(integral[b], decay_(m, b), p.kappa[b], p.tau);
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Conditional price, simulation step, decomposition

void model_markovian_hjm::conditional_price(const matrix<double>& states, const datetime& t, const datetime& T,
                                            vector<double>& out) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(states.rows() >= n, "the states have ", states.rows(), " rows for ", n, " factors");
  factor_scratch scratch(n);
  double* loadings = scratch.block(0);
  out = -price_loadings(t, T, loadings);
  for (size_t k = 0; k < n; ++k) out -= loadings[k] * states.row(k);
}

double model_markovian_hjm::price_loadings(const datetime& t, const datetime& T, double* loadings) const {
  const size_t n = number_of_factors();
  const datetime from = clamped(t);
  const size_t i = date_offset(from);
  factor_scratch scratch(n * n + n);
  double* convexity = scratch.block(0);
  matrix<double> covariance = matrix<double>::view(scratch.block(n), n, n);
  relative_integral_decay_into(from, T, loadings);
  continue_covariance_into(from, i, covariance.data());
  short_rate_convexity_into(from, i, convexity);
  double deterministic = 0.5 * bilinear_form(loadings, covariance, loadings);
  for (size_t k = 0; k < n; ++k) deterministic += loadings[k] * convexity[k];
  return deterministic;
}

void model_markovian_hjm::evolve(const change_of_measure& measure, size_t step, const matrix<double>& gaussians,
                                 matrix<double>& current, matrix<double>& next) const {
  last_fill_.check();
  check_simulation_step(step, 1);
  const size_t n = number_of_factors();
  QAVREK_CHECK(next.rows() >= n + 1, "the states have ", next.rows(), " rows, the model ", n + 1);
  QAVREK_CHECK(gaussians.rows() >= n, "the draws have ", gaussians.rows(), " rows for ", n, " factors");
  QAVREK_CHECK(gaussians.columns() == next.columns(), "the draws have ", gaussians.columns(), " paths, the states ",
               next.columns());
  copy_rows_the_step_skips(next, n + 1, current);

  factor_scratch shifts(n);
  for (size_t k = 0; k < n; ++k) shifts.data()[k] = measure.row_dot(step, k);
  markovian_hjm_step_coefficients coefficients;
  coefficients.factors = n;
  coefficients.shifts = shifts.data();
  coefficients.decays = step_decay_[step];
  coefficients.drifts = step_drift_[step];
  coefficients.volatilities = incremental_volatility_sv_[step];
  coefficients.increments = step_loading_[step];
  coefficients.loadings = step_integral_loading_[step];
  coefficients.half_q = step_constant_[step];
  markovian_hjm_step(coefficients, gaussians.data(), current.data(), next.data(), next.columns());
}

void model_markovian_hjm::check_simulation_step(size_t step, size_t first) const {
  QAVREK_CHECK(!full_covariance_flag_, "a model built with the full-covariance flag has no simulation tables");
  const size_t steps = simulation_dates_.size();
  QAVREK_CHECK(step >= first && step < steps, "step ", step, " does not move between two of the ", steps,
               " simulation dates");
}

void model_markovian_hjm::loading_dates(const datetime& from, const datetime& to, std::vector<datetime>& out) const {
  const auto first = std::upper_bound(model_dates_.begin(), model_dates_.end(), from);
  const auto last = std::lower_bound(first, model_dates_.end(), to);
  out.insert(out.end(), first, last);
}

double model_markovian_hjm::factor_loadings(const datetime& from, const datetime& to, double* at_end,
                                            double* growth) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  const datetime start = clamped(from);
  const size_t m = date_offset(start);
  const interval_piece p = piece(m, start, to);
  // Measured at the end of the step that holds the piece, where the loadings are at most |sigma| (a scale that does
  // not move: sigma itself).
  const auto end = std::lower_bound(simulation_dates_.begin(), simulation_dates_.end(), to);
  const datetime reference = end == simulation_dates_.end() ? to : *end;
  factor_scratch scratch(2 * n);
  double* log_end = scratch.block(0);
  double* log_reference = scratch.block(n);
  log_scale_ratio_into(clamped(to), 0, log_end);
  log_scale_ratio_into(reference, 0, log_reference);
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) {
      at_end[k] = p.sigma[k] * std::exp(log_reference[k] - log_end[k]);
      growth[k] = kernel.scale_growth(p.kappa[k]);
    }
  });
  return year_fraction(from, to);
}

void model_markovian_hjm::step_scale_signs(size_t step, double* out) const {
  last_fill_.check();
  check_simulation_step(step, 0);
  for (size_t k = 0; k < number_of_factors(); ++k) out[k] = incremental_volatility_sv_(step, k) > 0.0 ? 1.0 : 0.0;
}

void model_markovian_hjm::decompose(matrix<double>& out, const datetime& t, const std::vector<datetime>& dates,
                                    bool relative) const {
  last_fill_.check();
  matrix<double> factor;
  decompose(out, factor, t, dates, relative);
}

void model_markovian_hjm::decompose(matrix<double>& out, matrix<double>& factor, const datetime& t,
                                    const std::vector<datetime>& dates, bool relative) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  states_variable_covariance_cholesky(t, factor);
  factor_scratch scratch(7 * n);
  double* g = scratch.block(0);
  if (relative) {
    // The head, the piece from t to the next model date, is shared by every date beyond it, and the walk from that
    // date carries the runs and scale ratios from one date to the next.
    const datetime from = clamped(t);
    const size_t i = date_offset(from);
    double* head_decays = scratch.block(n);
    double* head_loadings = scratch.block(2 * n);
    double* tail = scratch.block(3 * n);
    loading_walk walk(*this, std::min(i + 1, model_dates_.size() - 1), scratch.block(4 * n));
    size_t last_j = i;
    if (i + 1 < model_dates_.size()) head_decays_and_loadings(i, from, head_decays, head_loadings);
    loadings_into(out, factor, g, dates, [&](const datetime& date, double* into) {
      const datetime to = clamped(date);
      const size_t j = to < from ? i : offset_from(to < model_dates_[last_j] ? i : last_j, to);
      last_j = j;
      if (j == i) {
        relative_integral_decay_into(from, to, into, false);
        return;
      }
      walk.move_to(j);
      const bool has_tail = to > model_dates_[j];
      if (has_tail) piece_loadings(piece(j, model_dates_[j], to), tail);
      walk.loadings_beyond(head_decays, head_loadings, has_tail ? tail : nullptr, into);
    });
    // Checked once all rows are done, off the rows' path: a loading that overflows leaves its row not finite.
    if (loadings_bounded_) return;
    double probe = 0.0;
    for (size_t e = 0; e < dates.size() * n; ++e) probe += 0.0 * out.data()[e];
    if (probe != 0.0) check_loading_bounds(t, dates);
    return;
  }
  // G(date) / e(t): the plain formulation's loadings, in the scale of the states at t.
  double* log_scale = scratch.block(n);
  log_scale_ratio_into(t, 0, log_scale);
  loadings_into(out, factor, g, dates, [this, n, log_scale, &t](const datetime& date, double* into) {
    integral_decay_into(date, into);
    for (size_t k = 0; k < n; ++k) {
      into[k] *= std::exp(-log_scale[k]);
      QAVREK_CHECK(std::isfinite(into[k]), "the absolute loading of factor ", k, " at ", t, " on ", date,
                   " overflows: take the loadings relative to ", t);
    }
  });
}

template <class Loading>
void model_markovian_hjm::loadings_into(matrix<double>& out, const matrix<double>& factor, double* g,
                                        const std::vector<datetime>& dates, const Loading& loading) const {
  const size_t n = number_of_factors();
  if (dates.empty()) return;
  QAVREK_CHECK(out.columns() == n, "the loadings have one column per factor (", n, "), not ", out.columns());
  QAVREK_CHECK(out.rows() >= dates.size(), "the loadings have ", out.rows(), " rows for ", dates.size(), " dates");
  for (size_t r = 0; r < dates.size(); ++r) {
    loading(dates[r], g);
    for (size_t b = 0; b < n; ++b) {
      double value = 0.0;
      for (size_t a = b; a < n; ++a) value += g[a] * factor(a, b);
      out(r, b) = value;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// State parameters

size_t model_markovian_hjm::get_state_parameters(double* out) const {
  last_fill_.check();
  double* next = std::copy(decay_.begin(), decay_.end(), out);
  next = std::copy(integral_decay_.begin(), integral_decay_.end(), next);
  next = std::copy(incremental_volatility_sv_.begin(), incremental_volatility_sv_.end(), next);
  next = std::copy(incremental_volatility_mm_.begin(), incremental_volatility_mm_.end(), next);
  next = std::copy(states_covariance_.begin(), states_covariance_.end(), next);
  return static_cast<size_t>(next - out);
}

size_t model_markovian_hjm::set_state_parameters(const double* in) {
  const double* next = in;
  const auto read = [&next](auto& table) {
    std::copy(next, next + table.size(), table.begin());
    next += table.size();
  };
  read(decay_);
  read(integral_decay_);
  read(incremental_volatility_sv_);
  read(incremental_volatility_mm_);
  read(states_covariance_);
  return static_cast<size_t>(next - in);
}

}  // namespace qavrek

#include "Analytics/models/model_markovian_hjm.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "Analytics/models/bilinear_form.h"
#include "Analytics/models/draw_correlation.h"
#include "Analytics/models/draws_regression.h"
#include "Analytics/models/factor_scratch.h"
#include "Analytics/models/markovian_hjm_kernel.h"
#include "Analytics/models/markovian_hjm_step.h"
#include "Analytics/models/model_markovian_hjm_loading_walk.h"
#include "Analytics/models/model_markovian_hjm_series.h"
#include "Analytics/models/model_markovian_hjm_span_moments.h"
#include "Analytics/models/step_correlation_pool.h"
#include "Analytics/models/step_previous.h"
#include "Analytics/parameters/parameter_checks.h"
#include "Core/check.h"
#include "Math/cholesky_decomposition.h"
#include "Util/datetime_helper.h"
#include "Util/day_count_convention.h"

namespace qavrek {
namespace {

using markovian_hjm_details::hull_white_kernel;
using markovian_hjm_details::draws_regression;
using markovian_hjm_details::step_correlation_pool;
using markovian_hjm_details::visit_piece_kernel;

bool all_finite(const double* values, size_t count) {
  return std::all_of(values, values + count, [](double value) { return std::isfinite(value); });
}

// e_a e_b C_ab; where the decays' product alone leaves the doubles (a long piece of a negative decay), from the
// logarithms, so that it overflows only where its value does (and stays zero from a zero covariance).
double carried_covariance(double decay_a, double decay_b, double covariance) {
  const double value = decay_a * decay_b * covariance;
  if (std::isfinite(value) || !std::isfinite(covariance)) return value;
  if (covariance == 0.0) return 0.0;
  return std::copysign(std::exp(std::log(decay_a) + std::log(decay_b) + std::log(std::abs(covariance))), covariance);
}

// The states' covariance carried over a piece of decays e (the piece's own covariance is added apart):
// C_ab e_a e_b. `after` may be `before`.
void carry_covariance(size_t n, const double* decays, const double* before, double* after) {
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) after[a * n + b] = carried_covariance(decays[a], decays[b], before[a * n + b]);
}

// The short rate's convexity carried over a piece of decays e and loadings B from states of covariance C (the
// piece's own convexity is added apart): e_a (y_a + sum_b C_ab B_b). `after` may be `before`.
void carry_convexity(size_t n, const double* decays, const double* loadings, const double* covariance,
                     const double* before, double* after) {
  for (size_t a = 0; a < n; ++a) {
    double carried = before[a];
    for (size_t b = 0; b < n; ++b) carried += covariance[a * n + b] * loadings[b];
    after[a] = decays[a] * carried;
  }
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

  log_decays_ = matrix<double>(m, n);
  run_loadings_ = matrix<double>(m, n);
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
  // Only a full-covariance model, on its parameter and instrument dates, keeps its intervals' covariance lengths
  // for the adjoints; a simulating model on its steps forms them where it reads them.
  interval_length_ = full_covariance_flag_ ? matrix<double>(m, n * n) : matrix<double>();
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
  log_decays_.fill(0.0);
  run_loadings_.fill(0.0);
  states_covariance_.fill(0.0);
  short_rate_convexity_.fill(0.0);
  interval_decay_.fill(1.0);
  interval_loading_.fill(0.0);
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) log_decays_(0, k) = kernel.first_decay_entry(parameter_->decays()[0][k]);
  });

  for (size_t i = 0; i + 1 < m; ++i) interval_tau_[i] = piece(i, model_dates_[i], model_dates_[i + 1]).tau;
  factor_scratch scratch(n * n);
  for (size_t i = 1; i < m; ++i) {
    const interval_piece p = whole_interval(i - 1);
    visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
      for (size_t k = 0; k < n; ++k) log_decays_(i, k) = kernel.next_decay_entry(log_decays_(i - 1, k), p.kappa[k], p.tau);
    });
    double* decays = interval_decay_[i - 1];
    double* loadings = interval_loading_[i - 1];
    piece_decays_and_loadings(p, decays, loadings);
    const double* before = states_covariance_.get_matrix(i - 1, 0, 0).data();
    double* after = states_covariance_.get_matrix(i, 0, 0).data();
    const double* convexity_before = short_rate_convexity_[i - 1];
    double* convexity_after = short_rate_convexity_[i];
    carry_convexity(n, decays, loadings, before, convexity_before, convexity_after);
    carry_covariance(n, decays, before, after);
    double* lengths = interval_length_.empty() ? scratch.data() : interval_length_[i - 1];
    piece_covariance_lengths(p, lengths);
    add_piece_covariance(p, lengths, after);
    add_piece_convexity(p, convexity_after);
  }
  fill_runs();
  fill_loadings();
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
      double increment = p.sigma[a] * rho(a, b) * p.sigma[b] * lengths[a * n + b];
      if (!std::isfinite(increment)) increment = piece_term_from_logs(p, a, b, rho(a, b), false);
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

// sigma_a rho sigma_b times the covariance length (or the convexity weight) of a piece, where that length alone
// leaves the doubles: from the logarithms, so that the term overflows only where it does itself (a scale that does
// not move keeps the product as it is).
double model_markovian_hjm::piece_term_from_logs(const interval_piece& p, size_t a, size_t b, double rho,
                                                 bool convexity) const {
  const double weight = p.sigma[a] * rho * p.sigma[b];
  return visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    const double ka = p.kappa[a];
    const double kb = p.kappa[b];
    const double direct =
        weight * (convexity ? kernel.convexity_weight(ka, kb, p.tau) : kernel.covariance_length(ka, kb, p.tau));
    if constexpr (!decltype(kernel)::scale_moves) {
      return direct;
    } else {
      if (std::isfinite(direct)) return direct;
      if (weight == 0.0) return 0.0;
      const double log_length = convexity ? kernel.log_convexity_weight(ka, kb, p.tau)
                                          : kernel.log_covariance_length(ka, kb, p.tau);
      return std::copysign(std::exp(std::log(std::abs(weight)) + log_length), weight);
    }
  });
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
      double increment = p.sigma[a] * sum;
      if (!std::isfinite(increment)) {
        increment = 0.0;
        for (size_t b = 0; b < n; ++b)
          if (rho(a, b) != 0.0) increment += piece_term_from_logs(p, a, b, rho(a, b), true);
      }
      acc[a] += increment;
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Decays and loadings

double model_markovian_hjm::log_scale_between(size_t i, size_t j, size_t k) const noexcept {
  return visit_piece_kernel(parameter_->model_type(),
                            [&](auto kernel) { return kernel.log_scale_between(log_decays_(i, k), log_decays_(j, k)); });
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
      for (size_t k = 0; k < n; ++k) out[k] = kernel.log_scale_ratio(log_decays_(i, k), log_decays_(j, k), p.kappa[k], p.tau);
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
      out[k] = kernel.decay_from_entry(log_decays_(i, k), p.kappa[k], p.tau, after);
      // Only a decay that is the states' scale grows without bound.
      if (!kernel.scale_moves || std::isfinite(out[k])) continue;
      // ln D rises linearly between model dates: the first day found by bisection from the first model date.
      const auto finite = [&](const datetime& d) {
        factor_scratch log_decay(n);
        log_scale_ratio_into(d, 0, log_decay.data());
        return std::isfinite(std::exp(log_decay.data()[k]));
      };
      refuse_first_overflow(k, t, finite, "decay");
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
    carry_covariance(n, decays.data(), out, out);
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
    carry_convexity(n, decays, loadings, states_covariance_.get_matrix(m, 0, 0).data(), out, out);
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
  refuse_first_overflow(k, at, finite, "state drift");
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
          sum += kernel.drift_term(weight, p.tau, p.kappa[a], p.kappa[b], log_decays_(m, a), log_decays_(m, b), integral[b]);
        }
        out[a] -= sum;
      }
      for (size_t b = 0; b < n; ++b)
        integral[b] = kernel.next_drift_integral(integral[b], log_decays_(m, b), p.kappa[b], p.tau);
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
  double* next = std::copy(log_decays_.begin(), log_decays_.end(), out);
  next = std::copy(run_loadings_.begin(), run_loadings_.end(), next);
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
  read(log_decays_);
  read(run_loadings_);
  read(incremental_volatility_sv_);
  read(incremental_volatility_mm_);
  read(states_covariance_);
  return static_cast<size_t>(next - in);
}

}  // namespace qavrek

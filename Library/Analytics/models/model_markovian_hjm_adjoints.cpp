#include "Analytics/models/model_markovian_hjm.h"

#include <algorithm>
#include <cmath>

#include "Analytics/models/factor_scratch.h"
#include "Analytics/models/markovian_hjm_kernel.h"
#include "Analytics/models/model_markovian_hjm_loading_walk.h"
#include "Analytics/models/model_markovian_hjm_span_moments.h"
#include "Core/check.h"
#include "Math/cholesky_decomposition.h"

namespace qavrek {
namespace {

using hjm_type = parameter_markovian_hjm_type;
using markovian_hjm_details::decay_and_loading;
using markovian_hjm_details::hull_white_kernel;
using markovian_hjm_details::moment_terms;
using markovian_hjm_details::visit_piece_kernel;

// Only exact zeros are skipped: far from the valuation date the adjoints of a fast factor's loadings and
// covariances are tiny and still the whole derivative.
inline bool all_zero(const double* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (values[i] != 0.0) return false;
  return true;
}

// Factor k's decay and loading over a piece (or a whole interval, from what fill kept) with their slopes in kappa,
// and the moments it adds with their slopes, from the kernel of the model's type.
decay_and_loading piece_terms(hjm_type type, double kappa, double tau) {
  return visit_piece_kernel(type, [=](auto kernel) { return kernel.terms(kappa, tau); });
}

decay_and_loading interval_terms(hjm_type type, double kappa, double tau, double decay, double loading) {
  return visit_piece_kernel(type, [=](auto kernel) { return kernel.interval_terms(kappa, tau, decay, loading); });
}

moment_terms span_terms(hjm_type type, double kappa, double sigma, double tau) {
  return visit_piece_kernel(type, [=](auto kernel) { return kernel.moments(kappa, sigma, tau); });
}

// Whether the states' scale moves with the decay: otherwise every log scale is 0 and passes nothing on.
bool scale_moves(hjm_type type) {
  return visit_piece_kernel(type, [](auto kernel) { return decltype(kernel)::scale_moves; });
}

// Reverse of one row L' g of the loadings (n factors): adds g times its adjoint into factor_bar, writes L times it
// into g_bar.
void row_adjoint(size_t n, const double* row_bar, const matrix<double>& factor, const double* g,
                 matrix<double>& factor_bar, double* g_bar) {
  for (size_t a = 0; a < n; ++a) {
    double sum = 0.0;
    for (size_t b = 0; b <= a; ++b) {
      factor_bar(a, b) += g[a] * row_bar[b];
      sum += factor(a, b) * row_bar[b];
    }
    g_bar[a] = sum;
  }
}

// The rows of the loadings L' g_r whose adjoint is not all zero, in order: loading(r, g) writes g_r, the factor
// takes g_r times the row's adjoint, and reverse(r, g, g_bar) carries g_r's adjoint, L times the row's, on.
template <class Loading, class Reverse>
void rows_adjoint(size_t n, const matrix<double>& adjoint, const matrix<double>& factor, size_t rows,
                  matrix<double>& factor_bar, double* g, double* g_bar, const Loading& loading,
                  const Reverse& reverse) {
  for (size_t r = 0; r < rows; ++r) {
    const double* row_bar = adjoint[r];
    if (all_zero(row_bar, n)) continue;
    loading(r, g);
    row_adjoint(n, row_bar, factor, g, factor_bar, g_bar);
    reverse(r, g, g_bar);
  }
}

}  // namespace

void model_markovian_hjm::adjoint_workspace::prepare(size_t n) {
  kappa.assign(n, 0.0);
  sigma.assign(n, 0.0);
  storage_.reset(4 * n + 5 * n * n);
  loading = storage_.carve(n);
  loading_adjoint = storage_.carve(n);
  variance_adjoint = storage_.carve(n);
  integral_variance_adjoint = storage_.carve(n);
  for (matrix<double>* m : {&correlation, &folded, &covariance, &factor}) storage_.carve(*m, n, n);
  lengths = storage_.carve(n * n);
}

void model_markovian_hjm::adjoint_workspace::scatter_correlation(const parameter_markovian_hjm& parameter,
                                                                 double* adjoints) {
  if (all_zero(correlation.data(), correlation.size())) return;
  parameter.correlation_aad(correlation, adjoints);
  correlation.fill(0.0);
}

void model_markovian_hjm::check_adjoint_layout() const {
  QAVREK_CHECK(is_registered(),
               "the model's adjoints have no place in the adjoint array: register the model after its parameter set");
  QAVREK_CHECK(adjoint_offset() >= parameter_->state_parameters_size(), "the model's adjoints from position ",
               adjoint_offset(), " overlap those of its parameter set, which take the first ",
               parameter_->state_parameters_size());
}

// --- Pieces of model intervals

void model_markovian_hjm::pass_interval_adjoints(size_t m, double* adjoints, adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  if (!all_zero(work.kappa.data(), n)) {
    parameter_->decays_aad(work.kappa, decays_row_after(m), adjoints);
    std::fill(work.kappa.begin(), work.kappa.end(), 0.0);
  }
  if (!all_zero(work.sigma.data(), n)) {
    parameter_->volatility_aad(work.sigma, volatilities_row_after(m), adjoints);
    std::fill(work.sigma.begin(), work.sigma.end(), 0.0);
  }
}

void model_markovian_hjm::piece_aad(const interval_piece& p, const double* decay_adjoint,
                                    const double* loading_adjoint, adjoint_workspace& work) const {
  const hjm_type type = parameter_->model_type();
  for (size_t k = 0; k < number_of_factors(); ++k) {
    const decay_and_loading terms = piece_terms(type, p.kappa[k], p.tau);
    if (decay_adjoint != nullptr) work.kappa[k] += decay_adjoint[k] * terms.decay_slope;
    if (loading_adjoint != nullptr) work.kappa[k] += loading_adjoint[k] * terms.loading_slope;
  }
}

void model_markovian_hjm::interval_aad(size_t m, const double* decay_adjoint, const double* loading_adjoint,
                                       adjoint_workspace& work) const {
  const hjm_type type = parameter_->model_type();
  const interval_piece p = whole_interval(m);
  for (size_t k = 0; k < number_of_factors(); ++k) {
    const decay_and_loading terms =
        interval_terms(type, p.kappa[k], p.tau, interval_decay_(m, k), interval_loading_(m, k));
    work.kappa[k] += decay_adjoint[k] * terms.decay_slope + loading_adjoint[k] * terms.loading_slope;
  }
}

// Entry (a, b) of the piece's covariance is sigma_a rho_ab sigma_b times the integral of the two states'
// relative decays, tau phi(-(kappa_a + kappa_b) tau) under HULL_WHITE, tau under PICEWISE_CONSTANT. The
// forward pass skips a zero correlation, whose adjoint is still sigma_a sigma_b times that length.
template <class Length>
void model_markovian_hjm::covariance_lengths_aad(const interval_piece& p, const matrix<double>& lower,
                                                 adjoint_workspace& work, const Length& length_of) const {
  const size_t n = number_of_factors();
  const matrix<double>& rho = parameter_->correlation();
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b <= a; ++b) {
      const double w = lower(a, b);
      if (w == 0.0) continue;
      double length_slope = 0.0;  // in kappa_a and in kappa_b alike
      const double length = length_of(a, b, length_slope);
      const double coupling = w * rho(a, b);
      work.sigma[a] += coupling * p.sigma[b] * length;
      work.sigma[b] += coupling * p.sigma[a] * length;
      const double kappa_increment = coupling * p.sigma[a] * p.sigma[b] * length_slope;
      work.kappa[a] += kappa_increment;
      work.kappa[b] += kappa_increment;
      if (a != b) work.correlation(a, b) += w * p.sigma[a] * p.sigma[b] * length;
    }
  }
}

void model_markovian_hjm::piece_covariance_aad(const interval_piece& p, const matrix<double>& lower,
                                               adjoint_workspace& work) const {
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    covariance_lengths_aad(p, lower, work, [&](size_t a, size_t b, double& length_slope) {
      return kernel.covariance_length_with_slope(p.kappa[a], p.kappa[b], p.tau, length_slope);
    });
  });
}

// e^{-(kappa_a + kappa_b) tau} is the product of the two decays; the lengths are formed as fill formed them.
void model_markovian_hjm::interval_covariance_aad(size_t m, const matrix<double>& lower,
                                                  adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  const interval_piece p = whole_interval(m);
  const double* decays = interval_decay_[m];
  const double* lengths = interval_length_.empty() ? work.lengths : interval_length_[m];
  if (interval_length_.empty()) piece_covariance_lengths(p, work.lengths);
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    covariance_lengths_aad(p, lower, work, [&](size_t a, size_t b, double& length_slope) {
      const double length = lengths[a * n + b];
      length_slope = kernel.covariance_length_slope(p.kappa[a], p.kappa[b], p.tau, decays[a] * decays[b], length);
      return length;
    });
  });
}

// --- Decays and loadings

void model_markovian_hjm::decay_aad(const vector<double>& adjoint, const vector<double>& decay, const datetime& t,
                                    size_t i, double* adjoints) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  check_adjoint_layout();
  QAVREK_CHECK(i < model_dates_.size(), "model date ", i, " does not exist: the model has ", model_dates_.size());
  QAVREK_CHECK(adjoint.size() == n && decay.size() == n, "a decay adjoint takes one adjoint and one decay per factor (",
               n, "), not ", adjoint.size(), " and ", decay.size());
  if (all_zero(adjoint.data(), n)) return;
  adjoint_workspace work(n);
  factor_scratch weighted(n);
  // Where the tables hold ln D they take its adjoint, dF/dD D.
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) weighted.data()[k] = kernel.decay_entry_adjoint(adjoint[k], decay[k]);
  });
  decay_aad_at(weighted.data(), t, i, adjoints, work);
}

void model_markovian_hjm::decay_aad_at(const double* weighted_adjoint, const datetime& t, size_t i, double* adjoints,
                                       adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  if (all_zero(weighted_adjoint, n)) return;
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    const bool after = t > model_dates_[i];
    if (after) {
      // The entry past model date i: ln D_i - tau kappa, or the decays row itself.
      const double slope = kernel.decay_entry_slope(year_fraction(model_dates_[i], t));
      for (size_t k = 0; k < n; ++k) work.kappa[k] += slope * weighted_adjoint[k];
      pass_interval_adjoints(i, adjoints, work);
    }
    // A decays row read past its date reads no table row.
    if (after && !kernel.log_decay_table) return;
    for (size_t k = 0; k < n; ++k) add_to_table(weighted_adjoint[k], decay_offset_, i * n + k, adjoints);
  });
}

void model_markovian_hjm::log_scale_ratio_aad_into(const double* adjoint, const datetime& t, size_t i,
                                                   double* adjoints, adjoint_workspace& work) const {
  if (!scale_moves(parameter_->model_type())) return;
  const size_t n = number_of_factors();
  // ln e(t) - ln e(t_i) = log_decays_(j) - log_decays_(i) - kappa tau over [t_j, t].
  const datetime at = clamped(t);
  const size_t j = date_offset(at);
  const interval_piece p = piece(j, model_dates_[j], at);
  for (size_t k = 0; k < n; ++k) {
    add_to_table(adjoint[k], decay_offset_, j * n + k, adjoints);
    add_to_table(-adjoint[k], decay_offset_, i * n + k, adjoints);
    work.kappa[k] -= p.tau * adjoint[k];
  }
  pass_interval_adjoints(j, adjoints, work);
}

void model_markovian_hjm::relative_integral_decay_aad_into(const double* adjoint, const datetime& t,
                                                           const datetime& T, double* adjoints,
                                                           adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  if (all_zero(adjoint, n)) return;
  const datetime from = clamped(t);
  const datetime to = clamped(T);
  if (to < from) {
    // out = -B(T, t) r with r = e(T) / e(t) = exp(l(T) - l(t)), l the log scale relative to model date i.
    factor_scratch scratch(4 * n);
    double* loading = scratch.block(0);
    double* loading_adjoint = scratch.block(n);
    double* log_to = scratch.block(2 * n);
    double* log_from = scratch.block(3 * n);
    const size_t i = date_offset(to);
    relative_integral_decay_into(to, from, loading);
    log_scale_ratio_into(to, i, log_to);
    log_scale_ratio_into(from, i, log_from);
    for (size_t k = 0; k < n; ++k) {
      loading_adjoint[k] = -adjoint[k] * std::exp(log_to[k] - log_from[k]);
      // The adjoints of l(T) and l(t), in place of their values.
      log_to[k] = loading_adjoint[k] * loading[k];
      log_from[k] = -log_to[k];
    }
    relative_integral_decay_aad_into(loading_adjoint, to, from, adjoints, work);
    log_scale_ratio_aad_into(log_to, to, i, adjoints, work);
    log_scale_ratio_aad_into(log_from, from, i, adjoints, work);
    return;
  }
  if (to == from) return;  // B(t, t) = 0 whatever the parameters
  const size_t i = date_offset(from);
  const size_t j = date_offset(to);
  if (i == j) {
    piece_aad(piece(i, from, to), nullptr, adjoint, work);
    pass_interval_adjoints(i, adjoints, work);
    return;
  }
  // out = b_first + e_first X, X = B(t_{i+1}, T) with its tail b_last = B(t_j, T).
  factor_scratch scratch(3 * n);
  double* decay_adjoint = scratch.block(0);
  double* last_adjoint = scratch.block(n);
  double* carried_adjoint = scratch.block(2 * n);
  const hjm_type type = parameter_->model_type();
  const interval_piece first = piece(i, from, model_dates_[i + 1]);
  const interval_piece last = piece(j, model_dates_[j], to);
  for (size_t k = 0; k < n; ++k) {
    const double head_decay = piece_terms(type, first.kappa[k], first.tau).decay;
    const double tail = piece_terms(type, last.kappa[k], last.tau).loading;
    double passed = 0.0;
    double scale = 1.0;
    const size_t p = runs_passed(k, i + 1, j, passed, scale);
    const double s = std::exp(log_scale_between(p, j, k));
    carried_adjoint[k] = adjoint[k] * head_decay;
    decay_adjoint[k] = adjoint[k] * (passed + scale * (run_loading(k, p, j, s) + s * tail));
    last_adjoint[k] = scale * s * carried_adjoint[k];
  }
  piece_aad(first, decay_adjoint, adjoint, work);
  pass_interval_adjoints(i, adjoints, work);
  piece_aad(last, nullptr, last_adjoint, work);
  pass_interval_adjoints(j, adjoints, work);
  for (size_t k = 0; k < n; ++k) {
    double passed = 0.0;
    double scale = 1.0;
    const size_t p = runs_passed(k, i + 1, j, passed, scale);
    const double s = std::exp(log_scale_between(p, j, k));
    const double tail = piece_terms(type, last.kappa[k], last.tau).loading;
    loading_from_date_aad(k, i + 1, p, j, scale, s, tail, carried_adjoint[k], adjoints, work);
  }
}

// W = B(t_p, t_b) + s tail, s = e_b / e_p = exp(ln e_b - ln e_p). Falling: W = H_p + s (tail - H_b); rising: W = -F_p +
// s (F_b + tail), F_b at the run's last date being the peak's.
// Inline (as the next) so that the rows of decompose_aad inline it.
inline void model_markovian_hjm::run_loading_aad(size_t k, size_t p, size_t b, double s, double tail, double bar,
                                                 double* adjoints, adjoint_workspace& work) const {
  if (p == b || bar == 0.0) return;  // W = tail, s = 1 whatever the scales
  const size_t n = number_of_factors();
  const size_t end = run_end(p, k);
  double multiplied = 0.0;  // what s multiplies
  if (scales_fall_) {
    // One falling run a factor, the last model date's loading 0.
    add_to_table(bar, integral_decay_offset_, p * n + k, adjoints);
    add_to_table(-s * bar, integral_decay_offset_, b * n + k, adjoints);
    multiplied = tail - run_loadings_(b, k);
  } else if (rising(p, k)) {
    add_to_table(-bar, integral_decay_offset_, p * n + k, adjoints);
    if (b == end) {
      peak_loading_aad(k, b, s * bar, adjoints, work);
      multiplied = peak_loading_(b, k) + tail;
    } else {
      add_to_table(s * bar, integral_decay_offset_, b * n + k, adjoints);
      multiplied = run_loadings_(b, k) + tail;
    }
  } else {
    add_to_table(bar, integral_decay_offset_, p * n + k, adjoints);
    if (b != end) add_to_table(-s * bar, integral_decay_offset_, b * n + k, adjoints);
    multiplied = tail - (b == end ? 0.0 : run_loadings_(b, k));
  }
  if (!scale_moves(parameter_->model_type())) return;
  const double log_ratio_bar = bar * s * multiplied;
  add_to_table(log_ratio_bar, decay_offset_, b * n + k, adjoints);
  add_to_table(-log_ratio_bar, decay_offset_, p * n + k, adjoints);
}

// The peak F_e = e^{kappa tau} F_{e-1} + tau phi(kappa tau) over the rising interval before it: rising scales are
// HULL_WHITE's, whose terms at -kappa these are.
void model_markovian_hjm::peak_loading_aad(size_t k, size_t end, double bar, double* adjoints,
                                           adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  const size_t i = end - 1;
  const interval_piece p = whole_interval(i);
  const decay_and_loading terms = hull_white_kernel::terms(-p.kappa[k], p.tau);
  const double before = i == run_start(i, k) ? 0.0 : run_loadings_(i, k);
  if (i != run_start(i, k)) add_to_table(terms.decay * bar, integral_decay_offset_, i * n + k, adjoints);
  work.kappa[k] -= bar * (before * terms.decay_slope + terms.loading_slope);
  pass_interval_adjoints(i, adjoints, work);
}

// X = passed + scale (W + s tail): the run from p to j through run_loading_aad, the scale e_p / e_a through the log
// scales, and the runs passed, each again from the exponentials of the log scales' differences.
inline void model_markovian_hjm::loading_from_date_aad(size_t k, size_t a, size_t p, size_t j, double scale,
                                                       double s, double tail, double bar, double* adjoints,
                                                       adjoint_workspace& work) const {
  if (bar == 0.0) return;
  run_loading_aad(k, p, j, s, tail, bar * scale, adjoints, work);
  if (p == a) return;
  const size_t n = number_of_factors();
  const bool scaled_states = scale_moves(parameter_->model_type());
  const auto scale_aad = [&](size_t from, double scaled) {
    if (!scaled_states || from == a) return;
    add_to_table(scaled, decay_offset_, from * n + k, adjoints);
    add_to_table(-scaled, decay_offset_, a * n + k, adjoints);
  };
  scale_aad(p, bar * scale * (run_loading(k, p, j, s) + s * tail));
  double passed_scale = 1.0;
  for (size_t from = a; from < p;) {
    const size_t end = run_end(from, k);
    const double ratio = std::exp(log_scale_between(from, end, k));
    run_loading_aad(k, from, end, ratio, 0.0, bar * passed_scale, adjoints, work);
    scale_aad(from, bar * passed_scale * run_loading(k, from, end, ratio));
    passed_scale *= ratio;
    from = end;
  }
}

void model_markovian_hjm::relative_integral_decay_aad(const vector<double>& adjoint, const datetime& t,
                                                      const datetime& T, double* adjoints) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  check_adjoint_layout();
  QAVREK_CHECK(adjoint.size() == n, "a loading adjoint holds one value per factor (", n, "), not ", adjoint.size());
  if (all_zero(adjoint.data(), n)) return;
  adjoint_workspace work(n);
  relative_integral_decay_aad_into(adjoint.data(), t, T, adjoints, work);
}

void model_markovian_hjm::integral_decay_aad(const vector<double>& adjoint, const datetime& t, double* adjoints) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  check_adjoint_layout();
  QAVREK_CHECK(adjoint.size() == n, "an integrated-decay adjoint holds one value per factor (", n, "), not ",
               adjoint.size());
  if (all_zero(adjoint.data(), n)) return;
  adjoint_workspace work(n);
  relative_integral_decay_aad_into(adjoint.data(), model_dates_.front(), t, adjoints, work);
}

// --- Incremental volatilities

// Over the span's pieces, per factor, with e, b the piece's decay and loading and v, c, q its terms:
//   I += b (2 X + b V) + q,   X <- e (X + b V) + c,   V <- e^2 V + v,
// V the state's variance, X its covariance with the integral and I the integral's variance. The reverse walks
// the pieces backwards from the values each piece started from, kept on the way forward.
void model_markovian_hjm::span_moments_aad(const datetime& from, const datetime& to, double* adjoints,
                                           adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  const double* variance_adjoint = work.variance_adjoint;
  const double* integral_adjoint = work.integral_variance_adjoint;
  if (all_zero(variance_adjoint, n) && all_zero(integral_adjoint, n)) return;
  const datetime start = clamped(from);
  const size_t first = date_offset(start);
  const auto end_of = [&](size_t m) {
    return m + 1 < model_dates_.size() && model_dates_[m + 1] < to ? model_dates_[m + 1] : to;
  };
  const auto piece_of = [&](size_t m) { return piece(m, m == first ? start : model_dates_[m], end_of(m)); };
  size_t pieces = 0;
  for (datetime at = start; at < to; at = end_of(first + pieces++)) {
  }
  if (pieces == 0) return;

  const hjm_type type = parameter_->model_type();
  factor_scratch kept(2 * n * pieces + 2 * n);
  double* V = kept.block(2 * n * pieces);
  double* X = V + n;
  for (size_t q = 0; q < pieces; ++q) {
    const interval_piece p = piece_of(first + q);
    double* entry = kept.block(2 * n * q);
    for (size_t k = 0; k < n; ++k) {
      entry[k] = V[k];
      entry[n + k] = X[k];
      const decay_and_loading d = piece_terms(type, p.kappa[k], p.tau);
      const moment_terms t = span_terms(type, p.kappa[k], p.sigma[k], p.tau);
      X[k] = span_moments::carried_cross(X[k], V[k], d.decay, d.loading, t.cross);
      V[k] = span_moments::carried_covariance(V[k], d.decay, d.decay, t.variance);
    }
  }
  // From here V and X hold their adjoints.
  std::copy(variance_adjoint, variance_adjoint + n, V);
  std::fill(X, X + n, 0.0);
  for (size_t q = pieces; q-- > 0;) {
    const size_t m = first + q;
    const interval_piece p = piece_of(m);
    const double* entry = kept.block(2 * n * q);
    for (size_t k = 0; k < n; ++k) {
      const double v = entry[k];
      const double x = entry[n + k];
      const double I_bar = integral_adjoint[k];
      const decay_and_loading d = piece_terms(type, p.kappa[k], p.tau);
      const moment_terms t = span_terms(type, p.kappa[k], p.sigma[k], p.tau);
      const double e = d.decay;
      const double b = d.loading;
      const double decay_bar = 2.0 * e * v * V[k] + (x + b * v) * X[k];
      const double loading_bar = e * v * X[k] + 2.0 * I_bar * (x + b * v);
      work.kappa[k] += decay_bar * d.decay_slope + loading_bar * d.loading_slope + V[k] * t.variance_kappa +
                       X[k] * t.cross_kappa + I_bar * t.square_kappa;
      work.sigma[k] += V[k] * t.variance_sigma + X[k] * t.cross_sigma + I_bar * t.square_sigma;
      const double next_V = e * e * V[k] + e * b * X[k] + b * b * I_bar;
      X[k] = e * X[k] + 2.0 * b * I_bar;
      V[k] = next_V;
    }
    pass_interval_adjoints(m, adjoints, work);
  }
}

// Walks the spans exactly as the forward table does; row r's weight is d sqrt(V) / dV = 1 / (2 value). A row
// without variance (a zero value) has no derivative of its square root and passes nothing on.
template <class RowAdjoint>
void model_markovian_hjm::incremental_volatility_aad(const matrix<double>& adjoint, const matrix<double>& values,
                                                     const std::vector<datetime>& dates,
                                                     RowAdjoint row_adjoint) const {
  if (dates.empty()) return;
  const size_t n = number_of_factors();
  QAVREK_CHECK(adjoint.columns() == n && values.columns() == n,
               "incremental volatility adjoints and values have one column per factor (", n, "), not ",
               adjoint.columns(), " and ", values.columns());
  QAVREK_CHECK(adjoint.rows() >= dates.size() && values.rows() >= dates.size(),
               "incremental volatility adjoints and values have ", adjoint.rows(), " and ", values.rows(), " rows for ",
               dates.size(), " dates");
  size_t start = 0;
  for (size_t r = 0; r < dates.size(); ++r) {
    if (r == 0 && dates[0] == valuation_date_) continue;
    const auto at = std::lower_bound(model_dates_.begin(), model_dates_.end(), dates[r]);
    if (at == model_dates_.end() || !(*at == dates[r])) continue;
    const size_t end = static_cast<size_t>(at - model_dates_.begin());
    row_adjoint(r, model_dates_[start], dates[r]);
    start = end;
  }
}

namespace {

// d sqrt(V) / dV times the value's adjoint, zero where there is no variance.
void root_weights(const double* adjoint, const double* values, size_t n, double* out) {
  for (size_t k = 0; k < n; ++k) out[k] = values[k] > 0.0 ? 0.5 * adjoint[k] / values[k] : 0.0;
}

}  // namespace

void model_markovian_hjm::incremental_volatility_sv_aad(const matrix<double>& adjoint, const matrix<double>& values,
                                                        const std::vector<datetime>& dates, double* adjoints) const {
  last_fill_.check();
  check_adjoint_layout();
  const size_t n = number_of_factors();
  adjoint_workspace work(n);
  incremental_volatility_aad(adjoint, values, dates, [&](size_t r, const datetime& from, const datetime& to) {
    root_weights(adjoint[r], values[r], n, work.variance_adjoint);
    span_moments_aad(from, to, adjoints, work);
  });
}

void model_markovian_hjm::incremental_volatility_mm_aad(const matrix<double>& adjoint, const matrix<double>& values,
                                                        const std::vector<datetime>& dates, double* adjoints) const {
  last_fill_.check();
  check_adjoint_layout();
  const size_t n = number_of_factors();
  adjoint_workspace work(n);
  incremental_volatility_aad(adjoint, values, dates, [&](size_t r, const datetime& from, const datetime& to) {
    root_weights(adjoint[r], values[r], n, work.integral_variance_adjoint);
    span_moments_aad(from, to, adjoints, work);
  });
}

// --- State covariance

void model_markovian_hjm::states_variable_covariance_aad(const matrix<double>& adjoint, const datetime& t,
                                                         double* adjoints) const {
  last_fill_.check();
  continue_states_variable_covariance_aad(adjoint, t, date_offset(t), adjoints);
}

void model_markovian_hjm::continue_states_variable_covariance_aad(const matrix<double>& adjoint, const datetime& t,
                                                                  size_t m, double* adjoints) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  check_adjoint_layout();
  QAVREK_CHECK(m < model_dates_.size(), "model date ", m, " does not exist: the model has ", model_dates_.size());
  QAVREK_CHECK(adjoint.rows() == n && adjoint.columns() == n, "a covariance adjoint is ", n, " x ", n, ", not ",
               adjoint.rows(), " x ", adjoint.columns());
  if (all_zero(adjoint.data(), n * n)) return;
  adjoint_workspace work(n);
  continue_covariance_aad(adjoint.data(), t, m, adjoints, work);
  work.scatter_correlation(*parameter_, adjoints);
}

// C(t) = E C_m E + Q over [t_m, t], E the piece's decays: the slice takes E_a E_b of every entry's adjoint, the
// decays the slope of E, the piece's covariance Q the adjoint folded onto its lower triangle.
void model_markovian_hjm::continue_covariance_aad(const double* adjoint, const datetime& t, size_t m,
                                                  double* adjoints, adjoint_workspace& work) const {
  carried_covariance_aad(adjoint, t, m, adjoints, work);
  pass_interval_adjoints(m, adjoints, work);
}

void model_markovian_hjm::carried_covariance_aad(const double* adjoint, const datetime& t, size_t m,
                                                 double* adjoints, adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  if (all_zero(adjoint, n * n)) return;
  const size_t slice = m * n * n;
  if (!(t > model_dates_[m])) {
    for (size_t e = 0; e < n * n; ++e) add_to_table(adjoint[e], states_covariance_offset_, slice + e, adjoints);
    return;
  }
  // Up to the next model date the decays are fill's.
  const bool whole = m + 1 < model_dates_.size() && t == model_dates_[m + 1];
  const interval_piece p = whole ? whole_interval(m) : piece(m, model_dates_[m], t);
  const double* covariance = states_covariance_.get_matrix(m, 0, 0).data();
  double* decays = work.loading;
  double* slopes = work.loading_adjoint;
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    for (size_t k = 0; k < n; ++k) {
      decays[k] = whole ? interval_decay_(m, k) : kernel.decay(p.kappa[k], p.tau);
      slopes[k] = kernel.decay_slope(p.tau, decays[k]);
    }
  });
  matrix<double>& lower = work.folded;
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      const double w = adjoint[a * n + b];
      if (w == 0.0) continue;
      add_to_table(w * decays[a] * decays[b], states_covariance_offset_, slice + a * n + b, adjoints);
      const double carried = w * covariance[a * n + b];
      work.kappa[a] += carried * slopes[a] * decays[b];
      work.kappa[b] += carried * decays[a] * slopes[b];
    }
    for (size_t b = 0; b < a; ++b) lower(a, b) = adjoint[a * n + b] + adjoint[b * n + a];
    lower(a, a) = adjoint[a * n + a];
  }
  if (whole)
    interval_covariance_aad(m, lower, work);
  else
    piece_covariance_aad(p, lower, work);
}

void model_markovian_hjm::states_variable_covariance_cholesky_aad(const matrix<double>& factor_adjoint,
                                                                  const matrix<double>& factor, const datetime& t,
                                                                  double* adjoints) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  check_adjoint_layout();
  QAVREK_CHECK(
      factor_adjoint.rows() == n && factor_adjoint.columns() == n && factor.rows() == n && factor.columns() == n,
      "a Cholesky factor and its adjoint are ", n, " x ", n, ", not ", factor.rows(), " x ", factor.columns(), " and ",
      factor_adjoint.rows(), " x ", factor_adjoint.columns());
  adjoint_workspace work(n);
  cholesky_aad(factor_adjoint, factor, t, adjoints, work);
  work.scatter_correlation(*parameter_, adjoints);
}

void model_markovian_hjm::cholesky_aad(const matrix<double>& factor_adjoint, const matrix<double>& factor,
                                       const datetime& t, double* adjoints, adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  if (all_zero(factor_adjoint.data(), n * n)) return;
  // The adjoint of the covariance's lower triangle, which is all the factorisation reads.
  matrix<double>& covariance_adjoint = work.covariance;
  covariance_adjoint.fill(0.0);
  if (n < 2) {
    if (factor(0, 0) > 0.0) covariance_adjoint(0, 0) = 0.5 * factor_adjoint(0, 0) / factor(0, 0);
  } else {
    cholesky_decomposition_aad(factor_adjoint.data(), factor.data(), static_cast<long long>(n), 'L',
                               covariance_adjoint.data());
  }
  continue_covariance_aad(covariance_adjoint.data(), t, date_offset(t), adjoints, work);
}

// --- Decomposition

void model_markovian_hjm::decompose_aad(const matrix<double>& adjoint, const datetime& t,
                                        const std::vector<datetime>& dates, double* adjoints, bool relative) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  check_adjoint_layout();
  if (dates.empty()) return;
  QAVREK_CHECK(adjoint.columns() == n, "the loadings' adjoints have one column per factor (", n, "), not ",
               adjoint.columns());
  QAVREK_CHECK(adjoint.rows() >= dates.size(), "the loadings' adjoints have ", adjoint.rows(), " rows for ",
               dates.size(), " dates");
  if (all_zero(adjoint.data(), dates.size() * n)) return;
  factor_scratch scratch(n * n);
  matrix<double> factor = matrix<double>::view(scratch.data(), n, n);
  states_variable_covariance_cholesky(t, factor);
  adjoint_workspace work(n);
  loadings_aad(adjoint, factor, t, dates, adjoints, relative, work);
}

void model_markovian_hjm::decompose_aad(const matrix<double>& adjoint, const matrix<double>& factor,
                                        const datetime& t, const std::vector<datetime>& dates, double* adjoints,
                                        bool relative) const {
  last_fill_.check();
  adjoint_workspace work;
  decompose_aad(adjoint, factor, t, dates, adjoints, relative, work);
}

void model_markovian_hjm::decompose_aad(const matrix<double>& adjoint, const matrix<double>& factor,
                                        const datetime& t, const std::vector<datetime>& dates, double* adjoints,
                                        bool relative, adjoint_workspace& work) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  check_adjoint_layout();
  if (dates.empty()) return;
  QAVREK_CHECK(adjoint.columns() == n, "the loadings' adjoints have one column per factor (", n, "), not ",
               adjoint.columns());
  QAVREK_CHECK(adjoint.rows() >= dates.size(), "the loadings' adjoints have ", adjoint.rows(), " rows for ",
               dates.size(), " dates");
  QAVREK_CHECK(factor.rows() == n && factor.columns() == n, "a Cholesky factor is ", n, " x ", n, ", not ",
               factor.rows(), " x ", factor.columns());
  if (all_zero(adjoint.data(), dates.size() * n)) return;
  work.prepare(n);
  loadings_aad(adjoint, factor, t, dates, adjoints, relative, work);
}

// Row r = L' g_r, g_r = B(t, dates[r]) (relative) or G(dates[r]) / e(t): the factor takes g_r times the row's
// adjoint, g_r the factor times it. Without `relative` the scale e(t) takes -g_r times g_r's adjoint. With it, a
// date in a later model interval than t's has B = b + e (H_{i+1} - s H_j + s b_r), b and e the loading and decay
// of the piece from t to the next model date, shared by every such row: their adjoints are summed over the rows
// and reversed once; other rows go through the general reverse.
void model_markovian_hjm::absolute_loadings_aad(const matrix<double>& adjoint, const matrix<double>& factor,
                                                const datetime& t, const std::vector<datetime>& dates,
                                                double* adjoints, adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  factor_scratch scratch(2 * n);
  double* scale = scratch.block(0);
  double* log_scale_adjoint = scratch.block(n);
  log_scale_ratio_into(t, 0, scale);
  for (size_t k = 0; k < n; ++k) scale[k] = std::exp(-scale[k]);
  work.factor.fill(0.0);
  rows_adjoint(
      n, adjoint, factor, dates.size(), work.factor, work.loading, work.loading_adjoint,
      [&](size_t r, double* g) {
        integral_decay_into(dates[r], g);
        for (size_t k = 0; k < n; ++k) g[k] *= scale[k];
      },
      [&](size_t r, const double* g, double* g_bar) {
        for (size_t k = 0; k < n; ++k) {
          log_scale_adjoint[k] -= g_bar[k] * g[k];
          g_bar[k] *= scale[k];
        }
        relative_integral_decay_aad_into(g_bar, model_dates_.front(), dates[r], adjoints, work);
      });
  cholesky_aad(work.factor, factor, t, adjoints, work);
  if (!all_zero(log_scale_adjoint, n)) log_scale_ratio_aad_into(log_scale_adjoint, t, 0, adjoints, work);
  work.scatter_correlation(*parameter_, adjoints);
}

void model_markovian_hjm::loadings_aad(const matrix<double>& adjoint, const matrix<double>& factor,
                                       const datetime& t, const std::vector<datetime>& dates, double* adjoints,
                                       bool relative, adjoint_workspace& work) const {
  if (!relative) {
    absolute_loadings_aad(adjoint, factor, t, dates, adjoints, work);
    return;
  }
  const size_t n = number_of_factors();
  const hjm_type type = parameter_->model_type();
  const datetime from = clamped(t);
  const size_t i = date_offset(from);
  const bool has_head = i + 1 < model_dates_.size();
  factor_scratch scratch(11 * n);
  double* head_decay = scratch.block(0);
  double* head_loading = scratch.block(n);
  double* head_decay_bar = scratch.block(2 * n);
  double* head_loading_bar = scratch.block(3 * n);
  double* carried = scratch.block(4 * n);  // B(t_{i+1}, T)
  double* tail = scratch.block(5 * n);
  double* tail_slope = scratch.block(6 * n);
  double* carried_bar = scratch.block(7 * n);
  if (has_head) head_decays_and_loadings(i, from, head_decay, head_loading);
  // Before anything is added: loadings that overflow are refused.
  if (!loadings_bounded_) check_loading_bounds(t, dates);
  // Forward through the rows, so that the walk carries the runs and scale ratios from one date to the next. The
  // loading notes the row's model interval j and its tail for the reverse.
  loading_walk walk(*this, std::min(i + 1, model_dates_.size() - 1), scratch.block(8 * n));
  size_t last_j = i;
  size_t j = i;
  bool has_tail = false;
  work.factor.fill(0.0);
  rows_adjoint(
      n, adjoint, factor, dates.size(), work.factor, work.loading, work.loading_adjoint,
      [&](size_t r, double* g) {
        const datetime to = clamped(dates[r]);
        j = to < from ? i : offset_from(to < model_dates_[last_j] ? i : last_j, to);
        last_j = j;
        if (j == i) {
          relative_integral_decay_into(t, dates[r], g, false);
          return;
        }
        walk.move_to(j);
        has_tail = to > model_dates_[j];
        const interval_piece piece_after = has_tail ? piece(j, model_dates_[j], to) : interval_piece{};
        for (size_t k = 0; k < n; ++k) {
          const decay_and_loading terms =
              has_tail ? piece_terms(type, piece_after.kappa[k], piece_after.tau) : decay_and_loading{};
          tail[k] = terms.loading;
          tail_slope[k] = terms.loading_slope;
        }
        walk.loadings(has_tail ? tail : nullptr, carried);
        for (size_t k = 0; k < n; ++k) g[k] = head_loading[k] + head_decay[k] * carried[k];
      },
      [&](size_t r, const double*, double* g_bar) {
        if (j == i) {
          relative_integral_decay_aad_into(g_bar, t, dates[r], adjoints, work);
          return;
        }
        for (size_t k = 0; k < n; ++k) {
          head_loading_bar[k] += g_bar[k];
          head_decay_bar[k] += g_bar[k] * carried[k];
          carried_bar[k] = g_bar[k] * head_decay[k];
          if (has_tail) work.kappa[k] += walk.scale(k) * walk.within(k) * carried_bar[k] * tail_slope[k];
        }
        if (has_tail) pass_interval_adjoints(j, adjoints, work);
        for (size_t k = 0; k < n; ++k)
          loading_from_date_aad(k, i + 1, walk.anchor(k), j, walk.scale(k), walk.within(k), tail[k], carried_bar[k],
                                adjoints, work);
      });
  if (has_head) {
    if (from == model_dates_[i])
      interval_aad(i, head_decay_bar, head_loading_bar, work);
    else
      piece_aad(piece(i, from, model_dates_[i + 1]), head_decay_bar, head_loading_bar, work);
    pass_interval_adjoints(i, adjoints, work);
  }
  cholesky_aad(work.factor, factor, t, adjoints, work);
  work.scatter_correlation(*parameter_, adjoints);
}

// --- The tables

void model_markovian_hjm::fill_aad(double* adjoints) const {
  last_fill_.check();
  adjoint_workspace work;
  fill_aad(adjoints, work);
}

void model_markovian_hjm::fill_aad(double* adjoints, adjoint_workspace& work) const {
  last_fill_.check();
  check_adjoint_layout();
  if (all_zero(table_adjoint(0, 0, adjoints), state_parameters_size())) return;
  const size_t n = number_of_factors();
  const size_t s = simulation_dates_.size();
  work.prepare(n);

  // The incremental volatilities depend on the parameters alone.
  if (!full_covariance_flag_ && s > 0) {
    const matrix<double> sv_bar =
        matrix<double>::view(table_adjoint(incremental_volatility_sv_offset_, 0, adjoints), s, n);
    const matrix<double> mm_bar =
        matrix<double>::view(table_adjoint(incremental_volatility_mm_offset_, 0, adjoints), s, n);
    incremental_volatility_aad(sv_bar, incremental_volatility_sv_, simulation_dates_,
                               [&](size_t r, const datetime& from, const datetime& to) {
                                 root_weights(sv_bar[r], incremental_volatility_sv_[r], n, work.variance_adjoint);
                                 root_weights(mm_bar[r], incremental_volatility_mm_[r], n,
                                              work.integral_variance_adjoint);
                                 span_moments_aad(from, to, adjoints, work);
                               });
  }
  // Going down, slice i of the covariance and row i of the log decays have their whole adjoints when the interval
  // before model date i comes, and so have the loadings once carried up: one pass per interval to the parameters.
  carry_loadings_adjoints(adjoints);
  for (size_t i = model_dates_.size(); i-- > 1;) {
    carried_covariance_aad(table_adjoint(states_covariance_offset_, i * n * n, adjoints), model_dates_[i], i - 1,
                           adjoints, work);
    interval_loadings_aad(i - 1, adjoints, work);
    interval_decays_aad(i, adjoints, work);
    pass_interval_adjoints(i - 1, adjoints, work);
  }
  // Row 0 of a table of log decays is the constant 0; of a table of decays, the parameters' first row.
  const double* row_bar = table_adjoint(decay_offset_, 0, adjoints);
  const bool log_decays = visit_piece_kernel(parameter_->model_type(),
                                             [](auto kernel) { return decltype(kernel)::log_decay_table; });
  if (!log_decays && !all_zero(row_bar, n)) {
    std::copy(row_bar, row_bar + n, work.kappa.begin());
    parameter_->decays_aad(work.kappa, 0, adjoints);
    std::fill(work.kappa.begin(), work.kappa.end(), 0.0);
  }
  work.scatter_correlation(*parameter_, adjoints);
}

// Falling runs, H_i = b_i + e_i H_{i+1} over the interval after model date i (H = 0 at the run's last date): going
// up, each row's adjoint is complete when its turn comes and passes e_i of it on.
void model_markovian_hjm::carry_loadings_adjoints(double* adjoints) const {
  const size_t n = number_of_factors();
  for (size_t i = 0; i + 1 < model_dates_.size(); ++i) {
    const double* row_bar = table_adjoint(integral_decay_offset_, i * n, adjoints);
    double* next_bar = table_adjoint(integral_decay_offset_, (i + 1) * n, adjoints);
    if (scales_fall_) {
      // One run: the last row's adjoint is carried too, and read by nothing.
      for (size_t k = 0; k < n; ++k) next_bar[k] += interval_decay_(i, k) * row_bar[k];
      continue;
    }
    for (size_t k = 0; k < n; ++k)
      if (!rising(i, k) && i + 1 < run_end(i, k)) next_bar[k] += interval_decay_(i, k) * row_bar[k];
  }
}

// The decays and loadings of the interval after model date i take the adjoint of H_i (falling) or, rising, that of
// F_{i+1} = e^{kappa tau} F_i + tau phi(kappa tau), which passes e^{kappa tau} of it down to F_i. F at a rising run's
// last date is read from the peaks, whose adjoints went their way as they were read; the table holds it only on the
// last model date.
void model_markovian_hjm::interval_loadings_aad(size_t i, double* adjoints, adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  double* row_bar = table_adjoint(integral_decay_offset_, i * n, adjoints);
  const double* next_bar = table_adjoint(integral_decay_offset_, (i + 1) * n, adjoints);
  if (scales_fall_) {
    // One falling run a factor, H = 0 on the last model date.
    if (all_zero(row_bar, n)) return;
    const interval_piece p = whole_interval(i);
    for (size_t k = 0; k < n; ++k) {
      const decay_and_loading terms =
          interval_terms(parameter_->model_type(), p.kappa[k], p.tau, interval_decay_(i, k), interval_loading_(i, k));
      work.kappa[k] += row_bar[k] * (run_loadings_(i + 1, k) * terms.decay_slope + terms.loading_slope);
    }
    return;
  }
  const interval_piece p = whole_interval(i);
  for (size_t k = 0; k < n; ++k) {
    const bool last_of_run = i + 1 == run_end(i, k);
    if (!rising(i, k)) {
      if (row_bar[k] == 0.0) continue;
      const decay_and_loading terms =
          interval_terms(parameter_->model_type(), p.kappa[k], p.tau, interval_decay_(i, k), interval_loading_(i, k));
      const double next = last_of_run ? 0.0 : run_loadings_(i + 1, k);
      work.kappa[k] += row_bar[k] * (next * terms.decay_slope + terms.loading_slope);
      continue;
    }
    // The last model date's row is its rising run's F; any other run's last row is the next run's.
    const double end_bar = last_of_run && i + 2 < model_dates_.size() ? 0.0 : next_bar[k];
    if (end_bar == 0.0) continue;
    // Rising scales are HULL_WHITE's: its terms at -kappa, the decay e^{kappa tau} and the loading tau phi(kappa tau),
    // slopes in -kappa.
    const decay_and_loading terms = hull_white_kernel::terms(-p.kappa[k], p.tau);
    const bool first_of_run = i == run_start(i, k);
    if (!first_of_run) row_bar[k] += terms.decay * end_bar;
    work.kappa[k] -= end_bar * ((first_of_run ? 0.0 : run_loadings_(i, k)) * terms.decay_slope + terms.loading_slope);
  }
}

// HULL_WHITE: ln D_i = ln D_{i-1} - kappa tau, row 0 the constant 0. PICEWISE_CONSTANT: row i is the decays row
// of the interval before it.
void model_markovian_hjm::interval_decays_aad(size_t i, double* adjoints, adjoint_workspace& work) const {
  const size_t n = number_of_factors();
  const double* row_bar = table_adjoint(decay_offset_, i * n, adjoints);
  if (all_zero(row_bar, n)) return;
  visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
    const double slope = kernel.decay_entry_slope(interval_tau_[i - 1]);
    for (size_t k = 0; k < n; ++k) work.kappa[k] += slope * row_bar[k];
    // A log decay carries the one before it.
    if constexpr (decltype(kernel)::log_decay_table) {
      double* previous_bar = table_adjoint(decay_offset_, (i - 1) * n, adjoints);
      for (size_t k = 0; k < n; ++k) previous_bar[k] += row_bar[k];
    }
  });
}

void model_markovian_hjm::finalize_aad(double*) const {}

}  // namespace qavrek

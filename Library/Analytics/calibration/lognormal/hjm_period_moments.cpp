#include "Analytics/calibration/lognormal/hjm_period_moments.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Analytics/models/markovian_hjm_kernel.h"
#include "Core/check.h"
#include "Util/datetime_helper.h"

namespace qavrek {

namespace {

// The 8-point Gauss-Legendre rule on [-1, 1], its non-negative nodes: exact for polynomials of degree 15.
constexpr std::array<double, 4> legendre_nodes{0.18343464249564981, 0.52553240991632899, 0.79666647741362684,
                                               0.96028985649753629};
constexpr std::array<double, 4> legendre_weights{0.36268378337836199, 0.31370664587788732, 0.22238103445337437,
                                                 0.10122853629037609};

// Past this many units of decay an exponential is below 4e-18 of its start: what it still adds is below rounding.
constexpr double spent_decay = 40.0;
// Past this growth an exponential leaves the double range.
constexpr double largest_growth = 700.0;

// Over the last u years of a factor's piece: the state's decay e(end) / e(end - u) = e^{-g u} and its loading
// B(end - u, end) = w u phi(-g u), g the rate at which the state's scale decays and w the short rate's weight. Both
// model types' pieces are such Ornstein-Uhlenbeck pieces: under PICEWISE_CONSTANT g = 0 and the loading is w u.
void decay_and_loading(double g, double w, double u, double& decay, double& loading) {
  using markovian_hjm_details::hull_white_kernel;
  decay = hull_white_kernel::decay(g, u);
  loading = w * hull_white_kernel::loading(g, u);
}

// The year fractions of two factors, or of a factor and the asset, over one piece meet in this length.
double common_length(double tau_a, double tau_b) { return tau_a == tau_b ? tau_a : std::sqrt(tau_a * tau_b); }

void check_dates(const datetime& valuation_date, const std::vector<datetime>& dates) {
  for (size_t j = 0; j < dates.size(); ++j) {
    QAVREK_CHECK(dates[j] >= valuation_date, "calibration date ", j, " (", dates[j],
                 ") is before the valuation date (", valuation_date, ")");
    QAVREK_CHECK(j == 0 || dates[j - 1] < dates[j], "calibration date ", j, " (", dates[j],
                 ") is not after the one before it (", dates[j - 1], ")");
  }
}

}  // namespace

hjm_period_moments::hjm_period_moments(const std::vector<ptr_const<parameter_markovian_hjm>>& rate_sets,
                                       const matrix<double>& correlation, const datetime& valuation_date,
                                       const std::vector<datetime>& dates,
                                       const day_count_convention& asset_convention)
    : sets_(rate_sets), correlation_(correlation) {
  for (const auto& set : sets_) {
    QAVREK_CHECK(set != nullptr, "a rates' parameter set is missing");
    factors_ += set->number_of_factors();
  }
  const size_t f = factors_;
  QAVREK_CHECK(correlation_.rows() == f && correlation_.columns() == f, "the rates' correlation is ",
               correlation_.rows(), " x ", correlation_.columns(), " for ", f, " rate factors");
  check_dates(valuation_date, dates);
  const size_t periods = dates.size();
  state_covariance_ = matrix<double>(periods, f * f, 0.0);
  cross_covariance_ = matrix<double>(periods, f * f, 0.0);
  integral_covariance_ = matrix<double>(periods, f * f, 0.0);
  asset_state_ = matrix<double>(periods, f, 0.0);
  asset_integral_ = matrix<double>(periods, f, 0.0);
  period_decay_ = matrix<double>(periods, f, 1.0);
  period_loading_ = matrix<double>(periods, f, 0.0);
  piece_.resize(f);
  for (auto* work : {&rest_loading_, &rest_decay_, &state_part_, &integral_part_, &sum_s_, &sum_i_}) work->resize(f);
  for (auto* work : {&sum_ss_, &sum_is_, &sum_ii_}) work->resize(f * f);
  for (size_t l = 0; l < periods; ++l) {
    add_period(l, l == 0 ? valuation_date : dates[l - 1], dates[l], asset_convention);
    check_finite(l, dates[l]);
  }
}

// The pieces of (from, to] between the parameter dates of every set, from the last back, so that each piece knows
// the loadings and decays from its end to the period's end.
void hjm_period_moments::add_period(size_t l, const datetime& from, const datetime& to,
                                    const day_count_convention& asset_convention) {
  std::fill(rest_loading_.begin(), rest_loading_.end(), 0.0);
  std::fill(rest_decay_.begin(), rest_decay_.end(), 1.0);
  if (!(from < to)) return;
  std::vector<datetime> cuts{from, to};
  for (const auto& set : sets_) {
    for (const auto* dates : {&set->decays_dates(), &set->volatilities_dates()})
      for (const datetime& d : *dates)
        if (from < d && d < to) cuts.push_back(d);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t c = cuts.size() - 1; c > 0; --c) {
    load_piece(cuts[c - 1], cuts[c]);
    add_piece(l, asset_convention.fraction(cuts[c - 1], cuts[c]));
  }
  std::copy(rest_decay_.begin(), rest_decay_.end(), period_decay_[l]);
  std::copy(rest_loading_.begin(), rest_loading_.end(), period_loading_[l]);
}

// Rows apply on (d_{k-1}, d_k] and the last after the last date: the piece reads the rows of the first date at or
// after its end.
void hjm_period_moments::load_piece(const datetime& from, const datetime& to) {
  size_t k = 0;
  for (const auto& set : sets_) {
    const size_t decays_row = datetime_helper::date_offset(to, set->decays_dates(), false);
    const size_t volatilities_row = datetime_helper::date_offset(to, set->volatilities_dates(), false);
    const double tau = set->day_convention()->fraction(from, to);
    markovian_hjm_details::visit_piece_kernel(set->model_type(), [&](auto kernel) {
      for (size_t c = 0; c < set->number_of_factors(); ++c, ++k) {
        factor_piece& p = piece_[k];
        p.tau = tau;
        p.kappa = set->decays()(decays_row, c);
        p.sigma = set->volatilities()(volatilities_row, c);
        p.scale_growth = kernel.scale_growth(p.kappa);
        p.rate_weight = kernel.short_rate_weight(p.kappa);
        QAVREK_CHECK(!(-p.scale_growth * tau > largest_growth), "rate factor ", k, " grows by e^",
                     -p.scale_growth * tau, " from ", from, " to ", to, ": its negative decay ", p.kappa,
                     " takes its variances out of the double range");
      }
    });
  }
}

void hjm_period_moments::add_piece(size_t l, double asset_tau) {
  const size_t f = factors_;
  for (auto* sum : {&sum_ss_, &sum_is_, &sum_ii_, &sum_s_, &sum_i_}) std::fill(sum->begin(), sum->end(), 0.0);
  // The integrands in s, the piece's fraction back from its end (factor k at u = s tau_k of its own years).
  const auto add_node = [&](double s, double weight) {
    for (size_t k = 0; k < f; ++k) {
      const factor_piece& p = piece_[k];
      double decay = 1.0, loading = 0.0;
      decay_and_loading(p.scale_growth, p.rate_weight, s * p.tau, decay, loading);
      state_part_[k] = p.sigma * rest_decay_[k] * decay;
      integral_part_[k] = p.sigma * (loading + decay * rest_loading_[k]);
      sum_s_[k] += weight * state_part_[k];
      sum_i_[k] += weight * integral_part_[k];
    }
    for (size_t a = 0; a < f; ++a) {
      for (size_t b = 0; b < f; ++b) {
        sum_ss_[a * f + b] += weight * state_part_[a] * state_part_[b];
        sum_is_[a * f + b] += weight * integral_part_[a] * state_part_[b];
        sum_ii_[a * f + b] += weight * integral_part_[a] * integral_part_[b];
      }
    }
  };
  // Sub-intervals in s, each no longer than 1 / |g tau| of the fastest factor whose exponential is not yet
  // spent there (a growing one never is); polynomials (g = 0) take the rest at once.
  double start = 0.0;
  while (start < 1.0) {
    double fastest = 0.0;
    for (const factor_piece& p : piece_) {
      const double rate = p.scale_growth * p.tau;
      if (rate < 0.0 || rate * start < spent_decay) fastest = std::max(fastest, std::abs(rate));
    }
    const double end = fastest > 1.0 ? std::min(1.0, start + 1.0 / fastest) : 1.0;
    const double half = 0.5 * (end - start);
    const double middle = start + half;
    for (size_t i = 0; i < legendre_nodes.size(); ++i) {
      add_node(middle - half * legendre_nodes[i], half * legendre_weights[i]);
      add_node(middle + half * legendre_nodes[i], half * legendre_weights[i]);
    }
    start = end;
  }

  double* V = state_covariance_[l];
  double* X = cross_covariance_[l];
  double* M = integral_covariance_[l];
  for (size_t a = 0; a < f; ++a) {
    const double asset_length = common_length(asset_tau, piece_[a].tau);
    asset_state_(l, a) += asset_length * sum_s_[a];
    asset_integral_(l, a) += asset_length * sum_i_[a];
    for (size_t b = 0; b < f; ++b) {
      const double weight = correlation_(a, b) * common_length(piece_[a].tau, piece_[b].tau);
      V[a * f + b] += weight * sum_ss_[a * f + b];
      X[a * f + b] += weight * sum_is_[a * f + b];
      M[a * f + b] += weight * sum_ii_[a * f + b];
    }
  }
  // The loadings and decays from the piece's start to the period's end.
  for (size_t k = 0; k < f; ++k) {
    const factor_piece& p = piece_[k];
    double decay = 1.0, loading = 0.0;
    decay_and_loading(p.scale_growth, p.rate_weight, p.tau, decay, loading);
    rest_loading_[k] = loading + decay * rest_loading_[k];
    rest_decay_[k] *= decay;
  }
}

void hjm_period_moments::check_finite(size_t l, const datetime& to) const {
  const size_t f = factors_;
  bool finite = true;
  for (size_t e = 0; e < f * f; ++e)
    finite = finite && std::isfinite(state_covariance_(l, e)) && std::isfinite(cross_covariance_(l, e)) &&
             std::isfinite(integral_covariance_(l, e));
  for (size_t k = 0; k < f; ++k)
    finite = finite && std::isfinite(asset_state_(l, k)) && std::isfinite(asset_integral_(l, k)) &&
             std::isfinite(period_decay_(l, k)) && std::isfinite(period_loading_(l, k));
  QAVREK_CHECK(finite, "the rates' variances over the period to ", to,
               " are not finite: the rates' parameter sets hold a value that no variance takes");
}

double hjm_period_moments::variance(size_t l, const double* beta) const {
  const size_t f = factors_;
  const double* V = state_covariance_[l];
  const double* X = cross_covariance_[l];
  const double* M = integral_covariance_[l];
  double sum = 0.0;
  for (size_t a = 0; a < f; ++a)
    for (size_t b = 0; b < f; ++b)
      sum += M[a * f + b] + X[a * f + b] * beta[b] + X[b * f + a] * beta[a] + beta[a] * V[a * f + b] * beta[b];
  return sum;
}

double hjm_period_moments::state_variance(size_t l, const double* beta) const {
  const size_t f = factors_;
  const double* V = state_covariance_[l];
  double sum = 0.0;
  for (size_t a = 0; a < f; ++a)
    for (size_t b = 0; b < f; ++b) sum += beta[a] * V[a * f + b] * beta[b];
  return sum;
}

void hjm_period_moments::asset_covariance(size_t l, const double* beta, double* out) const {
  for (size_t k = 0; k < factors_; ++k) out[k] = asset_integral_(l, k) + beta[k] * asset_state_(l, k);
}

void hjm_period_moments::carry_back(size_t l, double* beta) const {
  for (size_t k = 0; k < factors_; ++k) beta[k] = period_loading_(l, k) + period_decay_(l, k) * beta[k];
}

}  // namespace qavrek

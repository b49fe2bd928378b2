#pragma once

// Internal to the model: no public header includes it.

#include <algorithm>
#include <cmath>
#include <limits>

#include "Analytics/models/markovian_hjm_kernel_terms.h"
#include "Analytics/models/model_markovian_hjm_series.h"
#include "Analytics/models/model_markovian_hjm_series_slopes.h"

namespace qavrek::markovian_hjm_details {

// ln phi(x) for any x: phi(x) = e^x (1 - e^{-x}) / x above 1 and (1 - e^x) / -x below -1 never overflow there.
inline double log_phi(double x) {
  if (x > 1.0) return x + std::log(-std::expm1(-x)) - std::log(x);
  if (x < -1.0) return std::log(-std::expm1(x)) - std::log(-x);
  return std::log(phi(x));
}

// ln phi_shift(a, b) where phi_shift itself leaves the doubles (a or a + b beyond about 709): the logarithm of
// (phi(a + b) - phi(a)) / b from those of the two phi, whose gap is formed without cancelling where both are large.
inline double log_phi_shift(double a, double b) {
  // phi_shift(a, 0) = phi'(a) = (e^a (a - 1) + 1) / a^2, for a > 1.
  if (b == 0.0) return a + std::log(a - 1.0 + std::exp(-a)) - 2.0 * std::log(a);
  const double low = std::min(a, a + b);
  const double high = std::max(a, a + b);
  const double gap = low > 1.0 ? (high - low) + std::log1p(-std::exp(-high)) - std::log1p(-std::exp(-low)) -
                                     std::log1p((high - low) / low)
                               : log_phi(high) - log_phi(low);
  return log_phi(high) + std::log(-std::expm1(-gap)) - std::log(std::abs(b));
}

// tau^power times a divided difference `series`, as formed; from the logarithms where the series alone left the
// doubles while the product may not.
template <class LogSeries>
double scaled_series(double value, double tau, int power, const LogSeries& log_series) {
  return std::isfinite(value) ? value : std::exp(power * std::log(tau) + log_series());
}

// ln(e^a + e^b), either may be -infinity.
inline double log_sum(double a, double b) {
  const double high = std::max(a, b);
  if (high == -std::numeric_limits<double>::infinity()) return high;
  return high + std::log1p(std::exp(std::min(a, b) - high));
}

// The formulas of a piece of constant parameters of a HULL_WHITE factor: the mean reversion kappa pulls its state
// back, so over a piece of length tau the state decays by e^{-kappa tau} and the piece's loading B(start, end) is
// (1 - e^{-kappa tau}) / kappa = tau phi(-kappa tau). The states are measured in the decay's own scale (e = D), so
// that the short rate reads them with weight 1 and the decay table holds ln D, whose differences are the log scale
// ratios.
struct hull_white_kernel {
  static constexpr bool log_decay_table = true;
  static constexpr bool scale_moves = true;
  // D = e^{-integral of kappa} moves smoothly: it is not the decays row, which gives its rate.
  static constexpr bool decay_is_row = false;

  // --- The decay table: ln D at each model date, carried by -kappa tau over each interval.
  static double first_decay_entry(double) { return 0.0; }
  static double next_decay_entry(double previous, double kappa, double tau) { return previous - kappa * tau; }
  // D at tau past the date of the table entry `entry`, under kappa.
  static double decay_from_entry(double entry, double kappa, double tau, bool) { return std::exp(entry - kappa * tau); }
  // ln e(t_j) - ln e(t_i) from the entries of dates i and j, and ln e(t) - ln e(t_i) for t tau past date j.
  static double log_scale_between(double entry_i, double entry_j) { return entry_j - entry_i; }
  static double log_scale_ratio(double entry_i, double entry_j, double kappa, double tau) {
    return log_scale_between(entry_i, entry_j) - kappa * tau;
  }
  // ln e(end) - ln e(start) over a piece.
  static double log_scale_change(double kappa, double tau) { return -kappa * tau; }
  // The weight d = D / e of the state in the short rate, and the rate at which the scale of the loadings grows.
  static double short_rate_weight(double) { return 1.0; }
  static double scale_growth(double kappa) { return kappa; }
  // Whether the scale rises on an interval (a decay below -1/span), and whether it may grow at all.
  static bool scale_rises(double kappa, double span) { return kappa * span < -1.0; }
  static bool scale_may_grow(double kappa) { return !(kappa >= 0.0); }

  // --- One piece: the state's decay e(end) / e(start), the loading B(start, end), the covariance length of two
  // factors (the integral of their relative decays), and the convexity weight, the integral over the piece of
  // e_a(end) / e_a(u) B_b(u, end).
  static double decay(double kappa, double tau) { return std::exp(-kappa * tau); }
  // Under a negative decay these grow like e^{|kappa| tau}: each is formed from logarithms where the divided
  // difference alone leaves the doubles, so that it overflows only where its own value does.
  static double loading(double kappa, double tau) {
    const double x = -kappa * tau;
    return scaled_series(tau * phi(x), tau, 1, [x] { return log_phi(x); });
  }
  static double loading_and_decay(double kappa, double tau, double& decay) {
    const double x = -kappa * tau;
    return scaled_series(tau * phi_and_growth(x, decay), tau, 1, [x] { return log_phi(x); });
  }
  static double covariance_length(double kappa_a, double kappa_b, double tau) {
    const double x = -(kappa_a + kappa_b) * tau;
    return scaled_series(tau * phi(x), tau, 1, [x] { return log_phi(x); });
  }
  static double convexity_weight(double kappa_a, double kappa_b, double tau) {
    const double a = -kappa_a * tau;
    const double b = -kappa_b * tau;
    return scaled_series(tau * tau * phi_shift(a, b), tau, 2, [a, b] { return log_phi_shift(a, b); });
  }
  // The logarithms of the last two, for the terms whose volatilities bring them back into the doubles.
  static double log_covariance_length(double kappa_a, double kappa_b, double tau) {
    return std::log(tau) + log_phi(-(kappa_a + kappa_b) * tau);
  }
  static double log_convexity_weight(double kappa_a, double kappa_b, double tau) {
    return 2.0 * std::log(tau) + log_phi_shift(-kappa_a * tau, -kappa_b * tau);
  }
  // The integrals of variance (e(end)/e(u)) B(u, end) and of variance B(u, end)^2 over the piece: variance tau^2
  // phi_cross(-kappa tau) and variance tau^3 phi_square(-kappa tau), scaled apart from the series so that the
  // adjoints scale one evaluation by several variances.
  static double moment_cross(double variance, double kappa, double tau) {
    return scaled_cross(variance, tau, phi_cross(-kappa * tau));
  }
  static double moment_square(double variance, double kappa, double tau) {
    return scaled_square(variance, tau, phi_square(-kappa * tau));
  }
  static double scaled_cross(double variance, double tau, double series) { return variance * tau * tau * series; }
  static double scaled_square(double variance, double tau, double series) {
    return variance * tau * tau * tau * series;
  }

  // --- The drift of the plain formulation's states, carried in logarithms: G, the scales and the terms' factors may
  // each lie outside the doubles where a term does not. What factor a gains from factor b (weight rho_ab sigma_a
  // sigma_b) over a piece, given the log decays at its start and ln G_b there; then ln G_b at its end.
  static double drift_integral_start() { return -std::numeric_limits<double>::infinity(); }
  static double drift_term(double weight, double tau, double kappa_a, double kappa_b, double entry_a, double entry_b,
                           double integral_b) {
    const double x = kappa_a * tau;
    const double y = kappa_b * tau;
    const double log_size = std::log(std::abs(weight) * tau) - entry_a;
    const double carried = std::exp(log_size + integral_b - entry_b + log_phi(x + y));
    const double shift = tau * phi_shift(x, y);
    const double log_shift = std::isfinite(shift) ? std::log(shift) : std::log(tau) + log_phi_shift(x, y);
    const double growing = std::exp(log_size + log_shift);
    return std::copysign(carried + growing, weight);
  }
  static double next_drift_integral(double integral, double entry, double kappa, double tau) {
    return log_sum(integral, entry + std::log(tau) + log_phi(-kappa * tau));
  }

  // --- Slopes in kappa for the adjoints.
  static decay_and_loading terms(double kappa, double tau) {
    decay_and_loading terms;
    const double x = -kappa * tau;
    double slope = 0.0;
    terms.loading = tau * phi_with_slope(x, slope, terms.decay);
    terms.decay_slope = -tau * terms.decay;
    terms.loading_slope = -tau * tau * slope;
    return terms;
  }
  // The same over a whole interval, from the decay and loading that the tables kept.
  static decay_and_loading interval_terms(double kappa, double tau, double decay, double loading) {
    decay_and_loading terms;
    terms.decay = decay;
    terms.loading = loading;
    terms.decay_slope = -tau * decay;
    terms.loading_slope = tau > 0.0 ? -tau * tau * phi_slope_from(-kappa * tau, decay, loading / tau) : 0.0;
    return terms;
  }
  static double decay_slope(double tau, double decay) { return -tau * decay; }
  // The slope of a decay table entry (and of decay_from_entry) in the kappa of its interval, and the adjoint of the
  // entry given that of the decay D it stands for.
  static double decay_entry_slope(double tau) { return -tau; }
  static double decay_entry_adjoint(double adjoint, double decay) { return adjoint * decay; }
  // The covariance length with its slope in kappa_a (and kappa_b alike).
  static double covariance_length_with_slope(double kappa_a, double kappa_b, double tau, double& length_slope) {
    double slope = 0.0;
    double growth = 0.0;
    const double length = tau * phi_with_slope(-(kappa_a + kappa_b) * tau, slope, growth);
    length_slope = -tau * tau * slope;
    return length;
  }
  // That slope from the length the tables kept and the product of the two decays.
  static double covariance_length_slope(double kappa_a, double kappa_b, double tau, double decays, double length) {
    return tau > 0.0 ? -tau * tau * phi_slope_from(-(kappa_a + kappa_b) * tau, decays, length / tau) : 0.0;
  }
  // The values are those of covariance_length, moment_cross and moment_square, which the forward tables evaluate.
  static moment_terms moments(double kappa, double sigma, double tau) {
    moment_terms t;
    const double s2 = sigma * sigma;
    const double x = -kappa * tau;
    const double length = covariance_length(kappa, kappa, tau);
    const double cross = phi_cross(x);
    const double square = phi_square(x);
    t.variance = s2 * length;
    t.cross = scaled_cross(s2, tau, cross);
    t.square = scaled_square(s2, tau, square);
    const double tau2 = tau * tau;
    const double tau3 = tau2 * tau;
    t.variance_kappa = -2.0 * s2 * tau2 * phi_slope(2.0 * x);
    t.cross_kappa = -s2 * tau3 * phi_cross_slope(x);
    t.square_kappa = -s2 * tau3 * tau * phi_square_slope(x);
    t.variance_sigma = 2.0 * sigma * length;
    t.cross_sigma = scaled_cross(2.0 * sigma, tau, cross);
    t.square_sigma = scaled_square(2.0 * sigma, tau, square);
    return t;
  }
};

}  // namespace qavrek::markovian_hjm_details

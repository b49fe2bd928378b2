#pragma once

// Internal to the model: no public header includes it.

#include "Analytics/models/markovian_hjm_kernel_terms.h"

namespace qavrek::markovian_hjm_details {

// The formulas of a piece of constant parameters of a PICEWISE_CONSTANT factor, with hull_white_kernel's interface:
// its decay D is the decays row itself (kappa, the short rate's weight on the state) and the states keep the scale
// e = 1, so that nothing decays over a piece and the piece's loading is kappa tau; the decay table holds D.
struct picewise_constant_kernel {
  static constexpr bool log_decay_table = false;
  static constexpr bool scale_moves = false;
  // D is the decays row itself, and so jumps where the row does.
  static constexpr bool decay_is_row = true;

  // --- The decay table: D at each model date, the decays row of the interval before it.
  static double first_decay_entry(double kappa) { return kappa; }
  static double next_decay_entry(double, double kappa, double) { return kappa; }
  // D past the date of the table entry: the interval's decays row once past it.
  static double decay_from_entry(double entry, double kappa, double, bool after) { return after ? kappa : entry; }
  static double log_scale_between(double, double) { return 0.0; }
  static double log_scale_ratio(double, double, double, double) { return 0.0; }
  static double log_scale_change(double, double) { return 0.0; }
  static double short_rate_weight(double kappa) { return kappa; }
  static double scale_growth(double) { return 0.0; }
  static bool scale_rises(double, double) { return false; }
  static bool scale_may_grow(double) { return false; }

  // --- One piece.
  static double decay(double, double) { return 1.0; }
  static double loading(double kappa, double tau) { return kappa * tau; }
  static double loading_and_decay(double kappa, double tau, double& decay) {
    decay = 1.0;
    return kappa * tau;
  }
  static double covariance_length(double, double, double tau) { return tau; }
  static double convexity_weight(double, double kappa_b, double tau) { return 0.5 * kappa_b * tau * tau; }
  static double moment_cross(double variance, double kappa, double tau) { return 0.5 * variance * kappa * tau * tau; }
  static double moment_square(double variance, double kappa, double tau) {
    return variance * kappa * kappa * tau * tau * tau / 3.0;
  }

  // --- The drift of the plain formulation's states: G_b(start + u) = G_b + kappa_b u.
  static double drift_integral_start() { return 0.0; }
  static double drift_term(double weight, double tau, double, double kappa_b, double, double, double integral_b) {
    return weight * tau * (integral_b + 0.5 * kappa_b * tau);
  }
  static double next_drift_integral(double integral, double, double kappa, double tau) {
    return integral + kappa * tau;
  }

  // --- Slopes in kappa for the adjoints.
  static decay_and_loading terms(double kappa, double tau) {
    decay_and_loading terms;
    terms.loading = kappa * tau;
    terms.loading_slope = tau;
    return terms;
  }
  static decay_and_loading interval_terms(double, double tau, double decay, double loading) {
    decay_and_loading terms;
    terms.decay = decay;
    terms.loading = loading;
    terms.loading_slope = tau;
    return terms;
  }
  static double decay_slope(double, double) { return 0.0; }
  static double decay_entry_slope(double) { return 1.0; }
  static double decay_entry_adjoint(double adjoint, double) { return adjoint; }
  static double covariance_length_with_slope(double, double, double tau, double& length_slope) {
    length_slope = 0.0;
    return tau;
  }
  static double covariance_length_slope(double, double, double, double, double) { return 0.0; }
  // The values are those of covariance_length, moment_cross and moment_square, which the forward tables evaluate.
  static moment_terms moments(double kappa, double sigma, double tau) {
    moment_terms t;
    const double s2 = sigma * sigma;
    const double length = covariance_length(kappa, kappa, tau);
    t.variance = s2 * length;
    t.cross = moment_cross(s2, kappa, tau);
    t.square = moment_square(s2, kappa, tau);
    const double tau2 = tau * tau;
    const double tau3 = tau2 * tau;
    t.cross_kappa = 0.5 * s2 * tau2;
    t.square_kappa = 2.0 * s2 * kappa * tau3 / 3.0;
    t.variance_sigma = 2.0 * sigma * length;
    t.cross_sigma = moment_cross(2.0 * sigma, kappa, tau);
    t.square_sigma = moment_square(2.0 * sigma, kappa, tau);
    return t;
  }
};

}  // namespace qavrek::markovian_hjm_details

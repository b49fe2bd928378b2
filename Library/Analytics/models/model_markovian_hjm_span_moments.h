#pragma once

// Internal to the model's translation units: no public header includes it.

#include <algorithm>
#include <cstddef>

#include "Analytics/models/factor_scratch.h"
#include "Analytics/models/model_markovian_hjm.h"

namespace qavrek {

// What the states and the discounting integral gain over a span of model intervals, carried from piece to piece
// (n factors): e the states' decay over the span, beta its loading B(start, end), V the covariance of the states'
// Brownian increments, Y the convexity the span adds on top of what it carries (y(end) = e (y(start) +
// C(start) beta) + Y) and, per factor, X the covariance of the state's and the integral's Brownian parts and M the
// integral's variance. Each is summed from its pieces measured at the span's end, the variances from positive
// pieces: nothing cancels in them.
class model_markovian_hjm::span_moments {
 public:
  explicit span_moments(size_t n) : n_(n), storage_(7 * n + 2 * n * n) { restart(); }

  void restart() {
    std::fill(storage_.data(), storage_.data() + storage_.size(), 0.0);
    std::fill(decays(), decays() + n_, 1.0);
  }

  // Carries the moments over one more piece, whose own decays, loadings, covariance, convexity and per-factor
  // integrals of sigma^2 r B and sigma^2 B^2 (r the decay from u to the piece's end) are given.
  void add(const double* piece_decay, const double* piece_loading, const double* piece_covariance,
           const double* piece_convexity, const double* piece_cross, const double* piece_square) {
    const size_t n = n_;
    double* V = covariance();
    for (size_t k = 0; k < n; ++k) {
      const double b = piece_loading[k];
      const double v = V[k * n + k];
      integral_variance()[k] += b * (2.0 * cross()[k] + b * v) + piece_square[k];
      cross()[k] = carried_cross(cross()[k], v, piece_decay[k], b, piece_cross[k]);
    }
    for (size_t a = 0; a < n; ++a) {
      double carried = convexity()[a];
      for (size_t b = 0; b < n; ++b) carried += V[a * n + b] * piece_loading[b];
      convexity()[a] = piece_decay[a] * carried + piece_convexity[a];
    }
    for (size_t k = 0; k < n; ++k) {
      loadings()[k] += decays()[k] * piece_loading[k];
      decays()[k] *= piece_decay[k];
    }
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b)
        V[a * n + b] = carried_covariance(V[a * n + b], piece_decay[a], piece_decay[b], piece_covariance[a * n + b]);
  }

  // A factor's covariance X of its state with the integral, carried over a piece of decay e and loading b from the
  // state's variance V at the piece's start, and a covariance of two states: X <- e (X + b V) + c and
  // V_ab <- e_a e_b V_ab + v_ab, v and c the piece's own.
  static double carried_cross(double cross, double variance, double decay, double loading, double piece_cross) {
    return decay * (cross + loading * variance) + piece_cross;
  }
  static double carried_covariance(double covariance, double decay_a, double decay_b, double piece_covariance) {
    return decay_a * decay_b * covariance + piece_covariance;
  }

  double* decays() { return storage_.block(0); }
  double* loadings() { return storage_.block(n_); }
  double* convexity() { return storage_.block(2 * n_); }
  double* cross() { return storage_.block(3 * n_); }
  double* integral_variance() { return storage_.block(4 * n_); }
  double* covariance() { return storage_.block(7 * n_); }
  // Work space of the pieces: 2n values and n x n.
  double* piece_work() { return storage_.block(5 * n_); }
  double* piece_covariance_work() { return storage_.block(7 * n_ + n_ * n_); }

 private:
  size_t n_;
  factor_scratch storage_;
};

}  // namespace qavrek

#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Vectorization/matrix.h"

namespace qavrek {

// Correlations that differ from the given correlation by rounding alone are taken as it, so that a step whose
// loadings keep their sign and shape shares the correlation's own factor and draws what it always drew.
constexpr double draw_correlation_rounding = 1e-14;

// The correlation of one draw per factor over a step whose factor increments have the covariance
// `covariance` (n x n, row-major): draw k stands for increment k over sign_k sqrt(covariance_kk), so the
// correlation of draws a and b is sign_a sign_b covariance_ab / sqrt(covariance_aa covariance_bb). A factor
// without variance over the step, or whose sign is 0, keeps an identity row. Entries within rounding of
// `reference` (n x n) are taken from it. `out` is n x n.
inline void draw_correlation(const double* covariance, const double* signs, const matrix<double>& reference,
                             matrix<double>& out) {
  const size_t n = out.rows();
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      const double variances = covariance[a * n + a] * covariance[b * n + b];
      double value = a == b ? 1.0 : 0.0;
      if (a != b && variances > 0.0 && signs[a] != 0.0 && signs[b] != 0.0)
        value = std::clamp(signs[a] * signs[b] * covariance[a * n + b] / std::sqrt(variances), -1.0, 1.0);
      if (std::abs(value - reference(a, b)) <= draw_correlation_rounding) value = reference(a, b);
      out(a, b) = value;
    }
  }
}

}  // namespace qavrek

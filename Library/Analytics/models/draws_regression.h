#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "Analytics/models/factor_scratch.h"
#include "Core/check.h"
#include "Math/cholesky_decomposition.h"
#include "Vectorization/matrix.h"

namespace qavrek::markovian_hjm_details {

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

}  // namespace qavrek::markovian_hjm_details

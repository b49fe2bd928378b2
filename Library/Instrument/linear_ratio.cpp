/*
 * Evaluates a ratio of two weighted sums of discount factors, R = N / D, and its sensitivities. It
 * computes the sums on one set of factors or on every simulated path, the adjoints in the factors
 * or in their logs, and the second derivative in a factor state. The adjoint and Hessian routines
 * add to what their outputs held, while path_values zero-fills its outputs first through
 * prepare_output.
 */
#include "Instrument/linear_ratio.h"

#include <utility>

#include "Core/check.h"
#include "Instrument/output_preparation.h"
#include "Vectorization/shared_storage.h"

namespace qavrek {

linear_ratio::linear_ratio(std::vector<double> numerator, std::vector<double> denominator)
    : numerator_(std::move(numerator)), denominator_(std::move(denominator)) {
  // Both weight lists index the same dates, and every loop below runs over numerator_.size() for
  // both, so their lengths must match.
  QAVREK_CHECK(numerator_.size() == denominator_.size(), "numerator size ", numerator_.size(),
               " is different from denominator size ", denominator_.size());
}

double linear_ratio::numerator_value(const std::vector<double>& dfs) const {
  double out = 0.0;
  // dfs is read at each date index with no size check here; the callers guarantee one entry per
  // date.
  for (size_t i = 0; i < numerator_.size(); ++i) out += numerator_[i] * dfs[i];
  return out;
}

double linear_ratio::denominator_value(const std::vector<double>& dfs) const {
  double out = 0.0;
  for (size_t i = 0; i < denominator_.size(); ++i) out += denominator_[i] * dfs[i];
  return out;
}

namespace {

// output += weight x row, over the paths.
void add_row(vector<double>& output, double weight, const double* row) {
  // A zero weight leaves the sums unchanged, so the pass over the paths is skipped.
  if (weight == 0.0) return;
  double* out = output.data();
  for (size_t j = 0; j < output.size(); ++j) out[j] += weight * row[j];
}

}  // namespace

void linear_ratio::path_values(const matrix<double>& dfs, vector<double>& numerators,
                               vector<double>& denominators) const {
  QAVREK_CHECK(dfs.rows() == numerator_.size(), "dfs have ", dfs.rows(), " dates, the ratio ", numerator_.size());
  // With one vector for both sums, the denominator pass would accumulate into the numerator
  // totals.
  QAVREK_CHECK(!shares_storage(numerators, denominators), "numerators and denominators share their storage");
  // Zero-fills the outputs because add_row only accumulates; it also refuses outputs that share
  // storage with dfs.
  prepare_output(numerators, dfs.columns(), dfs, "dfs");
  prepare_output(denominators, dfs.columns(), dfs, "dfs");
  for (size_t i = 0; i < numerator_.size(); ++i) {
    add_row(numerators, numerator_[i], dfs[i]);
    add_row(denominators, denominator_[i], dfs[i]);
  }
}

void linear_ratio::add_dfs_adjoints(double scale, const std::vector<double>& dfs, std::vector<double>& adjoints) const {
  const double D = denominator_value(dfs);
  const double R = numerator_value(dfs) / D;
  // By the quotient rule, dR/dP_i = (N_i - R D_i) / D. For example, with N = (1, -1), D = (0, 0.5)
  // and P = (1, 0.9): N = 0.1, D = 0.45, R ≈ 0.2222, and date 1 gets (-1 - 0.1111) / 0.45 ≈
  // -2.469.
  for (size_t i = 0; i < numerator_.size(); ++i) adjoints[i] += scale * (numerator_[i] - R * denominator_[i]) / D;
}

void linear_ratio::add_log_adjoints(double scale, const std::vector<double>& dfs, std::vector<double>& adjoints) const {
  const double D = denominator_value(dfs);
  const double R = numerator_value(dfs) / D;
  for (size_t i = 0; i < numerator_.size(); ++i)
    adjoints[i] += scale * dfs[i] * (numerator_[i] - R * denominator_[i]) / D;
}

void linear_ratio::add_hessian(matrix<double>& output, double scale, const matrix<double>& G,
                               const std::vector<double>& dfs) const {
  // With d_i = G_i - G_0, dP_i/dx = -P_i d_i. For g_i = P_i dR/dP_i, alpha = sum P_i dD/dP_i d_i and
  // beta = sum g_i d_i: d2R/dx2 = sum g_i d_i d_i' - (alpha beta' + beta alpha') / D.
  const size_t factors = G.columns();
  const double D = denominator_value(dfs);
  const double R = numerator_value(dfs) / D;
  std::vector<double> alpha(factors, 0.0);
  std::vector<double> beta(factors, 0.0);
  // The loop starts at 1 because d_0 = G_0 - G_0 is zero, so date 0 adds nothing to alpha, beta or
  // the first term.
  for (size_t i = 1; i < numerator_.size(); ++i) {
    const double g = dfs[i] * (numerator_[i] - R * denominator_[i]) / D;
    const double a = dfs[i] * denominator_[i];
    // A date with both weights zero adds nothing to any of the sums.
    if (g == 0.0 && a == 0.0) continue;
    for (size_t k = 0; k < factors; ++k) {
      const double dk = G(i, k) - G(0, k);
      alpha[k] += a * dk;
      beta[k] += g * dk;
      // This is the first term, sum g_i d_i d_i'. output is not cleared here; the caller sizes it
      // and sets its starting value.
      for (size_t l = 0; l < factors; ++l) output(k, l) += scale * g * dk * (G(i, l) - G(0, l));
    }
  }
  // This is the cross term from differentiating 1/D: it subtracts the symmetric (alpha beta' +
  // beta alpha') / D, scaled like the first term.
  for (size_t k = 0; k < factors; ++k)
    for (size_t l = 0; l < factors; ++l) output(k, l) -= scale * (alpha[k] * beta[l] + beta[k] * alpha[l]) / D;
}

}  // namespace qavrek

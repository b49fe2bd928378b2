#include "Math/cholesky_decomposition.h"

#include <Eigen/Dense>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "Core/check.h"

namespace qavrek {
namespace {

using row_matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Beyond this size n * n would not fit in memory anyway; the bound keeps n * n from overflowing.
constexpr long long max_size = 1LL << 30;

// Factors up to this size run on the stack: the models factor covariances of a few factors per pricing call.
constexpr long long stack_size = 8;

void check_arguments(const char* function, const void* pointer, long long n, cholesky_decomposition_type type) {
  QAVREK_CHECK_AT(function, __FILE__, __LINE__, type == 'L', "only the lower factor ('L') is offered, got '", type,
                  "'");
  QAVREK_CHECK_AT(function, __FILE__, __LINE__, n >= 0 && n <= max_size, "invalid matrix size ", n);
  QAVREK_CHECK_AT(function, __FILE__, __LINE__, n == 0 || pointer != nullptr, "null matrix of size ", n);
}

bool has_finite_lower_triangle(const Eigen::Ref<const row_matrix>& matrix) {
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
    for (Eigen::Index j = 0; j <= i; ++j) {
      if (!std::isfinite(matrix(i, j))) return false;
    }
  }
  return true;
}

// The plain factorisation of the checked n x n matrix `a` (n > 0), worked in `storage` (n x n doubles) so that a
// failure leaves `a` as it was.
bool factor_into(double* a, long long n, double* storage) {
  const auto size = static_cast<Eigen::Index>(n);
  Eigen::Map<row_matrix> matrix(a, size, size);
  // Eigen's LLT treats NaN pivots as positive; refuse them up front.
  if (!has_finite_lower_triangle(matrix)) return false;

  Eigen::Map<row_matrix> work(storage, size, size);
  work.triangularView<Eigen::Lower>() = matrix.triangularView<Eigen::Lower>();

  Eigen::LLT<Eigen::Ref<row_matrix>, Eigen::Lower> factorisation(work);
  // Overflow inside the factorisation shows as a non-finite entry of the factor.
  if (factorisation.info() != Eigen::Success || !has_finite_lower_triangle(work)) return false;

  matrix.triangularView<Eigen::Lower>() = work.triangularView<Eigen::Lower>();
  matrix.triangularView<Eigen::StrictlyUpper>().setZero();
  return true;
}

// Where the plain factorisation failed: pivots that vanish up to rounding give zero columns. Worked in
// `storage` (n x n doubles).
bool semidefinite_factor_into(double* a, long long n, double* storage) {
  const auto size = static_cast<Eigen::Index>(n);
  Eigen::Map<row_matrix> matrix(a, size, size);
  if (!has_finite_lower_triangle(matrix)) return false;
  Eigen::Map<row_matrix> work(storage, size, size);
  work = matrix.triangularView<Eigen::Lower>();
  const double scale = work.diagonal().cwiseAbs().maxCoeff();
  const double tolerance = 64.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon() * scale;
  for (Eigen::Index j = 0; j < size; ++j) {
    const double pivot = work(j, j) - work.row(j).head(j).squaredNorm();
    if (pivot < -tolerance) return false;
    if (pivot <= tolerance) {
      work.col(j).tail(size - j).setZero();
      continue;
    }
    const double diagonal = std::sqrt(pivot);
    work(j, j) = diagonal;
    for (Eigen::Index i = j + 1; i < size; ++i)
      work(i, j) = (work(i, j) - work.row(i).head(j).dot(work.row(j).head(j))) / diagonal;
  }
  matrix = work.triangularView<Eigen::Lower>();
  return true;
}

}  // namespace

bool cholesky_decomposition(double* a, long long n, cholesky_decomposition_type type) {
  check_arguments("cholesky_decomposition", a, n, type);
  if (n == 0) return true;
  std::array<double, stack_size * stack_size> small{};
  std::vector<double> large;
  double* storage = small.data();
  if (n > stack_size) {
    large.resize(static_cast<size_t>(n * n));
    storage = large.data();
  }
  return factor_into(a, n, storage);
}

bool cholesky_decomposition(double* a, long long n, cholesky_decomposition_type type, double* workspace) {
  check_arguments("cholesky_decomposition", a, n, type);
  check_arguments("cholesky_decomposition", workspace, n, type);
  return n == 0 || factor_into(a, n, workspace);
}

bool semidefinite_cholesky_decomposition(double* a, long long n) {
  check_arguments("semidefinite_cholesky_decomposition", a, n, 'L');
  if (cholesky_decomposition(a, n, 'L')) return true;
  std::vector<double> work(static_cast<size_t>(n * n));
  return semidefinite_factor_into(a, n, work.data());
}

bool semidefinite_cholesky_decomposition(double* a, long long n, double* workspace) {
  check_arguments("semidefinite_cholesky_decomposition", a, n, 'L');
  check_arguments("semidefinite_cholesky_decomposition", workspace, n, 'L');
  if (n == 0 || factor_into(a, n, workspace)) return true;
  return semidefinite_factor_into(a, n, workspace);
}

bool cholesky_decomposition_aad(const double* factor_adjoint, const double* factor, long long n,
                                cholesky_decomposition_type type, double* matrix_adjoint) {
  check_arguments("cholesky_decomposition_aad", factor, n, type);
  check_arguments("cholesky_decomposition_aad", factor_adjoint, n, type);
  check_arguments("cholesky_decomposition_aad", matrix_adjoint, n, type);
  if (n == 0) return true;

  const auto size = static_cast<Eigen::Index>(n);
  // L, its adjoint, their product and G, on the stack for the usual factor counts.
  std::array<double, 4 * stack_size * stack_size> small{};
  std::vector<double> large;
  double* storage = small.data();
  const auto block = static_cast<size_t>(n * n);
  if (n > stack_size) {
    large.resize(4 * block);
    storage = large.data();
  }
  Eigen::Map<row_matrix> l(storage, size, size), l_bar(storage + block, size, size);
  Eigen::Map<row_matrix> product(storage + 2 * block, size, size), g(storage + 3 * block, size, size);
  l = Eigen::Map<const row_matrix>(factor, size, size).triangularView<Eigen::Lower>();
  for (Eigen::Index i = 0; i < size; ++i) {
    if (!(l(i, i) > 0.0 && std::isfinite(l(i, i)))) return false;
  }
  l_bar = Eigen::Map<const row_matrix>(factor_adjoint, size, size).triangularView<Eigen::Lower>();

  // dL = L Phi(L^-1 dA L^-T) gives <Lbar, dL> = <L^-T Phi(L^T Lbar) L^-1, dA> = <G, dA>.
  product.noalias() = l.transpose() * l_bar;
  g = product.triangularView<Eigen::Lower>();
  g.diagonal() *= 0.5;
  l.transpose().triangularView<Eigen::Upper>().solveInPlace(g);
  l.triangularView<Eigen::Lower>().solveInPlace<Eigen::OnTheRight>(g);

  // A symmetric input moves A(i, j) and A(j, i) together when its lower entry (i, j) moves.
  Eigen::Map<row_matrix> a_bar(matrix_adjoint, size, size);
  for (Eigen::Index i = 0; i < size; ++i) {
    for (Eigen::Index j = 0; j < i; ++j) a_bar(i, j) += g(i, j) + g(j, i);
    a_bar(i, i) += g(i, i);
  }
  return true;
}

}  // namespace qavrek

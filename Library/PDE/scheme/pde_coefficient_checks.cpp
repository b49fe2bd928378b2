/*
 * Checks the coefficients a PDE model supplies before a scheme uses them: whether each coefficient
 * array has one value per node, whether values are finite, and whether a correlation is valid. The
 * bool scans answer for a whole array in one branch-free pass. The string functions walk the
 * values to find the first failing node and describe it, and return an empty string when nothing
 * fails.
 */
#include "PDE/scheme/pde_coefficient_checks.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Core/check.h"
#include "Math/cholesky_decomposition.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "Vectorization/vector_clones.h"

namespace qavrek::pde_coefficient_checks {
namespace {

// A correlation's eigenvalues may fall this far below zero by rounding.
constexpr double semidefinite_tolerance = 1e-10;
// Its diagonal and its two triangles may differ by rounding from 1 and from each other.
constexpr double rounding = std::numeric_limits<double>::epsilon();

}  // namespace

// Diffusion and convection need exactly one value per node; reaction does too, unless
// empty_reaction allows it to be absent. For example, with 100 nodes, sizes 100, 100 and 0 pass
// only when empty_reaction is set.
bool covers(const pde_model_coefficients& coefficients, size_t nodes, bool empty_reaction) noexcept {
  const size_t reaction = coefficients.reaction().size();
  return coefficients.diffusion().size() == nodes && coefficients.convection().size() == nodes &&
         (reaction == nodes || (empty_reaction && reaction == 0));
}

// An empty correlation counts as covering any number of nodes.
bool covers_correlation(const pde_model_coefficients& coefficients, size_t nodes) noexcept {
  const size_t size = coefficients.correlation().size();
  return size == 0 || size == nodes;
}

std::string sizes_of(const pde_model_coefficients& coefficients) {
  return details::concat("diffusion of ", coefficients.diffusion().size(), ", convection of ",
                         coefficients.convection().size(), " and reaction of ", coefficients.reaction().size(),
                         " values");
}

// One pass over the bits, with no branch and no comparison, so that every instruction set runs it on its widest
// vectors.
QAVREK_VECTOR_CLONES
bool all_finite(const double* values, size_t n) noexcept {
  // The words are OR-ed together, so a single test after the loop answers for all n values.
  std::uint64_t words = 0;
  for (size_t i = 0; i < n; ++i) words |= non_finite_word(values[i]);
  return !any_non_finite(words);
}

// A NaN fails the comparison too; one flag over the whole pass keeps the loop free of branches.
QAVREK_VECTOR_CLONES
bool all_within_unit(const double* values, size_t n) noexcept {
  bool outside = false;
  // With n of zero the flag stays false and the result is true.
  for (size_t i = 0; i < n; ++i) outside |= !(std::abs(values[i]) <= 1.0);
  return !outside;
}

std::string first_correlation_outside_unit(const pde_model_coefficients& coefficients) {
  const tensor<double>& c = coefficients.correlation();
  for (size_t p = 0; p < c.size(); ++p) {
    // The negated comparison also stops at a NaN, which the error message then shows.
    if (!(std::abs(c[p]) <= 1.0)) {
      return details::concat("the correlation coefficient at node ", p, " is ", c[p],
                             ": the sign of a dimension's loading lies in [-1, 1]");
    }
  }
  return {};
}

std::string first_non_finite(const pde_model_coefficients& coefficients, size_t first, size_t last,
                             bool with_convection) {
  struct named {
    const char* name;
    const tensor<double>& values;
  };
  // The arrays are scanned in this order, so the message names a diffusion fault before a
  // convection or reaction fault.
  for (const named& c : {named{"diffusion", coefficients.diffusion()}, named{"convection", coefficients.convection()},
                         named{"reaction", coefficients.reaction()}}) {
    // Convection is recognised by its address, so it is skipped only when with_convection is
    // false; empty arrays are skipped.
    if (c.values.empty() || (!with_convection && &c.values == &coefficients.convection())) continue;
    // The node range is half-open and is clipped to each array's own size.
    for (size_t p = first; p < last && p < c.values.size(); ++p) {
      if (!std::isfinite(c.values[p])) {
        return details::concat("the ", c.name, " coefficient at node ", p, " is ", c.values[p]);
      }
    }
  }
  return {};
}

void check_correlation(const matrix<double>& correlation, size_t d) {
  if (correlation.empty()) return;
  // Only the leading d x d block is checked, so a larger matrix is accepted.
  QAVREK_CHECK(correlation.rows() >= d && correlation.columns() >= d, "a correlation of ", correlation.rows(), " x ",
               correlation.columns(), " for ", d, " dimensions");
  matrix<double> block(d, d);
  for (size_t i = 0; i < d; ++i) {
    QAVREK_CHECK(std::abs(correlation(i, i) - 1.0) <= rounding, "the correlation of dimension ", i,
                 " with itself is ", correlation(i, i), ", not 1");
    for (size_t j = 0; j < d; ++j) {
      const double rho = correlation(i, j);
      QAVREK_CHECK(std::abs(rho) <= 1.0, "the correlation of dimensions ", i, " and ", j, " is ", rho,
                   ": a correlation lies in [-1, 1]");
      QAVREK_CHECK(std::abs(rho - correlation(j, i)) <= rounding, "the correlation is not symmetric: ", rho, " at (",
                   i, ", ", j, ") and ", correlation(j, i), " at (", j, ", ", i, ")");
      // Adding the tolerance to the diagonal raises every eigenvalue by 1e-10. Eigenvalues pushed
      // slightly below zero by rounding then still let the Cholesky factorisation succeed.
      block(i, j) = rho + (i == j ? semidefinite_tolerance : 0.0);
    }
  }
  QAVREK_CHECK(cholesky_decomposition(block.data(), static_cast<long long>(d), 'L'), "the correlation of ", d,
               " dimensions is not positive semidefinite");
}

}  // namespace qavrek::pde_coefficient_checks

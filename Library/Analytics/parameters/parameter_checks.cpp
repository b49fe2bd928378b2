/*
 * Implements the checks shared by the parameter sets: value magnitude, valid and increasing dates,
 * and correlation matrices tested for shape, bounds, unit diagonal, symmetry and positive
 * semidefiniteness. Every failure goes through details::check_fail with a message naming the first
 * offending entry. The correlation checks run in a fixed order: entries_fault looks at shape,
 * bounds and diagonal, then symmetry, and only a matrix that passes is factored.
 * own_correlation_fault compares a model's correlation with a block of a larger matrix, to the
 * looser agreement tolerance.
 */
#include "Analytics/parameters/parameter_checks.h"

#include <cmath>
#include <limits>
#include <string>

#include "Core/check.h"
#include "Core/text_format.h"
#include "Math/cholesky_decomposition.h"

namespace qavrek::parameter_checks {
namespace {

// A correlation may be singular (two factors that move together). It passes when adding this to its
// diagonal makes it positive definite, so that the rounding of its entries cannot refuse it.
constexpr double semidefinite_tolerance = 1e-10;

// Example: 1e6 passes and 1000001 fails; an infinity fails because its magnitude exceeds the
// bound.
bool is_parameter_value(double value) { return std::abs(value) <= max_magnitude; }  // false for NaN

// Two entries of one matrix within the rounding of their computation; never where one is NaN.
bool within_rounding(double a, double b) { return std::abs(a - b) <= correlation_tolerance; }

}  // namespace

// Entries are scanned row by row, so the message names the first bad entry in that order.
void check_values(const matrix<double>& values, const char* name) {
  for (size_t r = 0; r < values.rows(); ++r)
    for (size_t c = 0; c < values.columns(); ++c)
      if (!is_parameter_value(values(r, c)))
        details::check_fail("validate", __FILE__, __LINE__,
                            details::concat("the ", name, " hold ", values(r, c), " at (", r, ", ", c,
                                            "): a parameter is finite and at most ", max_magnitude, " in size"));
}

void check_values(const std::vector<double>& values, const char* name) {
  for (size_t i = 0; i < values.size(); ++i)
    if (!is_parameter_value(values[i]))
      details::check_fail("validate", __FILE__, __LINE__,
                          details::concat("the ", name, " hold ", values[i], " at ", i,
                                          ": a parameter is finite and at most ", max_magnitude, " in size"));
}

void check_value(double value, const char* name) {
  if (!is_parameter_value(value))
    details::check_fail("validate", __FILE__, __LINE__,
                        details::concat("the ", name, " is ", value, ": a parameter is finite and at most ",
                                        max_magnitude, " in size"));
}

void check_dates(const std::vector<datetime>& dates, const char* name) {
  // The bounds are computed once, on the first call; the negated test below also refuses a NaN
  // serial, for which both comparisons are false.
  static const double first_day = datetime(1, 1, 1).serial();
  static const double last_day = datetime(9999, 12, 31).serial();
  for (size_t i = 0; i < dates.size(); ++i) {
    const double serial = dates[i].serial();
    if (!(serial >= first_day && serial <= last_day))
      details::check_fail("validate", __FILE__, __LINE__,
                          details::concat("the ", name, " hold ", serial, " at ", i,
                                          ": a date is set and lies in the years 1 to 9999"));
    // The order must be strictly increasing, so two equal dates in a row fail at the second.
    if (i > 0 && !(dates[i - 1] < dates[i]))
      details::check_fail("validate", __FILE__, __LINE__,
                          details::concat("the ", name, " do not increase: ", dates[i - 1], " at ", i - 1,
                                          " is followed by ", dates[i]));
  }
}

bool is_symmetric(const matrix<double>& correlation) {
  for (size_t i = 0; i < correlation.rows(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (!(std::abs(correlation(i, j) - correlation(j, i)) < std::numeric_limits<double>::epsilon())) return false;
  return true;
}

namespace {

// The first fault of a correlation's entries, or an empty text.
std::string entries_fault(const matrix<double>& correlation, bool unit_diagonal) {
  const size_t n = correlation.rows();
  // A non-square matrix is reported before any entry is read, since the loops below index it as n
  // by n.
  if (correlation.columns() != n)
    return details::concat("Expected correlation.columns() == n to be true, but got false.  the correlation is ", n,
                           " x ", correlation.columns());
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const double value = correlation(i, j);
      // A finite diagonal entry is held to 1 itself, so that its message says what is wrong with it.
      if (unit_diagonal && i == j && std::isfinite(value)) {
        // Example: a diagonal entry of 1 + 5e-13 passes, 0.999 fails; an infinite or NaN diagonal
        // entry falls to the bounds test instead and is reported as outside [-1, 1].
        if (!within_rounding(value, 1.0))
          return details::concat("the correlation holds ", exact_text(value), " at (", i, ", ", i,
                                 "): a correlation matrix has 1 on its diagonal");
      } else if (!(std::abs(value) <= 1.0 + correlation_tolerance)) {  // false for NaN
        return details::concat("the correlation holds ", exact_text(value), " at (", i, ", ", j,
                               "): a correlation lies in [-1, 1]");
      }
    }
  // Symmetry is tested only after every entry has passed the bounds, so a NaN has already been
  // reported as out of range.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < i; ++j)
      if (!within_rounding(correlation(i, j), correlation(j, i)))
        return details::concat("correlation matrix is not symetric: (", i, ", ", j, ") holds ",
                               exact_text(correlation(i, j)), " and (", j, ", ", i, ") holds ",
                               exact_text(correlation(j, i)));
  return {};
}

void check_entries(const char* function, const matrix<double>& correlation, bool unit_diagonal) {
  const std::string fault = entries_fault(correlation, unit_diagonal);
  if (!fault.empty()) details::check_fail(function, __FILE__, __LINE__, fault);
}

void check_correlation_in(const char* function, const matrix<double>& correlation, bool unit_diagonal) {
  // The entries are checked first, so only a square matrix with bounded entries reaches the
  // factoring.
  check_entries(function, correlation, unit_diagonal);
  const size_t n = correlation.rows();
  // A copy is shifted, because the decomposition works in place on its data and the caller's
  // matrix must stay as it was.
  matrix<double> shifted(correlation);
  // Example: [[1, 1], [1, 1]] is singular, but with 1e-10 added to its diagonal it factors, so two
  // factors that move together pass.
  for (size_t i = 0; i < n; ++i) shifted(i, i) += semidefinite_tolerance;
  if (!cholesky_decomposition(shifted.data(), static_cast<long long>(n), 'L'))
    details::check_fail(function, __FILE__, __LINE__, "the correlation matrix is not positive semidefinite");
}

}  // namespace

// Here the diagonal is not held to 1, only to [-1, 1].
void check_correlation(const matrix<double>& correlation) { check_correlation_in("validate", correlation, false); }

void check_correlation_matrix(const matrix<double>& correlation, const char* function) {
  check_correlation_in(function, correlation, true);
}

void check_correlation_entries(const matrix<double>& correlation, const char* function) {
  check_entries(function, correlation, true);
}

std::string correlation_entries_fault(const matrix<double>& correlation) { return entries_fault(correlation, true); }

std::string disagreement_text(double a, double b) {
  return details::concat("they differ by ", std::abs(a - b), ", more than the ", correlation_agreement_tolerance,
                         " that rounding a correlation in a file or to float32 leaves");
}

std::string own_correlation_fault(const matrix<double>& own, const matrix<double>& correlation, size_t first,
                                  const std::string& owner, const char* manager, const char* consequence) {
  const auto manager_entry = [&](size_t i, size_t j) {
    // An empty manager matrix reads as the identity: 1 on the diagonal, 0 elsewhere.
    if (correlation.empty()) return i == j ? 1.0 : 0.0;
    return correlation(first + i, first + j);
  };
  // Only the lower triangle and the diagonal are compared, and the first pair that disagrees is
  // returned.
  for (size_t i = 0; i < own.rows(); ++i)
    for (size_t j = 0; j <= i; ++j) {
      const double theirs = manager_entry(i, j);
      // Example: own 0.5 against the manager's 0.5000004 agrees (a gap of 4e-7), while 0.62 is
      // refused.
      if (correlations_agree(own(i, j), theirs)) continue;
      // The factor indices are local to `own`, while the coordinates in the manager's matrix are
      // shifted by `first`.
      return details::concat("the correlation between factors ", j, " and ", i, " of ", owner, " is ",
                             exact_text(own(i, j)), " in its model but ", exact_text(theirs), " in ", manager,
                             " at (", first + i, ", ", first + j, "): ", disagreement_text(own(i, j), theirs), ", so ",
                             consequence, "; build the manager's block from the set's `correlation()`");
    }
  return {};
}

}  // namespace qavrek::parameter_checks

#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "Util/datetime.h"
#include "Vectorization/matrix.h"

// Checks that the validate() of every parameter set shares: what makes values, dates and a correlation
// usable by the models. A set runs them in its constructor and after loading, so that a file passes
// exactly the checks that code does. Each failure goes through Core's check routine under the function
// name "validate".
namespace qavrek::parameter_checks {

// The largest magnitude of a parameter value. The sets hold rates, speeds, volatilities, levels and
// skews in annual units, none of which comes near it: a value beyond it is a damaged file or a wrong
// unit, on which the models' exponentials and squares would overflow.
inline constexpr double max_magnitude = 1e6;

// Every value finite and within max_magnitude; `name` says what the values are in the message.
void check_values(const matrix<double>& values, const char* name);
void check_values(const std::vector<double>& values, const char* name);
void check_value(double value, const char* name);

// Every date set, a calendar date (years 1 to 9999), and later than the one before it.
void check_dates(const std::vector<datetime>& dates, const char* name);

// How far a correlation matrix may stray from symmetry, from a unit diagonal and from [-1, 1]: the rounding
// of a correlation computed the usual way, C_ij / (s_i s_j) with s_i = sqrt(C_ii), which leaves mirrored
// entries and the diagonal some ulps apart, far below anything that changes a variance. Rounding a matrix's
// entries to a number of digits or to float32 leaves it as symmetric and its diagonal at 1, so files pass too.
// The correlation manager, the parameter sets, the calibrations and the simulation hold one matrix to it.
inline constexpr double correlation_tolerance = 1e-12;

// How far two correlations of one pair of factors that come from two places (a model's set and a manager's
// matrix, a quanto drift and the simulation) may differ and be taken as one. Files and arrays round them: ten,
// eight or six decimals and float32 leave gaps of up to 5e-7. A gap of 1e-6 moves the mean of a ten-year
// discount factor of a two-factor HJM rate by 1e-4 bp at most (40 to 110 bp per unit of correlation at volatilities
// near 1%), while a correlation mended on one side only (0.12 apart: 12.7 bp) is refused.
inline constexpr double correlation_agreement_tolerance = 1e-6;

// Whether two correlations agree to correlation_agreement_tolerance; never where one is NaN.
inline bool correlations_agree(double a, double b) { return std::abs(a - b) <= correlation_agreement_tolerance; }

// What two correlations of one pair of factors that do not agree are told with: "they differ by <gap>, more than
// the <tolerance> that rounding a correlation in a file or to float32 leaves".
std::string disagreement_text(double a, double b);

// Where a model's own correlation over its factors (`own`) disagrees with the block of a manager's correlation
// that starts at row and column `first`: the first pair of factors, both values, the gap, the tolerance and the
// mend, as an error's text; empty where they agree. `owner` names the diffusion, `manager` the matrix ("the
// simulation's correlation"), `consequence` what the gap would break. An empty `correlation` stands for the
// identity (factors the manager leaves independent). The block must lie inside the matrix (the callers check).
std::string own_correlation_fault(const matrix<double>& own, const matrix<double>& correlation, size_t first,
                                  const std::string& owner, const char* manager, const char* consequence);

// Mirrored entries closer than the machine epsilon; a NaN is never close. The parameter sets' own test.
bool is_symmetric(const matrix<double>& correlation);

// A square, symmetric matrix with entries in [-1, 1] that is positive semidefinite, each to
// correlation_tolerance. The diagonal is not forced to 1: the sets document what set_state_parameters does
// to it.
void check_correlation(const matrix<double>& correlation);

// A correlation matrix: as check_correlation, with a unit diagonal (to correlation_tolerance). `function`
// names the caller in the failure.
void check_correlation_matrix(const matrix<double>& correlation, const char* function = "validate");

// The entries of a correlation matrix: check_correlation_matrix without the semidefiniteness, for a matrix
// whose blocks are taken apart before anything factors them (the factoring code checks the block it uses).
void check_correlation_entries(const matrix<double>& correlation, const char* function = "validate");

// What check_correlation_entries refuses in `correlation`, the first fault found, or an empty text: for a caller
// whose failure carries a message of its own before it.
std::string correlation_entries_fault(const matrix<double>& correlation);

}  // namespace qavrek::parameter_checks

/*
 * Builds and checks the extended Cox-Ingersoll-Ross parameter set, lays its three factor blocks
 * out as one flat state for calibration and AAD, and adds per-row adjoints back into that state.
 * The constructor copies the inputs and calls initialize, which validates first and only then
 * fixes each block's offset and the state size. set_state_parameters runs validate on a candidate
 * copy that has the new values before write_state touches this set. The three *_aad methods all go
 * through scatter, each with its own block's offset.
 */
#include "Analytics/parameters/parameter_extended_cir.h"

#include <algorithm>

#include "Analytics/parameters/day_count_convention_form.h"
#include "Analytics/parameters/parameter_checks.h"
#include "Core/check.h"
#include "Serialization/common/matrix_form.h"
#include "Serialization/serialization_impl.h"

namespace qavrek {
namespace {

// Location string handed to the checks that name the function a refusal came from.
constexpr const char* source_file = "Library/Analytics/parameters/parameter_extended_cir";

// A block of no values may be 0 x 0; any other has one column per factor, rows or not.
bool has_factor_columns(const matrix<double>& block, size_t number_of_factors) {
  // A 0 x n block passes through the column test, and a 0 x 0 block passes whatever n is, so an
  // unused block need not be shaped to the factor count.
  return block.columns() == number_of_factors || (block.rows() == 0 && block.columns() == 0);
}

}  // namespace

parameter_extended_cir::parameter_extended_cir(const matrix<double>& mean_reversion_speeds,
                                               const matrix<double>& volatilities, const matrix<double>& shifts,
                                               const matrix<double>& correlation,
                                               const std::vector<datetime>& mean_reversion_speed_dates,
                                               const std::vector<datetime>& volatilities_dates,
                                               const std::vector<datetime>& shifts_dates,
                                               const ptr_const<day_count_convention>& day_convention)
    : mean_reversion_speeds_(mean_reversion_speeds),
      volatilities_(volatilities),
      shifts_(shifts),
      correlation_(correlation),
      mean_reversion_speed_dates_(mean_reversion_speed_dates),
      volatilities_dates_(volatilities_dates),
      shifts_dates_(shifts_dates),
      day_convention_(day_convention) {
  // Any refusal in validate stops construction before the offsets or the state size are set.
  initialize();
}

void parameter_extended_cir::initialize() {
  validate();
  mean_reversion_offset_ = 0;
  // Example: speeds 3 x 2, volatilities 2 x 2 and shifts 1 x 2 give offsets 0, 6 and 10 and a
  // state of 12 values; the correlation adds none.
  volatility_offset_ = mean_reversion_offset_ + mean_reversion_speeds_.size();
  shift_offset_ = volatility_offset_ + volatilities_.size();
  set_state_parameters_size(shift_offset_ + shifts_.size());
  set_initialized(true);
}

void parameter_extended_cir::validate() const {
  // Row-versus-dates checks come first, then the shape checks against n, then the value, date and
  // correlation checks of parameter_checks; the first failing check refuses the set.
  QAVREK_CHECK_AT("validate", source_file, 230, mean_reversion_speeds_.rows() == mean_reversion_speed_dates_.size(),
                  "mean_reversion_speeds size ", mean_reversion_speeds_.rows(),
                  " is differents from mean_reversion_speeds dates size ", mean_reversion_speed_dates_.size());
  QAVREK_CHECK_AT("validate", source_file, 237, volatilities_.rows() == volatilities_dates_.size(),
                  "volatilities size ", volatilities_.rows(), " is differents from volatilities dates size ",
                  volatilities_dates_.size());
  QAVREK_CHECK_AT("validate", source_file, 244, shifts_.rows() == shifts_dates_.size(), "shifts size ",
                  shifts_.rows(), " is differents from shifts dates size ", shifts_dates_.size());
  QAVREK_CHECK_AT("validate", source_file, 251, correlation_.rows() == correlation_.columns(),
                  "correlation number of rows ", correlation_.rows(),
                  " is differents from correlation number of columns ", correlation_.columns());
  if (!parameter_checks::is_symmetric(correlation_))
    details::check_fail("validate", source_file, 253, "correlation matrix is not symetric");
  // Every block is indexed by the mean reversions' factor count, and the model takes every year
  // fraction from the convention.
  const size_t n = number_of_factors();
  QAVREK_CHECK(has_factor_columns(volatilities_, n), "the volatilities have ", volatilities_.columns(),
               " columns for ", n, " factors");
  QAVREK_CHECK(has_factor_columns(shifts_, n), "the shifts have ", shifts_.columns(), " columns for ", n, " factors");
  // Only the rows are compared with n, because the earlier check already made the correlation
  // square.
  QAVREK_CHECK(correlation_.rows() == n, "the correlation is ", correlation_.rows(), " x ", correlation_.columns(),
               " for ", n, " factors");
  QAVREK_CHECK(day_convention_ != nullptr, "the parameter set needs a day-count convention");
  parameter_checks::check_values(mean_reversion_speeds_, "mean reversion speeds");
  parameter_checks::check_values(volatilities_, "volatilities");
  parameter_checks::check_values(shifts_, "shifts");
  parameter_checks::check_dates(mean_reversion_speed_dates_, "mean reversion speed dates");
  parameter_checks::check_dates(volatilities_dates_, "volatilities dates");
  parameter_checks::check_dates(shifts_dates_, "shifts dates");
  parameter_checks::check_correlation(correlation_);
}

// Sums the blocks as they are at the call, not as initialize saw them; the state-size checks
// compare the two.
size_t parameter_extended_cir::blocks_size() const noexcept {
  return mean_reversion_speeds_.size() + volatilities_.size() + shifts_.size();
}

// Nothing is held back for a final pass: each *_aad call adds straight into the state adjoints, so
// there is nothing to finish here.
void parameter_extended_cir::finalize_aad(double*) const {}

// The sizes are checked before anything is copied: the modifiable accessors could have reshaped a
// block, and a wrong count must never write past the caller's array or the blocks.
size_t parameter_extended_cir::get_state_parameters(double* out) const {
  const size_t offset = blocks_size();
  QAVREK_CHECK_AT("get_state_parameters", source_file, 181, offset == state_parameters_size(),
                  "expect size parameter ", state_parameters_size(), " while provided ", offset);
  // The copy order is speeds, then volatilities, then shifts, matching the offsets set in
  // initialize, each in the matrix's own element order.
  double* next = std::copy(mean_reversion_speeds_.begin(), mean_reversion_speeds_.end(), out);
  next = std::copy(volatilities_.begin(), volatilities_.end(), next);
  std::copy(shifts_.begin(), shifts_.end(), next);
  return offset;
}

size_t parameter_extended_cir::set_state_parameters(const double* in) {
  const size_t offset = blocks_size();
  QAVREK_CHECK_AT("set_state_parameters", source_file, 208, offset == state_parameters_size(),
                  "expect size parameter ", state_parameters_size(), " while provided ", offset);
  // The constructor's checks, on a copy: a state they refuse leaves the set as it was.
  parameter_extended_cir candidate(*this);
  candidate.write_state(in);
  candidate.validate();
  // Reached only when the candidate passed validate; in must hold state_parameters_size() values.
  write_state(in);
  return offset;
}

void parameter_extended_cir::write_state(const double* in) {
  // Walks the blocks in the state's order and advances in by each block's size, so a 0 x 0 block
  // takes no values.
  for (matrix<double>* block : {&mean_reversion_speeds_, &volatilities_, &shifts_}) {
    std::copy(in, in + block->size(), block->begin());
    in += block->size();
  }
}

void parameter_extended_cir::scatter(const std::vector<double>& adjoint, size_t offset, size_t row,
                                     double* state_adjoints) const {
  const size_t n = number_of_factors();
  // Values past n are ignored; row is not checked against the block's rows, so the caller must
  // pass a row that exists.
  QAVREK_CHECK(adjoint.size() >= n, "a row of adjoints has ", adjoint.size(), " values for ", n, " factors");
  // Example: with n = 2, row 1 on the volatilities sends adjoint[0] and adjoint[1] to indices 2
  // and 3 past volatility_offset_.
  for (size_t k = 0; k < n; ++k) update_state_parameters(adjoint[k], offset, row * n + k, state_adjoints);
}

void parameter_extended_cir::mean_reversion_speed_aad(const std::vector<double>& adjoint, size_t row,
                                                      double* state_adjoints) const {
  scatter(adjoint, mean_reversion_offset_, row, state_adjoints);
}

void parameter_extended_cir::volatility_aad(const std::vector<double>& adjoint, size_t row,
                                            double* state_adjoints) const {
  scatter(adjoint, volatility_offset_, row, state_adjoints);
}

void parameter_extended_cir::shift_aad(const std::vector<double>& adjoint, size_t row, double* state_adjoints) const {
  scatter(adjoint, shift_offset_, row, state_adjoints);
}

// Instantiates the persistable code in this file, where serialization_impl.h and the matrix and
// day-count forms are included.
template class serialization::persistable<parameter_extended_cir>;

}  // namespace qavrek

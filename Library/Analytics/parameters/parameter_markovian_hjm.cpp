/*
 * Builds and checks the Markovian HJM parameter set and maps it to a flat state of decays, then
 * volatilities, then the strict lower triangle of the correlation. The constructor copies the
 * inputs, and initialize validates before fixing the three offsets and the state size.
 * set_state_parameters validates a copy holding the new values before writing this set. The
 * writable_* views open the storage of a const set for in-place writes that run none of these
 * checks. The triangle order of get_state_parameters and write_state matches the i (i - 1) / 2 + j
 * index that correlation_aad uses.
 */
#include "Analytics/parameters/parameter_markovian_hjm.h"

#include <algorithm>
#include <cstdint>

#include "Analytics/parameters/day_count_convention_form.h"
#include "Analytics/parameters/parameter_checks.h"
#include "Core/check.h"
#include "Serialization/common/matrix_form.h"
#include "Serialization/serialization_impl.h"

namespace qavrek {
namespace {

constexpr const char* source_file = "Library/Analytics/parameters/parameter_markovian_hjm";

// Values of the strict lower triangle of an n x n correlation.
constexpr size_t lower_triangle_size(size_t n) noexcept { return n < 2 ? 0 : n * (n - 1) / 2; }

}  // namespace

parameter_markovian_hjm::parameter_markovian_hjm(const matrix<double>& decays, const matrix<double>& volatilities,
                                                 const matrix<double>& correlation,
                                                 const std::vector<datetime>& decays_dates,
                                                 const std::vector<datetime>& volatilities_dates,
                                                 const ptr_const<day_count_convention>& day_convention,
                                                 parameter_markovian_hjm_type model_type)
    : decays_(decays),
      volatilities_(volatilities),
      correlation_(correlation),
      decays_dates_(decays_dates),
      volatilities_dates_(volatilities_dates),
      day_convention_(day_convention),
      model_type_(model_type) {
  initialize();
}

void parameter_markovian_hjm::initialize() {
  validate();
  decays_offset_ = 0;
  volatilities_offset_ = decays_offset_ + decays_.size();
  correlation_offset_ = volatilities_offset_ + volatilities_.size();
  // Example: decays 1 x 2 and volatilities 4 x 2 with a 2 x 2 correlation give offsets 0, 2 and 10
  // and a state of 11 values.
  set_state_parameters_size(correlation_offset_ + lower_triangle_size(number_of_factors()));
  set_initialized(true);
}

void parameter_markovian_hjm::validate() const {
  // Row-versus-dates checks come first, then the shape, row-count, convention and type checks,
  // then the values, dates and correlation; the first failing check refuses the set.
  QAVREK_CHECK_AT("validate", source_file, 111, decays_.rows() == decays_dates_.size(), "decays size ",
                  decays_.rows(), " is differents from decays dates size ", decays_dates_.size());
  QAVREK_CHECK_AT("validate", source_file, 118, volatilities_.rows() == volatilities_dates_.size(),
                  "volatilities size ", volatilities_.rows(), " is differents from volatilities dates size ",
                  volatilities_dates_.size());
  QAVREK_CHECK_AT("validate", source_file, 125, correlation_.rows() == correlation_.columns(),
                  "correlation number of rows ", correlation_.rows(),
                  " is differents from correlation number of columns ", correlation_.columns());
  // Decays and volatilities must agree on the factor count, and the correlation is then held to
  // that count.
  QAVREK_CHECK_AT("validate", source_file, 132, volatilities_.columns() == decays_.columns(),
                  "volatilities number of factors ", volatilities_.columns(),
                  " is differents from decays number of factors ", decays_.columns());
  // The state layout and the models read an n x n correlation, and the models take every year
  // fraction from the convention.
  QAVREK_CHECK(correlation_.rows() == number_of_factors(), "the correlation is ", correlation_.rows(), " x ",
               correlation_.columns(), " for ", number_of_factors(), " factors");
  // The models interpolate both tables on their dates: a set without a row of either has nothing to read.
  QAVREK_CHECK(decays_.rows() > 0 && volatilities_.rows() > 0, "a Markovian HJM set needs at least one row of decays "
               "and one of volatilities, each dated from when it applies; this one has ", decays_.rows(),
               " decay rows and ", volatilities_.rows(), " volatility rows");
  QAVREK_CHECK(day_convention_ != nullptr, "the parameter set needs a day-count convention");
  // A model type outside the known values is refused here, before any model branches on it.
  QAVREK_CHECK(is_known(model_type_), "unknown parameter_markovian_hjm_type ", static_cast<std::int32_t>(model_type_));
  parameter_checks::check_values(decays_, "decays");
  parameter_checks::check_values(volatilities_, "volatilities");
  parameter_checks::check_dates(decays_dates_, "decays dates");
  parameter_checks::check_dates(volatilities_dates_, "volatilities dates");
  parameter_checks::check_correlation(correlation_);
}

matrix<double> parameter_markovian_hjm::writable_decays() const noexcept {
  // The view shares the decays' storage and keeps their shape, so writes through it change this
  // set even through a const reference, with no validate and no change to the state layout.
  return matrix<double>::view(decays_.data(), decays_.rows(), decays_.columns());
}

matrix<double> parameter_markovian_hjm::writable_volatilities() const noexcept {
  // Same as writable_decays, over the volatilities' storage.
  return matrix<double>::view(volatilities_.data(), volatilities_.rows(), volatilities_.columns());
}

matrix<double> parameter_markovian_hjm::writable_correlation() const noexcept {
  // Writing only one side of the correlation through this view leaves it asymmetric until the
  // other side is written; nothing here checks it.
  return matrix<double>::view(correlation_.data(), correlation_.rows(), correlation_.columns());
}

// Each *_aad call adds straight into the state adjoints, so there is nothing left to finish.
void parameter_markovian_hjm::finalize_aad(double*) const {}

size_t parameter_markovian_hjm::get_state_parameters(double* out) const {
  const size_t n = number_of_factors();
  // Checked before anything is written, so that a wrong count never writes past the caller's array.
  const size_t offset = decays_.size() + volatilities_.size() + lower_triangle_size(n);
  QAVREK_CHECK_AT("get_state_parameters", source_file, 208, offset == state_parameters_size(),
                  "expect size parameter ", state_parameters_size(), " while provided ", offset);
  double* next = std::copy(decays_.begin(), decays_.end(), out);
  next = std::copy(volatilities_.begin(), volatilities_.end(), next);
  // Only entries with i > j are written out, in the order write_state reads them back.
  for (size_t i = 1; i < n; ++i)
    for (size_t j = 0; j < i; ++j) *next++ = correlation_(i, j);
  return offset;
}

size_t parameter_markovian_hjm::set_state_parameters(const double* in) {
  const size_t n = number_of_factors();
  const size_t offset = decays_.size() + volatilities_.size() + lower_triangle_size(n);
  QAVREK_CHECK_AT("set_state_parameters", source_file, 240, offset == state_parameters_size(),
                  "expect size parameter ", state_parameters_size(), " while provided ", offset);
  // The constructor's checks, on a copy: a state they refuse leaves the set as it was.
  parameter_markovian_hjm candidate(*this);
  candidate.write_state(in);
  candidate.validate();
  // Reached only when the candidate passed validate; in must hold state_parameters_size() values.
  write_state(in);
  return offset;
}

void parameter_markovian_hjm::write_state(const double* in) {
  const size_t n = number_of_factors();
  std::copy(in, in + decays_.size(), decays_.begin());
  in += decays_.size();
  std::copy(in, in + volatilities_.size(), volatilities_.begin());
  in += volatilities_.size();
  // Starts at i = 0 so that every diagonal entry, including the only one of a one-factor set, is
  // reset to 1 whatever it held; each off-diagonal value goes to both sides.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < i; ++j) {
      const double value = *in++;
      correlation_(i, j) = value;
      correlation_(j, i) = value;
    }
    correlation_(i, i) = 1.0;
  }
}

void parameter_markovian_hjm::decays_aad(const std::vector<double>& adjoint, size_t row,
                                         double* state_adjoints) const {
  const size_t n = number_of_factors();
  QAVREK_CHECK(adjoint.size() >= n, "a row of decay adjoints has ", adjoint.size(), " values for ", n, " factors");
  // Values past n are ignored and row is not checked against the decay rows; with n = 2 and row 1,
  // the values go to indices 2 and 3 past decays_offset_.
  for (size_t k = 0; k < n; ++k) update_state_parameters(adjoint[k], decays_offset_, row * n + k, state_adjoints);
}

void parameter_markovian_hjm::volatility_aad(const std::vector<double>& adjoint, size_t row,
                                             double* state_adjoints) const {
  const size_t n = number_of_factors();
  QAVREK_CHECK(adjoint.size() >= n, "a row of volatility adjoints has ", adjoint.size(), " values for ", n,
               " factors");
  // Same indexing as decays_aad, placed past volatilities_offset_.
  for (size_t k = 0; k < n; ++k)
    update_state_parameters(adjoint[k], volatilities_offset_, row * n + k, state_adjoints);
}

void parameter_markovian_hjm::correlation_aad(const matrix<double>& adjoint, double* state_adjoints) const {
  const size_t n = number_of_factors();
  QAVREK_CHECK(adjoint.rows() == n && adjoint.columns() == n, "the correlation adjoint is ", adjoint.rows(), " x ",
               adjoint.columns(), " for ", n, " factors");
  // One state value drives both (i, j) and (j, i), so both adjoint entries add to it; the diagonal
  // of the adjoint is never read.
  for (size_t i = 1; i < n; ++i)
    for (size_t j = 0; j < i; ++j)
      update_state_parameters(adjoint(i, j) + adjoint(j, i), correlation_offset_, i * (i - 1) / 2 + j,
                              state_adjoints);
}

// Instantiates the persistable code in this file, next to the serialization includes it needs.
template class serialization::persistable<parameter_markovian_hjm>;

}  // namespace qavrek

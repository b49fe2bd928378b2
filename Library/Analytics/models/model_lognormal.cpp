/*
 * Simulates a multi-factor lognormal spot on fixed simulation dates. The constructor validates the
 * dates, then tabulates per step and factor the incremental volatility through
 * incremental_volatility_sv, then each step's variance through fill_step_variances; evolve reads
 * both tables. Every step runs from the previous simulation date, and the first runs from the
 * valuation date. Volatility rows are found by binary search over the parameter set's volatility
 * dates, and the last row holds past the last row but one. The parameter set is only referenced,
 * so every read goes through the borrowed pointer.
 */
#include "Analytics/models/model_lognormal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Analytics/models/bilinear_form.h"
#include "Analytics/models/lognormal_step.h"
#include "Core/check.h"
#include "Util/day_count_convention.h"
#include "Vectorization/expressions/expressions_evaluator.h"

namespace qavrek {

model_lognormal::model_lognormal(const parameter_lognormal& parameter, const datetime& valuation_date,
                                 const std::vector<datetime>& simulation_dates)
    : parameter_(&parameter), valuation_date_(valuation_date), simulation_dates_(simulation_dates) {
  QAVREK_CHECK(valuation_date_.is_valid(), "the model needs a valuation date");
  QAVREK_CHECK(number_of_factors() > 0, "the parameter set has no factor");
  QAVREK_CHECK(!parameter.volatilities_dates().empty(), "the parameter set has no volatility date");
  for (size_t i = 0; i < simulation_dates_.size(); ++i) {
    const datetime& date = simulation_dates_[i];
    QAVREK_CHECK(date.is_valid(), "simulation date ", i, " is not set");
    QAVREK_CHECK(!(date < valuation_date_), "simulation date ", i, " (", date, ") is before the valuation date (",
                 valuation_date_, ")");
    QAVREK_CHECK(i == 0 || simulation_dates_[i - 1] < date, "simulation date ", i, " (", date,
                 ") is not after the one before it");
  }
  // Sized first because incremental_volatility_sv checks that its output has a row per date and a
  // column per factor.
  incremental_volatility_.resize(simulation_dates_.size(), number_of_factors());
  incremental_volatility_sv(simulation_dates_, incremental_volatility_);
  fill_step_variances();
}

// Each step's variance of the log spot piece by piece, so that a step across volatility dates whose factors
// change sign or share out the volatility differently keeps its exact convexity.
void model_lognormal::fill_step_variances() {
  step_variance_.assign(simulation_dates_.size(), 0.0);
  const size_t n = number_of_factors();
  // The upper half receives factor_loadings' growths, which this model always zeros and the sum
  // never reads.
  std::vector<double> loading(2 * n);
  std::vector<datetime> cuts;
  datetime previous = valuation_date_;
  for (size_t i = 0; i < simulation_dates_.size(); ++i) {
    // A step's cuts are its start, each volatility date strictly inside it, and its end, so each
    // consecutive pair lies under one volatility row. For example, a step from 0.5y to 2y with
    // volatility dates at 1y and 3y gives cuts 0.5y, 1y and 2y.
    cuts.assign(1, previous);
    loading_dates(previous, simulation_dates_[i], cuts);
    cuts.push_back(simulation_dates_[i]);
    for (size_t c = 1; c < cuts.size(); ++c) {
      const double tau = factor_loadings(cuts[c - 1], cuts[c], loading.data(), loading.data() + n);
      // The row is taken at the piece's start, which volatility_row_at maps to the row in force
      // just after it, so the whole piece (start, end] lies in that row's period.
      step_variance_[i] += tau * bilinear_form(loading.data(), parameter_->correlation(), loading.data());
    }
    previous = simulation_dates_[i];
  }
}

size_t model_lognormal::volatility_row_at(const datetime& t) const {
  const std::vector<datetime>& period_ends = parameter_->volatilities_dates();
  const size_t r =
      static_cast<size_t>(std::upper_bound(period_ends.begin(), period_ends.end(), t) - period_ends.begin());
  // upper_bound counts the volatility dates at or before t. With dates d0 < d1 and three rows, t
  // before d0 gives row 0, t equal to d0 gives row 1 (the row of (d0, d1]), and t at or after d1
  // gives row 2. The min caps the index at the last row.
  return std::min(r, parameter_->volatilities().rows() - 1);
}

void model_lognormal::loading_dates(const datetime& from, const datetime& to, std::vector<datetime>& out) const {
  const std::vector<datetime>& period_ends = parameter_->volatilities_dates();
  // After the date that ends the last row but one, the last row holds for good.
  const auto end = period_ends.begin() + static_cast<std::ptrdiff_t>(parameter_->volatilities().rows() - 1);
  const auto first = std::upper_bound(period_ends.begin(), end, from);
  // Dates equal to from or to are left out, because upper_bound starts after from and lower_bound
  // stops before to. A step ending on a volatility date therefore gets no zero-length piece.
  out.insert(out.end(), first, std::lower_bound(first, end, to));
}

double model_lognormal::factor_loadings(const datetime& from, const datetime& to, double* at_end,
                                        double* growth) const {
  const double* row = parameter_->volatilities()[volatility_row_at(from)];
  std::copy(row, row + number_of_factors(), at_end);
  std::fill(growth, growth + number_of_factors(), 0.0);
  return parameter_->day_convention()->fraction(from, to);
}

void model_lognormal::step_scale_signs(size_t step, double* out) const {
  QAVREK_CHECK(step < incremental_volatility_.rows(), "step ", step, " is not one of the ",
               incremental_volatility_.rows(), " simulation dates");
  for (size_t k = 0; k < number_of_factors(); ++k) {
    const double scale = incremental_volatility_(step, k);
    out[k] = scale > 0.0 ? 1.0 : (scale < 0.0 ? -1.0 : 0.0);
  }
}

ptr_const<model_lognormal> model_lognormal::on_dates(const ptr_const<parameter_lognormal>& parameter,
                                                    const std::vector<datetime>& dates) {
  QAVREK_CHECK(parameter != nullptr, "a lognormal diffusion needs its parameter set");
  QAVREK_CHECK(!dates.empty(), "a lognormal diffusion needs its simulation dates");
  // Only a reference to the parameter set reaches the constructor, so the returned model does not
  // keep the shared pointer alive.
  return std::make_shared<const model_lognormal>(*parameter, dates.front(), dates);
}

void model_lognormal::incremental_volatility_sv(const std::vector<datetime>& dates, matrix<double>& out) const {
  QAVREK_CHECK(out.rows() >= dates.size() && out.columns() == number_of_factors(), "the incremental volatilities of ",
               dates.size(), " dates and ", number_of_factors(), " factors do not fit in ", out.rows(), " x ",
               out.columns());
  datetime previous = valuation_date_;
  for (size_t i = 0; i < dates.size(); ++i) {
    QAVREK_CHECK(dates[i].is_valid() && !(dates[i] < previous), "date ", i, " (", dates[i],
                 ") is before the date before it or the valuation date (", previous, ")");
    // Each row runs from the date before it, so the rows' variances add up to the variance from
    // the valuation date to that date.
    step_volatility(previous, dates[i], out[i]);
    previous = dates[i];
  }
}

void model_lognormal::step_volatility(const datetime& from, const datetime& to, double* out) const {
  const std::vector<datetime>& period_ends = parameter_->volatilities_dates();
  const matrix<double>& volatilities = parameter_->volatilities();
  const day_count_convention& convention = *parameter_->day_convention();
  const size_t n = number_of_factors();
  const size_t last = volatilities.rows() - 1;
  // Row r applies on (d_{r-1}, d_r]; the last row from d_{last-1} on, so its period ends with the step.
  const auto period_end = [&](size_t r) {
    return r < last ? period_ends[r] : to;
  };

  size_t row = volatility_row_at(from);
  // When the period of the row at the step's start reaches the step's end, the step lies in one
  // period and the row keeps its sign. For example, tau = 0.25 and a row of (0.2, -0.1) give (0.1,
  // -0.05).
  if (!(period_end(row) < to)) {
    const double root_tau = std::sqrt(convention.fraction(from, to));
    for (size_t k = 0; k < n; ++k) out[k] = root_tau * volatilities(row, k);
    return;
  }
  // Across periods only the variances add, so the result is the non-negative root. Pieces of 0.5
  // years at 0.2 and 0.5 years at 0.4 give sqrt(0.02 + 0.08), about 0.316.
  std::fill(out, out + n, 0.0);
  datetime start = from;
  while (start < to) {
    const datetime end = std::min(period_end(row), to);
    const double tau = convention.fraction(start, end);
    for (size_t k = 0; k < n; ++k) out[k] += tau * volatilities(row, k) * volatilities(row, k);
    start = end;
    // The row advances with each piece. The last row's period ends at to, so the loop stops there
    // and never reads past the last row.
    ++row;
  }
  for (size_t k = 0; k < n; ++k) out[k] = std::sqrt(out[k]);
}

void model_lognormal::evolve(const change_of_measure& measure, size_t step, const matrix<double>& gaussians,
                             vector<double>& state, double drift) const {
  const size_t n = number_of_factors();
  QAVREK_CHECK(step < incremental_volatility_.rows(), "step ", step, " is not one of the ",
               incremental_volatility_.rows(), " simulation dates");
  QAVREK_CHECK(gaussians.rows() >= n, "the draws have ", gaussians.rows(), " rows for ", n, " factors");
  const double* s = incremental_volatility_[step];
  // Everything that is the same on every path goes into one constant of the first pass.
  double constant = drift - 0.5 * step_variance_[step];
  // Folding each measure shift s_k m_k into the constant leaves the per-path pass with only the
  // draws' terms.
  for (size_t k = 0; k < n; ++k) constant -= s[k] * measure.row_dot(step, k);
  // The draws' column count is checked against the number of paths in state before any path is
  // written.
  expressions_evaluator::check_size(gaussians.columns(), state.size());
  lognormal_step_coefficients coefficients;
  coefficients.factors = n;
  coefficients.volatilities = s;
  coefficients.constant = constant;
  lognormal_step(coefficients, gaussians.data(), state.data(), state.size());
}

void model_lognormal::evolve(const change_of_measure& measure, size_t step, const matrix<double>& gaussians,
                             matrix<double>& states, double drift) const {
  QAVREK_CHECK(states.rows() >= 1, "the states of a lognormal spot have one row");
  vector<double> state = states.row(0);
  evolve(measure, step, gaussians, state, drift);
}

}  // namespace qavrek

/*
 * Adds a per-factor skew to a Markovian HJM driver that the model builds and owns: each factor's
 * volatility is scaled by a capped multiplier of 1 + b (x + L y), with b the skew row in force and
 * L the skew level. Construction and fill run in a fixed order: the driver first, then the running
 * averages of the unscaled and skewed variances per simulation date, then the per-step measures
 * that decide which steps may be simulated, and last the per-step tables of local-volatility
 * coefficients. evolve checks a step against those measures and against overflow, then hands the
 * driver's step tables and the coefficients at the step's two ends to cheyette_step. For one
 * factor the same averages drive a PDE on grids of x and y, with checks that the grids hold the
 * bond prices. With reduced states the model dates are the skew dates, and no step is measured.
 */
#include "Analytics/models/model_cheyette.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "Analytics/models/cheyette_step.h"
#include "Analytics/models/factor_scratch.h"
#include "Analytics/models/step_previous.h"
#include "Analytics/parameters/parameter_checks.h"
#include "Core/check.h"
#include "Math/gaussian_quadrature.h"
#include "Math/hartman_watson_distribution.h"
#include "PDE/grid/space_grid.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "Util/datetime_helper.h"
#include "Util/day_count_convention.h"

namespace qavrek {
// Order matters here: the model dates and skew indices come before the skew rows, the driver comes
// before anything that reads its volatilities, and the averages come before the caps that the
// measures and the coefficient tables use.
model_cheyette::model_cheyette(const parameter_cheyette& parameter, const datetime& valuation_date,
                               const std::vector<datetime>& simulation_dates, bool reduced_states,
                               bool decay_skew_level)
    : parameter_(&parameter),
      valuation_date_(valuation_date),
      reduced_states_(reduced_states),
      decay_skew_level_(decay_skew_level),
      factors_(parameter.number_of_factors()) {
  // build_model_dates and skew_row_after read the first skew or model date, so an empty skew
  // schedule is refused before either runs.
  QAVREK_CHECK(!parameter.skew_parameter_dates().empty(), "the Cheyette model needs at least one skew date");
  build_model_dates(simulation_dates);
  // The driver is built on the simulation dates only; the model dates serve the skew lookup, not
  // the driver.
  hjm_model_ = std::make_unique<model_markovian_hjm>(*parameter.parameters(), valuation_date, simulation_dates, false);
  // skew_indices_ gets one skew row per model date, which skew_row_at and skew_row_after read.
  datetime_helper::interpolate_from_subset_dates(model_dates_, parameter.skew_parameter_dates(), skew_indices_);
  build_skew_rows();
  // The model adds no state parameters of its own: get_state_parameters and set_state_parameters
  // pass straight to the driver.
  set_state_parameters_size(state_parameters_size() + hjm_model_->state_parameters_size());
  set_initialized(true);
  // Two rules of different sizes, both handed to cheyette_density by density.
  build_rule(root_size_, nodes_, weights_);
  build_rule(fine_root_size_, fine_nodes_, fine_weights_);
  fill_averages();
  fill_skewed_steps();
  fill_step_coefficients();
}

// Passes n = size - 1 to gauss_kronrod with size nodes and 2n + 1 weights, then copies the first n
// weights onto the last n in reverse, so the weights are symmetric about index n; for size 4,
// weights[4], [5] and [6] become weights[2], [1] and [0].
void model_cheyette::build_rule(size_t size, vector<double>& nodes, vector<double>& weights) {
  const size_t n = size - 1;
  nodes.resize(size);
  weights.resize(2 * n + 1);
  vector<double> gauss_weights(size);
  gaussian_quadrature::gauss_kronrod(n, nodes, weights, gauss_weights, 1e-14, 20);
  for (size_t k = 0; k < n; ++k) weights[2 * n - k] = weights[k];
}

model_cheyette::~model_cheyette() = default;

void model_cheyette::build_model_dates(const std::vector<datetime>& simulation_dates) {
  const std::vector<datetime>& skew_dates = parameter_->skew_parameter_dates();
  if (reduced_states_) {
    // The valuation date is added only when it comes before the first skew date, so it is not
    // repeated when it equals that date.
    if (valuation_date_ < skew_dates.front()) model_dates_.push_back(valuation_date_);
    model_dates_.insert(model_dates_.end(), skew_dates.begin(), skew_dates.end());
  } else {
    datetime_helper::merge_dates(skew_dates, simulation_dates, model_dates_);
  }
}

// Step i's skew row is the one in force just after its start dates[i - 1]; entry 0 stays 0, since
// no step ends at the first date.
void model_cheyette::build_skew_rows() {
  const std::vector<datetime>& dates = simulation_dates();
  step_skew_rows_.assign(dates.size(), 0);
  for (size_t i = 1; i < dates.size(); ++i) step_skew_rows_[i] = skew_row_after(dates[i - 1]);
}

// Rebuilds after the parameter values change in place: the skews are checked, the driver is
// refilled and the three derived tables are rebuilt in the constructor's order, all inside
// last_fill_.
void model_cheyette::fill() {
  last_fill_.run([this] {
    // Written in place like the HJM values, which the driver's fill checks.
    parameter_checks::check_values(parameter_->skew_parameter(), "skews");
    // The driver comes first because fill_averages reads its volatilities and scales.
    hjm_model_->fill();
    fill_averages();
    fill_skewed_steps();
    fill_step_coefficients();
  });
}

// Each simulation date gets a row of 2 (2n + n^2) values: the coefficients at the step's start,
// then those at its end, each block as n effective skews, n offsets and an n x n weight matrix;
// for n = 2 that is 8 values per end and 16 per row. Row 0 stays zero. Past
// max_factors_with_kept_coefficients both tables are left empty, and evolve forms each step's
// coefficients when it runs.
void model_cheyette::fill_step_coefficients() {
  const size_t dates = simulation_dates().size();
  const size_t width = 2 * (2 * factors_ + factors_ * factors_);
  const bool kept = factors_ <= max_factors_with_kept_coefficients;
  step_local_volatilities_ = kept ? matrix<double>(dates, width, 0.0) : matrix<double>();
  step_local_volatility_rest_.assign(kept ? dates : 0, step_local_volatility{});
  if (!kept) return;
  for (size_t i = 1; i < dates; ++i) step_local_volatility_rest_[i] = step_coefficients(i, step_local_volatilities_[i]);
}

// Writes both ends' coefficients for step i into out and returns the step's cap and the first
// unrepresentable factor at each end, where n means none. A step whose skews are all zero keeps
// zeroed coefficients. The level L is the driver's integral decay at the step's start under
// decay_skew_level_, otherwise the long-term level, and the same row and level serve both ends.
model_cheyette::step_local_volatility model_cheyette::step_coefficients(size_t i, double* out) const {
  const std::vector<datetime>& dates = simulation_dates();
  const size_t n = factors_;
  const size_t width = 2 * n + n * n;
  std::fill(out, out + 2 * width, 0.0);
  const double* skew = parameter_->skew_parameter()[step_skew_rows_[i]];
  const bool skewed = std::any_of(skew, skew + n, [](double b) { return b != 0.0; });
  // Both unrepresentable markers start at n, so an unskewed step reports nothing unrepresentable.
  step_local_volatility rest{step_cap(i), n, n};
  if (!skewed) return rest;
  factor_scratch scratch(n);
  double* level = scratch.data();
  if (decay_skew_level_) {
    vector<double> start = vector<double>::view(level, n);
    hjm_model_->integral_decay(dates[i - 1], start);
  } else {
    std::fill(level, level + n, parameter_->long_term_skew_level());
  }
  double* start = out;
  double* end = start + width;
  rest.unrepresentable_at_start =
      local_volatility_coefficients(dates[i - 1], skew, level, start, start + n, start + 2 * n);
  rest.unrepresentable_at_end = local_volatility_coefficients(dates[i], skew, level, end, end + n, end + 2 * n);
  return rest;
}

// The cap of step i comes from the largest absolute skew of its row and from the first factor's
// skewed variance accumulated to dates[i].
double model_cheyette::step_cap(size_t i) const {
  const double* skew = parameter_->skew_parameter()[step_skew_rows_[i]];
  double largest_skew = 0.0;
  // fmax lets a number win over NaN.
  for (size_t f = 0; f < factors_; ++f) largest_skew = std::fmax(largest_skew, std::abs(skew[f]));
  return local_volatility_cap(largest_skew, accumulated_variance(average_skew_volatilities_, i));
}

// Entry 0 stays 0; caps are read for steps 1 onwards.
std::vector<double> model_cheyette::step_caps() const {
  std::vector<double> caps(simulation_dates().size(), 0.0);
  for (size_t i = 1; i < caps.size(); ++i) caps[i] = step_cap(i);
  return caps;
}

// Recomputes, for each factor, the first step that passes max_skewed_variance, and also the first
// refused step together with its per-factor measures. A fresh measured_steps replaces the old one,
// so skewed_steps forms its steps again after a refill.
void model_cheyette::fill_skewed_steps() {
  // Only the simulating model steps paths; the reduced one serves the calibration's approximations.
  first_refused_step_ = std::numeric_limits<size_t>::max();
  measured_steps_ = std::make_unique<measured_steps>();
  first_steps_past_variance_.assign(factors_, 0);
  measures_past_variance_.assign(factors_, cheyette_skewed_steps::measures{});
  refused_step_measures_.clear();
  if (reduced_states_) return;
  const std::vector<double> caps = step_caps();
  const size_t none = caps.size();
  // The number of simulation dates marks that no step is refused, since every step index is below
  // it.
  first_refused_step_ = none;
  cheyette_skewed_steps::measure_steps(
      *hjm_model_, *parameter_, step_skew_rows_, caps, decay_skew_level_,
      [&](size_t i, const cheyette_skewed_steps::measures* row) {
        for (size_t f = 0; f < factors_; ++f) {
          // A value of 0 means not found, because steps start at 1; the negated test counts a NaN
          // variance as past the limit.
          if (first_steps_past_variance_[f] == 0 && !(row[f].skewed_variance <= max_skewed_variance)) {
            first_steps_past_variance_[f] = i;
            measures_past_variance_[f] = row[f];
          }
        }
        // Only the first refused step is kept, with the measures of all its factors.
        if (first_refused_step_ == none && !step_kept(row)) {
          first_refused_step_ = i;
          refused_step_measures_.assign(row, row + factors_);
        }
      });
}

// Every factor must keep its skewed variance and clamp bias within their limits, and its runaway
// share within its limit unless cap_tame accepts the factor; the negated comparisons refuse NaN
// measures.
bool model_cheyette::step_kept(const cheyette_skewed_steps::measures* row) const {
  for (size_t f = 0; f < factors_; ++f) {
    const cheyette_skewed_steps::measures& m = row[f];
    if (!(m.skewed_variance <= max_skewed_variance) || !(m.clamp_bias <= max_clamp_bias) ||
        !(m.runaway_share <= max_runaway_share || cap_tame(m)))
      return false;
  }
  return true;
}

// Forms the measured steps once per fill, on first use, and returns the same object afterwards; in
// reduced mode the default-constructed object is returned.
const cheyette_skewed_steps& model_cheyette::skewed_steps() const {
  check_filled();
  measured_steps& measured = *measured_steps_;
  std::call_once(measured.formed, [&] {
    if (!reduced_states_)
      measured.steps = cheyette_skewed_steps(*hjm_model_, *parameter_, step_skew_rows_, step_caps(), decay_skew_level_);
  });
  return measured.steps;
}

namespace {

// "step i (d_{i-1} to d_i)".
std::string step_name(const std::vector<datetime>& dates, size_t i) {
  return details::concat("step ", i, " (", dates[i - 1], " to ", dates[i], ")");
}

// The deviation q of factor f over step i in the terms a caller sets: the skew, the growth of the factor's unscaled
// state since the first date and the step's standard deviation of the bounded one, from its volatility, decay and
// length.
std::string deviation_terms(const model_markovian_hjm& hjm, size_t i, size_t f, double skew, double deviation) {
  vector<double> log_scale(hjm.number_of_factors());
  hjm.log_scale_ratio(hjm.simulation_dates()[i], 0, log_scale);
  // + 0.0 prints an integrated decay of zero as 0, not -0.
  return details::concat("q = |b| e^I s = ", std::abs(skew), " x e^", -log_scale[f] + 0.0, " x ",
                         hjm.incremental_volatility_sv()(i, f), " = ", deviation,
                         " (b the skew, I the decay integrated from the first date, s the factor's standard deviation "
                         "over the step, from its volatility, decay and length)");
}

}  // namespace

// Called for every step and passes while i is before the first refused step. From there on every
// step reports the same failure, naming the refused step and its measures rather than step i.
void model_cheyette::check_step_kept(size_t i) const {
  if (i < first_refused_step_) return;
  const std::vector<datetime>& dates = simulation_dates();
  const matrix<double>& skews = parameter_->skew_parameter();
  // A skewed variance past the limit anywhere on the grid is named first, at the first factor's first step past it.
  for (size_t f = 0; f < factors_; ++f) {
    // A variance past the limit may lie after the refused step; it is still named ahead of the
    // clamp and runaway checks.
    const size_t k = first_steps_past_variance_[f];
    if (k != 0) {
      const cheyette_skewed_steps::measures& m = measures_past_variance_[f];
      const double variance = m.skewed_variance;
      QAVREK_CHECK(variance <= max_skewed_variance, "the skew of factor ", f, " reaches a skewed variance of ",
                   variance, " at ", dates[k], " (", step_name(dates, k), "), beyond ", max_skewed_variance,
                   ": the sum over the steps of q^2, q the step's standard deviation of 1 + b (x + L y) relative to "
                   "the multiplier, here ", deviation_terms(*hjm_model_, k, f, skews(step_skew_rows_[k], f),
                                                           m.deviation),
                   "; its local volatility is beyond what the simulation step keeps finite");
    }
  }
  const size_t refused = first_refused_step_;
  for (size_t f = 0; f < factors_; ++f) {
    const cheyette_skewed_steps::measures& m = refused_step_measures_[f];
    const double clamp_bias = m.clamp_bias;
    QAVREK_CHECK(clamp_bias <= max_clamp_bias, "by ", dates[refused], " (", step_name(dates, refused), ") the clamp "
                 "that keeps 1 + b (x + L y) >= 0 for factor ", f, " of the Cheyette model moves the discounted bonds' "
                 "means by up to ", 1e4 * clamp_bias, " bp of their value (bonds to ",
                 cheyette_skewed_steps::bond_years_past_the_last_date, " years past the last simulation date), "
                 "beyond ", 1e4 * max_clamp_bias, " bp: on this step ",
                 deviation_terms(*hjm_model_, refused, f, skews(step_skew_rows_[refused], f), m.deviation),
                 " leaves the paths nearest zero ", m.distance, " standard deviations from it (a drift of ", m.drift,
                 " per unit multiplier over the step); shorten the steps, or lessen the skew or the volatility");
    const double runaway_share = m.runaway_share;
    QAVREK_CHECK(runaway_share <= max_runaway_share || cap_tame(m), "by ", dates[refused], " (", step_name(dates, refused), ") the local volatility of "
                 "factor ", f, " of the Cheyette model may run away to its cap (a multiplier of ", step_cap(refused),
                 ") on up to ", 100.0 * runaway_share, "% of the paths, beyond ", 100.0 * max_runaway_share,
                 "%: the feedback of its skew, the sum over the steps of c = b (L v_ff - sum_g G_g v_fg) where "
                 "positive (v the step's covariance of the unscaled states, G the integrated decays, L the skew "
                 "level), reaches ", m.feedback, " with a skewed variance of ", m.skewed_variance, ", and a bond on a "
                 "path held at the cap gathers a log-variance of ", m.cap_log_variance, " (beyond ",
                 max_cap_log_variance, "), whose tail beyond the largest of those paths exceeds ",
                 cheyette_skewed_steps::runaway_standard_errors, " standard errors of a run of ",
                 cheyette_skewed_steps::runaway_min_paths, " paths or more by up to ",
                 1e4 * cheyette_skewed_steps::runaway_excess(m), " bp of the discounted bonds' means (beyond ",
                 1e4 * max_clamp_bias, " bp): their sample means miss it; lessen the skew or the volatility");
  }
}

// Walks the simulation dates once, keeping three running sums for the first factor alone: the
// unscaled variance sigma^2, the skewed one (b sigma)^2 and the skew-weighted b sigma^2, with b
// the row at dates[i]. Each average is sqrt(sum / tau), tau being the year fraction from the
// valuation date; for example, one step with sigma 0.01, b 2 and tau 1 gives 0.01 and 0.02.
void model_cheyette::fill_averages() {
  const std::vector<datetime>& dates = simulation_dates();
  const matrix<double>& sv = hjm_model_->incremental_volatility_sv();
  const matrix<double>& skews = parameter_->skew_parameter();
  const day_count_convention& convention = *parameter_->parameters()->day_convention();
  average_volatilities_.resize(dates.size());
  average_skew_volatilities_.resize(dates.size());
  skew_weighted_variance_sums_.assign(dates.size(), 0.0);
  double variance_sum = 0.0;
  double skew_variance_sum = 0.0;
  double skew_weighted_variance_sum = 0.0;
  factor_scratch scratch(factors_);
  vector<double> log_scale = vector<double>::view(scratch.data(), factors_);
  for (size_t i = 0; i < dates.size(); ++i) {
    hjm_model_->log_scale_ratio(dates[i], 0, log_scale);
    // A date equal to the valuation date gets zero averages and leaves the sums unmoved, which
    // also keeps its zero year fraction out of the division.
    if (dates[i] == valuation_date_) {
      average_volatilities_[i] = 0.0;
      average_skew_volatilities_[i] = 0.0;
      continue;
    }
    // The unscaled state's standard deviation over the step: the bounded one over the scale at its end.
    const double sigma = sv(i, 0) * std::exp(-log_scale[0]);
    // This is the row at dates[i], not the row in force after the step's start that the simulation
    // steps use.
    const double skew = skews(skew_row_at(dates[i]), 0);
    const double skewed = skew * sigma;
    variance_sum += sigma * sigma;
    skew_variance_sum += skewed * skewed;
    skew_weighted_variance_sum += skew * sigma * sigma;
    // The signed running sum is kept here; its sign gives signed_average_skew its sign.
    skew_weighted_variance_sums_[i] = skew_weighted_variance_sum;
    const double tau = convention.fraction(valuation_date_, dates[i]);
    average_volatilities_[i] = std::sqrt(variance_sum / tau);
    average_skew_volatilities_[i] = std::sqrt(skew_variance_sum / tau);
  }
}

// Reduced: 2n rows. Full: n (n + 3) rows, for example 10 for two factors, of which
// conditional_price requires at least n (n + 1).
size_t model_cheyette::number_of_states() const noexcept {
  return reduced_states_ ? 2 * factors_ : factors_ * (factors_ + 3);
}

// Finds an exact match by binary search, so the dates must be sorted; any other date gives
// nullopt.
std::optional<size_t> model_cheyette::find_simulation_position(const datetime& t) const {
  const std::vector<datetime>& dates = simulation_dates();
  const auto found = std::lower_bound(dates.begin(), dates.end(), t);
  if (found == dates.end() || !(*found == t)) return std::nullopt;
  return static_cast<size_t>(found - dates.begin());
}

// Refuses a date that is not a simulation date, naming the query in the message.
size_t model_cheyette::simulation_position(const datetime& t, const char* query) const {
  const std::optional<size_t> position = find_simulation_position(t);
  QAVREK_CHECK(position.has_value(), query, " is asked at ", t, ", which is not a simulation date of the model");
  return *position;
}

size_t model_cheyette::skew_row_at(const datetime& t) const {
  return skew_indices_[datetime_helper::date_offset(t, model_dates_, true)];
}

size_t model_cheyette::skew_row_after(const datetime& t) const {
  // A row applies on (d_{k-1}, d_k]: after t the row of the model date that follows it is in force.
  if (t < model_dates_.front()) return skew_indices_.front();
  const size_t position = datetime_helper::date_offset(t, model_dates_, true);
  // The min clamps a position at or past the last model date to the last row.
  return skew_indices_[std::min(position + 1, skew_indices_.size() - 1)];
}

// avg^2 tau undoes the division in fill_averages and gives back the running variance sum at
// dates[i]; this is zero at the valuation date.
double model_cheyette::accumulated_variance(const vector<double>& averages, size_t i) const {
  const double tau = parameter_->parameters()->day_convention()->fraction(valuation_date_, simulation_dates()[i]);
  return averages[i] * averages[i] * tau;
}

// -1 marks a date that is not a simulation date; pde_y_reach and step_volatility test for a
// negative value.
double model_cheyette::accumulated_variance(const vector<double>& averages, const datetime& t) const {
  check_filled();
  const std::optional<size_t> position = find_simulation_position(t);
  return position ? accumulated_variance(averages, *position) : -1.0;
}

double model_cheyette::variance(const datetime& t) const {
  return accumulated_variance(average_skew_volatilities_, t);
}

double model_cheyette::average_skew_volatility(const datetime& t) const {
  check_filled();
  return average_skew_volatilities_[simulation_position(t, "average_skew_volatility")];
}

// The ratio of the two averages is sqrt(sum b^2 sigma^2 / sum sigma^2), a variance-weighted root
// mean square of |b|: variances 1e-4 and 3e-4 with skews 1 and 3 give sqrt(28e-4 / 4e-4) = 2.65.
// Before any variance accumulates, the absolute skew of the row after t is returned instead.
double model_cheyette::average_skew(const datetime& t) const {
  check_filled();
  const size_t i = simulation_position(t, "average_skew");
  if (average_volatilities_[i] > 0.0) return average_skew_volatilities_[i] / average_volatilities_[i];
  return std::abs(parameter_->skew_parameter()(skew_row_after(t), 0));
}

// Takes the size from average_skew and the sign from the running skew-weighted variance: skews 1
// and -3 on variances of 1e-4 each sum to -8e-4, so the result is negative. Without accumulated
// variance, the signed skew of the row after t is returned.
double model_cheyette::signed_average_skew(const datetime& t) const {
  check_filled();
  const size_t last = simulation_position(t, "signed_average_skew");
  const double size = average_skew(t);
  if (!(average_volatilities_[last] > 0.0)) return parameter_->skew_parameter()(skew_row_after(t), 0);
  return skew_weighted_variance_sums_[last] < 0.0 ? -size : size;
}

double model_cheyette::skew(const datetime& t) const { return parameter_->skew_parameter()(skew_row_at(t), 0); }

void model_cheyette::density(vector<double>& weights, vector<double>& nodes, double variance) const {
  hartman_watson_distribution::cheyette_density(weights, nodes, variance, nodes_, weights_, fine_nodes_, fine_weights_);
}

// ln P(t, T) per path: the driver's conditional price less half of B' Y B, where B is the driver's
// relative integral decay from t to T and Y is the n x n set of rows at y_state_index.
void model_cheyette::conditional_price(const matrix<double>& states, const datetime& t, const datetime& T,
                                       vector<double>& out) const {
  check_filled();
  const size_t n = factors_;
  QAVREK_CHECK(states.rows() >= n * (n + 1), "the states have ", states.rows(), " rows, z and w need ", n * (n + 1));
  // An expression assigned first refuses an output of the wrong size before anything is written.
  out = 0.0 * states.row(0);
  hjm_model_->conditional_price(states, t, T, out);
  factor_scratch scratch(n);
  vector<double> loadings = vector<double>::view(scratch.data(), n);
  // The sum below runs over all n^2 pairs, so both triangles of Y enter.
  hjm_model_->relative_integral_decay(t, T, loadings);
  for (size_t f = 0; f < n; ++f)
    for (size_t g = 0; g < n; ++g) out -= (0.5 * loadings[f] * loadings[g]) * states.row(y_state_index(f, g));
}

// Writes each factor's coefficients at t in the scale of the states there: the effective skew b
// e^{-l}, the weights from_start[g] plus the scaled level on the diagonal, and the offset, which
// is the short-rate convexity plus the weights' dot product with covariance row f; l is the
// driver's log scale. Factors with zero skew keep zeros. Returns the first factor with a
// non-finite coefficient, or n when all are finite.
size_t model_cheyette::local_volatility_coefficients(const datetime& t, const double* skew, const double* level,
                                                     double* effective_skew, double* offset, double* weights) const {
  const size_t n = factors_;
  factor_scratch scratch(3 * n + n * n);
  vector<double> log_scale = vector<double>::view(scratch.block(0), n);
  vector<double> from_start = vector<double>::view(scratch.block(n), n);
  vector<double> convexity = vector<double>::view(scratch.block(2 * n), n);
  matrix<double> covariance = matrix<double>::view(scratch.block(3 * n), n, n);
  hjm_model_->log_scale_ratio(t, 0, log_scale);
  // B(t, t_0) = -G(t) / e(t): the unscaled integrated decay in the scale of the states at t.
  hjm_model_->relative_integral_decay(t, hjm_model_->model_dates().front(), from_start);
  hjm_model_->short_rate_convexity(t, convexity);
  hjm_model_->states_variable_covariance(t, covariance);
  size_t unrepresentable = n;
  for (size_t f = 0; f < n; ++f) {
    effective_skew[f] = 0.0;
    offset[f] = 0.0;
    std::fill(weights + f * n, weights + (f + 1) * n, 0.0);
    if (skew[f] == 0.0) continue;
    // x_f + L y_ff = (z_f + y_f - sum_g G_g/e_g (C_fg + w_fg) + L/e_f (C_ff + w_ff)) / e_f.
    const double inverse_scale = std::exp(-log_scale[f]);
    const double scaled_level = level[f] * inverse_scale;
    effective_skew[f] = skew[f] * inverse_scale;
    double sum = convexity[f];
    for (size_t g = 0; g < n; ++g) {
      weights[f * n + g] = from_start[g] + (g == f ? scaled_level : 0.0);
      sum += weights[f * n + g] * covariance(f, g);
    }
    offset[f] = sum;
    bool finite = std::isfinite(effective_skew[f]) && std::isfinite(offset[f]);
    for (size_t g = 0; g < n; ++g) finite = finite && std::isfinite(weights[f * n + g]);
    // Only the first non-finite factor is kept.
    if (!finite && unrepresentable == n) unrepresentable = f;
  }
  return unrepresentable;
}

// Refuses step i when either end has an unrepresentable factor; past the early return the check
// always fails.
void model_cheyette::check_step_representable(size_t i, const step_local_volatility& local_volatility) const {
  const size_t at_start = local_volatility.unrepresentable_at_start;
  const size_t at_end = local_volatility.unrepresentable_at_end;
  if (at_start == factors_ && at_end == factors_) return;
  // The start's coefficients are formed first: their factor is the one named.
  const size_t factor = at_start < factors_ ? at_start : at_end;
  const datetime& t = simulation_dates()[at_start < factors_ ? i - 1 : i];
  factor_scratch scratch(factors_);
  vector<double> log_scale = vector<double>::view(scratch.data(), factors_);
  hjm_model_->log_scale_ratio(t, 0, log_scale);
  QAVREK_CHECK(false, "factor ", factor, " of the Cheyette model cannot be represented at ", t, ": its skew ",
               parameter_->skew_parameter()(step_skew_rows_[i], factor), " times e^{integrated decay} = e^",
               -log_scale[factor], " overflows the double range");
}

// Validates the step index and the shapes, refuses steps that the measures or the overflow check
// reject, takes the step's coefficients from the kept table or forms them, and runs cheyette_step
// over all paths at once.
void model_cheyette::evolve(const change_of_measure& measure_change, size_t i, const matrix<double>& gaussians,
                            matrix<double>& previous, matrix<double>& states) const {
  check_filled();
  const std::vector<datetime>& dates = simulation_dates();
  QAVREK_CHECK(i >= 1 && i < dates.size(), "step ", i, " does not move between two of the ", dates.size(),
               " simulation dates");
  const size_t n = factors_;
  const size_t integral_row = discounting_state_index();
  QAVREK_CHECK(states.rows() > integral_row, "the states have ", states.rows(), " rows, a step writes ",
               integral_row + 1);
  QAVREK_CHECK(gaussians.rows() >= n, "the draws have ", gaussians.rows(), " rows for ", n, " factors");
  QAVREK_CHECK(gaussians.columns() == states.columns(), "the draws have ", gaussians.columns(),
               " paths, the states ", states.columns());
  // Runs ahead of the row copy, so a step refused by its measures leaves previous as it came.
  check_step_kept(i);
  const size_t paths = states.columns();
  copy_rows_the_step_skips(states, integral_row + 1, previous);

  std::vector<double> formed;
  const double* start = nullptr;
  step_local_volatility local_volatility;
  // An empty table means more factors than are kept; the step's coefficients are then formed into
  // a local buffer with the same layout.
  if (step_local_volatility_rest_.empty()) {
    formed.resize(2 * (2 * n + n * n));
    local_volatility = step_coefficients(i, formed.data());
    start = formed.data();
  } else {
    local_volatility = step_local_volatility_rest_[i];
    start = step_local_volatilities_[i];
  }
  check_step_representable(i, local_volatility);
  factor_scratch scratch(n);
  double* shift = scratch.data();
  // Each factor's drift shift for step i, taken from the change of measure.
  for (size_t f = 0; f < n; ++f) shift[f] = measure_change.row_dot(i, f);
  // The draws' correlation over the step: w stays zero and z follows the HJM step at zero skew.
  const matrix<double> rho = hjm_model_->step_correlation(i);
  // The end block follows the start block after 2n + n^2 values; each block holds the skews, the
  // offsets and the weights, in that order.
  const double* end = start + 2 * n + n * n;
  cheyette_step_coefficients coefficients;
  coefficients.factors = n;
  coefficients.decays = hjm_model_->step_decay()[i];
  coefficients.loadings = hjm_model_->step_loading()[i];
  coefficients.drifts = hjm_model_->step_drift()[i];
  coefficients.volatilities = hjm_model_->incremental_volatility_sv()[i];
  coefficients.integral_loadings = hjm_model_->step_integral_loading()[i];
  coefficients.shifts = shift;
  coefficients.correlations = rho.data();
  coefficients.constant = hjm_model_->step_constant()[i];
  coefficients.skews_start = start;
  coefficients.offsets_start = start + n;
  coefficients.weights_start = start + 2 * n;
  coefficients.skews_end = end;
  coefficients.offsets_end = end + n;
  coefficients.weights_end = end + 2 * n;
  coefficients.cap = local_volatility.cap;
  cheyette_step(coefficients, gaussians.data(), previous.data(), states.data(), paths);
}

void model_cheyette::finalize_aad(double*) const {}

size_t model_cheyette::get_state_parameters(double* out) const {
  check_filled();
  return hjm_model_->get_state_parameters(out);
}

// Delegates without check_filled, unlike get_state_parameters; none of this model's derived tables
// are rebuilt by the call.
size_t model_cheyette::set_state_parameters(const double* in) { return hjm_model_->set_state_parameters(in); }

// ---------------------------------------------------------------------------------------------------
// PDE on the grids of x and y

bool model_cheyette::pde_without_skew() const {
  // True only when every skew row's first-factor entry is zero; the PDE then uses the unskewed
  // variances, and the grids hold x and y themselves.
  const matrix<double>& skews = parameter_->skew_parameter();
  for (size_t r = 0; r < skews.rows(); ++r)
    if (skews(r, 0) != 0.0) return false;
  return true;
}

// Gives -1 for a date that is not a simulation date, as accumulated_variance does.
double model_cheyette::pde_variance(const datetime& t) const {
  return accumulated_variance(pde_without_skew() ? average_volatilities_ : average_skew_volatilities_, t);
}

namespace {

// y along one path of the Brownian motion W of the grid's x in the skewed variance v: W = k sqrt(v), or W = v, on
// which a^2 is its mean at level 0. On a given path the multiplier's argument a = 1 + x + r y solves
// da = M dW + (r M^2 - M M' / 2) dv (the last the Ito term) with M = min(|a|, cap(v)), and y grows by M^2 dv;
// in s = sqrt(v) both are smooth and a classical Runge-Kutta step integrates them.
double y_on_path(double variance, double largest_skew, double ratio, double deviations, bool mean_path) {
  // Runs 256 classical Runge-Kutta steps in s = sqrt(v), from 0 to sqrt(variance); a zero variance
  // gives h = 0 and y = 0.
  constexpr size_t steps = 256;
  const double h = std::sqrt(variance) / double(steps);
  // The slopes of a and y in s.
  const auto slopes = [&](double s, double a, double& dy) {
    const double cap = model_cheyette::local_volatility_cap(largest_skew, s * s);
    const double m = model_cheyette::local_volatility_multiplier(a - 1.0, cap);
    // Past the cap the multiplier is constant, so its derivative and the Ito term vanish; below
    // the cap M M' = a.
    const double ito = std::abs(a) < cap ? a : 0.0;
    // dv = 2 s ds turns M^2 dv into 2 s M^2 ds.
    dy = 2.0 * s * m * m;
    // The mean path has W = v, so dW = 2 s ds; the other path has W = deviations * s, so dW =
    // deviations ds.
    return m * (mean_path ? 2.0 * s : deviations) + 2.0 * s * (ratio * m * m - 0.5 * ito);
  };
  double a = 1.0, y = 0.0;
  for (size_t i = 0; i < steps; ++i) {
    const double s = h * double(i);
    double y1, y2, y3, y4;
    const double a1 = slopes(s, a, y1);
    const double a2 = slopes(s + 0.5 * h, a + 0.5 * h * a1, y2);
    const double a3 = slopes(s + 0.5 * h, a + 0.5 * h * a2, y3);
    const double a4 = slopes(s + h, a + h * a3, y4);
    a += h / 6.0 * (a1 + 2.0 * (a2 + a3) + a4);
    y += h / 6.0 * (y1 + 2.0 * (y2 + y3) + y4);
  }
  return y;
}

}  // namespace

double model_cheyette::pde_level_ratio(const datetime& t) const {
  double levels[2] = {parameter_->long_term_skew_level(), parameter_->long_term_skew_level()};
  if (decay_skew_level_) {
    // L = G(s) at each step's start s, between its values at the first simulation date and at t.
    for (size_t k = 0; k < 2; ++k) {
      vector<double> integral = vector<double>::view(&levels[k], 1);
      hjm_model_->integral_decay(k == 0 ? simulation_dates().front() : t, integral);
    }
  }
  const matrix<double>& skews = parameter_->skew_parameter();
  double largest = -std::numeric_limits<double>::infinity();
  for (size_t r = 0; r < skews.rows(); ++r)
    if (skews(r, 0) != 0.0)
      for (double level : levels) largest = std::max(largest, level / skews(r, 0));
  return largest;
}

// An upper bound on y at t: each simulation step up to t adds cap^2 times its increase in skewed
// variance, with the cap taken at the variance reached. Variances 0.01 then 0.03 with caps 2 and 3
// give 4 x 0.01 + 9 x 0.02 = 0.22. before only grows, so a falling variance adds nothing, and a
// date that is not a simulation date gives 0.
double model_cheyette::pde_capped_y(const datetime& t, double largest_skew) const {
  const std::optional<size_t> position = find_simulation_position(t);
  double y = 0.0, before = 0.0;
  for (size_t i = 0; position && i <= *position; ++i) {
    const double variance = accumulated_variance(average_skew_volatilities_, i);
    const double cap = local_volatility_cap(largest_skew, variance);
    y += cap * cap * std::max(variance - before, 0.0);
    before = std::max(before, variance);
  }
  return y;
}

// How far y reaches by t, which sizes the y grid; -1 off the simulation dates. Without skew, y
// grows by the variance itself, scaled here by pde_y_reach_means.
double model_cheyette::pde_y_reach(const datetime& t) const {
  const double variance = pde_variance(t);
  if (variance < 0.0) return -1.0;
  if (pde_without_skew()) return pde_y_reach_means * variance;
  // The cap of the largest skew at V bounds the caps of the steps before.
  const matrix<double>& skews = parameter_->skew_parameter();
  double largest = 0.0;
  for (size_t r = 0; r < skews.rows(); ++r) largest = std::max(largest, std::abs(skews(r, 0)));
  const double k = pde_y_reach_deviations;
  const double ratio = pde_level_ratio(t);
  // With a nonzero level ratio, both Runge-Kutta paths are integrated and the larger of the scaled
  // mean path and the deviation path is kept, capped by pde_capped_y.
  if (ratio != 0.0) {
    // The level's drift r a^2 feeds a, up to the caps, whose squares bound y's growth on every step.
    const double mean = y_on_path(variance, largest, ratio, 0.0, true);
    const double path = y_on_path(variance, largest, ratio, pde_y_reach_level_deviations, false);
    return std::min(std::max(pde_y_reach_means * mean, path), pde_capped_y(t, largest));
  }
  const double cap = local_volatility_cap(largest, variance);
  const double capped = cap * cap;
  // Without a level, a on the mean path has E a^2 = e^u at variance u, whose integral up to v is
  // e^v - 1; the exponent is held at max_cap_variance and the result under cap^2 v.
  const double mean = std::min(std::expm1(std::min(variance, max_cap_variance)), capped * variance);
  // Simpson's rule on the path's a^2; its square root at 0 costs digits the reach does not need.
  constexpr size_t intervals = 256;
  const auto squared = [&](double v) {
    // a^2 on the path W = k sqrt(v) of a lognormal a is exp(2 k sqrt(v) - v), with its exponent
    // held at max_cap_variance and its value held at the squared cap.
    return std::min(std::exp(std::min(2.0 * k * std::sqrt(v) - v, max_cap_variance)), capped);
  };
  // 256 is an even count of intervals, as Simpson's rule needs; the result is the larger of the
  // scaled mean and the path's integral.
  const double h = variance / intervals;
  double sum = squared(0.0) + squared(variance);
  for (size_t i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * squared(h * double(i));
  return std::max(pde_y_reach_means * mean, sum * h / 3.0);
}

// Fills the x_points x y_points block, row-major in x, with the step's standard deviation times
// the multiplier at x + (L / b) y. The skew is the row at `to`, and the level L is the long-term
// one or the driver's integral decay at `from`. The start variance is 0 at the valuation date,
// which need not be a simulation date.
void model_cheyette::step_volatility(const datetime& from, const datetime& to, const double* x, size_t x_points,
                                     const double* y, size_t y_points, double* out) const {
  const double end_variance = pde_variance(to);
  const double start_variance = from == valuation_date_ ? 0.0 : pde_variance(from);
  QAVREK_CHECK(end_variance >= 0.0 && start_variance >= 0.0 && !(to < from), "a PDE step from ", from, " to ", to,
               " needs two simulation dates in time order (the first may be the valuation date)");
  // A negative variance difference is floored at 0.
  const double deviation = std::sqrt(std::max(end_variance - start_variance, 0.0));
  const double skew = parameter_->skew_parameter()(skew_row_at(to), 0);
  if (skew == 0.0) {
    // The Gaussian case: x and y do not bend the volatility.
    std::fill(out, out + x_points * y_points, deviation);
    return;
  }
  // The cap uses the skew's absolute value and the variance at the step's end.
  const double cap = local_volatility_cap(std::abs(skew), end_variance);
  double level = parameter_->long_term_skew_level();
  if (decay_skew_level_) {
    vector<double> integral = vector<double>::view(&level, 1);
    hjm_model_->integral_decay(from, integral);
  }
  // On the grids b (x + L y) is x + (L / b) y.
  const double ratio = level / skew;
  QAVREK_CHECK(std::isfinite(ratio), "the skew ", skew, " at ", to, " is too small for the units of the PDE grids");
  for (size_t j = 0; j < x_points; ++j)
    for (size_t m = 0; m < y_points; ++m)
      out[j * y_points + m] = deviation * local_volatility_multiplier(x[j] + ratio * y[m], cap);
}

// Step k's volatilities on x by y; step 0 starts at the valuation date.
void model_cheyette::volatility(size_t k, const vector<double>& x, const vector<double>& y,
                                matrix<double>& out) const {
  check_filled();
  const std::vector<datetime>& dates = simulation_dates();
  QAVREK_CHECK(k < dates.size(), "step ", k, " does not end at one of the ", dates.size(), " simulation dates");
  QAVREK_CHECK(out.rows() == x.size() && out.columns() == y.size(), "the volatilities are ", x.size(), " x ",
               y.size(), ", not ", out.rows(), " x ", out.columns());
  step_volatility(k == 0 ? valuation_date_ : dates[k - 1], dates[k], x.data(), x.size(), y.data(), y.size(),
                  out.data());
}

// One factor only: x's diffusion is 1/2 (s M)^2 from step_volatility, y's convection is (s M)^2,
// and every other coefficient is zero. A deviation of 0.1 with multiplier 1.5 gives 0.01125 and
// 0.0225. All six tensors must hold x.size() * y.size() values.
void model_cheyette::coefficients(std::span<const std::shared_ptr<pde_model_coefficients>> coefficients,
                                  std::span<const ptr_const<space_grid>> grids, const datetime& t,
                                  const datetime& T) const {
  check_filled();
  QAVREK_CHECK(factors_ == 1, "the Cheyette PDE has one factor, not ", factors_);
  QAVREK_CHECK(coefficients.size() >= 2 && grids.size() >= 2, "the Cheyette PDE needs the grids and coefficient "
               "sets of x and y, not ", grids.size(), " and ", coefficients.size());
  for (size_t d = 0; d < 2; ++d)
    QAVREK_CHECK(coefficients[d] != nullptr && grids[d] != nullptr, "dimension ", d, " has no grid or coefficient set");
  const std::vector<double>& x = grids[0]->axis();
  const std::vector<double>& y = grids[1]->axis();
  pde_model_coefficients& x_set = *coefficients[0];
  pde_model_coefficients& y_set = *coefficients[1];
  const size_t nodes = x.size() * y.size();
  for (const tensor<double>* values : {&x_set.diffusion(), &x_set.convection(), &x_set.reaction(), &y_set.diffusion(),
                                       &y_set.convection(), &y_set.reaction()})
    QAVREK_CHECK(values->size() == nodes, "a coefficient tensor of ", values->size(), " values on ", x.size(),
                 " x ", y.size(), " nodes");
  tensor<double>& x_diffusion = x_set.diffusion();
  // step_volatility writes the standard deviations into x's diffusion tensor, which is squared in
  // place on the next line.
  step_volatility(t, T, x.data(), x.size(), y.data(), y.size(), x_diffusion.data());
  // dx = s M dW and dy = (s M)^2 dt.
  x_diffusion = 0.5 * x_diffusion * x_diffusion;
  y_set.convection() = 2.0 * x_diffusion;
  x_set.convection().fill(0.0);
  x_set.reaction().fill(0.0);
  y_set.diffusion().fill(0.0);
  y_set.reaction().fill(0.0);
  // The cross terms take the signs of the loadings: x's grid holds b x, which loads on the factor's Brownian motion
  // with the sign of the skew times that of the volatility; y has no variance.
  for (const tensor<double>* sign : {&x_set.correlation(), &y_set.correlation()})
    QAVREK_CHECK(sign->empty() || sign->size() == nodes, "a correlation tensor of ", sign->size(), " values on ",
                 x.size(), " x ", y.size(), " nodes");
  if (!x_set.correlation().empty()) {
    double loading_sign = 0.0;
    hjm_model_->loading_signs(t, &loading_sign);
    x_set.correlation().fill(skew(T) < 0.0 ? -loading_sign : loading_sign);
  }
  if (!y_set.correlation().empty()) y_set.correlation().fill(0.0);
}

// ln P(t, T) on the grid is weight x - (1/2) weight^2 y, with weight = -G(T) / b, G the driver's
// integral decay at T and b the signed average skew at t (1 without skew). With G = 2, b = 0.5, x
// = 0.01 and y = 0.001, weight is -4 and the price is -0.04 - 0.008 = -0.048.
void model_cheyette::conditional_price(double* out, std::span<const ptr_const<space_grid>> grids, const datetime& t,
                                       const datetime& T) const {
  check_filled();
  QAVREK_CHECK(factors_ == 1, "the Cheyette grid price has one factor, not ", factors_);
  QAVREK_CHECK(grids.size() >= 2 && grids[0] != nullptr && grids[1] != nullptr,
               "the Cheyette grid price needs the grids of x and y");
  // Without skew the grids hold x and y themselves.
  const double skew = pde_without_skew() ? 1.0 : signed_average_skew(t);
  QAVREK_CHECK(std::abs(skew) > 0.0, "the grid price at ", t,
               " needs a skew: the grids are in units of the skewed variance");
  double integral = 0.0;
  vector<double> integral_view = vector<double>::view(&integral, 1);
  hjm_model_->integral_decay(T, integral_view);
  const double weight = -integral / skew;
  const std::vector<double>& x = grids[0]->axis();
  const std::vector<double>& y = grids[1]->axis();
  // The two hold checks run only when there is skew.
  if (!pde_without_skew()) {
    check_pde_bond_held(grids, t, T, weight, skew);
    check_pde_y_held(grids, t, T, weight);
  }
  for (size_t j = 0; j < x.size(); ++j)
    for (size_t m = 0; m < y.size(); ++m) out[j * y.size() + m] = weight * x[j] - 0.5 * weight * weight * y[m];
}

// Refuses the grid price when the multiplier's argument, drifting by drift a^2 per unit variance,
// runs away fewer than min_pde_runaway_deviations deviations out by the variance V at the last
// simulation date, where deviations = (1 - drift V) / sqrt V. Drift 2 and V 0.09 give 0.82 / 0.3 =
// 2.73. A drift or V that is not positive passes.
void model_cheyette::check_pde_bond_held(std::span<const ptr_const<space_grid>> grids, const datetime& t,
                                         const datetime& T, double weight, double skew) const {
  // Under the bond's measure the argument a = 1 + x + (L / b) y of the multiplier |a| moves by
  // da = |a| dW + drift a^2 dV: with a positive drift it reaches its pole, past any grid sized by the variance, once
  // W has risen by about 1 - drift V. With the decay-skew level, L = G(s) at each step's start s, which only grows:
  // the larger drift of the first and the last simulation dates'.
  double drift = weight + parameter_->long_term_skew_level() / skew;
  if (decay_skew_level_) {
    const std::vector<datetime>& dates = simulation_dates();
    double levels[2] = {0.0, 0.0};
    for (size_t k = 0; k < 2; ++k) {
      vector<double> integral = vector<double>::view(&levels[k], 1);
      hjm_model_->integral_decay(k == 0 ? dates.front() : dates.back(), integral);
    }
    drift = weight + std::max(levels[0] / skew, levels[1] / skew);
  }
  // The grids hold the states of every date up to the last simulation date, where the variance is widest.
  const double variance_at_t = variance(simulation_dates().back());
  if (!(drift > 0.0) || !(variance_at_t > 0.0)) return;
  const double deviations = (1.0 - drift * variance_at_t) / std::sqrt(variance_at_t);
  QAVREK_CHECK(deviations >= min_pde_runaway_deviations, "the Cheyette grid price at ", t, " of the bond to ", T,
               " up to the last simulation date ", simulation_dates().back(),
               " on the grids of x (", grids[0]->axis().front(), " to ", grids[0]->axis().back(), ") and y (",
               grids[1]->axis().front(), " to ", grids[1]->axis().back(), ") cannot be held: under the bond's measure ",
               "the multiplier's argument drifts by ", drift, " times its square per unit of variance, and at the variance ",
               variance_at_t, " it runs away ", deviations, " deviations from its start, fewer than ",
               min_pde_runaway_deviations, ": end the grid earlier, or simulate");
}

// Refuses the grid price when y can reach past the grid's top by the last simulation date and the
// bond's log price moves there by more than max_pde_log_price_beyond_y, where beyond = (1/2)
// weight^2 (reach - top). Weight -4, reach 0.05 and top 0.04 give 0.08. An empty y grid, or a
// reach within it, passes.
void model_cheyette::check_pde_y_held(std::span<const ptr_const<space_grid>> grids, const datetime& t,
                                      const datetime& T, double weight) const {
  const datetime& last = simulation_dates().back();
  const double reach = pde_y_reach(last);
  const std::vector<double>& y = grids[1]->axis();
  if (y.empty() || !(reach > y.back())) return;
  const double beyond = 0.5 * weight * weight * (reach - y.back());
  QAVREK_CHECK(beyond <= max_pde_log_price_beyond_y, "the Cheyette grid price at ", t, " of the bond to ", T,
               " cannot be held on the y grid (", y.front(), " to ", y.back(), "): by the last simulation date ",
               last, " y reaches ", reach, " (at the variance ", variance(last), "), and the bond's log price",
               " moves by ", beyond, " beyond the grid's top, more than ", max_pde_log_price_beyond_y,
               ": extend the y grid to pde_y_reach (", reach, ")");
}

}  // namespace qavrek

#include "Analytics/pde_pricing/black_karasinski_pde_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "Core/check.h"
#include "Math/discretization.h"
#include "Math/tridiagonal_operations.h"
#include "PDE/grid/time_grid.h"
#include "PDE/grid/time_grid_config.h"
#include "Util/datetime_helper.h"
#include "Util/day_count_convention.h"
#include "Vectorization/expressions/expressions_evaluator.h"
#include "Vectorization/exp_batch.h"

namespace qavrek {
namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();

// Both directions need x = 0 as the centre node: an even size gets one more.
size_t node_count(const calibration_black_karasinski_settings& settings) {
  const size_t n = settings.pde_grid_size();
  return n % 2 == 0 ? n + 1 : n;
}

// At most as many dates as the time grid lays between its key dates before it merges repeats: the keys, up to
// 2 period + 1 fine steps, and the horizon (days) in coarse steps.
double grid_dates_bound(const calibration_black_karasinski_settings& settings, size_t keys, double horizon) {
  double bound = double(keys) + 2.0 * double(settings.period()) + 1.0;
  if (settings.step() > 0.0) bound += horizon / settings.step();
  return bound;
}

}  // namespace

black_karasinski_pde_solver::black_karasinski_pde_solver(const datetime& valuation_date, std::span<const double> levels,
                                                         const parameter_black_karasinski& parameter,
                                                         const std::vector<datetime>& dates,
                                                         const calibration_black_karasinski_settings& settings)
    : levels_(levels),
      settings_size_(node_count(settings)),
      size_(settings_size_),
      span_(settings.pde_span()),
      backward_(settings.backward()) {
  QAVREK_CHECK(size_ >= 3, "the survival grid needs at least 3 nodes, not ", size_);
  QAVREK_CHECK(parameter.parameters() != nullptr, "the Black-Karasinski parameter set has no Markovian HJM set");
  const std::vector<datetime>& level_dates = parameter.levels_parameter_dates();
  QAVREK_CHECK(levels.size() == level_dates.size(), "the solver reads ", levels.size(), " levels for ",
               level_dates.size(), " level dates");
  std::vector<datetime> keys;
  for (const datetime& date : dates)
    if (!(date < valuation_date)) keys.push_back(date);
  QAVREK_CHECK(!keys.empty(), "the survival solver needs a date on or after the valuation date ", valuation_date);
  const datetime end = *std::max_element(keys.begin(), keys.end());

  // Refused before the time grid or any work vector is laid out.
  const double dates_bound = grid_dates_bound(settings, keys.size() + 2, end.serial() - valuation_date.serial());
  QAVREK_CHECK(dates_bound <= double(max_grid_cells / size_), "a time grid of up to ", dates_bound, " dates over ",
               size_, " nodes would exceed the survival solver's ", max_grid_cells, " grid cells");
  using config = time_grid_config;
  const config grid_config(config::time_grid_type::STEPPED, config::time_grid_direction_type::BACKWARD, true,
                           settings.step(), settings.period(), settings.minimum_step());
  grid_dates_ = qavrek::time_grid(grid_config, valuation_date, end, keys, keys).dates();
  QAVREK_CHECK(grid_dates_.size() <= max_grid_cells / size_, "a time grid of ", grid_dates_.size(), " dates over ",
               size_, " nodes exceeds the survival solver's ", max_grid_cells, " grid cells");

  // A level date before the valuation date is off the grid: its survival takes no step.
  const auto first_on_grid = std::lower_bound(level_dates.begin(), level_dates.end(), valuation_date);
  level_positions_.assign(size_t(first_on_grid - level_dates.begin()), 0);
  const std::vector<size_t> on_grid =
      datetime_helper::index_subset_dates(std::vector<datetime>(first_on_grid, level_dates.end()), grid_dates_);
  level_positions_.insert(level_positions_.end(), on_grid.begin(), on_grid.end());

  level_offsets_.reserve(grid_dates_.size());
  for (const datetime& date : grid_dates_) level_offsets_.push_back(parameter.levels_parameter_offset(date));

  const day_count_convention& convention = *parameter.parameters()->day_convention();
  step_fractions_.assign(grid_dates_.size(), 0.0);
  for (size_t k = 1; k < grid_dates_.size(); ++k)
    step_fractions_[k] = convention.fraction(grid_dates_[k - 1], grid_dates_[k]);
  variance_increments_ = vector<double>(grid_dates_.size());
  decays_ = vector<double>(grid_dates_.size());
  reversions_ = vector<double>(grid_dates_.size());
  factor_variances_.assign(grid_dates_.size(), 0.0);
  step_matrix_levels_.resize(grid_dates_.size());
  substeps_.assign(grid_dates_.size(), 1);
  lay_out(size_);
}

void black_karasinski_pde_solver::lay_out(size_t nodes) {
  size_ = nodes;
  for (vector<double>* work : {&states_, &factor_nodes_, &exponents_, &killing_, &mass_work_, &previous_, &result_})
    *work = vector<double>(size_);
  step_matrices_ = vector<double>(grid_dates_.size() * 3 * size_);
  states_ready_ = false;
  forget_step_matrices();
}

void black_karasinski_pde_solver::forget_step_matrices() {
  std::fill(step_matrix_levels_.begin(), step_matrix_levels_.end(), std::numeric_limits<double>::quiet_NaN());
}

void black_karasinski_pde_solver::update(const model_black_karasinski& model) {
  const model_markovian_hjm& driver = *model.hjm_model();
  // One step per grid date, then the very grid.
  expressions_evaluator::check_size(driver.simulation_dates().size(), grid_dates_.size());
  QAVREK_CHECK(driver.simulation_dates() == grid_dates_, "the model is not built on the solver's time grid");
  // The coefficients of the factor's equation over each step (see coefficients in the model): the scheme then
  // solves the Ornstein-Uhlenbeck equation at its own order, where the exact transition's variance and decay
  // would leave an error of first order in the step.
  double variance = 0.0;
  matrix<double> covariance = matrix<double>::view(&variance, 1, 1);
  for (size_t k = 0; k < grid_dates_.size(); ++k) {
    decays_[k] = model.rate_loading(grid_dates_[k]);
    const bool first = k == 0;
    variance_increments_[k] = first ? 0.0 : model.brownian_variance(grid_dates_[k - 1], grid_dates_[k]);
    reversions_[k] = first ? 0.0 : -model.factor_log_decay_between(grid_dates_[k - 1], grid_dates_[k]);
    driver.states_variable_covariance(grid_dates_[k], covariance);
    factor_variances_[k] = variance;
  }
  unit_decays_ = std::all_of(decays_.begin(), decays_.end(), [](double d) { return std::abs(d - 1.0) < epsilon; });
  model_ready_ = true;
  states_ready_ = false;
  forget_step_matrices();
}

double black_karasinski_pde_solver::excursion_span(double span, double reversion) {
  // The share of paths that reach an edge a standard deviations out over the run: the reflection principle's
  // 2 Q(a), plus the first passages of an Ornstein-Uhlenbeck factor in its stationary state, which come at the
  // rate kappa a phi(a) per unit time for a far edge, K a phi(a) over the run. Beyond a = 1 it falls with a.
  const double normal_density = 0.5 * std::numbers::sqrt2 * std::numbers::inv_sqrtpi;
  const auto reflected_tail = [](double a) { return std::erfc(a / std::numbers::sqrt2); };
  const auto density = [&](double a) { return normal_density * std::exp(-0.5 * a * a); };
  const double reverting = std::max(reversion, 0.0);
  const auto reached = [&](double a) { return reflected_tail(a) + reverting * a * density(a); };
  const double target = reflected_tail(span);
  // The root, bracketed from span up, by bisection to the last bit (the density is nought past 39).
  double lo = span, hi = span + 1.0;
  while (reached(hi) > target && hi < span + 64.0) hi += 1.0;
  for (double mid = 0.5 * (lo + hi); lo < mid && mid < hi; mid = 0.5 * (lo + hi))
    (reached(mid) > target ? lo : hi) = mid;
  return hi;
}

black_karasinski_pde_solver::grid_extent black_karasinski_pde_solver::extent_for_level(size_t index) const {
  QAVREK_CHECK(model_ready_, "the survival solver takes the model before it sizes its states");
  QAVREK_CHECK(index < level_positions_.size(), "level date ", index, " of ", level_positions_.size());
  const run_spread run = spread_until(level_positions_[index]);
  const double reach = excursion_span(span_, run.reversion) * run.widest;
  const double full = run.shift + reach;
  // Over +-width, n nodes are 2 width / (n - 1) apart: d times that within max_log_spacing.
  const double resolved =
      run.loading > 0.0 ? max_log_spacing * 0.5 * double(settings_size_ - 1) / run.loading : HUGE_VAL;
  // A span too wide for the settings' nodes is theirs to mend (the solve refuses it): the shift stays out.
  if (full <= resolved || reach > resolved) return {std::min(full, std::max(reach, resolved)), settings_size_};
  const double intervals = 2.0 * std::ceil(full * run.loading / max_log_spacing);
  const double ceiling = double(std::min(calibration_black_karasinski_settings::max_pde_grid_size,
                                         max_grid_cells / grid_dates_.size()));
  QAVREK_CHECK(intervals + 1.0 <= ceiling, "the survival grid to level date ", index, " (",
               grid_dates_[level_positions_[index]], ") needs ", intervals + 1.0,
               " nodes to hold the killed paths' shift ", run.shift, " at spacings of ", max_log_spacing,
               " in the log intensity, more than the ", ceiling, " the solver takes");
  return {full, size_t(intervals) + 1};
}

double black_karasinski_pde_solver::state_scale(size_t index) const { return extent_for_level(index).width / span_; }

size_t black_karasinski_pde_solver::state_size(size_t index) const { return extent_for_level(index).nodes; }

void black_karasinski_pde_solver::update_states_for_level(size_t index, double hazard) {
  const grid_extent extent = extent_for_level(index);
  if (extent.nodes != size_) lay_out(extent.nodes);
  lay_states(extent.width);
  const size_t last = level_positions_[index];
  const size_t searched = index == 0 ? 0 : index - 1;
  for (size_t k = 1; k <= last; ++k) {
    const size_t offset = level_offsets_[k - 1];
    const double shift = shifts_.empty() ? 0.0 : shifts_[k] * decays_[k - 1];
    const double rate = offset == searched && !std::isnan(hazard) ? hazard : std::exp(levels_[offset] + shift);
    substeps_[k] = substep_count(k, rate);
  }
}

size_t black_karasinski_pde_solver::substep_count(size_t k, double hazard) const {
  const double dt = step_fractions_[k];
  if (!(dt > 0.0)) return 1;
  // The intensity's variance per year.
  const double loading = std::max(std::abs(decays_[k - 1]), std::abs(decays_[k]));
  const double variance_rate = loading * loading * variance_increments_[k] / dt;
  const double rate = killing_substeps * std::max(hazard, 0.0) + variance_substeps * variance_rate +
                      deviation_substeps * std::sqrt(variance_rate);
  const double count = std::ceil(dt * rate);
  // A rate that is not a number (a level that is not) takes the most.
  if (!(count < double(max_substeps))) return max_substeps;
  return std::max<size_t>(1, size_t(count));
}

black_karasinski_pde_solver::run_spread black_karasinski_pde_solver::spread_until(size_t last) const {
  run_spread run;
  for (size_t k = 0; k <= last; ++k) {
    run.widest = std::max(run.widest, std::sqrt(factor_variances_[k]));
    run.shift = std::max(run.shift, std::abs(decays_[k]) * factor_variances_[k]);
    run.loading = std::max(run.loading, std::abs(decays_[k]));
    run.reversion += reversions_[k];
  }
  return run;
}

void black_karasinski_pde_solver::check_resolution(size_t index) const {
  const size_t last = level_positions_[index];
  if (last == 0) return;
  const run_spread run = spread_until(last);
  // A few roundings of the grid's width may sit on the bound that state_scale lays.
  constexpr double slack = 1.0 + 64.0 * epsilon;
  const double log_spacing = run.loading * spacing_;
  QAVREK_CHECK(log_spacing <= max_log_spacing * slack, "the survival grid to level date ", index, " (",
               grid_dates_[last], ") is too coarse for the intensity: its nodes are ", log_spacing,
               " apart in the log intensity, more than ", max_log_spacing, "; use more nodes or a smaller span");
  // Without variance nothing diffuses: each node only decays and reverts.
  const double widest_spacing = run.widest / min_nodes_per_deviation;
  QAVREK_CHECK(!(run.widest > 0.0) || spacing_ <= widest_spacing * slack, "the survival grid to level date ", index,
               " (", grid_dates_[last], ") is too coarse for the factor: its nodes are ", spacing_,
               " apart, more than ", widest_spacing, ", a quarter of the factor's widest standard deviation ", run.widest,
               "; use more nodes or a smaller span");
}

void black_karasinski_pde_solver::update_states(double scale) {
  QAVREK_CHECK(model_ready_, "the survival solver takes the model before its states");
  QAVREK_CHECK(std::isfinite(scale) && scale >= 0.0, "the state grid's scale must be finite and >= 0, not ", scale);
  if (size_ != settings_size_) lay_out(settings_size_);
  std::fill(substeps_.begin(), substeps_.end(), size_t(1));
  lay_states(span_ * scale);
}

void black_karasinski_pde_solver::lay_states(double width) {
  const double h = 2.0 * width / double(size_ - 1);
  diffusion_factor_ = h > 0.0 ? gamma / (h * 2.0 * h) : 0.0;
  convection_factor_ = h > 0.0 ? gamma / (2.0 * h) : 0.0;
  spacing_ = h;
  discretization::uniform(factor_nodes_.data(), size_, -width, width, 0.0);
  if (unit_decays_)
    exp_batch(factor_nodes_.data(), states_.data(), size_);
  else
    std::copy(factor_nodes_.begin(), factor_nodes_.end(), states_.begin());
  states_ready_ = true;
  forget_step_matrices();
}

void black_karasinski_pde_solver::update(const std::vector<double>& shifts) {
  QAVREK_CHECK(shifts.empty() || shifts.size() == grid_dates_.size(), "the solver takes one shift per grid date (",
               grid_dates_.size(), "), not ", shifts.size());
  shifts_ = shifts;
  forget_step_matrices();
}

void black_karasinski_pde_solver::initial_result(vector<double>& values) {
  QAVREK_CHECK(values.size() == size_, "the initial values have ", values.size(), " entries for ", size_, " nodes");
  result_.rebind(values.data(), size_);
}

double black_karasinski_pde_solver::survival_probability(size_t index, bool reset) {
  QAVREK_CHECK(index < level_positions_.size(), "level date ", index, " of ", level_positions_.size());
  QAVREK_CHECK(model_ready_ && states_ready_, "the survival solver needs the model and its states first");
  check_resolution(index);
  const size_t last = level_positions_[index];
  if (backward_) {
    if (reset) result_.fill(1.0);
    for (size_t k = last; k >= 1; --k) step(k);
    return result_[size_ / 2];
  }
  result_.fill(0.0);
  result_[size_ / 2] = 1.0;
  for (size_t k = 1; k <= last; ++k) step(k);
  double mass = 0.0;
  for (double value : result_) mass += value;
  return mass;
}

void black_karasinski_pde_solver::killing_rates(size_t k, double shift, double level, double delta, double* rates) {
  const size_t n = size_;
  const double* x = states_.data();
  if (unit_decays_) {
    // The states are exp(x) and lambda = exp(level + shift) exp(x) at both ends of the step.
    const double scale = delta * gamma * std::exp(level + shift);
    for (size_t j = 0; j < n; ++j) rates[j] = scale * x[j];
    return;
  }
  const double start_decay = decays_[k - 1];
  const double end_decay = decays_[k];
  const double start_offset = shift * start_decay + level;
  const double end_offset = shift * end_decay + level;
  double* end = exponents_.data();
  for (size_t j = 0; j < n; ++j) {
    rates[j] = x[j] * start_decay + start_offset;
    end[j] = x[j] * end_decay + end_offset;
  }
  exp_batch(rates, rates, n);
  exp_batch(end, end, n);
  const double scale = delta * 0.5 * gamma;
  for (size_t j = 0; j < n; ++j) rates[j] = scale * (rates[j] + end[j]);
}

const double* black_karasinski_pde_solver::step_matrix(size_t k) {
  // The level in force at the step's start serves both of its ends.
  const double level = levels_[level_offsets_[k - 1]];
  double* bands = step_matrices_.data() + k * 3 * size_;
  if (!(step_matrix_levels_[k] == level)) {
    step_matrix_levels_[k] = std::numeric_limits<double>::quiet_NaN();
    factorise_step(k, level, bands);
    step_matrix_levels_[k] = level;
  }
  return bands;
}

void black_karasinski_pde_solver::factorise_step(size_t k, double level, double* bands) {
  const size_t n = size_;
  const double shift = shifts_.empty() ? 0.0 : shifts_[k];
  double* lower = bands;
  double* diagonal = lower + n;
  double* upper = diagonal + n;
  // gamma c_j, c_j the killing rate's trapezoid over the step at node j.
  double* killing = killing_.data();
  // Each of the step's substeps takes its share of the step's time, variance and reversion.
  const double share = 1.0 / double(substeps_[k]);
  killing_rates(k, shift, level, step_fractions_[k] * share, killing);
  // The diffusion weight D = gamma v / (2 h^2) (a variance increment is the step's v' dt already) and the factor's
  // mean reversion over the step, -kappa x dt at node j, as the drift term b_j = gamma (-kappa x_j dt) / (2 h).
  const double diffusion = variance_increments_[k] * share * diffusion_factor_;
  const double reversion = reversions_[k] * share * convection_factor_;
  const double* x = factor_nodes_.data();
  const compact_step compact = compact_weights(k);
  for (size_t j = 1; j + 1 < n; ++j) {
    double p = 0.0;
    if (compact.compact_row(x[j], p)) {
      // Row j of B (I + gamma C) - gamma A: the compact operator of the pricing equation.
      const double w = compact.diffusion_weight(p);
      const double convection = p * compact.convection_weight;
      lower[j] = compact_step::mass_lower(p) * (1.0 + killing[j - 1]) - diffusion * (w - convection);
      diagonal[j] = compact_step::mass_diagonal * (1.0 + killing[j]) + 2.0 * diffusion * w;
      upper[j] = compact_step::mass_upper(p) * (1.0 + killing[j + 1]) - diffusion * (w + convection);
    } else {
      // Central differences: the backward row j holding -D + b_j below the diagonal and -D - b_j above it.
      const double b = -x[j] * reversion;
      lower[j] = -diffusion + b;
      diagonal[j] = 1.0 + killing[j] + 2.0 * diffusion;
      upper[j] = -diffusion - b;
    }
  }
  // The edge nodes do not diffuse: backward their rows hold the killing term and the reversion towards the inside,
  // differenced on the inner side (2 |b|), which keeps the edges from holding the values of a factor that stays
  // out there.
  const double first_edge = 2.0 * std::abs(x[0] * reversion), last_edge = 2.0 * std::abs(x[n - 1] * reversion);
  diagonal[0] = 1.0 + killing[0] + first_edge;
  diagonal[n - 1] = 1.0 + killing[n - 1] + last_edge;
  upper[0] = -first_edge;
  lower[n - 1] = -last_edge;
  lower[0] = 0.0;
  upper[n - 1] = 0.0;
  // Forward the matrix is transposed, so that the mass that reaches an edge node moves on with the reversion or
  // stays, instead of leaving the grid.
  if (!backward_) transpose(bands);
  tridiagonal_operations::decomposition(bands, 1, n, 1, false);
}

void black_karasinski_pde_solver::transpose(double* bands) const {
  const size_t n = size_;
  double* lower = bands;
  double* upper = bands + 2 * n;
  // Row j of the transpose takes column j: its lower entry is the upper entry of row j - 1.
  for (size_t j = n - 1; j >= 1; --j) std::swap(lower[j], upper[j - 1]);
}

black_karasinski_pde_solver::compact_step black_karasinski_pde_solver::compact_weights(size_t k) const {
  // The weights read the ratio of the reversion to the variance, which the substeps share alike.
  compact_step out;
  // Without variance over the step there is no diffusion to correct: central differences throughout.
  const double v = variance_increments_[k];
  if (!(v > 0.0) || !(spacing_ > 0.0)) return out;
  const double a = 0.5 * v;
  const double r = reversions_[k];
  const double h = spacing_;
  out.enabled = true;
  out.peclet_slope = -h * r / (2.0 * a);
  const double rho = h * h * r / (12.0 * a);
  out.constant_weight = 1.0 - 2.0 * rho;
  out.convection_weight = 1.0 - rho;
  return out;
}

void black_karasinski_pde_solver::apply_mass(size_t k, const double* in, double* out, bool transposed) const {
  const size_t n = size_;
  const compact_step compact = compact_weights(k);
  if (!compact.enabled) {
    std::copy(in, in + n, out);
    return;
  }
  const double* x = factor_nodes_.data();
  double p = 0.0;
  // The Peclet number is linear in x: the rows next to the edges hold its extremes.
  const bool every_row = compact.compact_row(x[1], p) && compact.compact_row(x[n - 2], p);
  if (!transposed && every_row) {
    out[0] = in[0];
    out[n - 1] = in[n - 1];
    for (size_t j = 1; j + 1 < n; ++j) {
      const double pj = compact.peclet_slope * x[j];
      out[j] = compact_step::mass_lower(pj) * in[j - 1] + compact_step::mass_diagonal * in[j] +
               compact_step::mass_upper(pj) * in[j + 1];
    }
    return;
  }
  // Row i's entries: the identity's on the edge rows and on the rows that are not compact.
  const auto entry = [&](size_t i, int offset) {
    if (i == 0 || i + 1 == n || !compact.compact_row(x[i], p)) return offset == 0 ? 1.0 : 0.0;
    if (offset == 0) return compact_step::mass_diagonal;
    return offset < 0 ? compact_step::mass_lower(p) : compact_step::mass_upper(p);
  };
  if (!transposed) {
    out[0] = in[0];
    out[n - 1] = in[n - 1];
    for (size_t j = 1; j + 1 < n; ++j)
      out[j] = entry(j, -1) * in[j - 1] + entry(j, 0) * in[j] + entry(j, 1) * in[j + 1];
    return;
  }
  // Column j: row j - 1's upper entry, row j's diagonal, row j + 1's lower entry.
  out[0] = in[0] + entry(1, -1) * in[1];
  out[n - 1] = entry(n - 2, 1) * in[n - 2] + in[n - 1];
  for (size_t j = 1; j + 1 < n; ++j)
    out[j] = entry(j - 1, 1) * in[j - 1] + entry(j, 0) * in[j] + entry(j + 1, -1) * in[j + 1];
}

void black_karasinski_pde_solver::step(size_t k) {
  const double* bands = step_matrix(k);
  for (size_t i = 0; i < substeps_[k]; ++i) substep(k, bands);
}

void black_karasinski_pde_solver::substep(size_t k, const double* bands) {
  double* u = result_.data();
  double* start = previous_.data();
  const size_t n = size_;
  if (backward_) {
    // u_{k-1} = M^{-1} B (stage_weight M^{-1} B + start_weight) u_k.
    std::copy(u, u + n, start);
    apply_mass(k, start, u, false);
    tridiagonal_operations::solve_decomposed(u, bands, 1, n, 1, false);
    for (size_t j = 0; j < n; ++j) start[j] = stage_weight * u[j] + start_weight * start[j];
    apply_mass(k, start, u, false);
    tridiagonal_operations::solve_decomposed(u, bands, 1, n, 1, false);
    return;
  }
  // The transpose, (stage_weight B' M'^{-1} + start_weight) B' M'^{-1}, on the mass.
  double* work = mass_work_.data();
  tridiagonal_operations::solve_decomposed(u, bands, 1, n, 1, false);
  apply_mass(k, u, start, true);
  std::copy(start, start + n, u);
  tridiagonal_operations::solve_decomposed(u, bands, 1, n, 1, false);
  apply_mass(k, u, work, true);
  for (size_t j = 0; j < n; ++j) u[j] = stage_weight * work[j] + start_weight * start[j];
}

}  // namespace qavrek

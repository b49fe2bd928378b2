#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "Analytics/models/model_black_karasinski.h"
#include "Analytics/parameters/parameter_black_karasinski.h"
#include "Analytics/settings/calibration_black_karasinski_settings.h"
#include "Util/datetime.h"
#include "Vectorization/vector.h"

namespace qavrek {

// Survival probabilities of a Black-Karasinski intensity lambda = exp(level + d (x + shift)) by finite
// differences on a uniform grid of the model's Gaussian factor x (model_black_karasinski: under HULL_WHITE the
// log intensity's deviation, which reverts to 0 at the mean reversion kappa; under PICEWISE_CONSTANT a driftless
// Brownian motion), with the variances v_k that its Brownian motion brings over the steps; d is the model's
// rate loading at each grid date (1 under HULL_WHITE) and `shift` an optional adjustment per grid date, in the
// factor's units. Each step of the pricing equation
//   du/dt - kappa x du/dx + v'(t)/2 d2u/dx2 - lambda u = 0
// is the two-stage L-stable SDIRK scheme of diagonal weight gamma = 1 - 1/sqrt(2): both stages solve one
// tridiagonal system with the killing rate averaged over the step's two dates at the level of its start.
//
// In space the scheme is compact, of fourth order. Over a step the equation reads a u2 + b u1 - c u = g, u_k the
// k-th derivative in x, with a = v/2, b = -kappa dt x and c the killing over the step. The error of central
// differences, h^2 (a u4 / 12 + b u3 / 6), is written through the derivatives of the equation itself, which
// moves it onto a mass matrix and the coefficients: each stage solves (B (I + gamma C) - gamma A) U = B f, with
//   B = I + h^2/12 D2 + h^2 b / (12 a) D1,
// A the central differences D2, D1 of the diffusion a + h^2 (b'/6 + b^2 / (12 a)) and the drift
// b (1 + h^2 b' / (12 a)). The killing rate e^x varies on the scale of one unit of x, whatever the factor's
// spread: a second-order scheme on the default 129 nodes misses by 2e-5 at a volatility of 1.2 over the grid
// that the tail needs. A step without variance, and a row whose cell Peclet number |b| h / (2 a) passes 1, take
// central differences. The edge nodes do not diffuse: they carry the killing term and the reversion towards the
// inside.
//
// The grid: state_scale sizes it for a solve to a level date so that its edges hold, at every date of the run,
// both the factor's paths and the paths that the killing weighs. With s the factor's widest standard deviation
// over the run and w its largest variance times |d| (the intensity e^{d x} shifts the distribution of the paths
// it kills by d times the factor's variance), the grid spans +-(w + a s): a = excursion_span(pde_span, K) is the
// number of standard deviations that an Ornstein-Uhlenbeck factor of integrated mean reversion K over the run
// passes as rarely as a Brownian one passes pde_span (its running maximum does on 2 Q(pde_span) of the paths).
// Without mean reversion a = pde_span, so pde_span keeps its meaning, a span in standard deviations; a
// mean-reverting factor makes many excursions over a long run: for pde_span 3, a = 3.8 at K = 2.5 and 4.35 at
// K = 20. The shift w matters most at small intensities, where only the paths far out are killed (a level of -34
// at a variance of 90, an intensity of 2e-15 at x = 0, is missed by 1.2e-4 by 129 nodes over +-32). Where
// the span a s fits the settings' nodes at max_log_spacing (1/2) apart in the log intensity d x but w + a s does
// not, state_size lays more nodes, as many as keep that spacing: at 30 years, mean reversion 0.01 and
// volatilities 1.5 and 2 (variances 51 and 90), 299 and 489 instead of 129.
//
// A solve refuses a grid too coarse to resolve its run, naming the level date: nodes more than max_log_spacing
// apart in d x (the killing rate changes by more than e^{1/2} between nodes), or more than a quarter
// (min_nodes_per_deviation) of the factor's widest standard deviation apart while it has variance. On the grids
// of state_scale and state_size the first holds while a s stays within (pde_grid_size - 1) / 4 (32 on the default
// grid), the second from some 25 nodes at pde_span 3 and about 8 pde_span + 1 nodes in general.
//
// The scheme's error in time grows with the hazard and the intensity's variance rate: a step of dt years misses
// exp(-lambda dt) by 0.04 (lambda dt)^3, so 30-day steps missed by 1e-4 at a hazard of 1, and by 5.8e-5 at a
// hazard of 0.1 and volatility 2. update_states_for_level splits each grid step into
// ceil(dt (killing_substeps lambda + variance_substeps v + deviation_substeps sqrt(v))) equal substeps, lambda the
// step's hazard and v the intensity's variance per year, which one factorised matrix serves: over 10 years at
// hazards to 3 and volatilities to 2 the default grid is within 5e-6 of 2-day steps. The counts are laid with the
// grid, not with each solve, so that a level search sees a smooth function of its level.
//
// Backward (the default) the solve starts from 1 at a level date and reads the node x = 0 on the valuation
// date; forward it spreads a unit mass from the centre node, x = 0 on every size, and sums it at the level date,
// stepping with the transposed matrices (the mass that reaches an edge stays on the grid), so that both give
// the same number.
//
// The solver reads the caller's levels at every step (a calibration changes them between solves): they must
// outlive it. The parameter set and the model are read when given, not kept.
//
// It keeps the factorised matrix of every step: time-grid dates times grid nodes may not exceed max_grid_cells
// (2^26, some 1.6 GB of bands, six times a 30-year daily grid of 1,001 nodes), checked before anything is laid
// out, and again where state_size asks for more nodes (refused naming the level date).
class black_karasinski_pde_solver {
 public:
  // The time grid runs from the valuation date to the last of `dates` through every one of them (coarse steps
  // of the settings' `step` days after `period` fine steps of `minimum_step` days); dates before the valuation
  // date are left out. The grid has pde_grid_size nodes, one more when that is even, so that x = 0 is the
  // centre node in both directions; at least three. Every level date of the parameter set on or after the
  // valuation date must be a date of the time grid; the survival to an earlier one is 1 (no step).
  black_karasinski_pde_solver(const datetime& valuation_date, std::span<const double> levels,
                              const parameter_black_karasinski& parameter, const std::vector<datetime>& dates,
                              const calibration_black_karasinski_settings& settings);
  black_karasinski_pde_solver(const black_karasinski_pde_solver&) = delete;
  black_karasinski_pde_solver& operator=(const black_karasinski_pde_solver&) = delete;

  const std::vector<datetime>& time_grid() const noexcept { return grid_dates_; }

  // Takes the integrals of sigma^2 and of the mean reversion over the steps, and the rate loadings and the
  // factor's variances at the grid dates, from the model, whose HJM driver must be built on time_grid().
  void update(const model_black_karasinski& model);
  // The x grid: the settings' pde_grid_size points (one more when even) from -pde_span * scale to
  // pde_span * scale (a finite scale >= 0); with unit decays the grid of exp(x). A zero scale leaves no room to
  // diffuse: the steps then only kill.
  void update_states(double scale);
  // The grid for a solve to level date `index`: state_size(index) points over state_scale(index), and the
  // substeps of every grid step to it, sized by the hazard and the intensity's variance rate (see the class
  // comment): the hazard of a step is e^{level + d shift} at x = 0, or `hazard` (when a number) on the steps of
  // the level of the interval that ends at the date, whose level a calibration searches. A grid of another size
  // than the last one takes its own result vector (initial_result is to be called after it).
  void update_states_for_level(size_t index, double hazard = std::numeric_limits<double>::quiet_NaN());
  // The scale for a solve to level date `index`, (w + a s) / pde_span (see the class comment), from the model
  // that update took; w is bounded by the settings' nodes' spacing where a s alone does not fit them.
  double state_scale(size_t index) const;
  // The points for a solve to level date `index`: the settings' pde_grid_size (one more when even), or more where
  // the killed paths' shift needs them to keep max_log_spacing.
  size_t state_size(size_t index) const;
  // The edge, in standard deviations of the factor, that an Ornstein-Uhlenbeck factor of integrated mean
  // reversion `reversion` reaches as rarely as a Brownian one reaches `span` standard deviations; `span` itself
  // without reversion.
  static double excursion_span(double span, double reversion);
  // One shift per grid date; an empty vector for none.
  void update(const std::vector<double>& shifts);

  // Steps the caller's vector from now on (no copy): a terminal profile for a backward solve without reset.
  void initial_result(vector<double>& values);

  // The survival probability from the valuation date to the level date `index` under the levels, shifts and
  // states as they are now; refused on a grid too coarse for the run (see the class comment). Backward with
  // `reset` the solve starts from 1 at that date, without it from the current result; forward always from a unit
  // mass at the centre node.
  double survival_probability(size_t index, bool reset);

  const vector<double>& result() const noexcept { return result_; }
  const vector<double>& states() const noexcept { return states_; }
  size_t size() const noexcept { return size_; }
  bool unit_decays() const noexcept { return unit_decays_; }
  // The position of each level date in the time grid.
  const std::vector<size_t>& level_positions() const noexcept { return level_positions_; }

  // The most time-grid dates times grid nodes (see the class comment).
  static constexpr size_t max_grid_cells = size_t(1) << 26;
  // The coarsest grid a solve takes (see the class comment): nodes at most max_log_spacing apart in the log
  // intensity d x, and min_nodes_per_deviation of them to the factor's widest standard deviation.
  static constexpr double max_log_spacing = 0.5;
  static constexpr double min_nodes_per_deviation = 4.0;
  // The substeps of a grid step of dt years (see the class comment): dt (killing_substeps lambda +
  // variance_substeps v + deviation_substeps sqrt(v)) rounded up, lambda the step's hazard and v the intensity's
  // variance per year, at most max_substeps.
  static constexpr double killing_substeps = 60.0;
  static constexpr double variance_substeps = 8.0;
  static constexpr double deviation_substeps = 6.0;
  static constexpr size_t max_substeps = 64;

  // The diagonal weight of both stages and the weights with which the second stage's right-hand side combines
  // the first stage's solution and the step's starting values: (1 - gamma) / gamma and its complement to 1.
  static constexpr double gamma = 0.29289321881345254;
  static constexpr double stage_weight = 2.4142135623730945;
  static constexpr double start_weight = -1.4142135623730945;

 private:
  // What the factor spreads over the grid steps to grid date `last`: its widest standard deviation, its largest
  // variance times |d|, the largest |d| and the integrated mean reversion.
  struct run_spread {
    double widest = 0.0;
    double shift = 0.0;
    double loading = 0.0;
    double reversion = 0.0;
  };
  run_spread spread_until(size_t last) const;
  // The half-width and the points of the grid for a solve to level date `index`.
  struct grid_extent {
    double width = 0.0;
    size_t nodes = 0;
  };
  grid_extent extent_for_level(size_t index) const;
  // Sizes the grid and every work vector for `nodes` points.
  void lay_out(size_t nodes);
  // The x grid of size_ points over +-width.
  void lay_states(double width);
  // Refuses a solve to level date `index` on a grid too coarse for it (see the class comment).
  void check_resolution(size_t index) const;
  // Grid date k - 1 to grid date k, on result_, in substeps_[k] equal substeps with the matrix `bands`.
  void step(size_t k);
  void substep(size_t k, const double* bands);
  size_t substep_count(size_t k, double hazard) const;
  // The factorised matrix of step k at its current level, built when the level changed.
  const double* step_matrix(size_t k);
  // Writes the step's tridiagonal matrix into `bands` (lower, diagonal, upper) and factorises it.
  void factorise_step(size_t k, double level, double* bands);
  void killing_rates(size_t k, double shift, double level, double delta, double* rates);
  void forget_step_matrices();
  // Replaces the bands by those of the transposed matrix, the forward steps'.
  void transpose(double* bands) const;

  // The weights of the compact rows of step k (see the class comment): a row is compact where the step has
  // variance and its cell Peclet number p_j = -h kappa dt x_j / v, v the step's variance, is within [-1, 1]. Its
  // row of the mass matrix is ((1 - p_j) / 12, 10 / 12, (1 + p_j) / 12).
  struct compact_step {
    static constexpr double twelfth = 1.0 / 12.0;
    static constexpr double mass_diagonal = 10.0 * twelfth;
    static double mass_lower(double p) { return (1.0 - p) * twelfth; }
    static double mass_upper(double p) { return (1.0 + p) * twelfth; }

    bool enabled = false;
    double peclet_slope = 0.0;       // p_j / x_j
    double constant_weight = 1.0;    // 1 - 2 rho, rho = h^2 kappa dt / (6 v)
    double convection_weight = 1.0;  // 1 - rho
    // Whether the row of node x is compact, with its Peclet number in p.
    bool compact_row(double x, double& p) const {
      p = peclet_slope * x;
      return enabled && std::abs(p) <= 1.0;
    }
    // The diffusion's weight in a row of Peclet number p.
    double diffusion_weight(double p) const { return constant_weight + p * p * (1.0 / 3.0); }
  };
  compact_step compact_weights(size_t k) const;
  // out = B in, or B' in, B the mass matrix of step k (the identity on the rows that are not compact).
  void apply_mass(size_t k, const double* in, double* out, bool transposed) const;

  std::span<const double> levels_;
  size_t settings_size_;  // the settings' nodes, odd
  size_t size_;
  // Per grid step, the factorised bands (lower, diagonal, upper: 3 x size_ values) and the level they were
  // built with (NaN before). A calibration changes one level at a time: the steps of the other levels keep
  // their matrices from one solve to the next.
  vector<double> step_matrices_;
  std::vector<double> step_matrix_levels_;
  vector<double> states_;
  vector<double> factor_nodes_;  // the grid of x, whatever states_ holds
  vector<double> exponents_;  // work: the killing rate at the step's end
  vector<double> killing_;    // work: gamma times the killing term of each node
  vector<double> mass_work_;  // work: a mass-matrix product of the forward steps
  vector<double> previous_;   // the values at the start of a step
  vector<double> result_;
  double span_;
  double diffusion_factor_ = 0.0;   // gamma / (2 h^2)
  double convection_factor_ = 0.0;  // gamma / (2 h)
  double spacing_ = 0.0;            // h
  bool backward_;
  bool unit_decays_ = false;
  bool model_ready_ = false;
  bool states_ready_ = false;
  vector<double> variance_increments_;
  vector<double> decays_;
  vector<double> reversions_;  // per grid step, kappa dt, the integral of the mean reversion
  std::vector<double> factor_variances_;  // the factor's variance at each grid date, seen from the valuation date
  std::vector<datetime> grid_dates_;
  std::vector<double> step_fractions_;  // year fraction of the step to each grid date (0 for the first)
  std::vector<double> shifts_;
  std::vector<size_t> substeps_;  // per grid step, 1 but where update_states_for_level sized them
  std::vector<size_t> level_offsets_;
  std::vector<size_t> level_positions_;
};

}  // namespace qavrek

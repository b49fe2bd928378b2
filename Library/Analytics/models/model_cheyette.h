#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/cheyette_skewed_steps.h"
#include "Analytics/models/fill_record.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_cheyette.h"
#include "Core/aad_state_parameters_manager.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"
#include "Vectorization/vector.h"

namespace qavrek {

class pde_model_coefficients;
class space_grid;

// The Cheyette model: the Markovian HJM model of its parameter set's nested HJM set (owned, built on the same
// simulation dates), whose factor volatilities a local-volatility skew bends.
//
// State, in the bounded states of the HJM model that drives it (n factors, one column per path):
//   rows 0 .. n-1            z_f, the factor's share of the short rate less the Gaussian convexity y_f(t)
//   rows n .. n + n^2 - 1    w_fg = e_f e_g y_fg - C_fg, y's excess over the Gaussian covariance in the states'
//                            scale e (zero at zero skew), in row n + f n + g
//   rows n(n+1) .. n(n+2)-1  sv_f M_f, the standard deviation of z_f's Brownian part over the last step
//   row n(n+2)               the discounting integral
// The skew is stated in the unscaled states x_f = (z_f + y_f(t)) / e_f - sum_g G_g y_fg and y_fg = (C_fg + w_fg) /
// (e_f e_g), G the integrated decays: over a step, factor f's HJM volatility is bent by the multiplier
//   M_f = min(|1 + b_f (x_f + L_f y_ff)|, cap),   cap = 1 + max_g |b_g| sqrt(1 + 5 expm1(V)),
// b the skew row in force, L the long-term skew level (or the integrated decay at the step's start with the
// decay-skew-level flag) and V the model variance at the step's end. The cap, never below the centre value 1,
// stops the multiplier only once x_f + L_f y_ff has moved sqrt(1 + 5 expm1(V)) >= 1 from the centre (100% of rate
// or more): it leaves the law alone for any skew, and with V held at max_cap_variance it always caps, finite for
// any skew a set holds. The skew that z_f sees is the effective skew b_f / e_f = b_f e^{integral of kappa_f}
// (local_volatility_coefficients).
//
// Law over a step: the driving HJM step (its decays, loadings, regression weights of the integral on the draws and
// constant) with the multipliers of the states at the step's start held over it: z moves by sv_f M_f times its
// draw, w by the draws' covariance times M_f M_g - 1, and the drift and the integral take the terms that keep
// every discounted bond a martingale over the step for any multipliers. Then each factor with a skew is kept
// where its argument 1 + b (x + L y) is not negative (the clamp). The skew row of a step is the one in force after
// its start date (row k applies on (d_{k-1}, d_k], so from d_{k-1} on), not that of the interval ending there.
//
// Bond price seen from t:
//   ln P(t, T) = ln P(0, T)/P(0, t) - B'(z + y(t)) - 1/2 B'(C(t) + w) B,   B = B(t, T) the HJM loadings.
//
// Exact: at zero skew, M_f = 1 (continuous in the skew there), the model is the HJM model and its step the HJM
// step bit for bit, whatever the decay and the horizon. Approximate: with a skew the multiplier held over a step
// makes the states' variance exact to first order in the step's length only; the clamp, where it binds, moves the
// bonds' means; and with a negative skew whose level lies below the integrated decay (or a positive one whose
// level lies above it) the multiplier feeds itself and runs away to the cap on some paths, whose bonds then take a
// tail that sample means miss. Refused: the simulating model measures both step by step (cheyette_skewed_steps),
// and its simulation step (not its constructor or fill, nor the analytic quantities a PDE reads on its own time
// grid) refuses a set on its grid from the first step where the clamp would move the bonds' means by more than
// max_clamp_bias, where the multiplier may run away on more than max_runaway_share of the paths to a cap whose tail
// matters (past max_cap_log_variance, and missed by a run by more than max_clamp_bias beyond its standard
// errors), or where a factor's skewed
// variance passes max_skewed_variance; a step refuses
// an effective skew beyond the doubles. The README's "Cheyette states and its effective skew", "Step length" and
// "Cheyette skews" give the measured errors and the measurements behind these limits.
//
// The simulation step and the PDE coefficients share one multiplier (local_volatility_multiplier and
// local_volatility_cap; the step evaluates it on vectors of paths, cheyette_step). The PDE members lay their grids
// and tensors out with the x grid first and outermost, the PDE engine's layout (see volatility). The parameter set
// is borrowed and must outlive the model; values changed in it take effect at the next `fill`.
class model_cheyette : public aad_state_parameters_manager {
 public:
  // Model dates: with reduced states the skew dates, preceded by the valuation date when they start
  // after it; otherwise the skew dates merged with the simulation dates. The skew needs at least one date.
  model_cheyette(const parameter_cheyette& parameter, const datetime& valuation_date,
                 const std::vector<datetime>& simulation_dates, bool reduced_states, bool decay_skew_level);
  model_cheyette(const model_cheyette&) = delete;
  model_cheyette& operator=(const model_cheyette&) = delete;
  ~model_cheyette() override;

  // Refills the HJM model's tables, the per-date averages and the step's local-volatility coefficients from the
  // parameter set's current values. Where it throws (or the HJM model's own fill does), every computation that reads
  // the tables is refused, naming the failure, until a fill succeeds.
  void fill();
  // Whether this model's last fill failed, and why (the HJM model keeps its own: hjm_model()->last_fill()).
  const fill_record& last_fill() const noexcept { return last_fill_; }

  // --- Parts and dates --------------------------------------------------------------------------
  const parameter_cheyette& parameter() const noexcept { return *parameter_; }
  const std::unique_ptr<model_markovian_hjm>& hjm_model() const noexcept { return hjm_model_; }
  const datetime& valuation_date() const noexcept { return valuation_date_; }
  const std::vector<datetime>& simulation_dates() const noexcept { return hjm_model_->simulation_dates(); }
  const std::vector<datetime>& model_dates() const noexcept { return model_dates_; }
  bool reduced_states() const noexcept { return reduced_states_; }
  bool decay_skew_level() const noexcept { return decay_skew_level_; }

  // --- Counts and state rows --------------------------------------------------------------------
  size_t number_of_factors() const noexcept { return factors_; }
  // 2n with reduced states (x and the diagonal of y), else n(n+3).
  size_t number_of_states() const noexcept;
  size_t discounting_state_index() const noexcept { return factors_ * (factors_ + 2); }
  size_t local_volatility_state_index() const noexcept { return factors_ * (factors_ + 1); }
  size_t y_state_index(size_t f, size_t g) const noexcept { return factors_ * (1 + f) + g; }
  // n x axes and n(n+1)/2 y axes.
  size_t number_of_pde_dimensions() const noexcept { return factors_ * (factors_ + 3) / 2; }

  // --- Per-date averages of factor 0 ------------------------------------------------------------
  // Per simulation date d_i: sqrt(sum of u^2 / T_i) and sqrt(sum of (b u)^2 / T_i) over the steps up to d_i,
  // u = sv / e the step's standard deviation of the unscaled state, b the skew of the row at the step's end,
  // T_i the year fraction from the valuation date; 0 at the valuation date.
  const vector<double>& average_volatilities() const noexcept { return average_volatilities_; }
  const vector<double>& average_skew_volatilities() const noexcept { return average_skew_volatilities_; }

  // average_skew_volatility(t)^2 T; -1.0 when t is no simulation date.
  double variance(const datetime& t) const;
  // The next four need t to be a simulation date.
  double average_skew_volatility(const datetime& t) const;
  // average_skew_volatility / average volatility: the size of the average skew. Where no volatility has
  // accumulated yet (the valuation date) it is the limit, the size of the skew in force after t.
  double average_skew(const datetime& t) const;
  // average_skew with the sign of the skew up to t: that of the sum of b u^2 over the steps up to t (the average
  // skew's own weights), positive where that sum vanishes. Where no volatility has accumulated yet it is the
  // limit, the skew in force after t.
  double signed_average_skew(const datetime& t) const;
  // Factor 0's skew of the row at t.
  double skew(const datetime& t) const;

  // --- The law of the swaption approximation ----------------------------------------------------
  // Half the size of the quadrature that `density` returns: 2 root_size() - 1 nodes.
  size_t root_size() const noexcept { return root_size_; }
  // The law of Z = (1 + b (x + L y)) / (b^2 y) at a skew-weighted variance `variance` (hartman_watson_
  // distribution::cheyette_density on the model's 31- and 49-point Gauss-Kronrod rules): weights and
  // nodes, 2 root_size() - 1 of each.
  void density(vector<double>& weights, vector<double>& nodes, double variance) const;

  // --- Prices and simulation --------------------------------------------------------------------
  // Per path, the stochastic part of the log zero-coupon price from t to T given the bounded states at t:
  // -B'(z + y(t)) - 1/2 B'(C(t) + w) B with B = B(t, T) the HJM loadings, the HJM model's conditional price at z
  // less 1/2 sum_fg B_f B_g w_fg. `out` has one entry per path.
  void conditional_price(const matrix<double>& states, const datetime& t, const datetime& T,
                         vector<double>& out) const;

  // One step from simulation date i - 1 to i (1 <= i < number of simulation dates), for a model without
  // reduced states: the law of the class comment. `previous` becomes a copy of `states` as they come in; then
  // `states` moves on with the correlated draws (rows 0 .. n-1 of `gaussians`) less the change of measure's
  // row_dot(i, f). Row local_volatility_state_index() + f of `states` ends with the step's volatility sv_f M_f,
  // the same row of `previous` with f_f M_f, the draw's weight in the discounting integral. The step's drift
  // carries the covariance of the integral's draws with the states', so that every discounted bond keeps its
  // mean but where the clamp binds.
  void evolve(const change_of_measure& measure_change, size_t i, const matrix<double>& gaussians,
              matrix<double>& previous, matrix<double>& states) const;

  // --- State parameters: the HJM model's tables ---------------------------------------------------
  void finalize_aad(double* adjoints) const override;
  size_t get_state_parameters(double* out) const override;
  // Overwrites the HJM tables; the per-date averages and the step's local-volatility coefficients follow only at
  // the next fill.
  size_t set_state_parameters(const double* in) override;

  // --- The local volatility ----------------------------------------------------------------------
  // The multiplier of a factor's HJM volatility at the skewed state u = b (x + L y): |1 + u| up to the cap.
  static double local_volatility_multiplier(double skewed_state, double cap) noexcept {
    return std::min(std::abs(1.0 + skewed_state), cap);
  }
  // The cap of a step whose skew row's largest size is `largest_skew` and whose model variance at its end is
  // `variance`: 1 + largest_skew sqrt(1 + 5 expm1(variance)), at least 1. The variance is taken at most
  // max_cap_variance: beyond, expm1 overflows and the cap would stop capping. No simulation that keeps its
  // discount bonds reaches it (a skewed variance of 700 is a lognormal volatility of 100% over 700 years).
  static constexpr double max_cap_variance = 700.0;
  static double local_volatility_cap(double largest_skew, double variance) noexcept {
    return 1.0 + largest_skew * std::sqrt(1.0 + 5.0 * std::expm1(std::min(variance, max_cap_variance)));
  }

  // --- What the simulating model accepts ------------------------------------------------------------
  // The largest skewed variance, the sum over the steps of q^2, q = |b| e^{integral of kappa} s (the step's skew,
  // the growth of the factor's unscaled state since the first date and the step's standard deviation s of the
  // bounded one), that a factor of the simulating model may reach by a simulation date; its simulation step
  // refuses more, naming the factor, the date and the step. It is the multiplier's lognormal variance and sets the
  // cap, here 1 + 1.6e11 |b|. Below it the states stay finite.
  static constexpr double max_skewed_variance = 50.0;
  // A step keeps the discounted bonds' means where the clamp's measure stays below max_clamp_bias (1 bp of their
  // value, for bonds to cheyette_skewed_steps::bond_years_past_the_last_date past the last simulation date), and
  // where the share of paths whose multiplier may run away to the cap stays below max_runaway_share unless a bond
  // on a path at the cap gathers a log-variance of max_cap_log_variance at most, or its tail beyond the runaway
  // paths a run draws exceeds the run's standard errors by max_clamp_bias at most, whatever the run's size
  // (cheyette_skewed_steps::runaway_excess): from the first step
  // that does not, the simulation step refuses, naming the factor, the step and its dates.
  static constexpr double max_clamp_bias = 1e-4;
  static constexpr double max_runaway_share = 3e-4;
  static constexpr double max_cap_log_variance = 1.0;
  // The measures of every simulation step and factor, for the simulating model (empty with reduced states). The
  // fill keeps only what its refusals name; the table is formed where it is first asked after a fill, from the set's
  // values and the tables as they are then: ask before changing either in place, or fill again first.
  const cheyette_skewed_steps& skewed_steps() const;

  // --- PDE on a grid of x and a grid of y (one factor) ---------------------------------------------
  // The PDE runs in the units of the skewed variance V (variance()): a grid point x stands for b x and y for
  // b^2 y, b the skew, so that the local volatility of a step with variance s^2 = V(T) - V(t) is s M with the
  // model's multiplier M at the skewed state x + (L / b) y. The skew and the cap are those of the row at the step's
  // end date, which the variance uses: the simulation step's row, unless a skew date falls inside the step. Grids and
  // tensors follow the PDE engine's layout: the x grid first and outermost, one value per node of x and y. The
  // dates of a step are simulation dates.

  // The variance of the x grid's state at simulation date t, to size the grids by: the skewed variance V
  // (variance()), or, for a set without skew, whose grids hold x and y themselves (units of a skew of 1), the
  // variance of x, the HJM state's. -1.0 when t is no simulation date.
  double pde_variance(const datetime& t) const;
  // Whether the skew is zero in every row, so that the PDE runs in the units of x.
  bool pde_without_skew() const;
  // How far the y grid must reach at simulation date t, in its units: the larger of pde_y_reach_means times y's mean
  // and y along the multiplier's path at pde_y_reach_deviations, under the grid's measure, on which x moves without
  // drift. y grows by (s M)^2 over a step; at level 0 the multiplier's argument a = 1 + x is the martingale
  // e^{W - v/2} at the variance v, so y's mean is e^V - 1 and y's path at k deviations the integral of
  // min(e^{2 k sqrt(v) - v}, cap^2) up to V (at most the cap squared times V). While V is small the mean rules
  // and the reach is pde_y_reach_means times the variance; at V = 3.3 (skew 2, volatility 1%, decay 0.5 at 9 years)
  // the path, 79 times the variance. With a level, a = 1 + x + r y drifts by r a^2 (r = pde_level_ratio(t)): y is
  // integrated along the two paths W = v (the mean's at level 0) and W = pde_y_reach_level_deviations sqrt(v) with
  // that drift and the caps of the largest skew at each v, and taken at most pde_capped_y. Without skew y is the
  // variance of x itself. -1.0 when t is no simulation date.
  double pde_y_reach(const datetime& t) const;
  // The largest ratio L / b of the level to a row's nonzero skew up to simulation date t (with the decay-skew level,
  // L from its value at the first simulation date to that at t): the drift r a^2 of the multiplier's argument
  // a = 1 + x + r y on the grids, largest where y reaches furthest.
  double pde_level_ratio(const datetime& t) const;
  // y's largest value at simulation date t on the PDE's steps: the sum of the squared caps of `largest_skew` at each
  // step's end times the step's variance.
  double pde_capped_y(const datetime& t, double largest_skew) const;
  static constexpr double pde_y_reach_means = 4.0;
  static constexpr double pde_y_reach_deviations = 2.33;
  // With a level the drift bends y's law: its 99th percentile lies up to 6% above y on the path at 2.33 deviations
  // (skew -1.5, level 0.5), and the path is taken at the 99.5th percentile's deviations.
  static constexpr double pde_y_reach_level_deviations = 2.58;
  // The grid price of a bond refuses a y grid that ends short of pde_y_reach at the last simulation date where the
  // bond's log price -1/2 G'^2 y moves by more than this between the grid's top and that reach: the end rows of the
  // y grid read the values beyond it as linear in y.
  static constexpr double max_pde_log_price_beyond_y = 0.1;

  // s M at every node of the step from simulation date k - 1 to k (from the valuation date for k = 0) into
  // `out`, x.size() rows by y.size() columns. A zero skew is the Gaussian case, M = 1.
  void volatility(size_t k, const vector<double>& x, const vector<double>& y, matrix<double>& out) const;

  // Coefficients of the step [t, T] into the two sets of the x and y grids (grids[0] and grids[1]): x diffuses
  // with 1/2 (s M)^2, y moves by (s M)^2, no reaction. Sets whose correlation tensors hold values get the signs of
  // the loadings for the cross terms: on x the sign of the step's skew (that of T; a step without skew counts it
  // positive) times that of the volatility just after t, on y 0. Refused for more than one factor.
  void coefficients(std::span<const std::shared_ptr<pde_model_coefficients>> coefficients,
                    std::span<const ptr_const<space_grid>> grids, const datetime& t, const datetime& T) const;

  // At every node (x, y), G' x - 1/2 G'^2 y with G' = -G(T) / signed_average_skew(t) (-G(T) without skew): the
  // exponent of an exponential martingale of the grid's x and y, which stand for b x and b^2 y of the signed skew b
  // (x and y without skew); at the valuation date the log zero-coupon price to T. t must be a simulation date with
  // a non-zero average skew, unless the skew is zero in every row.
  void conditional_price(double* out, std::span<const ptr_const<space_grid>> grids, const datetime& t,
                         const datetime& T) const;
  // The grid price to T at t is refused where, under the measure of that bond, the skewed argument a of the
  // multiplier runs away to its pole within fewer deviations of the variance at t than this: a Gaussian tail of
  // 2e-5, the PDE manager's limit for a state past its grid. (L - G(T)) / b > 0 makes it run away: the bond's
  // measure then lives past any grid sized by the variance, and the run returned values far above the notional.
  static constexpr double min_pde_runaway_deviations = 4.1;

 private:
  // Refuses the grid price of weight G' = -G(T) / b at t, b the grids' signed skew, where under that bond's
  // measure the argument a = 1 + x + (L / b) y drifts by (G' + L / b) a^2 per unit of variance and reaches its pole
  // within fewer than min_pde_runaway_deviations deviations of the variance at t: (1 - (G' + L / b) V(t)) / sqrt(V(t)).
  void check_pde_bond_held(std::span<const ptr_const<space_grid>> grids, const datetime& t, const datetime& T,
                           double weight, double skew) const;
  // Refuses the grid price of weight G' where the y grid ends short of pde_y_reach at the last simulation date by
  // more than the bond's log price, 1/2 G'^2 y, holds to max_pde_log_price_beyond_y.
  void check_pde_y_held(std::span<const ptr_const<space_grid>> grids, const datetime& t, const datetime& T,
                        double weight) const;
  // An Error while this model's last fill or its HJM model's failed.
  void check_filled() const {
    last_fill_.check();
    hjm_model_->last_fill().check();
  }
  void build_model_dates(const std::vector<datetime>& simulation_dates);
  void build_skew_rows();
  void fill_averages();
  // The measures of the simulating model's steps and the first step that does not keep the bonds' means: where a
  // factor's skewed variance passes max_skewed_variance, or its clamp or its runaway multiplier would move them.
  void fill_skewed_steps();
  // Whether a step whose measures are `row` (one per factor) keeps the bonds' means.
  bool step_kept(const cheyette_skewed_steps::measures* row) const;
  // Every simulation step's cap (entry 0 unused).
  std::vector<double> step_caps() const;
  // A runaway is refused where it may reach more than max_runaway_share of the paths, to a cap that gives their
  // bonds a log-variance past max_cap_log_variance, whose tail a run misses by more than max_clamp_bias beyond its
  // standard errors (cheyette_skewed_steps::runaway_excess).
  static bool cap_tame(const cheyette_skewed_steps::measures& m) {
    return m.cap_log_variance <= max_cap_log_variance || cheyette_skewed_steps::runaway_excess(m) <= max_clamp_bias;
  }
  // An Error naming the factor, the step with its dates and the quantity compared where step i lies at or past the
  // first step refused: the simulation step refuses a set on its grid, not the model's analytic quantities.
  void check_step_kept(size_t i) const;
  // The cap of simulation step i (1 <= i): that of its skew row's largest size and the variance at its end.
  double step_cap(size_t i) const;
  // The (2 size - 1)-point Gauss-Kronrod rule: its size non-negative nodes and every weight, mirrored.
  static void build_rule(size_t size, vector<double>& nodes, vector<double>& weights);

  // Position of t among the simulation dates; none when t is none of them.
  std::optional<size_t> find_simulation_position(const datetime& t) const;
  // The same, an Error when t is none of them.
  size_t simulation_position(const datetime& t, const char* query) const;
  // The skew row at t, and the one in force on the model interval that follows t.
  size_t skew_row_at(const datetime& t) const;
  size_t skew_row_after(const datetime& t) const;
  // averages[i]^2 T_i, T_i the year fraction from the valuation date to simulation date i: the variance that the
  // per-date averages `averages` (average_volatilities_ or average_skew_volatilities_) stand for.
  double accumulated_variance(const vector<double>& averages, size_t i) const;
  // The same at simulation date t (its filled tables); -1.0 when t is no simulation date.
  double accumulated_variance(const vector<double>& averages, const datetime& t) const;

  const parameter_cheyette* parameter_;
  datetime valuation_date_;
  bool reduced_states_;
  bool decay_skew_level_;
  size_t factors_;
  std::vector<datetime> model_dates_;
  // Per model date, the skew row that applies to it.
  std::vector<size_t> skew_indices_;
  // Per simulation step i >= 1 (entry 0 unused), the skew row in force after the step's start date.
  std::vector<size_t> step_skew_rows_;
  std::unique_ptr<model_markovian_hjm> hjm_model_;
  vector<double> average_volatilities_;
  vector<double> average_skew_volatilities_;
  // Per simulation date, the sum of b u^2 over the steps up to it: the sign of the average skew.
  std::vector<double> skew_weighted_variance_sums_;
  // What the step of a simulation step i takes of the local volatility besides its coefficients: the cap; the
  // first factor whose coefficients are not representable at the start and at the end (n when none).
  struct step_local_volatility {
    double cap = 0.0;
    size_t unrepresentable_at_start = 0;
    size_t unrepresentable_at_end = 0;
  };
  // The factors up to which fill keeps every step's coefficients: the one-pass steps, whose cost per path is small
  // enough for the coefficients' cost per step to show; beyond, n^2 weights a date would outgrow the paths' states
  // on daily steps, and each step forms its own.
  static constexpr size_t max_factors_with_kept_coefficients = 3;
  // Per simulation step i >= 1 (row 0 unused), with at most max_factors_with_kept_coefficients factors (else empty):
  // the local volatility's coefficients at the step's start, then at its end, each n effective skews, n offsets and
  // n x n weights (local_volatility_coefficients), and the rest of what the step takes.
  matrix<double> step_local_volatilities_;
  std::vector<step_local_volatility> step_local_volatility_rest_;
  // What the refusals name of the steps' measures: per factor the first step whose skewed variance passes
  // max_skewed_variance (0 where none does) and its measures; every factor's measures at the first step refused.
  std::vector<size_t> first_steps_past_variance_;
  std::vector<cheyette_skewed_steps::measures> measures_past_variance_;
  std::vector<cheyette_skewed_steps::measures> refused_step_measures_;
  // The table of every step's measures, formed once where skewed_steps() is first asked after a fill.
  struct measured_steps {
    std::once_flag formed;
    cheyette_skewed_steps steps;
  };
  std::unique_ptr<measured_steps> measured_steps_ = std::make_unique<measured_steps>();
  // The first simulation step that does not keep the bonds' means (past the last when every one does, and for the
  // reduced model, which measures nothing).
  size_t first_refused_step_ = std::numeric_limits<size_t>::max();
  // Gauss-Kronrod rules on [-1, 1]: the non-negative nodes, descending, and the weights of all nodes
  // (mirrored), 16 and 31 for the quadrature of the law, 25 and 49 for its density values.
  size_t root_size_ = 16;
  vector<double> nodes_;
  vector<double> weights_;
  size_t fine_root_size_ = 25;
  vector<double> fine_nodes_;
  vector<double> fine_weights_;
  fill_record last_fill_{"Cheyette"};

 private:
  // Per factor, the effective skew s_f = b_f / e_f(t), the offset k_f and the weights a_fg (n x n) with which
  // 1 + b_f (x_f + L_f y_ff) = 1 + s_f (z_f + k_f + sum_g a_fg w_fg) at t, for the skew row `skew` and the levels
  // `level`; zeros for a factor without skew. Returns the first factor whose s_f, k_f or a_fg is not
  // representable, n when every one is.
  size_t local_volatility_coefficients(const datetime& t, const double* skew, const double* level,
                                       double* effective_skew, double* offset, double* weights) const;
  // The local volatility's coefficients at both ends of every simulation step and its cap, from the HJM tables
  // and the skews: formed once per fill rather than per step and path batch, for the factors that keep them.
  void fill_step_coefficients();
  // Step i's local-volatility coefficients at both ends into `out` (2 (2n + n^2) values, zero without skew) and
  // the rest of what the step takes.
  step_local_volatility step_coefficients(size_t i, double* out) const;
  // An Error naming the factor and the date when step i's coefficients are not representable; the step refuses
  // them when it runs, not the fill, as a model may never run that step.
  void check_step_representable(size_t i, const step_local_volatility& local_volatility) const;
  // The local volatility of a step from `from` to `to` (simulation dates, or the valuation date for `from`).
  void step_volatility(const datetime& from, const datetime& to, const double* x, size_t x_points, const double* y,
                       size_t y_points, double* out) const;
};

}  // namespace qavrek

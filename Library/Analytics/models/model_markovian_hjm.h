#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/fill_record.h"
#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "Core/aad_state_parameters_manager.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"
#include "Vectorization/scratch_block.h"
#include "Vectorization/tensor.h"
#include "Vectorization/vector.h"

namespace qavrek {

class pde_model_coefficients;
class space_grid;

// The multi-factor Gaussian Markovian HJM model of a short rate (or an intensity), held in bounded quantities so
// that every result keeps its digits whatever the decays and the horizon.
//
// State. Factor k has the decay D_k(t) (HULL_WHITE: e^{-integral of kappa_k} from the first model date;
// PICEWISE_CONSTANT: the decays row itself) and the scale e_k(t) in which its state is measured (D_k under
// HULL_WHITE, 1 under PICEWISE_CONSTANT). The state z_k is the deviation of the factor's share of the short rate,
// of mean zero under the bank account's measure:
//   r(t) = f(0, t) + sum_k d_k(t) (z_k + y_k(t)),   d_k = D_k / e_k (1 under HULL_WHITE),
//   dz_k = -kappa_k z_k dt - sigma_k dW_k under HULL_WHITE (an Ornstein-Uhlenbeck process, whose variance stays
//          below sigma_k^2 / (2 kappa_k) for a positive decay), dz_k = -sigma_k dW_k under PICEWISE_CONSTANT,
// with C(t) the covariance of z and y(t) the short rate's convexity (deterministic). A simulation's state matrix
// has number_of_states() = n + 1 rows: z, then the discounting integral of r - f(0, .) from the first simulation
// date; one column per path.
//
// Law over a step [t, t'], Gaussian and exact: z(t') = E z(t) - b - s eps, with E = e(t') / e(t) the states' decay
// (e^{-kappa tau} a piece under HULL_WHITE, 1 under PICEWISE_CONSTANT), s the standard deviations sv of their
// Brownian parts, eps standard draws of the step's correlation, which gives z its exact covariance over the step,
// and b = 0 (the exact mean) unless that correlation is singular. The integral gains beta' z(t) + f' eps + c:
// beta = B(t, t'), f the weights of its Brownian part regressed on the draws, c the constant that makes every
// discounted bond a martingale (see evolve).
//
// Bond price seen from t, exact at any t and T:
//   ln P(t, T) = ln P(0, T)/P(0, t) - B(t, T)' z - 1/2 B(t, T)' C(t) B(t, T) - B(t, T)' y(t),
// with the loadings B_k(t, T) = integral over [t, T] of D_k(u) / e_k(t) du (for a non-negative decay at most T - t
// and 1 / kappa_k).
//
// Exact: prices, covariances and convexities at any date (continued from the last model date), the states' law over
// any step, and discounted bonds as martingales on any grid, so that payoffs of the states at a simulation date
// discounted by the simulated integral price exactly. Approximate: the integral's own variance beyond the states',
// which one draw per factor cannot carry (third order in the step's length), seen by what reads the integral beside
// a correlated factor of another diffusion; and the PDE's coefficients, the states' generator integrated over a
// step (second order in time, see coefficients). Refused: a value that a double cannot hold (a negative decay's
// growth e^{|kappa| t} outruns the double range) is an Error naming the factor and the day where it first
// overflows. `fill` refuses a simulation model whose steps reach that day; any other model keeps its tables, not
// finite from that day on, and refuses only what reads them, so that what lies before still prices. The README's
// "Markovian HJM states and tables" and "Step length" give the tested range and the measured residual.
//
// The plain formulation, whose quantities the accessors named after it give, measures in the integrated decay
// G(t) = integral of D from the first model date (integral_decay(t)): its states x = mu(t) + z / e(t), of drift mu
// (state_drift) and covariance S_ab = C_ab / (e_a e_b), price with
//   ln P(t, T) = ln P(0, T)/P(0, t) - (G(T) - G(t))' x - 1/2 (G(T) - G(t))' S(t) (G(T) + G(t)),
// so that B(t, T) = (G(T) - G(t)) / e(t) and y_a = e_a mu_a + sum_b C_ab G_b / e_b. Under a positive decay x and S
// grow like e^{kappa t} and e^{2 kappa t} while G(T) - G(t) subtracts numbers near 1 / kappa: that formula loses
// every digit once kappa t passes about 20. The model forms mu in state_drift alone, and carries C and the
// loadings from date to date by the bounded per-interval factors e^{-kappa tau}.
//
// Everything that depends only on dates and parameters is tabulated per model date by `fill`, so that steps and
// prices are look-ups plus loops over paths. The tables, in this order, are the flat state-parameter vector, with
// the sizes, order and offsets of the plain formulation's (D, G, sv, mm, S), whose names their accessors keep:
//   log_decays_       m x n      decay(): ln D under HULL_WHITE (a ratio of scales is the exponential of a
//                                difference of these bounded numbers), D itself under PICEWISE_CONSTANT
//   run_loadings_     m x n      integral_decay(): per factor, the loadings of the runs of its scale (below)
//   incremental_volatility_sv_/mm_  s x n  per simulation step, the standard deviations of z's and of the
//                                discounting integral's Brownian parts over it (simulation models only)
//   states_covariance_  m x n x n  C at every model date
//
// A factor's model intervals group into runs on which its scale is monotone: rising where the decay is below -1/H
// (H the model's span in years), falling elsewhere and always under PICEWISE_CONSTANT (a decay between -1/H and 0
// grows the scale by less than e over the whole model, which the falling side's differences bear, and a decay near
// zero keeps one meaning of the tables on both sides of zero). Row i of run_loadings_ belongs to the run of the
// interval after model date i (the last row to that of the interval before it) and holds, falling, H_i =
// B(t_i, t_end), the loading to the run's last date, or, rising, F_i = integral over [t_start, t_i] of D / e(t_i),
// the loading from the run's first date measured at t_i: at most e times the run's length either way. A loading
// between two model dates of one run is a difference that takes off the integral's smaller side: falling,
// B(t_i, t_j) = H_i - e_j/e_i H_j; rising, B(t_i, t_j) = e_j/e_i F_j - F_i. Its rounding is a few 2^-52 times
// (t_end - t_i) / (t_j - t_i) (falling, up to e times more under a decay above -1/H) or (t_j - t_start) /
// (t_j - t_i) (rising), plus that of the scale ratio e_j / e_i (2^-52 per interval it is carried over, or
// 2^-52 (|ln e_i| + |ln e_j|) where it is the exponential of their difference). A loading across runs is the sum of
// the runs' loadings, each carried by the positive scale ratio to its start: positive terms, nothing cancels.
//
// Parameter rows apply on (d_{k-1}, d_k], the last after the last date: the interval after model date i reads the
// rows of model date i + 1, the interval after the last model date the last rows. The parameter set is borrowed:
// it must outlive the model, and values changed in place take effect at the next `fill`. Everything but `fill`
// and `set_state_parameters` only reads the model, so several threads may price with one model at once.
class model_markovian_hjm : public aad_state_parameters_manager {
 public:
  // Model dates: the valuation date alone with the full-covariance flag; otherwise the simulation
  // dates, plus the valuation date when they start after it. Then the parameter dates and the extra
  // dates not before the valuation date are merged in (earlier parameter rows still apply through the
  // indices). Simulation dates must be strictly increasing and not before the valuation date.
  model_markovian_hjm(const parameter_markovian_hjm& parameter, const datetime& valuation_date,
                      const std::vector<datetime>& simulation_dates, bool full_covariance_flag,
                      const std::vector<datetime>& extra_dates = {});
  model_markovian_hjm(const model_markovian_hjm&) = default;
  model_markovian_hjm& operator=(const model_markovian_hjm&) = delete;
  ~model_markovian_hjm() override = default;

  // Recomputes every table from the parameter set's current values. Where it throws, every computation that reads
  // the tables is refused, naming the failure, until a fill succeeds (set_state_parameters does not lift it).
  void fill();
  // Whether the last fill failed, and why.
  const fill_record& last_fill() const noexcept { return last_fill_; }

  // --- Shape and dates -------------------------------------------------------------------------
  size_t number_of_factors() const noexcept { return parameter_->number_of_factors(); }
  size_t number_of_states() const noexcept { return number_of_factors() + 1; }
  // Row of the discounting integral in a state matrix.
  size_t discounting_state_index() const noexcept { return number_of_factors(); }

  const parameter_markovian_hjm& parameter() const noexcept { return *parameter_; }
  const datetime& valuation_date() const noexcept { return valuation_date_; }
  const std::vector<datetime>& simulation_dates() const noexcept { return simulation_dates_; }
  const std::vector<datetime>& extra_dates() const noexcept { return extra_dates_; }
  bool full_covariance_flag() const noexcept { return full_covariance_flag_; }
  const std::vector<datetime>& model_dates() const noexcept { return model_dates_; }
  // Per simulation date, its position among the model dates (empty with the full-covariance flag).
  const std::vector<size_t>& simulation_index() const noexcept { return simulation_index_; }
  // Position of the last model date not after t (0 before the first).
  size_t date_offset(const datetime& t) const;

  // --- Tables ----------------------------------------------------------------------------------
  // The tables under the state-parameter layout's names, with the meanings of the class comment:
  // decay() is log_decays_, ln D under HULL_WHITE (D itself under PICEWISE_CONSTANT), not D.
  const matrix<double>& decay() const noexcept { return log_decays_; }
  // integral_decay() is run_loadings_, the loadings H or F of the runs of each factor's scale, not G.
  const matrix<double>& integral_decay() const noexcept { return run_loadings_; }
  const matrix<double>& incremental_volatility_sv() const noexcept { return incremental_volatility_sv_; }
  const matrix<double>& incremental_volatility_mm() const noexcept { return incremental_volatility_mm_; }
  const tensor<double>& states_covariance() const noexcept { return states_covariance_; }

  // Where each table starts in the flat state-parameter vector (and in the adjoint array, from the
  // model's adjoint offset on).
  size_t decay_offset() const noexcept { return decay_offset_; }
  size_t integral_decay_offset() const noexcept { return integral_decay_offset_; }
  size_t incremental_volatility_sv_offset() const noexcept { return incremental_volatility_sv_offset_; }
  size_t incremental_volatility_mm_offset() const noexcept { return incremental_volatility_mm_offset_; }
  size_t states_covariance_offset() const noexcept { return states_covariance_offset_; }

  // --- Decays and loadings -----------------------------------------------------------------------
  // An empty (owning) `out` is sized to n; otherwise it must hold n values, and may view a table row. Dates
  // before the first model date count as the first model date.

  // D at t carried forward from model date i (that of model date i when t is not after it). Under
  // HULL_WHITE it underflows to 0 once the integrated mean reversion passes about 745: no computation of
  // the model divides by it. Where a negative one passes about -709 it overflows: an Error names the factor and
  // the day.
  void decay(const datetime& t, size_t i, vector<double>& out) const;
  // ln e(t) - ln e(t_i): the log of the states' scale at t relative to model date i (0 under
  // PICEWISE_CONSTANT), bounded by the integrated decays.
  void log_scale_ratio(const datetime& t, size_t i, vector<double>& out) const;
  // G at any date, the integral of D from the first model date.
  void integral_decay(const datetime& t, vector<double>& out) const;
  // G at t: the same, whatever i (kept for the callers that name the model date before t).
  void continue_integral_decay(const datetime& t, size_t i, vector<double>& out) const;
  // The loadings B(t, T) = integral over [t, T] of D(u) / e(t) du of the log price from t to T on the
  // states at t; for T before t, minus the integral over [T, t] of D(u) / e(t) du.
  void relative_integral_decay(const datetime& t, const datetime& T, vector<double>& out) const;

  // --- Incremental volatilities ----------------------------------------------------------------
  // Row r, factor k, over the span to dates[r] from the previous date of `dates` that is a model date (from the
  // first model date for the first; a zero row when dates[0] is the valuation date): sv, the standard deviation
  // of the state's increment, the square root of the integral of sigma^2 e(dates[r])^2 / e(u)^2 (the Brownian
  // part of z(dates[r]) - e(dates[r]) / e(dates[r-1]) z(dates[r-1])); mm, that of the discounting integral's
  // Brownian part, the square root of the integral of sigma^2 B(u, dates[r])^2. `dates` ascending model dates;
  // `out` has at least dates.size() rows and n columns, rows of unmatched dates are left alone.
  void incremental_volatility_sv(const std::vector<datetime>& dates, matrix<double>& out) const;
  void incremental_volatility_mm(const std::vector<datetime>& dates, matrix<double>& out) const;

  // --- State covariance ------------------------------------------------------------------------
  // An empty (owning) `out` is sized n x n; otherwise it must hold n x n values.

  // C(t), the covariance of the states z at t, carried forward from the last model date not after t.
  void states_variable_covariance(const datetime& t, matrix<double>& out) const;
  // C at t carried forward from the slice of model date m.
  void continue_states_variable_covariance(const datetime& t, size_t m, matrix<double>& out) const;
  // The lower factor L of C(t) = L L', zero above the diagonal. A semi-definite C (a zero variance, or
  // perfectly correlated factors) gets a factor with zero columns; an indefinite C is an error.
  void states_variable_covariance_cholesky(const datetime& t, matrix<double>& out) const;

  // y(t), the short rate's convexity: per factor, d_k y_k is the deterministic part of the factor's share
  // d_k (z_k + y_k) of the short rate less the forward rate, y_a(t) = sum_b rho_ab integral over [t_0, t] of
  // sigma_a(u) sigma_b(u) e_a(t)/e_a(u) B_b(u, t) du. The PDE's reaction reads it. `out` holds n values.
  void short_rate_convexity(const datetime& t, vector<double>& out) const;

  // mu(t), the drift of the plain formulation's states x = mu + z / e from the first model date to t under the bank
  // account's measure: mu_a(t) = -sum_b rho_ab integral over [t_0, t] of l_a l_b G_b du, l = sigma / D under
  // HULL_WHITE, sigma under PICEWISE_CONSTANT. Summed interval by interval from each interval's exact integral, which
  // shares the drift's sign: nothing cancels (the bounded tables' identity e_a mu_a = y_a - sum_b C_ab G_b / e_b would
  // lose e^{|kappa| t} of it under a negative decay). It grows like e^{2 kappa t}: where it overflows, an Error names
  // the factor and the day. 0 before the first model date; `out` holds n values.
  void state_drift(const datetime& t, vector<double>& out) const;

  // --- Prices, simulation, decomposition -------------------------------------------------------
  // Per path, the stochastic part of the log zero-coupon price from t to T given the states at t (rows
  // 0 .. n-1 of `states`): -B(t, T)' z - 1/2 B' C(t) B - B' y(t), exact at any t (C and y continued from the
  // last model date). `out` has one entry per column of `states`.
  void conditional_price(const matrix<double>& states, const datetime& t, const datetime& T,
                         vector<double>& out) const;

  // One simulation step from simulation date step - 1 to simulation date step, 1 <= step < s, for a model
  // built without the full-covariance flag: the law of the class comment. `current` becomes a copy of `next` as
  // it comes in; `next` (n + 1 rows) then receives the states at the new date, with eps the draws (rows 0 .. n-1
  // of `gaussians`, of the step's correlation, step_correlation) less the change of measure's shift
  // row_dot(step, k):
  //   z <- E z - b - sv eps,   I <- I + beta' z(entry) + f' eps + c,
  // E, beta, b, f and c the step tables below. The weights f regress the integral's Brownian part on the states',
  // so that its covariance with them, and through them with other diffusions, is exact too.
  void evolve(const change_of_measure& measure, size_t step, const matrix<double>& gaussians,
              matrix<double>& current, matrix<double>& next) const;

  // --- The factors' loadings, for the simulation's step covariance ----------------------------------
  // Over a simulation step ending at T the state's increment is minus the integral of l_k dW_k, l_k(u) =
  // sigma_k(u) e_k(T) / e_k(u), its draw standing for that integral over the step's sv_k: under HULL_WHITE
  // growing at the mean reversion over the step, at most |sigma_k| for a non-negative decay; sigma_k under
  // PICEWISE_CONSTANT; the sign of sigma_k included.

  // Appends to `out` the model dates strictly inside (from, to), where the loadings change form.
  void loading_dates(const datetime& from, const datetime& to, std::vector<datetime>& out) const;
  // Over [from, to], which no model date splits: l_k(to) into at_end and its growth per year into growth
  // (n values each), so that l_k(u) = at_end_k e^{-growth_k (to - u)}, T being the first simulation date not
  // before `to` (or `to` itself past the last). |at_end_k| <= |sigma_k| under HULL_WHITE with a positive
  // decay: the piece's integrals stay bounded whatever the decay and the length. Returns the year fraction.
  double factor_loadings(const datetime& from, const datetime& to, double* at_end, double* growth) const;
  // Per factor, the sign of the scale that multiplies its draw in step `step` (0 <= step < s): 1 where sv > 0,
  // else 0.
  void step_scale_signs(size_t step, double* out) const;
  // Of simulation step `step` (0 <= step < s), n x n: the correlation of the draws that gives the states their
  // exact covariance over the step, the covariance of their Brownian increments over the sv's. The step reads it
  // in place of the parameter set's correlation (they are equal when the loadings keep their sign and shape over
  // the step). Steps whose correlations agree bit for bit share one (steps of one length under one parameter
  // row do), so that what is kept grows with the distinct correlations, not with the steps. A read-only view,
  // valid until the model is filled again; not a state parameter.
  const matrix<double> step_correlation(size_t step) const;
  // How many distinct correlations the steps share (0 with the full-covariance flag).
  size_t number_of_distinct_step_correlations() const noexcept { return distinct_step_correlations_.rows(); }
  // What evolve reads per simulation step (s rows, n columns): the states' decay E over the step, the loading
  // beta = B(t_{s-1}, t_s), the drift b, the draws' weights f in the integral, and the integral's constant c.
  const matrix<double>& step_decay() const noexcept { return step_decay_; }
  const matrix<double>& step_loading() const noexcept { return step_loading_; }
  const matrix<double>& step_drift() const noexcept { return step_drift_; }
  const matrix<double>& step_integral_loading() const noexcept { return step_integral_loading_; }
  const std::vector<double>& step_constant() const noexcept { return step_constant_; }

  // Factor loadings of the zero-coupon bonds maturing at `dates`, seen from t: row r of `out` is
  // L' B(t, dates[r]) when `relative`, L the Cholesky factor of C(t); so the rows' products are the covariances
  // of the terms B(t, d)' z of the log bond prices at t. Without `relative`, row r is L' G(dates[r]) / e(t),
  // the plain formulation's L_S' G(dates[r]), which overflows (an Error) where e(t) underflows.
  // `out` has n columns and at least dates.size() rows.
  void decompose(matrix<double>& out, const datetime& t, const std::vector<datetime>& dates, bool relative) const;
  // The same, leaving in `factor` the Cholesky factor L that it used, so that decompose_aad can take it
  // instead of factorising again. `factor` is sized like a covariance (see below).
  void decompose(matrix<double>& out, matrix<double>& factor, const datetime& t, const std::vector<datetime>& dates,
                 bool relative) const;

  // --- PDE ---------------------------------------------------------------------------------------
  // One space grid per factor, in the states' coordinate z, with no drift to add: a grid built from the widest
  // variance of the states over the run (widest_states_variances) covers every date. With sigma, kappa and d
  // piecewise constant between model dates, the states' generator is
  //   L = sum_i 1/2 sigma_i^2 d^2/dz_i^2 + sum_{i<j} rho_ij sigma_i sigma_j d^2/dz_i dz_j - sum_i kappa_i z_i d/dz_i
  //       - sum_i d_i (z_i + y_i),
  // the reversion term under HULL_WHITE only, and the coefficients of a step are L integrated over it, so that a
  // scheme of second order in time prices at second order. (The moments of the step, the variance the state gains
  // and its decay e^{-kappa dt}, differ from that integral by terms of order dt^2 per step, which add up to an
  // error of first order.)
  //
  // Coefficient tensors hold one value per point of their factor's grid, or one per node of the product of
  // all the grids, grid 0 outermost (the PDE engine's layout); a node's values are those of its point along
  // the factor's grid.

  // Coefficients of the step [t, T] (t <= T) for each factor's operator, carrying the step's length:
  //   diffusion_i  = 1/2 the integral of sigma_i^2 over [t, T],
  //   convection_i = -z times the integral of kappa_i over [t, T] under HULL_WHITE (0 under PICEWISE_CONSTANT),
  //   reaction_i   = minus the integral over [t, T] of d_i (z + y_i), the factor's share of the short rate less
  //                  the market's forward rate (which the caller's discount factors supply): exact in z, the
  //                  trapezoid in y over each run of the step where d_i keeps its value (the whole step under
  //                  HULL_WHITE);
  //   correlation_i (when it holds values) = the sign c_i of the factor's loading, loading_signs(t), at every
  //                  node: the scheme's cross term of factors i and j, rho_ij c_i c_j 2 sqrt(D_i D_j), is then
  //                  rho_ij times the integral of sigma_i sigma_j over the step, with its sign.
  // The cross terms are exact where no volatility changes over the step; a step across a date where one changes
  // (a loading date) takes the sign of the interval that starts at t and the geometric mean of the magnitudes.
  // The PDE manager steps on the loading dates. An empty correlation tensor is left alone (the caller's c_i =
  // +1); all four spans hold n tensors. Every overload refuses a step from t where a factor's grid cannot hold
  // the bond to the model's last simulation date H (check_grids_hold_bonds below: the span B_k(t, H) R_k of its
  // log price over the grid's largest |point| R_k, how far the bond's measure moves the state's mean, and where it
  // moves it far, the error the grid's points leave in the bond), naming the factor, its decay and t.
  void coefficients(std::span<tensor<double>> diffusions, std::span<tensor<double>> convections,
                    std::span<tensor<double>> reactions, std::span<tensor<double>> correlations,
                    std::span<const std::vector<double>> axes, const datetime& t, const datetime& T) const;
  // The same without correlation tensors, for callers whose cross terms take the correlation alone (c_i = +1):
  // a step from t where two factors of non-zero correlation have loadings of opposite signs over the interval
  // that starts at t is refused, naming both, since their cross term would take the wrong sign. Loadings of one
  // sign (both negative too) or uncorrelated factors are served. All three spans hold n tensors.
  void coefficients(std::span<tensor<double>> diffusions, std::span<tensor<double>> convections,
                    std::span<tensor<double>> reactions, std::span<const std::vector<double>> axes,
                    const datetime& t, const datetime& T) const;
  // The same into the coefficient sets of the factors' grids (the first n of each), the signs into every set
  // whose correlation tensor holds values.
  void coefficients(std::span<const std::shared_ptr<pde_model_coefficients>> coefficients,
                    std::span<const ptr_const<space_grid>> grids, const datetime& t, const datetime& T) const;

  // Per factor, the widest variance of its state z over [from, to] (from <= to), into out (n values): the grid of a
  // factor must cover it, not C at the last date, since the variance falls where a volatility falls or a decay
  // rises. Within a model interval the variance moves monotonically: towards sigma^2 / (2 kappa) under a positive
  // HULL_WHITE decay, upwards otherwise, so the widest is at from, at to or at a model date between.
  void widest_states_variances(const datetime& from, const datetime& to, double* out) const;

  // The sign of each factor's loading on its Brownian motion over the model interval that starts at t (the
  // sign of the volatility row that applies just after t, the scale ratio being positive): +1, -1, or 0 where the
  // factor has no volatility there. Writes n values into out.
  void loading_signs(const datetime& t, double* out) const;

  // Per grid point p (point p of every factor's grid, all grids of one size), the log of the stochastic
  // factor of the zero-coupon price from t to T: conditional_price with z_i = x_i[p].
  // Writes axes[0].size() values into out. A bond maturing after the PDE's horizon H (a pay-off reading a swap
  // past the run's end) is refused where its log price spans more than e^{+-pde_grid_widest_log_price_span}
  // over a factor's grid from the model's first date, B_k(t_0, T) R_k, the widest its values on the grid reach
  // once the run carries them back: the coefficients check the bonds to H only.
  void conditional_price(double* out, std::span<const std::vector<double>> axes, const datetime& t,
                         const datetime& T) const;
  // The same on the grids' axes (the first n).
  void conditional_price(double* out, std::span<const ptr_const<space_grid>> grids, const datetime& t,
                         const datetime& T) const;

  // --- Adjoints ---------------------------------------------------------------------------------
  // Reverse mode of the operations above. Every one of them is const, reads its adjoint arguments,
  // only adds into the flat adjoint array `adjoints`, and returns at once when every incoming adjoint
  // is exactly zero (however small, any other is carried: far from the valuation date the adjoints of
  // a fast factor are tiny and still the whole derivative). The array holds the parameter set's adjoints
  // at their state positions from 0 on (decays, volatilities, strict lower correlation triangle, through
  // the set's decays_aad, volatility_aad and correlation_aad) and the model's table adjoints from
  // adjoint_offset() on, table by table as get_state_parameters lays the tables out. So the model must be
  // registered (register_at) at an offset at or after the end of its parameter set's state; every entry
  // point checks it.
  //
  // The table adjoints are those of the tables as they are: of ln D (log_decays_ under HULL_WHITE) or D
  // (PICEWISE_CONSTANT), of the run loadings H or F (run_loadings_), of sv and mm, and of every entry of
  // the states' covariance slices C (both triangles). The adjoints of a look-up between model dates go to
  // the table rows it reads and, for its piece beyond them, straight to the parameter rows of that interval.
  //
  // The model-side table adjoints are intermediate: after the pricing adjoints have been added, one
  // call of fill_aad carries them back to the parameter set's positions (it adds into the earlier
  // table rows as it goes, so it is called once per array).

  // The work space of the adjoints. The parameter set takes its adjoints row by row as std::vectors, and
  // the correlation as a matrix that is worth scattering once per call rather than once per interval;
  // everything else is carved out of one block. A caller that runs many adjoints on one thread keeps one
  // and passes it to every call: once grown to the factor count, nothing is allocated.
  class adjoint_workspace {
   public:
    adjoint_workspace() = default;
    explicit adjoint_workspace(size_t n) { prepare(n); }
    adjoint_workspace(const adjoint_workspace&) = delete;
    adjoint_workspace& operator=(const adjoint_workspace&) = delete;

    // Every buffer for n factors, zero.
    void prepare(size_t n);
    // Adds the accumulated correlation adjoint to the parameter set's and clears it.
    void scatter_correlation(const parameter_markovian_hjm& parameter, double* adjoints);

    std::vector<double> kappa;  // one decays row, accumulated over a model interval
    std::vector<double> sigma;  // one volatilities row, accumulated over a model interval

   private:
    scratch_block storage_;

   public:
    double* loading = nullptr;                    // one row of loadings
    double* loading_adjoint = nullptr;            // its adjoint
    double* variance_adjoint = nullptr;           // per factor, a state's variance over a span
    double* integral_variance_adjoint = nullptr;  // per factor, the discounting integral's
    double* lengths = nullptr;                    // n x n, an interval's covariance lengths (lower triangle)
    matrix<double> correlation;                   // n x n, accumulated on its lower triangle
    matrix<double> folded;      // n x n, a covariance adjoint folded onto its lower triangle
    matrix<double> covariance;  // n x n, a covariance's adjoint (lower triangle) from its factor
    matrix<double> factor;      // n x n, a Cholesky factor's adjoint
  };

  // Adjoint of decay(t, i, out): `adjoint` is dF/dD(t) per factor, `decay` the forward result D(t).
  // Adds into log_decays_ row i and, for t after model date i, into the decays row applying after it (alone
  // under PICEWISE_CONSTANT, whose decay there is that row).
  void decay_aad(const vector<double>& adjoint, const vector<double>& decay, const datetime& t, size_t i,
                 double* adjoints) const;
  // Adjoint of integral_decay(t, out), G(t) = B(t_0, t): adds into run_loadings_ and log_decays_ rows and the
  // parameter rows of the pieces it is summed from.
  void integral_decay_aad(const vector<double>& adjoint, const datetime& t, double* adjoints) const;
  // Adjoint of relative_integral_decay(t, T, out), the loadings B(t, T) (either order of t and T).
  void relative_integral_decay_aad(const vector<double>& adjoint, const datetime& t, const datetime& T,
                                   double* adjoints) const;

  // Adjoint of incremental_volatility_sv / _mm(dates, values): `adjoint` and `values` have at least
  // dates.size() rows and n columns, `values` being the forward result for the same dates. The
  // incremental volatilities depend on the parameters alone: the adjoints go to the volatilities and
  // decays rows of every piece of every step. An entry whose value is zero (no variance over the step)
  // passes no adjoint on.
  void incremental_volatility_sv_aad(const matrix<double>& adjoint, const matrix<double>& values,
                                     const std::vector<datetime>& dates, double* adjoints) const;
  void incremental_volatility_mm_aad(const matrix<double>& adjoint, const matrix<double>& values,
                                     const std::vector<datetime>& dates, double* adjoints) const;

  // Adjoint of states_variable_covariance(t, out): `adjoint` (n x n) is dF/dC(t) entry by entry, both
  // triangles. Adds into the covariance slice of the last model date not after t and, for t after it,
  // into the volatilities, decays (HULL_WHITE) and correlation of that interval.
  void states_variable_covariance_aad(const matrix<double>& adjoint, const datetime& t, double* adjoints) const;
  // The same for continue_states_variable_covariance(t, m, out).
  void continue_states_variable_covariance_aad(const matrix<double>& adjoint, const datetime& t, size_t m,
                                               double* adjoints) const;
  // Adjoint of states_variable_covariance_cholesky(t, factor): `factor_adjoint` is dF/dL (its strict upper
  // triangle is not read), `factor` the forward result. A factor with a zero or negative pivot (a
  // semi-definite covariance, where L is not differentiable) passes nothing on.
  void states_variable_covariance_cholesky_aad(const matrix<double>& factor_adjoint, const matrix<double>& factor,
                                               const datetime& t, double* adjoints) const;

  // Adjoint of decompose(out, t, dates, relative): `adjoint` has n columns and at least dates.size()
  // rows, row r being dF/d(row r of out). Adds, through the loadings B(t, dates[r]) (relative) or G(dates[r])
  // and the scale e(t) (not relative), into the loading and decay tables and the parameter rows of the
  // pieces beyond them, and through the Cholesky factor into the covariance at t.
  void decompose_aad(const matrix<double>& adjoint, const datetime& t, const std::vector<datetime>& dates,
                     double* adjoints, bool relative) const;
  // The same given the factor that decompose(out, factor, t, dates, relative) left, unchanged since.
  void decompose_aad(const matrix<double>& adjoint, const matrix<double>& factor, const datetime& t,
                     const std::vector<datetime>& dates, double* adjoints, bool relative) const;
  void decompose_aad(const matrix<double>& adjoint, const matrix<double>& factor, const datetime& t,
                     const std::vector<datetime>& dates, double* adjoints, bool relative,
                     adjoint_workspace& work) const;

  // Reverse of fill: carries the adjoints of the tables (the model's block of the array, from
  // adjoint_offset() on) back to the parameter set's decays, volatilities and correlation.
  void fill_aad(double* adjoints) const;
  void fill_aad(double* adjoints, adjoint_workspace& work) const;

  // --- State parameters --------------------------------------------------------------------------
  void finalize_aad(double* adjoints) const override;
  // The tables in their flat order; the caller sizes the array by state_parameters_size().
  size_t get_state_parameters(double* out) const override;
  // Overwrites the tables from the flat order; nothing is recomputed until the next fill.
  size_t set_state_parameters(const double* in) override;

 private:
  void build_model_dates();
  void build_indices();
  void allocate_tables();

  double year_fraction(const datetime& from, const datetime& to) const;
  // date_offset(t) for t not before model date `start`, looked for from there on.
  size_t offset_from(size_t start, const datetime& t) const;
  // Rows of the parameter matrices that apply on the interval after model date i. After the last model
  // date no parameter date follows, so the parameters' last rows apply. (Inline, as the adjoints call
  // them, and the two table accessors below, once per interval and entry.)
  size_t decays_row_after(size_t i) const noexcept {
    return i + 1 < decays_index_.size() ? decays_index_[i + 1] : parameter_->decays().rows() - 1;
  }
  size_t volatilities_row_after(size_t i) const noexcept {
    return i + 1 < volatilities_index_.size() ? volatilities_index_[i + 1] : parameter_->volatilities().rows() - 1;
  }

  // One piece [from, to] of the model interval after model date m: its year fraction and the parameter rows
  // in force on it.
  struct interval_piece {
    double tau = 0.0;
    const double* kappa = nullptr;
    const double* sigma = nullptr;
  };
  interval_piece piece(size_t m, const datetime& from, const datetime& to) const;
  // The whole interval after model date m, m + 1 < model dates, with the year fraction that fill kept.
  interval_piece whole_interval(size_t m) const {
    interval_piece p;
    p.tau = interval_tau_[m];
    p.kappa = parameter_->decays()[decays_row_after(m)];
    p.sigma = parameter_->volatilities()[volatilities_row_after(m)];
    return p;
  }
  // The decays and loadings of the head, the piece from `from` to model date i + 1 (i + 1 < model dates, i the
  // model date of `from`): fill's when `from` is model date i.
  void head_decays_and_loadings(size_t i, const datetime& from, double* decays, double* loadings) const;
  // Per factor over a piece: the states' decay e_k(to) / e_k(from) and the loading B_k(from, to) (n values). The
  // formulas of a piece, for either model type, are the piece kernels' (markovian_hjm_kernel.h).
  void piece_decays(const interval_piece& p, double* out) const;
  void piece_loadings(const interval_piece& p, double* out) const;
  // Both at once, from one exponential per factor.
  void piece_decays_and_loadings(const interval_piece& p, double* decays, double* loadings) const;
  // Adds to acc (n x n, both triangles) the covariance that the states' Brownian increments gain over a piece,
  // measured at its end.
  void add_piece_covariance(const interval_piece& p, double* acc) const;
  // The same from the piece's lengths, the integrals over it of the two states' relative decays (lower triangle
  // of n x n), which piece_covariance_lengths writes.
  void add_piece_covariance(const interval_piece& p, const double* lengths, double* acc) const;
  void piece_covariance_lengths(const interval_piece& p, double* lengths) const;
  // Adds to acc (n values) the convexity that a piece adds at its end on top of what is carried into it:
  // sum_b rho_ab sigma_a sigma_b integral over the piece of e_a(to)/e_a(u) B_b(u, to) du.
  void add_piece_convexity(const interval_piece& p, double* acc) const;
  // Factors a and b's term sigma_a rho sigma_b of a piece's covariance (or, with `convexity`, of its convexity) from
  // logarithms, for a length that alone leaves the doubles.
  double piece_term_from_logs(const interval_piece& p, size_t a, size_t b, double rho, bool convexity) const;

  // The kernels behind the vector overloads, writing n values (n x n for a covariance). Those that read what may
  // overflow refuse a value that does, unless `refuse` is false (the search for the day where it first does).
  void integral_decay_into(const datetime& t, double* out) const;
  void relative_integral_decay_into(const datetime& t, const datetime& T, double* out, bool refuse = true) const;
  // ln e(t_j) - ln e(t_i) of factor k (0 under PICEWISE_CONSTANT).
  double log_scale_between(size_t i, size_t j, size_t k) const noexcept;
  void log_scale_ratio_into(const datetime& t, size_t i, double* out) const;
  void continue_covariance_into(const datetime& t, size_t m, double* out, bool refuse = true) const;
  void short_rate_convexity_into(const datetime& t, size_t m, double* out, bool refuse = true) const;

  // --- The runs of the factors' scales (see the class comment) ---
  // Of factor k, whether the interval after model date i (the last row: the interval before it) has a rising
  // scale, and the first and last model dates of its run.
  size_t run_entry(size_t i, size_t k) const noexcept { return i * number_of_factors() + k; }
  bool rising(size_t i, size_t k) const noexcept { return run_rising_[run_entry(i, k)] != 0; }
  size_t run_start(size_t i, size_t k) const noexcept { return run_start_[run_entry(i, k)]; }
  size_t run_end(size_t i, size_t k) const noexcept { return run_end_[run_entry(i, k)]; }
  // B(t_p, t_b) of factor k for model dates p <= b of the run of the interval after p, given s = e_b / e_p.
  inline double run_loading(size_t k, size_t p, size_t b, double s) const noexcept;
  // F of a rising interval's end from F at its start: the interval's decay e_i / e_{i+1} and its loading measured
  // at its end, F_{i+1} = e_i / e_{i+1} F_i + integral over the interval of D / e_{i+1}.
  double rising_step(size_t i, size_t k, double loading) const;
  // Of factor k from model date a to model date j >= a: the runs that end before j, their loading B(t_a, t_p) into
  // `passed` and the scale ratio e_p / e_a into `scale`, each ratio the exponential of the log scales' difference;
  // returns p, the first date of the run of the intervals up to j (a when that run starts before a).
  size_t runs_passed(size_t k, size_t a, size_t j, double& passed, double& scale) const;
  // B(t_a, T) per factor into out, T not before model date j >= a and before the next (the loading from model date
  // j to T in `tail`, or null for T = t_j).
  void loadings_from_date(size_t a, size_t j, const double* tail, double* out) const;
  // The same for ascending dates from one model date, the scale ratios carried interval by interval.
  class loading_walk;
  void fill_runs();
  void fill_loadings();
  // Whether some interval's decay is below -1/H (see the class comment).
  bool any_scale_rises() const;

  // --- Values that overflow ---
  // The first model date from which a table is not finite (the number of model dates when none is), and the
  // refusal of what reads past it: the Error names the factor and the day where it first overflows.
  void locate_overflow();
  // Whether every table of model date i is finite; `lengths` is n x n work space.
  bool table_row_finite(size_t i, double* lengths) const;
  // Read at t from model date m: the first factor whose variance C_kk is not finite, else the first whose convexity
  // y_k is not, else n.
  size_t first_states_overflow(const datetime& t, size_t m) const;
  [[noreturn]] void refuse_overflow(size_t k, const datetime& day, const std::string& what) const;
  // Refuses factor k's `what`, finite at the first model date and not at `to`, naming the first day it overflows.
  [[noreturn]] void refuse_first_overflow(size_t k, const datetime& to,
                                          const std::function<bool(const datetime&)>& finite,
                                          const std::string& what) const;
  // Refuses C or y read at t from model date m, the day found where it first overflows.
  [[noreturn]] void refuse_states_overflow(const datetime& t, size_t m) const;
  // Refuses the loadings from t to T, the first day found where a factor's overflows.
  [[noreturn]] void refuse_loading_overflow(const datetime& t, const datetime& T) const;
  // Only a read from the model date before the first overflow, or from one after it, can overflow, and past the
  // last model date only where a scale rises there.
  void check_states_read(const datetime& t, size_t m, const double* values, size_t count) const {
    if (m + 1 >= read_limit_) check_states_overflow(t, m, values, count);
  }
  void check_states_overflow(const datetime& t, size_t m, const double* values, size_t count) const;
  // Refuses the loadings from t to the dates where one overflows: they grow in size with the distance from t, so
  // that the earliest and the latest date tell.
  void check_loading_bounds(const datetime& t, const std::vector<datetime>& dates) const;
  void check_loadings(const datetime& t, const datetime& T, const double* values) const {
    if (loadings_bounded_) return;
    // Zero times a finite value is zero, times an infinite one or a NaN a NaN: one test for all.
    double probe = 0.0;
    for (size_t k = 0, n = number_of_factors(); k < n; ++k) probe += 0.0 * values[k];
    if (probe != 0.0) refuse_loading_overflow(t, T);
  }
  void state_drift_into(const datetime& t, double* out) const;
  // The loadings B(t, T) into `loadings` (n values), and the deterministic part 1/2 B' C(t) B + B' y(t) of the
  // log price from t to T on the states at t, which it returns (t before the first model date counts as it).
  double price_loadings(const datetime& t, const datetime& T, double* loadings) const;
  // Dates before the first model date stand for it.
  datetime clamped(const datetime& t) const noexcept { return t < model_dates_.front() ? model_dates_.front() : t; }

  // The moments of one simulation step or of any span of model intervals, carried interval by interval.
  class span_moments;
  // The moments of the span [from, to] (any dates), into `moments` (made for n factors).
  void span_moments_between(const datetime& from, const datetime& to, span_moments& moments) const;
  template <class Write>
  void incremental_volatility(const std::vector<datetime>& dates, matrix<double>& out, Write write) const;

  // An Error naming the table, row and factor of a parameter that is not finite or beyond the sets' magnitude.
  void check_parameter_values() const;
  void fill_tables();
  void fill_step_tables();
  // A simulation reads every step: refused where one overflows.
  void check_simulation_representable() const;
  // An Error unless the model has simulation tables and first <= step < s.
  void check_simulation_step(size_t step, size_t first) const;

  // An Error for an unset date (see the PDE operations).
  void check_step_date(const datetime& t, const char* operation) const;
  // The per-factor terms of the PDE step [t, T] into the first 4n values of `work` (pde_step_work_size(n)
  // values): the integral of sigma^2 over the step, the convection's slope in the grid point, then the
  // reaction's level and slope.
  static size_t pde_step_work_size(size_t n) noexcept { return 8 * n; }
  void pde_step_terms(const datetime& t, const datetime& T, double* work) const;
  // An Error where a factor's grid cannot hold the bond to the PDE's horizon H (the last simulation date, the
  // model being built on the PDE's dates; the last model date without them) seen from the step's start t. Two
  // things decide it. Its log price moves by B_k(t, H) per unit of z_k, so over the grid's half-width
  // Over a factor's grid of largest |point| R_k (`axis_of(k)` its points) the bond spans e^{+-B_k R_k}. And the
  // price at the centre is the bond's measure over the grid: under it z(t) has mean -(y(t) + C(t) B(t, H)), which
  // sits `moved` of the state's widest deviation (the one its grid is built from) off 0. Where the mean moves by
  // at most pde_grid_measured_shift, the span within e^{+-pde_grid_widest_log_price_span} suffices. Beyond, the
  // state reaches the cells that a quantile grid widens in its tails, where the bond's values are steep: the step
  // is taken only where pde_grid_estimate_margin times bond_error_estimate, in the units of the declared error of the grid's points
  // (pde_grid_declared_error), is within it, and the mean moves by at most pde_grid_centred_bond_shift with the
  // span within e^{+-30} or by at most pde_grid_bond_shift with the span within e^{+-10}. Measured over decays
  // -0.5 to 1, volatilities 0.5% to 5%, 10 to 30 years, 61 to 241 points, quantile grids of tails 1e-5 and 1e-7
  // and uniform grids of 5 deviations, HV and DOUGLAS (see the README's "PDE grids").
  static constexpr double pde_grid_log_price_span = 10.0;
  static constexpr double pde_grid_widest_log_price_span = 30.0;
  static constexpr double pde_grid_measured_shift = 0.85;
  static constexpr double pde_grid_bond_shift = 1.25;
  static constexpr double pde_grid_centred_bond_shift = 0.9;
  // The measured errors were up to 1.2 times the estimate's where the state reaches a quantile grid's tail cells.
  static constexpr double pde_grid_estimate_margin = 1.25;
  template <class Axis>
  void check_grids_hold_bonds(const datetime& t, const Axis& axis_of) const;
  // The relative error a PDE run from the model's first date to H leaves in the bond to H, estimated from the
  // step at t: the rate of the scheme's local error on the bond's values e^{-B z} (5-point second and first
  // derivatives on the grid's points, no diffusion in the end rows), averaged over z(t)'s law under the bond's
  // measure (mean `mean`, variance `variance`), times the run's length.
  double bond_error_estimate(size_t k, const datetime& t, double loading, double mean, double variance,
                             const std::vector<double>& axis) const;
  // The error declared for a grid of `points`: 2e-3 on 61 points, 1e-4 on 241, and the power of the points
  // between them.
  static double pde_grid_declared_error(size_t points);
  // The date the PDE runs to: the last simulation date, else the last model date.
  const datetime& pde_horizon() const noexcept {
    return simulation_dates_.empty() ? model_dates_.back() : simulation_dates_.back();
  }
  // An Error where the grid price of the bond to T, maturing after pde_horizon(), spans more than
  // e^{+-pde_grid_widest_log_price_span} over a factor's grid from the first model date.
  template <class HalfWidth>
  void check_grids_hold_read_bond(const datetime& t, const datetime& T, const HalfWidth& half_width_of) const;
  // The tensor overloads' work; `correlations` null for the one without them.
  void write_tensor_coefficients(std::span<tensor<double>> diffusions, std::span<tensor<double>> convections,
                                 std::span<tensor<double>> reactions, tensor<double>* correlations,
                                 std::span<const std::vector<double>> axes, const datetime& t,
                                 const datetime& T) const;
  template <class Axis>
  void grid_conditional_price(double* out, size_t size, const Axis& axis, const datetime& t,
                              const datetime& T) const;

  // Row r of out: L' (loadings of dates[r]), `loading(date, g)` writing them into g (n values of work space).
  template <class Loading>
  void loadings_into(matrix<double>& out, const matrix<double>& factor, double* g, const std::vector<datetime>& dates,
                     const Loading& loading) const;

  void check_adjoint_layout() const;
  // adjoints[model's offset + table_offset + index] += value.
  void add_to_table(double value, size_t table_offset, size_t index, double* adjoints) const noexcept {
    update_state_parameters(value, adjoint_offset() + table_offset, index, adjoints);
  }
  // The model's adjoint of entry `index` of the table at `table_offset`.
  double* table_adjoint(size_t table_offset, size_t index, double* adjoints) const noexcept {
    return get_state_parameters_aad(adjoint_offset() + table_offset, index, adjoints);
  }

  // Reverses of decay(t, i), relative_integral_decay_into(t, T), log_scale_ratio_into(t, i) and
  // continue_covariance_into(t, m): n (n x n, both triangles) adjoints; the decay's is that of ln D under
  // HULL_WHITE.
  void decay_aad_at(const double* weighted_adjoint, const datetime& t, size_t i, double* adjoints,
                    adjoint_workspace& work) const;
  void relative_integral_decay_aad_into(const double* adjoint, const datetime& t, const datetime& T,
                                        double* adjoints, adjoint_workspace& work) const;
  void log_scale_ratio_aad_into(const double* adjoint, const datetime& t, size_t i, double* adjoints,
                                adjoint_workspace& work) const;
  void continue_covariance_aad(const double* adjoint, const datetime& t, size_t m, double* adjoints,
                               adjoint_workspace& work) const;
  // The same leaving the interval's parameter adjoints in work.kappa, work.sigma and work.correlation.
  void carried_covariance_aad(const double* adjoint, const datetime& t, size_t m, double* adjoints,
                              adjoint_workspace& work) const;
  void cholesky_aad(const matrix<double>& factor_adjoint, const matrix<double>& factor, const datetime& t,
                    double* adjoints, adjoint_workspace& work) const;
  // decompose_aad once its arguments are checked and the factor is at hand (the rows without `relative` through
  // absolute_loadings_aad).
  void loadings_aad(const matrix<double>& adjoint, const matrix<double>& factor, const datetime& t,
                    const std::vector<datetime>& dates, double* adjoints, bool relative,
                    adjoint_workspace& work) const;
  void absolute_loadings_aad(const matrix<double>& adjoint, const matrix<double>& factor, const datetime& t,
                             const std::vector<datetime>& dates, double* adjoints, adjoint_workspace& work) const;

  // Reverse of run_loading(k, p, b, s) + s tail at the adjoint `bar`: into the loading table, the peak (through the
  // interval before it) and the log scales of p and b. The tail's own adjoint, s bar, is the caller's.
  inline void run_loading_aad(size_t k, size_t p, size_t b, double s, double tail, double bar, double* adjoints,
                              adjoint_workspace& work) const;
  void peak_loading_aad(size_t k, size_t end, double bar, double* adjoints, adjoint_workspace& work) const;
  // Reverse of factor k's B(t_a, T), T in the interval after model date j, as loadings_from_date and the walk form
  // it: p the first date of the run of the intervals up to j (or a), scale = e_p / e_a and s = e_j / e_p as the
  // forward pass had them, tail the loading from t_j to T.
  inline void loading_from_date_aad(size_t k, size_t a, size_t p, size_t j, double scale, double s, double tail,
                                    double bar, double* adjoints, adjoint_workspace& work) const;

  // Reverses of a piece's decays and loadings (n adjoints each, either may be null) and of its covariance
  // (`lower`, the adjoint folded onto the lower triangle): into work.kappa, work.sigma and work.correlation.
  void piece_aad(const interval_piece& p, const double* decay_adjoint, const double* loading_adjoint,
                 adjoint_workspace& work) const;
  void piece_covariance_aad(const interval_piece& p, const matrix<double>& lower, adjoint_workspace& work) const;
  // piece_aad over the whole interval after model date m (both adjoints given), from what fill kept.
  void interval_aad(size_t m, const double* decay_adjoint, const double* loading_adjoint,
                    adjoint_workspace& work) const;
  // The same for the whole interval after model date m, from the decays that fill kept and its lengths formed again.
  void interval_covariance_aad(size_t m, const matrix<double>& lower, adjoint_workspace& work) const;
  // Both through length_of(a, b, slope), which returns pair (a, b)'s length and writes its slope in kappa_a.
  template <class Length>
  void covariance_lengths_aad(const interval_piece& p, const matrix<double>& lower, adjoint_workspace& work,
                              const Length& length_of) const;
  // Passes work.kappa and work.sigma to the parameter rows of the interval after model date m and clears them.
  void pass_interval_adjoints(size_t m, double* adjoints, adjoint_workspace& work) const;
  // Reverse of the states' variances and the integral's over the span [from, to] (span_moments_between),
  // from their adjoints in work.variance_adjoint and work.integral_variance_adjoint.
  void span_moments_aad(const datetime& from, const datetime& to, double* adjoints, adjoint_workspace& work) const;
  // Walks the spans of incremental_volatility and hands each matched row to row_adjoint(r, start, end).
  template <class RowAdjoint>
  void incremental_volatility_aad(const matrix<double>& adjoint, const matrix<double>& values,
                                  const std::vector<datetime>& dates, RowAdjoint row_adjoint) const;
  // The reverses of fill's tables: the falling runs' loadings' adjoints carried up the rows (the rising runs' go down
  // with interval_loadings_aad, which fill_aad calls from the last interval on); into work.kappa, the adjoint of
  // loadings row i (the interval after model date i) and of decays row i (the interval before model date i).
  void carry_loadings_adjoints(double* adjoints) const;
  void interval_loadings_aad(size_t i, double* adjoints, adjoint_workspace& work) const;
  void interval_decays_aad(size_t i, double* adjoints, adjoint_workspace& work) const;

  const parameter_markovian_hjm* parameter_;
  datetime valuation_date_;
  std::vector<datetime> simulation_dates_;
  bool full_covariance_flag_;
  std::vector<datetime> extra_dates_;
  std::vector<datetime> model_dates_;
  std::vector<size_t> decays_index_;
  std::vector<size_t> volatilities_index_;
  std::vector<size_t> simulation_index_;
  matrix<double> log_decays_;
  matrix<double> run_loadings_;
  matrix<double> incremental_volatility_sv_;
  matrix<double> incremental_volatility_mm_;
  tensor<double> states_covariance_;
  // Not state parameters: what fill derives for the simulation steps and the PDE. Nothing is kept per date or
  // step that grows with n^2 but the states' covariance: the draws' correlations are shared, and the covariance
  // lengths of an interval are formed again where they are read.
  matrix<double> distinct_step_correlations_;  // d x n^2, the distinct correlations of the steps' draws
  std::vector<size_t> step_correlation_index_;  // s, the row of each step's correlation among them
  matrix<double> step_decay_;        // s x n, e(t_s) / e(t_{s-1})
  matrix<double> step_loading_;      // s x n, B(t_{s-1}, t_s)
  matrix<double> step_drift_;        // s x n, b
  matrix<double> step_integral_loading_;  // s x n, the draws' weight in the discounting integral
  std::vector<double> step_constant_;     // s, c
  matrix<double> short_rate_convexity_;   // m x n, y at every model date
  std::vector<double> interval_tau_;      // m, the year fraction of the interval after model date i
  matrix<double> interval_decay_;         // m x n, e(t_{i+1}) / e(t_i) over the interval after model date i
  matrix<double> interval_loading_;       // m x n, B(t_i, t_{i+1}); the last rows 1 and 0
  matrix<double> interval_length_;        // m x n^2, the intervals' covariance lengths: full-covariance models only
  // Per model date and factor (the interval after the date; the last row that before it): the run's rising flag,
  // first and last model dates.
  std::vector<unsigned char> run_rising_;
  std::vector<size_t> run_start_;
  std::vector<size_t> run_end_;
  std::vector<unsigned char> run_boundary_;  // m: a run of some factor starts at the date
  bool scales_fall_ = true;                  // no factor's scale rises: one falling run each
  bool last_rows_fall_ = true;               // no scale rises after the last model date (decays >= 0 there)
  bool loadings_bounded_ = true;             // both of these: no loading can overflow
  size_t read_limit_ = 0;                    // reads from model dates m with m + 1 below it are finite
  matrix<double> peak_loading_;              // m x n, F at the last date of a rising run
  size_t first_overflow_ = 0;                // the first model date with a table that is not finite
  size_t decay_offset_ = 0;
  size_t integral_decay_offset_ = 0;
  size_t incremental_volatility_sv_offset_ = 0;
  size_t incremental_volatility_mm_offset_ = 0;
  size_t states_covariance_offset_ = 0;
  fill_record last_fill_{"Markovian HJM"};
};

}  // namespace qavrek

#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/black_karasinski_step.h"
#include "Analytics/models/black_karasinski_step_segment.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_black_karasinski.h"
#include "Core/aad_state_parameters_manager.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"
#include "Vectorization/vector.h"

namespace qavrek {

class pde_model_coefficients;
class space_grid;

// The one-factor Black-Karasinski model of a short rate or a default intensity,
//   r(t) = exp(level(t) + a(t) x(t)),
// x being the factor of a one-factor Markovian HJM driver that the model builds from the nested HJM set
// and owns, a(t) that driver's decay and level(t) the level of the last level date not after t. Under
// HULL_WHITE decays with one mean reversion kappa, y = a x moves as dy = -kappa y dt + sigma dW: ln r
// reverts to the level.
//
// The model holds the factor as the driver holds its states, in the bounded scale: under HULL_WHITE the
// deviation y = a x itself (x grows like e^{kappa t} and a underflows), so that r = exp(level + y); under
// PICEWISE_CONSTANT x, with r = exp(level + a x). rate_loading is the factor's loading in the log rate (1, or
// a), and every factor value this model takes or gives (states, grid points, variance) is in that scale.
//
// A simulation's states have two rows: the factor, then the integral of r along the path. The factor's
// draw has its exact variance over the step, and its value at the step's start decays over it (HULL_WHITE).
// The integral is the trapezoid over the step, cut where the level or the loading jumps inside it: each part
// takes its own level, and the loadings just after its start and just before its end; inside the step the
// factor is its mean given the step's ends (its Ornstein-Uhlenbeck bridge, a Brownian one without reversion),
// its rate corrected by the bridge's variance so that its mean is exact. What one
// draw per step cannot give is the integral's spread inside the step, so the mean discount factor is
// approximate, of second order in the step (the README's "Step length" table measures it).
//
// Prices conditional on the factor come from a karhunen_loeve_expansion over the model's time step and
// Gauss-Hermite roots, cut where the decays change: piecewise mean reversions of y under HULL_WHITE, piecewise
// loadings a(t) of x under PICEWISE_CONSTANT (so that y jumps where a does). Wherever a step or a price starts at
// a date where the loading jumps, it takes the loading of the interval that starts there.
//
// The parameter set is borrowed and must outlive the model. Everything but set_state_parameters only reads
// the model. While the HJM driver's last fill has failed (hjm_model()->last_fill()), every computation is refused.
class model_black_karasinski : public aad_state_parameters_manager {
 public:
  // Builds the HJM driver on the valuation date and the simulation dates (strictly increasing, none before
  // the valuation date), the Gauss-Hermite rule of the parameter set's number of roots and the year
  // fractions of its level and volatility dates. `flag` is kept for callers and changes nothing here.
  model_black_karasinski(const parameter_black_karasinski& parameter, const datetime& valuation_date,
                         const std::vector<datetime>& dates, bool flag);
  model_black_karasinski(const model_black_karasinski&) = delete;
  model_black_karasinski& operator=(const model_black_karasinski&) = delete;
  ~model_black_karasinski() override;

  const std::unique_ptr<model_markovian_hjm>& hjm_model() const noexcept { return hjm_model_; }
  const parameter_black_karasinski& parameter() const noexcept { return *parameter_; }
  const datetime& valuation_date() const noexcept { return valuation_date_; }
  // The simulation dates, as the HJM driver keeps them.
  const std::vector<datetime>& dates() const noexcept { return hjm_model_->simulation_dates(); }
  bool model_flag() const noexcept { return model_flag_; }

  size_t number_of_factors() const { return parameter_->number_of_factors(); }
  size_t number_of_states() const { return number_of_factors() + 1; }
  // Row of the integral of r in a state matrix.
  size_t discounting_state_index() const { return number_of_factors(); }

  // One step from dates[i - 1] to dates[i], 1 <= i < dates().size(). `previous` becomes a copy of `states`
  // as they come in; then the factor row becomes E y + sigma (gaussians(0, .) - row_dot(i, 0)), E its decay
  // over the step (factor_decay_between) and sigma the HJM driver's incremental volatility of the step, and the
  // integral row moves by the step's trapezoid, cut where the level or the loading jumps.
  void evolve(const change_of_measure& measure_change, size_t i, const matrix<double>& gaussians,
              matrix<double>& previous, matrix<double>& states) const;

  // Per path (column of `states`), ln P(t, T) given the factor in row 0: the whole price, no curve apart. 0 on
  // every path when t equals T.
  void conditional_price(const matrix<double>& states, const datetime& t, const datetime& T,
                         vector<double>& out) const;

  // The variance of a(t) x(t), the log rate's, seen from the valuation date.
  double variance(const datetime& t) const;

  // a(t): the HJM driver's decay of the factor at t.
  double factor_decay(const datetime& t) const;
  // a just after t: a(t) but at a date where PICEWISE_CONSTANT loadings jump, the loading of the interval
  // that starts there.
  double factor_decay_after(const datetime& t) const;
  // The log rate's loading on the factor at t, and just after t: 1 under HULL_WHITE (the factor is the log rate's
  // deviation y = a x itself), a(t) under PICEWISE_CONSTANT.
  double rate_loading(const datetime& t) const;
  double rate_loading_after(const datetime& t) const;
  // The factor's decay over [from, to], what it keeps at `to` of its value at `from`: e^{-integral of the mean
  // reversion} under HULL_WHITE, 1 under PICEWISE_CONSTANT; and its log, bounded whatever the horizon.
  double factor_decay_between(const datetime& from, const datetime& to) const;
  double factor_log_decay_between(const datetime& from, const datetime& to) const;
  // The integral of sigma^2 over [from, to]: the variance the factor's Brownian motion brings, before any decay.
  double brownian_variance(const datetime& from, const datetime& to) const;

  // The segments of step i (1 <= i < dates().size()) between the level, volatility and decay dates inside it, in
  // time order: the deterministic inputs of the step, the factor's loading on its Brownian motion among them.
  size_t number_of_step_segments(size_t i) const;
  black_karasinski_step_segment step_segment(size_t i, size_t segment) const;

  // For each factor value x[j], P(t, T) given that the log rate's deviation at t is decay x[j] (decay the rate's
  // loading on the factor, rate_loading_after(t)); 1 when t equals T.
  void discount_factors(const vector<double>& x, double decay, const datetime& t, const datetime& T,
                        vector<double>& out) const;

  // --- PDE of the factor on one space grid ----------------------------------------------------------
  // A grid point is the factor itself, which reverts to 0 under HULL_WHITE and moves without drift under
  // PICEWISE_CONSTANT. The dates of a step may be any dates: the driver's variance of the factor is exact at
  // every date.

  // Coefficients of the step [t, T] (t <= T) into the first coefficient set, one value per point of the first
  // grid: the coefficients of the factor's own equation over the step, diffusion 1/2 the integral of sigma^2 and
  // convection the mean reversion -kappa x dt (kappa averaged over the step; 0 under PICEWISE_CONSTANT), so that the
  // scheme's order is that of the equation, and the reaction -(dt/2) (r(t, x) +
  // r(T, x)), the trapezoid with the level of t at both ends and the loading just after t, the rates held
  // within the range of doubles; when the set's correlation tensor holds values, the sign of the factor's
  // loading just after t (the driver's loading_signs) at every point, for the cross terms with other
  // dimensions. Only the first set and grid are read.
  void coefficients(std::span<const std::shared_ptr<pde_model_coefficients>> coefficients,
                    std::span<const ptr_const<space_grid>> grids, const datetime& t, const datetime& T) const;

  // ln P(t, T) at each point of the first grid's axis into out (one value per point); 0 when t equals T.
  void conditional_price(double* out, std::span<const ptr_const<space_grid>> grids, const datetime& t,
                         const datetime& T) const;

  // The quadrature and time tables that the conditional prices use: the Gauss-Hermite rule for a standard
  // normal, the year fractions from the valuation date to the level and volatility dates, the squared
  // volatilities in storage order and the time step in years.
  const vector<double>& roots() const noexcept { return roots_; }
  const vector<double>& weights() const noexcept { return weights_; }
  const std::vector<double>& levels_times() const noexcept { return levels_times_; }
  const std::vector<double>& squared_volatilities() const noexcept { return squared_volatilities_; }
  const std::vector<double>& volatilities_times() const noexcept { return volatilities_times_; }
  double time_step() const noexcept { return time_step_; }
  // For each HJM model date, the index of the first level date at or after it (the last after them all).
  const std::vector<size_t>& levels_indices() const noexcept { return levels_indices_; }
  // Where the level times start in the state-parameter vector: the HJM driver's count.
  size_t levels_offset() const noexcept { return levels_offset_; }

  // State parameters: the HJM driver's, then the level times. Neither call recomputes anything else.
  void finalize_aad(double* adjoints) const override;
  size_t get_state_parameters(double* out) const override;
  size_t set_state_parameters(const double* in) override;

 private:
  double year_fraction(const datetime& from, const datetime& to) const;
  // Whether the level or the loading jumps inside step i, and so the trapezoid must be cut.
  bool level_or_loading_jumps_inside(size_t i) const;
  // Step i with the factor's move in `step` and the trapezoid cut where the level or the loading jumps.
  void cut_step(size_t i, const black_karasinski_step_coefficients& step, const double* draws, double* previous,
                double* states, size_t paths) const;
  // ln P(t, T) for each factor value x[j] into out.
  void log_prices(const vector<double>& x, const datetime& t, const datetime& T, vector<double>& out) const;

  const parameter_black_karasinski* parameter_;
  datetime valuation_date_;
  bool model_flag_;
  std::unique_ptr<model_markovian_hjm> hjm_model_;
  vector<double> roots_;
  vector<double> weights_;
  std::vector<double> levels_times_;
  std::vector<double> squared_volatilities_;
  std::vector<double> volatilities_times_;
  double time_step_ = 0.0;
  std::vector<size_t> levels_indices_;
  size_t levels_offset_ = 0;
  // The driver's decays (one factor: one per decay date) and the year fractions to their dates, for the
  // conditional prices: mean-reversion speeds under HULL_WHITE, the factor's loadings under PICEWISE_CONSTANT.
  std::vector<double> decays_;
  std::vector<double> decays_times_;
  // The level, volatility and decay dates strictly inside each simulation step, step i's from
  // step_cuts_offsets_[i - 1] to step_cuts_offsets_[i].
  std::vector<datetime> step_cuts_;
  std::vector<size_t> step_cuts_offsets_;
};

}  // namespace qavrek

#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Core/pointers.h"
#include "Market/discount_curve.h"
#include "Market/equity_spot.h"
#include "Market/fx_spot.h"
#include "Market/market_data.h"
#include "Market/survival_curve.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"
#include "Vectorization/vector.h"

namespace qavrek {

class pde_model_coefficients;
class states_variables;

// One simulated risk factor (an interest rate, a credit intensity, an equity or an exchange rate) driven
// by a model. The simulation manager asks it for its state rows and Brownian factors, sets its initial
// states, moves it one simulation date at a time and lets it build the market-data view that reads its
// states.
//
// A state block has one row per state variable and one column per path, so that one state variable of
// all paths is contiguous; a block of correlated increments has one row per factor. Date 0 of `dates` is
// the start of the simulation: the initial states belong to it, and step t moves them from date t - 1 to
// date t.
//
// Diffusions are immutable once built and are shared as ptr_const<diffusion>.
class diffusion {
 public:
  virtual ~diffusion();

  // Writes the states of date 0 into the whole block.
  virtual void states_initialize(matrix<double>& states) const = 0;

  // One step, from date time_index - 1 (held by `next` on entry) to date time_index (in `next` on return).
  // Models that keep the previous date leave it in `current`. `gaussians` holds number_of_factors() rows
  // of correlated standard normals for this date, one column per path.
  virtual void propagate_state(matrix<double>& next, matrix<double>& current, size_t time_index,
                               const matrix<double>& gaussians, const change_of_measure& measure_change) const = 0;

  virtual size_t number_of_states() const = 0;
  virtual size_t number_of_factors() const = 0;
  // Whether the diffusion prices as if its own factors were independent, so that a correlation between two of
  // them would leave its prices wrong; the simulation manager refuses one.
  virtual bool needs_independent_factors() const { return false; }
  // The correlation between the diffusion's own factors (number_of_factors() square) that its model takes in
  // its drift, convexity and prices; null where the model keeps none. Draws correlated otherwise would leave
  // its discounted bonds off the curve, so the simulation manager refuses a correlation whose block for these
  // factors differs from it.
  virtual const matrix<double>* own_correlation() const { return nullptr; }

  // The market-data view of this diffusion over its two state blocks. `asset` is the shared pointer that
  // holds this very diffusion; `storage` owns the memory of the blocks and is kept by the view, so a view
  // never outlives its states (it may be null only for blocks that own their memory). `data` holds the
  // views already built for the diffusions before this one, in simulation order: position 0 is the
  // domestic rate.
  virtual ptr_const<market_data> create_market_data(const ptr_const<diffusion>& asset, matrix<double>&& next,
                                                    matrix<double>&& current,
                                                    const std::vector<ptr_const<market_data>>& data,
                                                    const ptr_const<states_variables>& storage) const = 0;

  // The PDE coefficients of the model over one step between two dates in time order, written into the
  // coefficient sets of the space grids (one per grid, all of them). No diffusion of the library offers them:
  // NotImplementedError.
  virtual void coefficients(std::span<const std::shared_ptr<pde_model_coefficients>> coefficients,
                            const datetime& earlier, const datetime& later) const;
  // Per space grid of the diffusion, in order, the widest variance over [from, to] of the state the grid stands
  // for (of mean zero), appended to `out`; NaN for a grid whose state is no centred Gaussian, nothing where the
  // diffusion does not know its grids (the default). The PDE manager warns of grids whose state passes an end
  // with a probability above its limit.
  virtual void pde_state_variances(const datetime& from, const datetime& to, std::vector<double>& out) const;

  // --- The factors' loadings, for the simulation's step covariance -----------------------------------
  // Draw k of a step stands for the integral over the step of l_k dW_k divided by the scale s_k that the step
  // multiplies it by, l_k being factor k's signed loading on its Brownian motion W_k. The simulation correlates
  // each step's draws so that their covariance is that of these integrals, the integral of l_a l_b rho_ab over
  // the step. The defaults, a unit loading and a positive scale, give every step the correlation itself.

  // Appends to `out` the dates strictly inside (from, to) where some factor's loading changes form.
  virtual void loading_dates(const datetime& from, const datetime& to, std::vector<datetime>& out) const;
  // Over [from, to], which no loading date splits: each factor's loading at `to` into at_end and its growth
  // per year into growth (one value per factor each), l_k(u) = at_end_k e^{-growth_k (to - u)}. Held at the
  // piece's end, a loading that grows over the piece is at most at_end there, and the piece's integrals
  // at_end^2 (1 - e^{-2 growth tau}) / (2 growth) stay bounded however long the piece and fast the growth.
  // Returns the year fraction from `from` to `to` in which the growth is measured.
  virtual double factor_loadings(const datetime& from, const datetime& to, double* at_end, double* growth) const;
  // The sign of each factor's scale s_k in step time_index (1 <= time_index < dates().size()): 1 or -1, 0 where
  // the step gives the factor no variance.
  virtual void step_scale_signs(size_t time_index, double* out) const;
  // Each factor's scale s_k in step time_index itself (1 <= time_index < dates().size()), its sign that of
  // step_scale_signs: the standard deviation of the integral that its draw stands for. A caller that couples
  // grids (a draw of a long step from the draws of the short steps inside it) weighs the draws by these, each
  // carried to the long step's end by the state's decay, which factor_loadings' growth gives. The default, 1.
  virtual void step_scales(size_t time_index, double* out) const;

  const std::vector<datetime>& dates() const noexcept { return dates_; }

  // A simulated view as the Market interface that instruments read; empty when `data` is empty or holds
  // another kind of market data. The result shares ownership with `data`.
  static ptr_const<discount_curve> diffusion_discount_curve(const ptr_const<market_data>& data);
  static ptr_const<survival_curve> diffusion_survival_curve(const ptr_const<market_data>& data);
  static ptr_const<equity_spot> diffusion_equity_spot(const ptr_const<market_data>& data);
  static ptr_const<fx_spot> diffusion_fx_spot(const ptr_const<market_data>& data);

 protected:
  // At least one date, every date set and the dates strictly increasing.
  explicit diffusion(const std::vector<datetime>& dates);
  diffusion(const diffusion&) = default;
  diffusion& operator=(const diffusion&) = delete;

  // The family bases check that the asset handed to create_market_data is this diffusion: the view
  // forwards its queries to it.
  void check_is_this(const ptr_const<diffusion>& asset) const;

  // The discount curve that the view at `position` of `data` offers (position 0 is the domestic rate), for
  // families whose views read the rates simulated before them; an Error when that view is missing or is
  // not a discount curve.
  static ptr_const<discount_curve> discount_curve_at(const std::vector<ptr_const<market_data>>& data,
                                                     size_t position);

  // The states of a block belong to a simulation date; a query from another date would combine them with
  // tables of the wrong date. An Error unless `date` is one of dates().
  void check_simulation_date(const datetime& date, const char* query) const;

  // output[j] = exp(shift - states(row, j)) for every path j; the output must have one entry per path.
  static void exp_of_shifted_row(vector<double>& output, const matrix<double>& states, size_t row, double shift);

 private:
  std::vector<datetime> dates_;
};

}  // namespace qavrek

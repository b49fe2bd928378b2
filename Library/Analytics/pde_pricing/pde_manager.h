#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Analytics/diffusion/common/diffusion.h"
#include "Core/pointers.h"
#include "Instrument/instrument.h"
#include "Market/life_cycle_data.h"
#include "PDE/grid/space_grid.h"
#include "PDE/grid/time_grid.h"
#include "PDE/scheme/boundary_coefficients.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "PDE/scheme/pde_scheme.h"
#include "PDE/scheme/pde_storage.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace qavrek {

// Values instruments by finite differences: the diffusions' models give the coefficients of the PDE on one space
// grid per dimension, a scheme of the PDE engine rolls the instruments' values over the time grid, and the
// instruments write their pay-offs and apply their early-exercise events on the grid.
//
// Dimensions are listed grid 0 first, in the engine's order (dimension 0 outermost, the last grid's points
// adjacent in memory): dimensions()[d] (Python's dimensions() alike) is the size of space grid d, pv_indices[d]
// a point of grid d, and every tensor of the manager (coefficients, stored results, an instrument's values)
// has the shape dimensions(), preceded by the count of values when there are several.
//
// The correlation couples the dimensions, grid by grid. Volatilities are signed loadings: with two diffusions or
// two grids or more, each coefficient set has a correlation tensor (starting at +1) into which the diffusions'
// models write the sign of their dimension's loading over the step, so that the cross term of grids i and j is
// correlation(i, j) c_i c_j 2 sqrt(D_i D_j).
//
// Where the diffusions tell the widest variance of the states their grids stand for (pde_state_variances), the
// manager warns through the library's warning channel of a grid whose state passes either end with a probability
// above 2e-5 (4.1 standard deviations of it on either side of 0): a grid sized from the variance at the last date
// misses the states where a volatility falls or a decay rises before it.
//
// The scheme steps on the caller's time grid and, between its dates, on the diffusions' loading dates (where a
// factor's loading changes form or sign), so that no step crosses a date where a volatility changes: the
// coefficients of a step, and the signs of its cross terms, are then those of one set of parameters. A step of the
// caller's grid cut in parts takes its factor in parts, factor^(part's share of the step's days) each.
//
// The manager keeps its own copies of the diffusion list, the pv indices and the correlation; a copy of the
// manager shares the scheme and the coefficient sets with it, and the results until one of the two runs again.
class pde_manager {
 public:
  // scheme_sizes, scheme_flags, type and scheme_option go to pde_scheme::create_scheme unchanged (stencil widths,
  // divided-difference flags, scheme type, rescaling by the factors of run). pv_indices: for a backward time
  // grid, the point of each space grid, grid 0 first, at which pv reads each result (missing trailing indices
  // read 0).
  // At least one space grid; no null grid or diffusion. The correlation is empty (the grids independent) or one row
  // and column per space grid; over each diffusion's factors, numbered diffusion by diffusion in list order from
  // grid 0 as in a simulation, it agrees with the diffusion's own correlation (diffusion::own_correlation) to
  // parameter_checks::correlation_agreement_tolerance: the cross terms take this correlation, the model's
  // coefficients its own. Anything else is an Error.
  pde_manager(const std::vector<ptr_const<diffusion>>& diffusions, const ptr_const<time_grid>& time_grid,
              const std::vector<size_t>& pv_indices, const std::vector<ptr_const<space_grid>>& space_grids,
              const std::vector<size_t>& scheme_sizes, const std::vector<bool>& scheme_flags, pde_scheme_type type,
              bool scheme_option, const matrix<double>& correlation);

  // Values the instruments over the time grid, between its first and last event dates, in its direction. Each
  // step, from the grid date k to its neighbour: every instrument writes its values at the step's start date,
  // every diffusion fills the coefficients (all the sets, in time order of the two dates), the scheme diffuses
  // the values and multiplies them by factors[k + 1] walking forward and factors[k] walking backward (the
  // factor of the step's later date) when the scheme rescales, then every instrument applies its events at the
  // step's end date with its life-cycle entry (null when life_cycle is empty).
  //
  // factors has one entry per date of the caller's time grid (dates()) and life_cycle is empty or has one entry per instrument. Errors of
  // the diffusions, the scheme and the instruments propagate; the results then hold the partial run.
  void run(const std::vector<ptr_const<instrument>>& instruments, const std::vector<double>& factors,
           const std::vector<ptr_mutable<life_cycle_data>>& life_cycle);

  // One number per result of the last run into output (size() entries): walking forward the sum of the
  // result over the grid, walking backward its value at the pv indices. An Error before the first run.
  void pv(double* output) const;
  // Whether a run has left results for pv to read.
  bool has_results() const noexcept { return storage_ != nullptr; }

  // The caller's time grid's dates, which the factors of run follow.
  const std::vector<datetime>& dates() const noexcept { return given_grid_->dates(); }
  // The dates the scheme steps on: dates() and the diffusions' loading dates between them.
  const std::vector<datetime>& step_dates() const noexcept { return time_grid_->dates(); }
  // The diffusions whose models give the coefficients, read at every step of a run.
  const std::vector<ptr_const<diffusion>>& diffusions() const noexcept { return diffusions_; }
  // The number of points of each space grid, grid 0 first.
  const std::vector<size_t>& dimensions() const noexcept { return dimensions_; }
  // The number of values of the instruments of the last run (0 before).
  size_t size() const noexcept { return size_; }

 private:
  // The probability with which a grid's state may pass either end of its grid over the run, as its widest
  // variance tells (a Gaussian tail): 4.1 deviations. A quantile grid built for tails of 1e-5 or less
  // (state_quantile_grid) keeps within it, and so does a uniform grid over 4.1 deviations or more.
  static constexpr double maximum_tail_probability = 2e-5;
  // The probability of a standard normal beyond `deviations`, and the deviations of maximum_tail_probability.
  static double normal_tail(double deviations);
  static double minimum_deviations();
  // Warns (Warning::warn) of every space grid whose state passes an end more often, where the diffusions tell the
  // variances of all grids (NaN for a grid they do not check).
  void warn_of_narrow_grids() const;
  // A grid whose state moves without diffusing along it (the Cheyette y), beside another grid's diffusion: the
  // two-corrector scheme, at its theta of two dimensions (1 - 1/sqrt(2)), amplifies such a step where the state
  // moves by more than 0.72 of the grid's spacing and the other diffusion is stiff, and the run blows up as points
  // are added. 0.7, within that bound.
  static constexpr double maximum_transport_without_diffusion = 0.7;
  // Refuses the step from `earlier` to `later` under HUNDSDORFER_VERWER on two grids where a node's convection on a
  // grid without diffusion there, over the smaller of its spacings, passes it, naming the grid, the point, the dates
  // and the mend.
  void check_transport_resolved(const datetime& earlier, const datetime& later) const;
  // Refuses a correlation not shaped for the grids or disagreeing with a diffusion's own.
  void check_correlation() const;
  // Steps on the diffusions' loading dates too, and maps the steps to the caller's factors.
  void merge_loading_dates();
  // The shape of `count` values on the grid: the grid's alone for one value.
  std::vector<size_t> values_shape(size_t count) const;
  // What the steps of one run share: its arguments, each instrument's view of the results and the diffusions'
  // market-data views.
  struct run_state {
    const std::vector<ptr_const<instrument>>& instruments;
    const std::vector<double>& factors;
    const std::vector<ptr_mutable<life_cycle_data>>& life_cycle;
    std::vector<tensor<double>> values;
    std::vector<ptr_const<market_data>> views;
  };
  // The step from grid date k to its neighbour, `earlier` and `later` being its dates in time order.
  void pde_step(const datetime& earlier, const datetime& later, size_t k, run_state& run);
  // The factor of the step that ends (in time) at step date j, from the caller's factors.
  double step_factor(const std::vector<double>& factors, size_t j) const;

  std::vector<ptr_const<diffusion>> diffusions_;
  ptr_const<time_grid> given_grid_;
  // The caller's grid with the loading dates merged in; per date of it, the caller's date that ends its step and
  // the share of that step's days it takes (1 for dates of the caller's grid whose step is whole).
  ptr_const<time_grid> time_grid_;
  std::vector<size_t> caller_index_;
  std::vector<double> step_share_;
  std::vector<size_t> pv_indices_;
  std::vector<ptr_const<space_grid>> space_grids_;
  matrix<double> correlation_;
  std::vector<std::shared_ptr<pde_model_coefficients>> coefficients_;
  std::shared_ptr<pde_scheme> scheme_;
  std::vector<size_t> dimensions_;
  std::shared_ptr<pde_storage> storage_;
  // One pair per space grid, both members that grid's coefficient set.
  boundary_coefficients coefficient_pairs_;
  size_t size_ = 0;
};

}  // namespace qavrek

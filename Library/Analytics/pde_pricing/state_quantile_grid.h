#pragma once

#include <cstddef>
#include <limits>

#include "Core/pointers.h"
#include "PDE/grid/space_grid.h"

namespace qavrek {

// The space grid of a Gaussian state of variance `widest_variance` (the widest over the run, e.g. from
// model_markovian_hjm::widest_states_variances) for the HJM PDE: `points` - 2 points at its quantiles from `tail`
// to 1 - `tail`, evenly spaced in probability with 0 at the centre, and each end cell split at its midpoint.
// The end cells of a quantile grid are 1.5 to 2 deviations wide and hold about 1/N of the law; they shrink only
// like the quantile function's tail as points are added, and the PDE's end rows are first order, so without the
// split the price converges at first order in space. With it, and 5-point stencils, a G2 Bermudan converges at
// second order (see the README's "PDE grids"). The default tail puts the ends 5.2 deviations out, past the
// PDE manager's warning. `points` is odd, from 7 to space_grid::max_points; the tail from min_quantile_grid_tail
// (the smallest normal double: the ends 37.5 deviations out) to max_quantile_grid_tail (the grid then spans the
// central half of the law, whose quantiles stay distinct at every size); the variance is positive and finite.
// Refused before any point is computed.
inline constexpr double min_quantile_grid_tail = std::numeric_limits<double>::min();
inline constexpr double max_quantile_grid_tail = 0.25;
ptr_const<space_grid> state_quantile_grid(double widest_variance, size_t points, double tail = 1e-7);

}  // namespace qavrek

#pragma once

#include <cstddef>
#include <vector>

#include "controlled_mean.h"
#include "grid.h"
#include "measurement_set.h"

namespace qavrek::step_length {

// Paths are run in batches of this many, one batch per task of the thread pool.
inline constexpr size_t batch_paths = 16384;

// Per grid and measure: the quantity with its controls, and its difference on each path from the daily grid's,
// with the differences of the controls (mean 0).
struct grid_estimates {
  std::vector<controlled_mean> values;
  std::vector<controlled_mean> against_daily;
};

// Runs `paths` paths of `set` on every grid of `grids`, the daily grid last, each grid driven by the daily grid's
// Brownian paths: a step of a coarse grid draws the sum of the daily draws inside it, weighted by the scales the
// diffusions give each step's draws (diffusion::step_scales), over its own. Per grid, the estimates.
std::vector<grid_estimates> simulate(const measurement_set& set, const std::vector<grid>& grids, size_t paths,
                                     size_t seed);

}  // namespace qavrek::step_length

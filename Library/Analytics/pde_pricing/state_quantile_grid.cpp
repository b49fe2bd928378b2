/*
 * Builds a given-points space grid for a Gaussian state, refusing bad input before any point is
 * computed. It places `points` - 2 normal quantiles, scaled by the state's deviation and evenly
 * spaced in probability from `tail` towards 1 - `tail`, then splits each end cell at its midpoint.
 */
#include "Analytics/pde_pricing/state_quantile_grid.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Core/check.h"
#include "Math/normal_distribution.h"

namespace qavrek {

ptr_const<space_grid> state_quantile_grid(double widest_variance, size_t points, double tail) {
  QAVREK_CHECK(std::isfinite(widest_variance) && widest_variance > 0.0,
               "a state's quantile grid needs a positive finite variance, not ", widest_variance);
  QAVREK_CHECK(points >= 7 && points % 2 == 1 && points <= space_grid::max_points,
               "a state's quantile grid needs an odd number of points from 7 to ", space_grid::max_points, ", not ",
               points);
  QAVREK_CHECK(tail >= min_quantile_grid_tail && tail <= max_quantile_grid_tail,
               "a state's quantile grid needs a tail from ", min_quantile_grid_tail, " to ", max_quantile_grid_tail,
               ", not ", tail);
  const double deviation = std::sqrt(widest_variance);
  // With points = 7: quantiles = 5 and centre = 2, so the loop fills axis[0], axis[1] and mirrors
  // them into axis[4], axis[3], leaving axis[2] at 0; the two midpoints then bring the grid back
  // to 7 points.
  const size_t quantiles = points - 2;
  const size_t centre = quantiles / 2;
  std::vector<double> axis(quantiles, 0.0);
  // The lower half from its probabilities, the upper half its mirror: 1 - p rounds to 1 for the smallest tails,
  // and the centre is exactly 0, where the quantile function leaves a rounding residue.
  for (size_t j = 0; j < centre; ++j) {
    // p goes from `tail` at j = 0 in steps of (1 - 2 tail) / (quantiles - 1); quantiles is odd, so
    // the unfilled centre would sit at p = 1/2.
    const double p = tail + (1.0 - 2.0 * tail) * double(j) / double(quantiles - 1);
    axis[j] = deviation * normal_distribution::quantile(p);
    axis[quantiles - 1 - j] = -axis[j];
  }
  axis.insert(axis.begin() + 1, 0.5 * (axis[0] + axis[1]));
  // Computed after the first insert, so the indices refer to the grown axis: this splits the cell
  // between its last two points.
  axis.insert(axis.end() - 1, 0.5 * (axis[axis.size() - 2] + axis.back()));
  const space_grid_config config(space_grid_type::GIVEN_POINTS, false, false, transformation_type::NONE, 0.0, 0.0,
                                 0.0);
  return std::make_shared<const space_grid>(config, 0, 0.0, 0.0, 0.0, axis);
}

}  // namespace qavrek

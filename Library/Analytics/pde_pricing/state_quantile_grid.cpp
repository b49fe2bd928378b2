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
  QAVREK_CHECK(points >= 7 && points % 2 == 1, "a state's quantile grid needs an odd number of points from 7, not ",
               points);
  QAVREK_CHECK(tail > 0.0 && tail < 0.5, "a state's quantile grid needs a tail in (0, 0.5), not ", tail);
  const double deviation = std::sqrt(widest_variance);
  const size_t quantiles = points - 2;
  std::vector<double> axis;
  axis.reserve(points);
  for (size_t j = 0; j < quantiles; ++j) {
    const double p = tail + (1.0 - 2.0 * tail) * double(j) / double(quantiles - 1);
    // The centre exactly 0, where the quantile function leaves a rounding residue.
    axis.push_back(2 * j + 1 == quantiles ? 0.0 : deviation * normal_distribution::quantile(p));
  }
  axis.insert(axis.begin() + 1, 0.5 * (axis[0] + axis[1]));
  axis.insert(axis.end() - 1, 0.5 * (axis[axis.size() - 2] + axis.back()));
  const space_grid_config config(space_grid_type::GIVEN_POINTS, false, false, transformation_type::NONE, 0.0, 0.0,
                                 0.0);
  return std::make_shared<const space_grid>(config, 0, 0.0, 0.0, 0.0, axis);
}

}  // namespace qavrek

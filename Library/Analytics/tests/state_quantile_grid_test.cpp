// The quantile grid of a Gaussian state: its points against the normal law computed apart (std::erfc), over the
// whole range of tails and sizes it takes, and its refusals, raised before any point is computed.

#include "Analytics/pde_pricing/state_quantile_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Core/error.h"

namespace qavrek {
namespace {

// The standard normal law, apart from the library's quantile function.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Every tail of the accepted range, from its smallest to its largest, on sizes from the smallest to the largest a
// grid may have: the points are finite, strictly ascending, symmetric about an exact 0, the end cells split at their
// midpoints, and the other points at the law's quantiles evenly spaced from `tail` to 1 - `tail`.
TEST(StateQuantileGrid, TakesEveryTailAndSizeOfItsRange) {
  struct grid_case {
    double tail;
    size_t points;
  };
  const double smallest = min_quantile_grid_tail;
  const std::vector<grid_case> cases{{smallest, 7},       {1e-300, 61},   {1e-7, 61},  {1e-6, 85},
                                     {1e-5, 169},         {0.1, 11},      {0.25, 7},   {0.25, 1001},
                                     {smallest, space_grid::max_points - 1}, {0.25, space_grid::max_points - 1}};
  const double variance = 4e-4;
  const double deviation = std::sqrt(variance);
  for (const grid_case& c : cases) {
    SCOPED_TRACE("tail " + std::to_string(c.tail) + ", " + std::to_string(c.points) + " points");
    const std::vector<double> axis = state_quantile_grid(variance, c.points, c.tail)->axis();
    ASSERT_EQ(axis.size(), c.points);
    EXPECT_EQ(axis[c.points / 2], 0.0);
    size_t unordered = 0, asymmetric = 0;
    for (size_t j = 0; j < c.points; ++j) {
      unordered += !std::isfinite(axis[j]) || (j > 0 && !(axis[j - 1] < axis[j]));
      asymmetric += axis[j] != -axis[c.points - 1 - j];
    }
    EXPECT_EQ(unordered, 0u);
    EXPECT_EQ(asymmetric, 0u);
    EXPECT_EQ(axis[1], 0.5 * (axis[0] + axis[2]));
    // The ends at the tail's quantile: a rounding of x by |x| 1e-16 moves the law's tail there by x^2 1e-16 of
    // itself (the density over the tail is about |x|), 1.5e-13 at 37.5 deviations.
    EXPECT_NEAR(normal_cdf(axis[0] / deviation) / c.tail, 1.0, 1e-12);
    // Inside, the probabilities evenly spaced (checked on the grids small enough to scan); the quantile's rounding
    // is 1e-16 of its value.
    if (c.points > 2000) continue;
    const size_t quantiles = c.points - 2;
    for (size_t j = 1; j + 1 < quantiles; ++j) {
      const double p = c.tail + (1.0 - 2.0 * c.tail) * double(j) / double(quantiles - 1);
      EXPECT_NEAR(normal_cdf(axis[j + 1] / deviation), p, 1e-14) << "quantile " << j;
    }
  }
}

// What it refuses, each with an Error that states the range it takes, before it computes any point (a size past the
// cap would otherwise cost seconds and gigabytes, or throw std::length_error).
TEST(StateQuantileGrid, RefusesTailsSizesAndVariancesOutsideItsRangeUpFront) {
  struct refusal {
    double variance;
    size_t points;
    double tail;
    std::string message;
  };
  const std::string tails = "needs a tail from ";
  const std::string sizes = "needs an odd number of points from 7 to 1048576";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<refusal> cases{
      {1e-4, 61, 0.0, tails},
      {1e-4, 61, -1e-7, tails},
      {1e-4, 61, 1e-320, tails},  // subnormal
      {1e-4, 61, 0.5 - 1e-16, tails},
      {1e-4, 61, 0.3, tails},
      {1e-4, 61, nan, tails},
      {1e-4, 5, 1e-7, sizes},
      {1e-4, 62, 1e-7, sizes},
      {1e-4, space_grid::max_points + 1, 1e-7, sizes},
      {1e-4, 100000001, 1e-7, sizes},
      {1e-4, SIZE_MAX, 1e-7, sizes},
      {0.0, 61, 1e-7, "positive finite variance"},
      {std::numeric_limits<double>::infinity(), 61, 1e-7, "positive finite variance"},
      {nan, 61, 1e-7, "positive finite variance"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE("variance " + std::to_string(c.variance) + ", " + std::to_string(c.points) + " points, tail " +
                 std::to_string(c.tail));
    try {
      state_quantile_grid(c.variance, c.points, c.tail);
      ADD_FAILURE() << "taken";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qavrek

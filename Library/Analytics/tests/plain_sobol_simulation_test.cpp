// Plain Sobol numbers over long paths, against the Sobol numbers of the Brownian bridge: independent Hull-White
// factors of one HJM rate, whose discounted bonds are martingales, so that the mean discount factor to the last
// date is the curve's. The points are the standard sequence in the standard layout (the Random tests check both
// against QuantLib's SobolRsg and a generator of their own); a path of D dates and B factors reads D x B
// dimensions, and past some hundreds of them the points of plain Sobol give the sums of a path's increments too
// small a spread: the mean discount factor comes out low. The bridge puts each path's coarse shape on the
// first dimensions and does not. The README's "Quasi-random numbers" gives the figures of
// DISABLED_MeasurePlainSobolAgainstTheBridge.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/simulation/simulation_manager.h"
#include "monte_carlo_test_support.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime start(2024, 1, 15);

struct discount_factors {
  sample values;      // D(0, last date) per path
  sample logarithms;  // their logarithms
  double exact = 0.0; // the curve's discount factor
  double relative_error() const { return values.mean() / exact - 1.0; }
  double standard_errors() const { return (values.mean() - exact) / values.standard_error(); }
};

// `factors` independent Hull-White factors (decays 0.01, 0.06, 0.11, ..., volatilities 0.01) on `dates`
// monthly dates from a flat 3% curve, `paths` paths of `generator`.
discount_factors simulate(size_t factors, size_t dates, size_t paths, random_type generator) {
  const std::vector<datetime> grid = monthly_dates(start, dates);
  matrix<double> decays(1, factors), volatilities(1, factors, 0.01), correlation(factors, factors);
  for (size_t k = 0; k < factors; ++k) {
    decays(0, k) = 0.01 + 0.05 * static_cast<double>(k);
    correlation(k, k) = 1.0;
  }
  const datetime after(2060, 1, 15);
  const auto parameter = std::make_shared<const parameter_markovian_hjm>(
      decays, volatilities, correlation, std::vector{after}, std::vector{after},
      std::make_shared<const day_count_convention>(), parameter_markovian_hjm_type::HULL_WHITE);
  const auto curve = std::make_shared<const discount_curve>(start, 0.03);
  const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(grid, curve, parameter);
  simulation_manager manager({rate}, {std::make_shared<const change_of_measure>()}, correlation,
                             random_configuration(paths, grid.size(), factors, generator), grid);
  manager.states_initialize();
  for (size_t t = 1; t < grid.size(); ++t) manager.propagate(t);

  vector<double> values(paths);
  std::dynamic_pointer_cast<const discount_curve>(manager.data(0))->discounting(values, grid.back());
  discount_factors result;
  for (double d : values) {
    result.values.add(d);
    result.logarithms.add(std::log(d));
  }
  result.exact = curve->df(start, grid.back());
  return result;
}

// Thirty years of monthly dates and three factors, 1,098 dimensions, on 8,192 paths: plain Sobol misses the
// mean discount factor by 11.5% (8.5 standard errors) with a spread of the log discount factors 12% too small,
// where the bridge is within its noise. Five years of the same, 183 dimensions, are clean either way.
TEST(PlainSobolSimulation, LongPathsOfManyFactorsNeedTheBridge) {
  const discount_factors plain = simulate(3, 366, 8192, random_type::SOBOL);
  const discount_factors bridged = simulate(3, 366, 8192, random_type::SOBOL_BROWNIAN_BRIDGE);
  EXPECT_TRUE(within_four_standard_errors(bridged.values, bridged.exact));
  // Plain Sobol without a shift is one fixed set of points: its error is a number, the README's, which moves
  // only when the points, their layout or the model's step do. The band is that number to a tenth of itself.
  EXPECT_GT(plain.relative_error(), -0.127);
  EXPECT_LT(plain.relative_error(), -0.104);
  EXPECT_LT(std::sqrt(plain.logarithms.variance()), 0.9 * std::sqrt(bridged.logarithms.variance()));

  for (random_type generator : {random_type::SOBOL, random_type::SOBOL_BROWNIAN_BRIDGE}) {
    const discount_factors five_years = simulate(3, 61, 8192, generator);
    EXPECT_TRUE(within_four_standard_errors(five_years.values, five_years.exact))
        << "five years, generator " << static_cast<int>(generator);
  }
}

// The README's table: the mean discount factor and the spread of its logarithm by dates, factors, paths and
// generator, in some seconds.
TEST(PlainSobolSimulation, DISABLED_MeasurePlainSobolAgainstTheBridge) {
  std::printf("dates factors paths | plain: error (SE) sd(log) | bridge: error (SE) sd(log)\n");
  for (size_t dates : {13, 61, 121, 366})
    for (size_t factors : {1, 3, 5, 9})
      for (size_t paths : {8192, 65536}) {
        const discount_factors plain = simulate(factors, dates, paths, random_type::SOBOL);
        const discount_factors bridged = simulate(factors, dates, paths, random_type::SOBOL_BROWNIAN_BRIDGE);
        std::printf("%5zu %7zu %6zu | %+7.2f%% (%+5.1f) %.4f | %+7.2f%% (%+5.1f) %.4f\n", dates, factors, paths,
                    100.0 * plain.relative_error(), plain.standard_errors(), std::sqrt(plain.logarithms.variance()),
                    100.0 * bridged.relative_error(), bridged.standard_errors(),
                    std::sqrt(bridged.logarithms.variance()));
      }
}

}  // namespace
}  // namespace qavrek::simulation_test

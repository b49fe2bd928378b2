// What a simulating Markovian HJM model keeps per date: its state-parameter tables (the states' covariance the
// only one of n^2 values a date) and tables of n values; the draws' correlations of its steps are shared by the
// steps that form them alike, and each step still reads its own against the closed form of Hull-White factors.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Core/error.h"

namespace qavrek {
namespace {

using namespace hjm_test;
using hjm_type = parameter_markovian_hjm_type;

// Weekdays from the valuation date (a Tuesday) for `count` days: steps of one day or, over weekends, three.
std::vector<datetime> weekdays(int count) {
  std::vector<datetime> dates;
  for (int d = 0; d < count; ++d)
    if (day(d).weekday() != 0 && day(d).weekday() != 6) dates.push_back(day(d));
  return dates;
}

// n Hull-White factors with decays 0.02 to about 2, volatilities 0.01 / (k + 1), correlated 0.3 (`neighbours`
// between neighbours), the decays changing once at `change`.
parameter_markovian_hjm spread_factors(size_t n, int change, double neighbours = 0.3) {
  matrix<double> decays(2, n), volatilities(1, n), correlation(n, n, 0.3);
  for (size_t k = 0; k < n; ++k) {
    decays(0, k) = 0.02 + 2.0 * static_cast<double>(k) / static_cast<double>(n);
    decays(1, k) = 0.5 * decays(0, k) + 0.1;
    volatilities(0, k) = 0.01 / static_cast<double>(k + 1);
    correlation(k, k) = 1.0;
    if (k > 0) correlation(k, k - 1) = correlation(k - 1, k) = neighbours;
  }
  return make_parameter(hjm_type::HULL_WHITE, decays, days({change, 40000}), volatilities, days({40000}),
                        correlation);
}

// The bytes the heap holds in use (the C library's count: small blocks and mapped ones).
double heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// What a simulating model holds once built (what its building requested and freed is not counted).
double bytes_kept(const parameter_markovian_hjm& parameter, const std::vector<datetime>& dates) {
  const double before = heap_in_use();
  const model_markovian_hjm model(parameter, valuation(), dates, false);
  return heap_in_use() - before;
}

// Each further simulation date costs the states' covariance (n^2 doubles, which the state-parameter layout keeps)
// and tables of n values, but nothing more of n^2: a model of many factors on daily steps would otherwise keep
// several times its covariance.
TEST(HjmTables, WhatADateCostsGrowsWithTheFactorsSquaredOnlyThroughTheCovariance) {
  const std::vector<datetime> all = weekdays(1400);
  const std::vector<datetime> half(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2));
  if (bytes_kept(spread_factors(1, 700), half) <= 0.0) GTEST_SKIP() << "the heap does not count its blocks here";
  for (const size_t n : {1, 4, 12}) {
    const parameter_markovian_hjm parameter = spread_factors(n, 700);
    const double per_date =
        (bytes_kept(parameter, all) - bytes_kept(parameter, half)) / static_cast<double>(all.size() - half.size());
    const double covariance = 8.0 * static_cast<double>(n * n);
    // The tables of n values a date, 12 of doubles (decays, loadings, convexities, incremental volatilities, the
    // step's coefficients) and 3 of the scales' runs (17 bytes), and 8 of one value (dates, indices, year
    // fractions): 113 n + 65 bytes, within 8 (16 n + 10).
    const double linear = 8.0 * (16.0 * static_cast<double>(n) + 10.0);
    EXPECT_GE(per_date, covariance) << n << " factors";
    EXPECT_LE(per_date - covariance, linear) << n << " factors";
  }
}

// The closed-form correlation of two Hull-White factors' increments over a step of tau years within one decays row.
double hull_white_step_correlation(double rho, double ka, double kb, double tau) {
  const auto mean = [](double x) { return std::expm1(x) / x; };
  return rho * mean(-(ka + kb) * tau) / std::sqrt(mean(-2.0 * ka * tau) * mean(-2.0 * kb * tau));
}

// Steps of one and three days under two decays rows form four correlations (the first step starts at the
// valuation date and draws the parameter set's own): each step reads the one of its length and row.
TEST(HjmTables, StepsShareTheirDrawsCorrelationsAndEachReadsItsOwn) {
  const std::vector<datetime> dates = weekdays(120);
  const parameter_markovian_hjm parameter = spread_factors(3, 57, -0.2);
  const model_markovian_hjm model(parameter, valuation(), dates, false);
  const size_t n = 3;
  EXPECT_EQ(model.number_of_distinct_step_correlations(), 5u);
  EXPECT_EQ(std::memcmp(model.step_correlation(0).data(), parameter.correlation().data(), n * n * sizeof(double)), 0);
  double largest_gap = 0.0;
  for (size_t step = 1; step < dates.size(); ++step) {
    const double tau = years(dates[step]) - years(dates[step - 1]);
    const double* kappa = parameter.decays()[dates[step] <= day(57) ? 0 : 1];
    const matrix<double> drawn = model.step_correlation(step);
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b)
        largest_gap = std::max(largest_gap, std::abs(drawn(a, b) - hull_white_step_correlation(
                                                                     parameter.correlation()(a, b), kappa[a], kappa[b],
                                                                     tau)));
  }
  // Both exact to a few ulps of values of order one; a step reading another length's or row's correlation, or
  // the parameter set's, would be off by 4e-8 at least.
  EXPECT_LT(largest_gap, 1e-13);

  const model_markovian_hjm pricing(parameter, valuation(), dates, true);
  EXPECT_EQ(pricing.number_of_distinct_step_correlations(), 0u);
  EXPECT_THROW(pricing.step_correlation(0), Error);
  EXPECT_THROW(model.step_correlation(dates.size()), Error);
}

}  // namespace
}  // namespace qavrek

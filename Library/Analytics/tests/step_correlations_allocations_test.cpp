// A step whose correlation factor is not kept forms it when it runs, inside the simulation's step: from memory
// sized when the steps were built, so that it allocates nothing on the heap, on its first run as on later ones.
//
// The heap allocations are those of the calling thread, counted by thread_allocations.cpp.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/simulation/step_correlations.h"
#include "Market/discount_curve.h"
#include "Math/cholesky_decomposition.h"
#include "thread_allocations.h"

namespace qavrek {
namespace {

TEST(StepCorrelationAllocations, FactorsFormedWhenTheirStepsRunAllocateNothing) {
  if (!allocation_test::counts_allocations()) GTEST_SKIP() << "the sanitizer owns the allocation functions";
  const datetime start(2024, 1, 15);
  std::vector<datetime> dates, volatility_dates;
  for (int step = 0; step <= 12; ++step) dates.emplace_back(start.serial() + 30.0 * step);
  for (int change = 1; change <= 8; ++change) volatility_dates.emplace_back(start.serial() + 45.0 * change);
  volatility_dates.emplace_back(start.serial() + 4000.0);
  // More factors than Cholesky factors on the stack.
  constexpr size_t n = 10;
  matrix<double> decays(1, n), volatilities(volatility_dates.size(), n), rho(n, n, 0.2);
  for (size_t k = 0; k < n; ++k) {
    decays(0, k) = 0.02 + 0.2 * static_cast<double>(k);
    rho(k, k) = 1.0;
    for (size_t r = 0; r < volatilities.rows(); ++r)
      volatilities(r, k) = 0.005 + 0.001 * static_cast<double>((r + 2 * k) % 5);
  }
  const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(
      dates, std::make_shared<const discount_curve>(start, 0.03),
      std::make_shared<const parameter_markovian_hjm>(decays, volatilities, rho, std::vector{volatility_dates.back()},
                                                      volatility_dates, std::make_shared<const day_count_convention>(),
                                                      parameter_markovian_hjm_type::HULL_WHITE));
  matrix<double> own = rho;
  ASSERT_TRUE(cholesky_decomposition(own.data(), n, 'L'));
  const step_correlations steps({rate}, rho, own, dates, 0);
  ASSERT_EQ(steps.number_of_factors_kept(), 1u);
  ASSERT_GT(steps.number_of_distinct_factors(), 3u);
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_EQ(allocation_test::allocations_of([&] {
                for (size_t t = 1; t < dates.size(); ++t) steps.factor(t);
              }),
              0u)
        << "pass " << pass;
}

}  // namespace
}  // namespace qavrek

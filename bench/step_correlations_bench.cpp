// What a simulation manager costs to build when its diffusions' loadings differ in decay, so that every step
// draws the correlation of its own length: many one-factor Hull-White diffusions (a rate and intensities) on
// business days over ten years. Every batch of every thread builds one. Counters: the bytes requested while
// one manager is built (an upper bound of what it holds) and the step factors it keeps.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "Analytics/common/random_config.h"
#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Analytics/simulation/step_correlations.h"
#include "Market/discount_curve.h"
#include "Market/survival_curve.h"
#include "Math/cholesky_decomposition.h"
#include "allocation_meter.h"
#include "bench_support.h"

namespace {

using namespace qavrek;

// Weekdays from the valuation date over ten years: 2,609 steps of one day or, over weekends, three.
std::vector<datetime> business_days_over_ten_years() {
  std::vector<datetime> dates;
  const datetime end(bench::valuation.serial() + 3653);
  for (datetime d = bench::valuation; d <= end; d = datetime(d.serial() + 1))
    if (d.weekday() != 0 && d.weekday() != 6) dates.push_back(d);
  return dates;
}

struct simulation_inputs {
  std::vector<datetime> dates = business_days_over_ten_years();
  std::vector<ptr_const<diffusion>> assets;
  std::vector<ptr_const<change_of_measure>> measures;
  matrix<double> correlation;
};

// n one-factor Hull-White diffusions with decays from 0.02 to about 2, correlated 0.3.
simulation_inputs many_one_factor_diffusions(size_t n) {
  simulation_inputs in;
  const auto curve = std::make_shared<const discount_curve>(bench::valuation, 0.03);
  const auto survival = std::make_shared<const survival_curve>(bench::valuation, 0.02);
  const datetime last(bench::valuation.serial() + 4000);
  for (size_t k = 0; k < n; ++k) {
    const auto parameter = std::make_shared<const parameter_markovian_hjm>(
        matrix<double>{{0.02 + 0.011 * static_cast<double>(k)}}, matrix<double>{{0.01}}, matrix<double>{{1.0}},
        std::vector{last}, std::vector{last}, std::make_shared<const day_count_convention>(),
        parameter_markovian_hjm_type::HULL_WHITE);
    if (k == 0)
      in.assets.push_back(std::make_shared<const diffusion_ir_markovian_hjm>(in.dates, curve, parameter));
    else
      in.assets.push_back(std::make_shared<const diffusion_credit_markovian_hjm>(in.dates, survival, parameter));
    in.measures.push_back(std::make_shared<const change_of_measure>());
  }
  in.correlation = matrix<double>(n, n, 0.3);
  for (size_t k = 0; k < n; ++k) in.correlation(k, k) = 1.0;
  return in;
}

std::unique_ptr<simulation_manager> manager_of(const simulation_inputs& in, size_t paths) {
  return std::make_unique<simulation_manager>(
      in.assets, in.measures, in.correlation,
      std::make_shared<const random_config>(random_type::MERSENNE_TWISTER, 42, paths, in.dates.size(),
                                            in.correlation.rows()),
      in.dates);
}

// The building of one manager over 1,000 paths (its random buffer is two dates of 180 x 1,000 numbers).
void simulation_manager_construction(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const simulation_inputs in = many_one_factor_diffusions(n);
  constexpr size_t paths = 1000;
  for (auto _ : state) benchmark::DoNotOptimize(manager_of(in, paths));

  std::size_t requested = 0;
  {
    const allocation_test::allocation_meter meter;
    const auto manager = manager_of(in, paths);
    requested = meter.requested_bytes();
  }
  matrix<double> own = in.correlation;
  cholesky_decomposition(own.data(), static_cast<long long>(n), 'L');
  const step_correlations steps(in.assets, in.correlation, own, in.dates);
  state.counters["requested_MB"] = static_cast<double>(requested) / 1e6;
  state.counters["factors_kept"] = static_cast<double>(steps.number_of_factors_kept());
  state.counters["steps"] = static_cast<double>(in.dates.size() - 1);
}
BENCHMARK(simulation_manager_construction)->Arg(3)->Arg(180)->Unit(benchmark::kMillisecond);

}  // namespace

// What a simulation manager costs to build when its diffusions' loadings differ in decay, so that every step
// draws the correlation of its own length: many one-factor Hull-White diffusions (a rate and intensities) on
// business days over ten years. Every batch of every thread builds one. Counters: the bytes requested while
// one manager is built (an upper bound of what it holds) and the step factors it keeps.
//
// Then steps of many distinct correlations, beyond the memory cap of the step factors: 500 such diffusions on
// weekly dates whose volatilities change every other week, inside a step, to values of their own. Built with the
// default cap and with none kept; walked with every factor kept and with every factor formed when its step runs,
// which is what the cap costs a step (the walk's time over its steps).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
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

struct simulation_inputs {
  std::vector<datetime> dates = bench::business_days(3653);
  std::vector<ptr_const<diffusion>> assets;
  std::vector<ptr_const<change_of_measure>> measures;
  matrix<double> correlation;
};

// A rate diffusion (the first) or an intensity on the inputs' dates.
void add_diffusion(simulation_inputs& in, const ptr_const<parameter_markovian_hjm>& parameter, bool rate) {
  if (rate)
    in.assets.push_back(std::make_shared<const diffusion_ir_markovian_hjm>(
        in.dates, std::make_shared<const discount_curve>(bench::valuation, 0.03), parameter));
  else
    in.assets.push_back(std::make_shared<const diffusion_credit_markovian_hjm>(
        in.dates, std::make_shared<const survival_curve>(bench::valuation, 0.02), parameter));
  in.measures.push_back(std::make_shared<const change_of_measure>());
}

// Every pair of the n factors correlated 0.3.
void correlate_evenly(simulation_inputs& in, size_t n) {
  in.correlation = matrix<double>(n, n, 0.3);
  for (size_t k = 0; k < n; ++k) in.correlation(k, k) = 1.0;
}

// n one-factor Hull-White diffusions with decays from 0.02 to about 2, correlated 0.3.
simulation_inputs many_one_factor_diffusions(size_t n) {
  simulation_inputs in;
  const datetime last(bench::valuation.serial() + 4000);
  for (size_t k = 0; k < n; ++k) {
    const auto parameter = std::make_shared<const parameter_markovian_hjm>(
        matrix<double>{{0.02 + 0.011 * static_cast<double>(k)}}, matrix<double>{{0.01}}, matrix<double>{{1.0}},
        std::vector{last}, std::vector{last}, std::make_shared<const day_count_convention>(),
        parameter_markovian_hjm_type::HULL_WHITE);
    add_diffusion(in, parameter, k == 0);
  }
  correlate_evenly(in, n);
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

// n one-factor Hull-White diffusions (decays 0.02 to about 2, correlated 0.3) on `weeks` + 1 weekly dates, each
// volatility changing every 14 days from day 3 (inside every other step) to a value of its own between 0.5% and
// 1.5%: every step that a change splits draws a correlation of its own.
simulation_inputs weekly_with_volatility_changes(size_t n, size_t weeks) {
  simulation_inputs in;
  in.dates.clear();
  for (size_t w = 0; w <= weeks; ++w) in.dates.emplace_back(bench::valuation.serial() + 7.0 * static_cast<double>(w));
  std::vector<datetime> changes;
  for (size_t r = 0; 14 * r + 3 < 7 * weeks; ++r) changes.emplace_back(bench::valuation.serial() + 14.0 * r + 3.0);
  changes.emplace_back(in.dates.back().serial() + 1.0);
  std::mt19937_64 generator(7);
  std::uniform_real_distribution<double> volatility(0.005, 0.015);
  for (size_t k = 0; k < n; ++k) {
    matrix<double> volatilities(changes.size(), 1);
    for (double& v : volatilities) v = volatility(generator);
    const auto parameter = std::make_shared<const parameter_markovian_hjm>(
        matrix<double>{{0.02 + 0.004 * static_cast<double>(k)}}, volatilities, matrix<double>{{1.0}},
        std::vector{changes.back()}, changes, std::make_shared<const day_count_convention>(),
        parameter_markovian_hjm_type::HULL_WHITE);
    add_diffusion(in, parameter, k == 0);
  }
  correlate_evenly(in, n);
  return in;
}

std::unique_ptr<simulation_manager> capped_manager_of(const simulation_inputs& in, size_t paths, size_t cap) {
  return std::make_unique<simulation_manager>(
      in.assets, in.measures, in.correlation,
      std::make_shared<const random_config>(random_type::MERSENNE_TWISTER, 42, paths, in.dates.size(),
                                            in.correlation.rows()),
      in.dates, cap);
}

// The cap in MiB: the default's, or none kept but the correlation's own (0).
size_t cap_of(int64_t mebibytes) {
  return mebibytes < 0 ? step_correlations::default_memory_cap : static_cast<size_t>(mebibytes) << 20;
}

// Building one manager of 500 factors over 2,000 weekly steps (1,000 paths): arguments factors, weeks and the cap
// in MiB (-1: the default). Counters: the bytes requested while it is built, the distinct step factors and
// those kept.
void capped_construction(benchmark::State& state) {
  const simulation_inputs in =
      weekly_with_volatility_changes(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  const size_t cap = cap_of(state.range(2));
  std::size_t requested = 0, distinct = 0, kept = 0;
  for (auto _ : state) {
    const allocation_test::allocation_meter meter;
    const auto manager = capped_manager_of(in, 1000, cap);
    requested = meter.requested_bytes();
    distinct = manager->number_of_step_factors();
    kept = manager->number_of_step_factors_kept();
  }
  state.counters["requested_MB"] = static_cast<double>(requested) / 1e6;
  state.counters["factors"] = static_cast<double>(distinct);
  state.counters["factors_kept"] = static_cast<double>(kept);
}
BENCHMARK(capped_construction)
    ->Args({500, 2000, -1})
    ->Args({500, 2000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A walk over 104 weekly steps of those 500 factors, 1,000 paths, with every step factor kept (the default cap
// holds them all here) and with every one formed when its step runs (cap 0): the time a step.
void capped_walk(benchmark::State& state) {
  const simulation_inputs in = weekly_with_volatility_changes(500, 104);
  const auto manager = capped_manager_of(in, 1000, cap_of(state.range(0)));
  for (auto _ : state) {
    manager->states_initialize();
    for (size_t t = 1; t < in.dates.size(); ++t) manager->propagate(t);
  }
  state.counters["factors"] = static_cast<double>(manager->number_of_step_factors());
  state.counters["factors_kept"] = static_cast<double>(manager->number_of_step_factors_kept());
  state.counters["steps"] = static_cast<double>(in.dates.size() - 1);
}
BENCHMARK(capped_walk)->Arg(-1)->Arg(0)->Unit(benchmark::kSecond);

}  // namespace

// What a negative decay's overflow costs a full-covariance Markovian HJM model: n factors correlated 0.3 on 130
// yearly parameter rows, decays 0.02 upwards, with or without one factor at decay -3 (its variance leaves the doubles
// after some 120 years, in the last rows). `build` fills the model; `refused_read` reads the states' covariance past the
// overflow, which is refused with the day it first overflows.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Core/error.h"
#include "bench_support.h"

namespace {

using namespace qavrek;

constexpr int rows = 130;

std::vector<datetime> yearly_dates() {
  std::vector<datetime> dates;
  for (int year = 1; year <= rows; ++year) dates.emplace_back(bench::valuation.serial() + 365.25 * year);
  return dates;
}

parameter_markovian_hjm parameter_of(size_t n, bool overflows) {
  const std::vector<datetime> dates = yearly_dates();
  matrix<double> decays(dates.size(), n), volatilities(dates.size(), n, 0.01), correlation(n, n, 0.3);
  for (size_t k = 0; k < n; ++k) {
    correlation(k, k) = 1.0;
    for (size_t r = 0; r < dates.size(); ++r) decays(r, k) = 0.02 + 0.001 * static_cast<double>(k);
  }
  if (overflows)
    for (size_t r = 0; r < dates.size(); ++r) decays(r, n / 2) = -3.0;
  return parameter_markovian_hjm(decays, volatilities, correlation, dates, dates,
                                 std::make_shared<const day_count_convention>(),
                                 parameter_markovian_hjm_type::HULL_WHITE);
}

// Arguments: the number of factors, and 1 for the overflowing factor.
void build(benchmark::State& state) {
  const parameter_markovian_hjm parameter = parameter_of(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    const model_markovian_hjm model(parameter, bench::valuation, {}, true);
    benchmark::DoNotOptimize(&model);
  }
}
BENCHMARK(build)->ArgsProduct({{100, 320}, {0, 1}})->Unit(benchmark::kMillisecond);

void refused_read(benchmark::State& state) {
  const parameter_markovian_hjm parameter = parameter_of(static_cast<size_t>(state.range(0)), true);
  const model_markovian_hjm model(parameter, bench::valuation, {}, true);
  const datetime past(bench::valuation.serial() + 365.25 * rows);
  matrix<double> covariance;
  for (auto _ : state) {
    try {
      model.states_variable_covariance(past, covariance);
    } catch (const Error& error) {
      benchmark::DoNotOptimize(error.what());
    }
  }
}
BENCHMARK(refused_read)->Arg(100)->Arg(320)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// What the simulating Cheyette model costs to set up on thirty years of weekdays (7,827 steps): the HJM tables,
// the per-date averages, the measure of the steps and the steps' local-volatility coefficients; and what the
// measure of the steps (cheyette_skewed_steps) costs alone. The set-up rows use only the model's constructor, so
// that the same source builds against an earlier commit's libraries to compare the two (see the README's
// Performance table).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "Analytics/models/model_cheyette.h"
#include "Analytics/parameters/parameter_cheyette.h"
#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "Util/datetime.h"
#include "Util/day_count_convention.h"
#include "bench_support.h"
#if __has_include("Analytics/models/cheyette_skewed_steps.h")
#include "Analytics/models/cheyette_skewed_steps.h"
#endif

namespace {

using namespace qavrek;

// Up to three factors correlated 0.3, constant over ten years (the last row holds after).
struct factor_set {
  double decays[3];
  double volatilities[3];
  double skews[3];
  double level;
};

// An ordinary skewed set; and skews of both signs large enough that both clamp directions run (its third factor's
// skewed variance passes the simulating model's limit, which earlier commits refused when the model was built).
const factor_set sets[] = {
    {{0.03, 0.05, 0.08}, {0.01, 0.008, 0.006}, {0.5, -1.0, 0.5}, 0.0},
    {{0.03, 0.13, 0.23}, {0.01, 0.005, 0.01 / 3.0}, {6.0, -4.0, 6.0}, 0.5},
};

parameter_cheyette make_cheyette(const factor_set& set, size_t n) {
  matrix<double> decays(1, n), volatilities(1, n), correlation(n, n), skews(1, n);
  for (size_t k = 0; k < n; ++k) {
    decays(0, k) = set.decays[k];
    volatilities(0, k) = set.volatilities[k];
    skews(0, k) = set.skews[k];
    for (size_t j = 0; j < n; ++j) correlation(k, j) = k == j ? 1.0 : 0.3;
  }
  const datetime last(bench::valuation.serial() + 3650);
  const auto hjm = std::make_shared<const parameter_markovian_hjm>(
      decays, volatilities, correlation, std::vector{last}, std::vector{last},
      std::make_shared<const day_count_convention>(), parameter_markovian_hjm_type::HULL_WHITE);
  return parameter_cheyette(hjm, skews, {last}, set.level);
}

const std::vector<datetime>& thirty_years_of_weekdays() {
  static const std::vector<datetime> dates = bench::business_days(10958);
  return dates;
}

// Arguments: the set (0 ordinary, 1 wide skews) and the factors.
void cheyette_setup(benchmark::State& state) {
  const parameter_cheyette parameter = make_cheyette(sets[state.range(0)], static_cast<size_t>(state.range(1)));
  const std::vector<datetime>& dates = thirty_years_of_weekdays();
  try {
    for (auto _ : state) {
      const model_cheyette model(parameter, bench::valuation, dates, false, false);
      benchmark::DoNotOptimize(&model);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["steps"] = static_cast<double>(dates.size() - 1);
}

// The HJM model alone, which the set-up builds first: most of its cost.
void hjm_setup(benchmark::State& state) {
  const parameter_cheyette parameter = make_cheyette(sets[state.range(0)], static_cast<size_t>(state.range(1)));
  const std::vector<datetime>& dates = thirty_years_of_weekdays();
  for (auto _ : state) {
    const model_markovian_hjm model(*parameter.parameters(), bench::valuation, dates, false);
    benchmark::DoNotOptimize(&model);
  }
}

BENCHMARK(cheyette_setup)->ArgsProduct({{0, 1}, {1, 2, 3}})->ArgNames({"set", "factors"})->Unit(benchmark::kMillisecond);
BENCHMARK(hjm_setup)->ArgsProduct({{0, 1}, {1, 2, 3}})->ArgNames({"set", "factors"})->Unit(benchmark::kMillisecond);

#if __has_include("Analytics/models/cheyette_skewed_steps.h")
// The model on a set and what its measure of the steps reads besides: every step on the first skew row, caps of 2.
struct measured_model {
  explicit measured_model(const benchmark::State& state)
      : factors(static_cast<size_t>(state.range(1))),
        parameter(make_cheyette(sets[state.range(0)], factors)),
        model(parameter, bench::valuation, thirty_years_of_weekdays(), false, false),
        rows(thirty_years_of_weekdays().size(), 0),
        caps(thirty_years_of_weekdays().size(), 2.0) {}
  size_t factors;
  parameter_cheyette parameter;
  model_cheyette model;
  std::vector<size_t> rows;
  std::vector<double> caps;
};

// The measure of the steps alone, on the model's own tables, as the model's fill takes it (step by step) and as a
// table of every step's measures (skewed_steps()).
void cheyette_skewed_steps_measure(benchmark::State& state) {
  const measured_model in(state);
  for (auto _ : state) {
    double sum = 0.0;
    cheyette_skewed_steps::measure_steps(*in.model.hjm_model(), in.parameter, in.rows, in.caps, false,
                                         [&](size_t, const cheyette_skewed_steps::measures* row) {
                                           for (size_t f = 0; f < in.factors; ++f) sum += row[f].clamp_bias;
                                         });
    benchmark::DoNotOptimize(sum);
  }
}

void cheyette_skewed_steps_table(benchmark::State& state) {
  const measured_model in(state);
  for (auto _ : state) {
    const cheyette_skewed_steps steps(*in.model.hjm_model(), in.parameter, in.rows, in.caps, false);
    benchmark::DoNotOptimize(&steps);
  }
}

BENCHMARK(cheyette_skewed_steps_measure)
    ->ArgsProduct({{0, 1}, {1, 2, 3}})
    ->ArgNames({"set", "factors"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cheyette_skewed_steps_table)
    ->ArgsProduct({{0, 1}, {1, 2, 3}})
    ->ArgNames({"set", "factors"})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

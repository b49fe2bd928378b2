// What HJM diffusions on business days cost to build and keep: many diffusions of n Hull-White factors (decays
// 0.02 upwards, correlated 0.3) over thirty years of weekdays (7,827 steps). Each iteration builds the whole set
// and holds it. Counters: the resident memory the set holds once built, the bytes requested while it is built
// (an upper bound of what it holds), and, from one model built on the first half of the dates and one on all,
// the bytes each further date costs: in all, over n^2, and beyond the states' covariance (n^2 doubles a date,
// which the state-parameter layout keeps).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Market/discount_curve.h"
#include "allocation_meter.h"
#include "bench_support.h"

namespace {

using namespace qavrek;

// n factors with decays 0.02 + 0.011 (k + j) (k the factor, j the diffusion), volatilities 0.01 / (k + 1),
// correlated 0.3, constant past the last date.
ptr_const<parameter_markovian_hjm> parameter_of(size_t n, size_t j, const datetime& last) {
  matrix<double> decays(1, n), volatilities(1, n), correlation(n, n, 0.3);
  for (size_t k = 0; k < n; ++k) {
    decays(0, k) = 0.02 + 0.011 * static_cast<double>(k + j);
    volatilities(0, k) = 0.01 / static_cast<double>(k + 1);
    correlation(k, k) = 1.0;
  }
  return std::make_shared<const parameter_markovian_hjm>(decays, volatilities, correlation, std::vector{last},
                                                         std::vector{last},
                                                         std::make_shared<const day_count_convention>(),
                                                         parameter_markovian_hjm_type::HULL_WHITE);
}

std::vector<ptr_const<diffusion_ir_markovian_hjm>> build(const std::vector<datetime>& dates,
                                                         const std::vector<ptr_const<parameter_markovian_hjm>>& sets) {
  const auto curve = std::make_shared<const discount_curve>(bench::valuation, 0.03);
  std::vector<ptr_const<diffusion_ir_markovian_hjm>> diffusions;
  diffusions.reserve(sets.size());
  for (const auto& set : sets) diffusions.push_back(std::make_shared<const diffusion_ir_markovian_hjm>(dates, curve, set));
  return diffusions;
}

// Resident bytes of the process (Linux).
double resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

size_t requested_while_built(const std::vector<datetime>& dates, const ptr_const<parameter_markovian_hjm>& set) {
  const allocation_test::allocation_meter meter;
  const auto diffusions = build(dates, {set});
  return meter.requested_bytes();
}

// Arguments: the number of diffusions and of factors.
void hjm_diffusions_on_business_days(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  const std::vector<datetime> dates = bench::business_days(10958);
  std::vector<ptr_const<parameter_markovian_hjm>> sets;
  for (size_t j = 0; j < count; ++j) sets.push_back(parameter_of(n, j, datetime(dates.back().serial() + 1.0)));

  double resident = 0.0;
  for (auto _ : state) {
    const double before = resident_bytes();
    const auto diffusions = build(dates, sets);
    resident = resident_bytes() - before;
    benchmark::DoNotOptimize(diffusions.data());
  }
  size_t requested = 0;
  {
    const allocation_test::allocation_meter meter;
    const auto diffusions = build(dates, sets);
    requested = meter.requested_bytes();
  }
  const std::vector<datetime> half(dates.begin(), dates.begin() + static_cast<std::ptrdiff_t>(dates.size() / 2));
  const double per_date = static_cast<double>(requested_while_built(dates, sets[0]) -
                                              requested_while_built(half, sets[0])) /
                          static_cast<double>(dates.size() - half.size());
  const double squared = static_cast<double>(n * n);
  state.counters["resident_MB"] = resident / 1e6;
  state.counters["requested_MB"] = static_cast<double>(requested) / 1e6;
  state.counters["bytes_per_date"] = per_date;
  state.counters["bytes_per_date_per_n2"] = per_date / squared;
  state.counters["beyond_covariance_per_date"] = per_date - 8.0 * squared;
  state.counters["steps"] = static_cast<double>(dates.size() - 1);
}
BENCHMARK(hjm_diffusions_on_business_days)
    ->Args({500, 1})
    ->Args({50, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

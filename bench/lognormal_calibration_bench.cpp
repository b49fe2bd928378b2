// The lognormal equity and FX volatility calibrations with Markovian HJM rates over 20 years: one period, yearly
// periods and monthly ones, with one to three rate factors (the FX rate's domestic two and foreign one). Each
// iteration is one calibrate call: the rates' moments over every period, then the date-by-date quadratics.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Analytics/calibration/lognormal/lognormal_equity_with_mhjm_ir.h"
#include "Analytics/calibration/lognormal/lognormal_fx_with_mhjm_ir.h"
#include "Util/datetime.h"
#include "Util/day_count_convention.h"

namespace {

using namespace qavrek;

const datetime valuation(2024, 1, 15);
const datetime last(2044, 1, 15);
const auto act_365 = std::make_shared<const day_count_convention>();

// n factors with volatilities that change every five years.
ptr_const<parameter_markovian_hjm> rates(size_t n) {
  matrix<double> decays(1, n), volatilities(4, n), correlation(n, n);
  for (size_t k = 0; k < n; ++k) {
    decays(0, k) = 0.03 + 0.3 * static_cast<double>(k);
    for (size_t r = 0; r < 4; ++r)
      volatilities(r, k) = (0.01 - 0.001 * static_cast<double>(r)) / static_cast<double>(k + 1);
    for (size_t j = 0; j < n; ++j) correlation(k, j) = k == j ? 1.0 : 0.3;
  }
  return std::make_shared<const parameter_markovian_hjm>(
      decays, volatilities, correlation, std::vector{last},
      std::vector{datetime(2029, 1, 15), datetime(2034, 1, 15), datetime(2039, 1, 15), last}, act_365,
      parameter_markovian_hjm_type::HULL_WHITE);
}

// The rate factors, then one asset factor correlated 0.2 with each.
matrix<double> correlation_with_asset(size_t rate_factors, double rate_correlation) {
  const size_t n = rate_factors + 1;
  matrix<double> correlation(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      correlation(i, j) = i == j ? 1.0 : (i == rate_factors || j == rate_factors ? 0.2 : rate_correlation);
  return correlation;
}

// 1, 20 or 240 periods to 20 years, and market variances of a 25% volatility.
std::vector<datetime> dates(int periods) {
  std::vector<datetime> out;
  const int months = 240 / periods;
  for (int i = 0; i <= periods; ++i) {
    const int total = i * months;
    out.emplace_back(valuation.year() + total / 12, total % 12 + 1, valuation.day());
  }
  return out;
}

std::vector<double> variances(const std::vector<datetime>& calibration_dates) {
  std::vector<double> out(calibration_dates.size(), 0.0);
  for (size_t j = 1; j < out.size(); ++j) out[j] = 0.0625 * act_365->fraction(valuation, calibration_dates[j]);
  return out;
}

// Arguments: periods, rate factors.
void BM_EquityCalibration(benchmark::State& state) {
  const auto calibration_dates = dates(static_cast<int>(state.range(0)));
  const auto market = variances(calibration_dates);
  const size_t factors = static_cast<size_t>(state.range(1));
  const lognormal_equity_with_mhjm_ir calibration(valuation, correlation_with_asset(factors, 0.3), rates(factors));
  for (auto _ : state) benchmark::DoNotOptimize(calibration.calibrate(calibration_dates, market, act_365));
}
BENCHMARK(BM_EquityCalibration)->ArgsProduct({{1, 20, 240}, {1, 2, 3}})->Unit(benchmark::kMicrosecond);

// Arguments: periods. A two-factor domestic rate and a one-factor foreign one.
void BM_FxCalibration(benchmark::State& state) {
  const auto calibration_dates = dates(static_cast<int>(state.range(0)));
  const auto market = variances(calibration_dates);
  const lognormal_fx_with_mhjm_ir calibration(valuation, correlation_with_asset(3, 0.3), rates(2), rates(1));
  for (auto _ : state) benchmark::DoNotOptimize(calibration.calibrate(calibration_dates, market, act_365));
}
BENCHMARK(BM_FxCalibration)->Arg(1)->Arg(20)->Arg(240)->Unit(benchmark::kMicrosecond);

}  // namespace

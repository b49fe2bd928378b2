/*
 * Implements the calibration declared alongside. The constructors check that the loadings, the
 * asset correlation and the rate sets' factor counts agree. The static helpers cut a joint
 * rate-then-asset correlation matrix into the asset block and the signed asset-rate loadings.
 * calibrate builds hjm_period_moments over the calibration dates and then, date by date, carries
 * the rate loadings back from t_j and solves a quadratic in x_j = sigma_j sqrt(dt_j). Each date's
 * quadratic uses the x values solved at earlier dates, so the dates must be solved in order.
 */
#include "Analytics/calibration/lognormal/lognormal_model_with_mhjm_ir.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "Analytics/calibration/lognormal/hjm_period_moments.h"
#include "Analytics/parameters/parameter_checks.h"
#include "Core/Warning.h"
#include "Core/check.h"
#include "Vectorization/vector.h"

namespace qavrek {

namespace {

// Names the file in the source locations of the warning and of the failure that calibrate raises.
constexpr const char* source_file = "Library/Analytics/calibration/lognormal/lognormal_model_with_mhjm_ir";

// The shape checks run first, so the library check and both static helpers only ever see a square
// matrix with at least one asset row after the rate rows.
void check_correlation(const matrix<double>& correlation, size_t rate_factors) {
  QAVREK_CHECK(correlation.rows() == correlation.columns(), "the correlation is ", correlation.rows(), " x ",
               correlation.columns(), ", not square");
  QAVREK_CHECK(correlation.rows() > rate_factors, "the correlation has ", correlation.rows(), " rows for ",
               rate_factors, " rate factors: the asset factors follow the rate factors");
  // Read in blocks, one of them transposed: any entry that a correlation cannot hold would reach the
  // calibrated set or its variances unseen.
  parameter_checks::check_correlation_matrix(correlation, __func__);
}

// For the asset correlation this is u'Bu with u all ones: two asset factors correlated 0.5 give 1
// + 0.5 + 0.5 + 1 = 3.
double sum_of(const matrix<double>& m) {
  double sum = 0.0;
  for (double value : m) sum += value;
  return sum;
}

double dot(const double* a, const double* b, size_t n) {
  double sum = 0.0;
  for (size_t k = 0; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

// Entry 0 of market_variance and the span before dates[0] pass unchecked (the j == 0 cases), as
// calibrate never reads them; entries beyond dates.size() are ignored.
void check_inputs(const std::vector<datetime>& dates, const std::vector<double>& market_variance,
                  const ptr_const<day_count_convention>& day_convention) {
  QAVREK_CHECK(day_convention != nullptr, "the calibration needs a day-count convention for the periods");
  QAVREK_CHECK(!dates.empty(), "the calibration needs at least one date");
  QAVREK_CHECK(market_variance.size() >= dates.size(), "market variance size ", market_variance.size(),
               " is shorter than the ", dates.size(), " calibration dates");
  for (size_t j = 0; j < dates.size(); ++j) {
    QAVREK_CHECK(dates[j].is_valid(), "calibration date ", j, " is not set");
    QAVREK_CHECK(j == 0 || dates[j - 1] < dates[j], "calibration date ", j, " (", dates[j],
                 ") is not after the one before it (", dates[j - 1], ")");
    QAVREK_CHECK(j == 0 || std::isfinite(market_variance[j]), "market variance ", j, " to ", dates[j], " is ",
                 market_variance[j]);
    // calibrate divides by the square root of this fraction, so a zero-length period would give an
    // infinite or NaN volatility.
    QAVREK_CHECK(j == 0 || day_convention->fraction(dates[j - 1], dates[j]) > 0.0, "the period from ", dates[j - 1],
                 " to ", dates[j], " has no length under the calibration's day count");
  }
}

// Both roots of a period's quadratic positive: two volatilities give the market variance, and the period alone
// cannot tell which generated it. The calibration keeps the larger; the log says so, with the other.
void warn_of_two_roots(const datetime& date, double variance, double larger, double smaller, double years) {
  // Turns each x back into a volatility, x / sqrt(dt): x = 0.2 over 0.25 years is 0.4.
  const double scale = 1.0 / std::sqrt(years);
  Warning::warn(SourceLocation{"calibrate", source_file, __LINE__},
                details::concat("two volatilities of the period to ", date, " give the market variance ", variance,
                                ": ", larger * scale, " (returned) and ", smaller * scale,
                                ", at which a higher volatility would lower the variance, the spot offsetting the "
                                "rates correlated with it; calibration dates inside the period tell the two apart"));
}

}  // namespace

// The combined set serves as the only rate set, so the rates' terms read its own parameters.
lognormal_model_with_mhjm_ir::lognormal_model_with_mhjm_ir(const datetime& valuation_date,
                                                           const ptr_const<parameter_markovian_hjm>& parameters,
                                                           matrix<double>&& loadings, matrix<double>&& correlation)
    : lognormal_model_with_mhjm_ir(valuation_date, parameters, {parameters}, std::move(loadings),
                                   std::move(correlation)) {}

// parameters_ is dereferenced only after its null check. The rate sets' factor counts must add up
// to the combined set's, whose correlation hjm_period_moments reads over all factors, set after
// set.
lognormal_model_with_mhjm_ir::lognormal_model_with_mhjm_ir(const datetime& valuation_date,
                                                           const ptr_const<parameter_markovian_hjm>& parameters,
                                                           std::vector<ptr_const<parameter_markovian_hjm>> rate_sets,
                                                           matrix<double>&& loadings, matrix<double>&& correlation)
    : valuation_date_(valuation_date),
      parameters_(parameters),
      loadings_(std::move(loadings)),
      correlation_(std::move(correlation)),
      rate_sets_(std::move(rate_sets)) {
  QAVREK_CHECK(valuation_date_.is_valid(), "the calibration needs a valuation date");
  QAVREK_CHECK(parameters_ != nullptr, "the calibration needs the rates' parameter set");
  const size_t m = correlation_.rows();
  QAVREK_CHECK(m >= 1 && correlation_.columns() == m, "the asset correlation is ", m, " x ", correlation_.columns());
  QAVREK_CHECK(loadings_.rows() == m && loadings_.columns() == parameters_->number_of_factors(),
               "the loadings are ", loadings_.rows(), " x ", loadings_.columns(), " for ", m, " asset and ",
               parameters_->number_of_factors(), " rate factors");
  size_t rate_factors = 0;
  for (const auto& set : rate_sets_) {
    QAVREK_CHECK(set != nullptr, "a rates' parameter set is missing");
    rate_factors += set->number_of_factors();
  }
  QAVREK_CHECK(rate_factors == parameters_->number_of_factors(), "the rates' sets have ", rate_factors,
               " factors together, their combined set ", parameters_->number_of_factors());
}

lognormal_model_with_mhjm_ir::~lognormal_model_with_mhjm_ir() = default;

// Entry (i, j) is read from (rate_factors + j, rate_factors + i), the transposed block; for a
// symmetric matrix this is the block itself.
matrix<double> lognormal_model_with_mhjm_ir::asset_correlation(const matrix<double>& correlation,
                                                               size_t rate_factors) {
  check_correlation(correlation, rate_factors);
  const size_t m = correlation.rows() - rate_factors;
  matrix<double> block(m, m);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < m; ++j) block(i, j) = correlation(rate_factors + j, rate_factors + i);
  return block;
}

matrix<double> lognormal_model_with_mhjm_ir::asset_rate_loadings(const matrix<double>& correlation,
                                                                 size_t rate_factors, size_t negated_factors) {
  check_correlation(correlation, rate_factors);
  const size_t m = correlation.rows() - rate_factors;
  matrix<double> loadings(m, rate_factors);
  for (size_t r = 0; r < m; ++r) {
    for (size_t c = 0; c < rate_factors; ++c) {
      // Rate row c, asset column rate_factors + r of the joint matrix. With 2 rate factors and
      // negated_factors 1, asset row r is [-rho(0, 2 + r), rho(1, 2 + r)].
      const double rho = correlation(c, rate_factors + r);
      loadings(r, c) = c < negated_factors ? -rho : rho;
    }
  }
  return loadings;
}

ptr_const<parameter_lognormal> lognormal_model_with_mhjm_ir::calibrate(
    const std::vector<datetime>& calibration_dates, const std::vector<double>& market_variance,
    const ptr_const<day_count_convention>& day_convention) const {
  check_inputs(calibration_dates, market_variance, day_convention);
  const size_t n = calibration_dates.size();
  const size_t f = parameters_->number_of_factors();
  const size_t m = correlation_.rows();
  // Every asset factor carries the same x_l, so the asset terms reduce to u'Bu and u'A (u all ones).
  const double u_b_u = sum_of(correlation_);
  // u'Bu is the quadratic's leading coefficient and its divisor, so it must be strictly positive.
  QAVREK_CHECK(u_b_u > 0.0, "the asset factors' total correlation u'Bu is ", u_b_u,
               ": the spot's variance cannot be set through them");
  // u'A: per rate factor, the sum over asset factors of their signed correlations with it.
  vector<double> u_a(f, 0.0);
  for (size_t r = 0; r < m; ++r) u_a += loadings_.row(r);
  // Entry 0 stays zero and is never a divisor, because every loop that reads it starts at 1.
  std::vector<double> period_years(n, 0.0);
  for (size_t j = 1; j < n; ++j)
    period_years[j] = day_convention->fraction(calibration_dates[j - 1], calibration_dates[j]);

  // Periods 0 to n-1. Period 0 runs from the valuation date to t_0, and only its state part enters
  // the variance from t_0.
  const hjm_period_moments rates(rate_sets_, parameters_->correlation(), valuation_date_, calibration_dates,
                                 *day_convention);

  // Date after date, the rates' parts of every period towards t_j through the loadings B(t_l, t_j), carried back
  // from t_j: their variances, their covariances with the asset's periods, and what the states hold at t_0.
  std::vector<double> x(n, 0.0);
  // For the current j, row l holds B(t_l, t_j). Every row is rebuilt for each j, at a cost of
  // O(n^2 f) in all.
  matrix<double> loadings(n, f);
  vector<double> covariance(f);
  for (size_t j = 1; j < n; ++j) {
    // B(t_j, t_j) = 0. Each pass copies row l into row l - 1 and carries it back, so rows j - 1
    // down to 0 follow in turn.
    std::fill(loadings[j], loadings[j] + f, 0.0);
    for (size_t l = j; l >= 1; --l) {
      std::copy(loadings[l], loadings[l] + f, loadings[l - 1]);
      rates.carry_back(l, loadings[l - 1]);
    }
    // What the states hold at t_0, seen at t_j through B(t_0, t_j).
    double rates_variance = rates.state_variance(0, loadings[0]);
    double asset_variance = 0.0;
    double cross = 0.0;
    double b = 0.0;
    for (size_t l = 1; l <= j; ++l) {
      rates_variance += rates.variance(l, loadings[l]);
      rates.asset_covariance(l, loadings[l], covariance.data());
      // The covariance with the asset per unit of x_l = sigma_l sqrt(dt_l).
      const double asset_rates = dot(u_a.data(), covariance.data(), f) / std::sqrt(period_years[l]);
      // Earlier periods contribute known x_l terms; period j supplies only the linear coefficient
      // b, and its x_j^2 u'Bu is the quadratic term.
      if (l < j) {
        asset_variance += x[l] * x[l] * u_b_u;
        cross += 2.0 * x[l] * asset_rates;
      } else {
        b = 2.0 * asset_rates;
      }
    }
    // The constant term of u'Bu x^2 + b x + c = 0. Without rates, b = 0 and x = sqrt(-c / u'Bu): a
    // variance step of 0.04 with u'Bu = 1 gives x = 0.2.
    const double c = rates_variance + asset_variance + cross - market_variance[j];
    const double discriminant = b * b - 4.0 * u_b_u * c;
    // Also false for NaN: a period that no volatility fits is not passed over as a zero volatility.
    if (!(discriminant >= 0.0))
      details::check_fail("calibrate", source_file, __LINE__,
                          details::concat("no volatility of the period to ", calibration_dates[j],
                                          " gives the market variance ", market_variance[j],
                                          ": the earlier periods and the rates give at least ",
                                          market_variance[j] + c - b * b / (4.0 * u_b_u), " there"));
    // The larger root, because u'Bu > 0 and the square root is added.
    x[j] = (std::sqrt(discriminant) - b) / (2.0 * u_b_u);
    // The product of the roots, c / u'Bu: positive with a positive larger root, the smaller one fits too.
    if (c > 0.0 && x[j] > 0.0)
      warn_of_two_roots(calibration_dates[j], market_variance[j], x[j], c / (u_b_u * x[j]), period_years[j]);
  }

  // Row 0 stays zero, and every asset factor of row j gets the same volatility, x_j / sqrt(dt_j).
  matrix<double> volatilities(n, m, 0.0);
  for (size_t j = 1; j < n; ++j) volatilities.row(j) = x[j] / std::sqrt(period_years[j]);
  return std::make_shared<const parameter_lognormal>(volatilities, correlation_, calibration_dates, day_convention);
}

}  // namespace qavrek

// The lognormal equity calibration with a Hull-White rate against QuantLib's Black-Scholes-Merton engine with
// Hull-White rates, whose closed form gives a European option the total variance eta^2 T + the rate's integral's
// variance + 2 rho sigma eta times the integral of B(s, T): the calibration of its variances gives eta back.

#include <gtest/gtest.h>

#include <ql/exercise.hpp>
#include <ql/instruments/vanillaoption.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <ql/pricingengines/vanilla/analyticbsmhullwhiteengine.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/calibration/lognormal/lognormal_equity_with_mhjm_ir.h"

namespace qavrek {
namespace {

const datetime valuation(2024, 1, 15);

QuantLib::Date ql_date(const datetime& date) {
  return QuantLib::Date(static_cast<QuantLib::Date::serial_type>(date.serial()));
}

// QuantLib's test-suite case: a = 0.00883, sigma = 0.00526, equity volatility 25%.
constexpr double reversion = 0.00883;
constexpr double rate_volatility = 0.00526;
constexpr double equity_volatility = 0.25;

// The total variance of ln S(T) that QuantLib's engine prices a call at the forward with, read back from its price.
double quantlib_variance(double equity_short_rate_correlation, const datetime& maturity) {
  using namespace QuantLib;
  Settings::instance().evaluationDate() = ql_date(valuation);
  const DayCounter day_count = Actual365Fixed();
  const Handle<YieldTermStructure> rates(ext::make_shared<FlatForward>(ql_date(valuation), 0.03, day_count));
  const Handle<YieldTermStructure> dividends(ext::make_shared<FlatForward>(ql_date(valuation), 0.01, day_count));
  const Handle<BlackVolTermStructure> volatility(
      ext::make_shared<BlackConstantVol>(ql_date(valuation), NullCalendar(), equity_volatility, day_count));
  const Handle<Quote> spot(ext::make_shared<SimpleQuote>(100.0));
  const auto process = ext::make_shared<BlackScholesMertonProcess>(spot, dividends, rates, volatility);
  const auto hull_white = ext::make_shared<HullWhite>(rates, reversion, rate_volatility);

  const Date expiry = ql_date(maturity);
  const double discount = rates->discount(expiry);
  const double forward = spot->value() * dividends->discount(expiry) / discount;
  VanillaOption option(ext::make_shared<PlainVanillaPayoff>(Option::Call, forward),
                       ext::make_shared<EuropeanExercise>(expiry));
  option.setPricingEngine(
      ext::make_shared<AnalyticBSMHullWhiteEngine>(equity_short_rate_correlation, process, hull_white));
  const double deviation = blackFormulaImpliedStdDev(Option::Call, forward, forward, option.NPV(), discount, 0.0,
                                                     Null<Real>(), 1e-15, 200);
  return deviation * deviation;
}

// QuantLib's correlation is the equity's with the short rate; the HJM state moves the short rate against its
// Brownian motion, so the correlation of the factors is its opposite. One 20-year period and 20 yearly ones give
// 25% back on every period: the engine's variance and the calibration's exact law are both closed forms of the same
// integrals, and the implied deviation is read back to 1e-15, so 1e-8 leaves room for rounding alone.
TEST(LognormalCalibrationQuantLib, BlackScholesWithHullWhiteRatesGivesTheEquityVolatilityBack) {
  const auto act_365 = std::make_shared<const day_count_convention>();
  const datetime last(2044, 1, 15);
  const auto rates = std::make_shared<const parameter_markovian_hjm>(
      matrix<double>{{reversion}}, matrix<double>{{rate_volatility}}, matrix<double>{{1.0}}, std::vector{last},
      std::vector{last}, act_365, parameter_markovian_hjm_type::HULL_WHITE);
  std::vector<datetime> yearly{valuation};
  for (int y = 1; y <= 20; ++y) yearly.emplace_back(valuation.year() + y, valuation.month(), valuation.day());
  const std::vector<std::vector<datetime>> grids{{valuation, last}, yearly};
  for (const double rho : {-0.75, 0.75}) {
    const lognormal_equity_with_mhjm_ir calibration(valuation, matrix<double>{{1.0, -rho}, {-rho, 1.0}}, rates);
    for (const auto& dates : grids) {
      SCOPED_TRACE("rho " + std::to_string(rho) + ", " + std::to_string(dates.size() - 1) + " periods");
      std::vector<double> variances(dates.size(), 0.0);
      for (size_t j = 1; j < dates.size(); ++j) variances[j] = quantlib_variance(rho, dates[j]);
      const auto calibrated = calibration.calibrate(dates, variances, act_365);
      for (size_t j = 1; j < dates.size(); ++j)
        EXPECT_NEAR(calibrated->volatilities()(j, 0), equity_volatility, 1e-8) << "period to " << dates[j];
    }
  }
}

}  // namespace
}  // namespace qavrek

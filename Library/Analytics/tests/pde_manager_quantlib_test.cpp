// Swaptions through the PDE manager with the Markovian HJM model's coefficients, against QuantLib on the equivalent
// short-rate models (a one-factor HULL_WHITE model of reversion a and volatility sigma is Hull-White's, two factors
// are G2++): in one dimension the European swaption against Jamshidian's decomposition and the Bermudan one against
// QuantLib's finite differences; in two dimensions (ADI on grids of different sizes) a European swaption against
// G2++'s integral and finite differences, and a factor of negative volatility against G2++ with the correlation
// flipped, European and Bermudan, and volatilities that change sign between exercise dates. Over long horizons, a
// Bermudan from 10 into 30 years at decays from 0.05 to 3 and with two factors, and a 20-year European. The model
// is built on the dates of a stepped time grid of fine and coarse steps, and the curve is flat, so that both
// libraries discount alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <ql/currencies/europe.hpp>
#include <ql/exercise.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/instruments/swaption.hpp>
#include <ql/instruments/vanillaswap.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/models/shortrate/twofactormodels/g2.hpp>
#include <ql/pricingengines/swaption/fdg2swaptionengine.hpp>
#include <ql/pricingengines/swaption/fdhullwhiteswaptionengine.hpp>
#include <ql/pricingengines/swaption/g2swaptionengine.hpp>
#include <ql/pricingengines/swaption/jamshidianswaptionengine.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/schedule.hpp>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/pde_pricing/pde_manager.h"
#include "Analytics/pde_pricing/state_quantile_grid.h"
#include "hjm_model_test_support.h"
#include "pde_manager_test_support.h"

namespace qavrek {
namespace {

using namespace hjm_test;
using namespace pde_test;
namespace ql = QuantLib;

constexpr double market_rate = 0.03;
constexpr double strike = 0.033;

ql::Date ql_date(const datetime& date) { return ql::Date(static_cast<ql::Date::serial_type>(date.serial())); }
datetime from_ql(const ql::Date& date) { return datetime(double(date.serialNumber())); }
double market_discount(const datetime& date) { return std::exp(-market_rate * years(date)); }

// Payer swaps of annual fixed and floating periods in ACT/365F, the floating leg worth P(start) - P(end) (an index
// of the period's own tenor and day count on the discount curve, fixed at the period's start).
class quantlib_market {
 public:
  quantlib_market() {
    ql::Settings::instance().evaluationDate() = ql_date(valuation());
    curve_ = ql::Handle<ql::YieldTermStructure>(
        ql::ext::make_shared<ql::FlatForward>(ql_date(valuation()), market_rate, ql::Actual365Fixed()));
    index_ =
        ql::ext::make_shared<ql::IborIndex>("flat", ql::Period(1, ql::Years), 0, ql::EURCurrency(), ql::NullCalendar(),
                                            ql::Unadjusted, false, ql::Actual365Fixed(), curve_);
  }

  const ql::Handle<ql::YieldTermStructure>& curve() const { return curve_; }

  ql::ext::shared_ptr<ql::VanillaSwap> swap(const datetime& start, int years, double fixed_rate = strike) const {
    const ql::Schedule schedule(ql_date(start), ql_date(start) + ql::Period(years, ql::Years), ql::Period(1, ql::Years),
                                ql::NullCalendar(), ql::Unadjusted, ql::Unadjusted, ql::DateGeneration::Forward, false);
    return ql::ext::make_shared<ql::VanillaSwap>(ql::VanillaSwap::Payer, 1.0, schedule, fixed_rate, ql::Actual365Fixed(),
                                                 schedule, index_, 0.0, ql::Actual365Fixed());
  }

  static std::vector<datetime> swap_dates(const ql::VanillaSwap& swap) {
    std::vector<datetime> dates;
    for (const ql::Date& date : swap.fixedSchedule().dates()) dates.push_back(from_ql(date));
    return dates;
  }

  static double price(const ql::ext::shared_ptr<ql::VanillaSwap>& swap,
                      const ql::ext::shared_ptr<ql::Exercise>& exercise,
                      const ql::ext::shared_ptr<ql::PricingEngine>& engine) {
    ql::Swaption swaption(swap, exercise);
    swaption.setPricingEngine(engine);
    return swaption.NPV();
  }

 private:
  ql::Handle<ql::YieldTermStructure> curve_;
  ql::ext::shared_ptr<ql::IborIndex> index_;
};

// The payer swap entered at t (a date of `dates`, T_0 .. T_n) at each of the points: P(t, T_n) and
// K tau_i P(t, T_i) for the periods from t on, the floating leg starting at 1.
std::vector<double> swap_values(const model_markovian_hjm& model, const std::vector<std::vector<double>>& points,
                                const datetime& t, const std::vector<datetime>& dates, double fixed_rate = strike) {
  const size_t nodes = points[0].size();
  std::vector<double> values(nodes, 1.0);
  std::vector<double> log_prices(nodes);
  for (size_t i = 1; i < dates.size(); ++i) {
    if (!(t < dates[i])) continue;
    const double tau = (dates[i].serial() - dates[i - 1].serial()) / 365.0;
    const double coupon = fixed_rate * tau + (i + 1 == dates.size() ? 1.0 : 0.0);
    model.conditional_price(log_prices.data(), points, t, dates[i]);
    const double forward = market_discount(dates[i]) / market_discount(t);
    for (size_t p = 0; p < nodes; ++p) values[p] -= coupon * forward * std::exp(log_prices[p]);
  }
  return values;
}

// The swaption exercised into the swap of `dates` at any of `exercises` (one for a European swaption), valued by the
// PDE manager over a stepped grid (fine steps of 7 / r days over the first 10 r, then about 30 / r days) on the
// grids that `grids_of` builds for the model, discounted by the market's factors. The value at the centre node.
using grids_builder = std::function<std::vector<ptr_const<space_grid>>(const model_markovian_hjm&)>;

// The same over the caller's time grid, with the stencils' width and the swap's fixed rate.
double pde_swaption_on(const parameter_markovian_hjm& parameter, const ptr_const<time_grid>& grid,
                       const std::vector<datetime>& exercises, const std::vector<datetime>& dates,
                       const grids_builder& grids_of, pde_scheme_type type, size_t stencil, double fixed_rate);

double pde_swaption(const parameter_markovian_hjm& parameter, const std::vector<datetime>& exercises,
                    const std::vector<datetime>& dates, double r, const grids_builder& grids_of,
                    pde_scheme_type type) {
  const auto grid = backward_grid(time_grid_config::time_grid_type::STEPPED, 30.0 / r, size_t(10.0 * r), 7.0 / r,
                                  valuation(), exercises);
  return pde_swaption_on(parameter, grid, exercises, dates, grids_of, type, 3, strike);
}

double pde_swaption_on(const parameter_markovian_hjm& parameter, const ptr_const<time_grid>& grid,
                       const std::vector<datetime>& exercises, const std::vector<datetime>& dates,
                       const grids_builder& grids_of, pde_scheme_type type, size_t stencil, double fixed_rate) {
  const auto model = std::make_shared<const model_markovian_hjm>(parameter, valuation(), grid->dates(), false);
  const std::vector<ptr_const<space_grid>> grids = grids_of(*model);
  const std::vector<std::vector<double>> points = node_points(grids);
  const size_t d = grids.size();
  std::vector<size_t> centre;
  for (const auto& g : grids) centre.push_back(g->size() / 2);
  pde_manager manager({pde_diffusion(grid->dates(), model, grids)}, grid, centre, grids, std::vector<size_t>(d, stencil),
                      std::vector<bool>(d, false), type, true, parameter.correlation());

  const auto exercise = [&](const datetime& t, tensor<double>& values, bool first) {
    const std::vector<double> swap = swap_values(*model, points, t, dates, fixed_rate);
    for (size_t p = 0; p < swap.size(); ++p) values[p] = first ? std::max(swap[p], 0.0) : std::max(values[p], swap[p]);
  };
  const auto swaption = std::make_shared<const grid_instrument>(
      1,
      [&](const datetime& t, tensor<double>& values) {
        if (t == exercises.back()) exercise(t, values, true);
      },
      [&](const datetime& t, tensor<double>& values) {
        if (std::find(exercises.begin(), exercises.end() - 1, t) != exercises.end() - 1) exercise(t, values, false);
      });
  std::vector<double> factors(grid->size(), 1.0);
  for (size_t k = 1; k < grid->size(); ++k)
    factors[k] = market_discount(grid->date(k)) / market_discount(grid->date(k - 1));
  manager.run({swaption}, factors, {});
  double value = 0.0;
  manager.pv(&value);
  return value;
}

// --- Convergence on quantile grids ------------------------------------------------------------------------------

// Yearly exercises from 1 year into the swap ending at 10 years, at the money (3% on the flat 3%), priced on
// quantile grids with split end cells (state_quantile_grid), 5-point stencils and even steps, HUNDSDORFER_VERWER.
struct at_the_money_bermudan {
  static constexpr double fixed_rate = 0.03;
  quantlib_market market;
  datetime first_exercise = from_ql(ql_date(valuation()) + ql::Period(1, ql::Years));
  ql::ext::shared_ptr<ql::VanillaSwap> swap = market.swap(first_exercise, 9, fixed_rate);
  std::vector<datetime> dates = quantlib_market::swap_dates(*swap);
  std::vector<datetime> exercises{dates.begin(), dates.end() - 1};

  // `steps` steps of about equal length up to the last exercise (9 years): a multiple of 9 puts every exercise on
  // a step's end without a short step beside it.
  ptr_const<time_grid> even_steps(size_t steps) const {
    std::vector<datetime> extras;
    const double first = valuation().serial();
    const double last = exercises.back().serial();
    for (size_t k = 1; k < steps; ++k)
      extras.emplace_back(first + std::round((last - first) * double(k) / double(steps)));
    std::vector<datetime> events{valuation()};
    events.insert(events.end(), exercises.begin(), exercises.end());
    return key_dates(events, extras, false);
  }

  double pde_value(const parameter_markovian_hjm& parameter, size_t points, size_t steps) const {
    const datetime last = exercises.back();
    const grids_builder grids_of = [&](const model_markovian_hjm& model) {
      std::vector<double> variances(model.number_of_factors());
      model.widest_states_variances(valuation(), last, variances.data());
      std::vector<ptr_const<space_grid>> grids;
      for (double variance : variances) grids.push_back(state_quantile_grid(variance, points));
      return grids;
    };
    return pde_swaption_on(parameter, even_steps(steps), exercises, dates, grids_of,
                           pde_scheme_type::HUNDSDORFER_VERWER, 5, fixed_rate);
  }
};

// The relative errors against `reference` of `value(points, steps)` for each pair of sizes.
template <class Value>
std::vector<double> relative_errors(const std::vector<std::pair<size_t, size_t>>& sizes, double reference,
                                    const Value& value) {
  std::vector<double> errors;
  for (const auto& [points, steps] : sizes) errors.push_back(std::abs(value(points, steps) / reference - 1.0));
  return errors;
}

// A uniform grid over 6 standard deviations of the state's widest variance up to `expiry` on either side, about
// `points` points, with 0 and the state where the swap entered at `expiry` is worth nothing (the pay-off's kink)
// among its nodes.
ptr_const<space_grid> kinked_grid(const model_markovian_hjm& model, const datetime& expiry,
                                  const std::vector<datetime>& dates, double points) {
  double variance = 0.0;
  model.widest_states_variances(valuation(), expiry, &variance);
  const double width = 6.0 * std::sqrt(variance);
  // The swap's value rises with x: bisection for its zero.
  double low = -width;
  double high = width;
  for (int i = 0; i < 200; ++i) {
    const double middle = 0.5 * (low + high);
    (swap_values(model, {{middle}}, expiry, dates)[0] < 0.0 ? low : high) = middle;
  }
  const double kink = 0.5 * (low + high);
  const double target = 2.0 * width / points;
  const double steps_to_kink = std::max(1.0, std::round(std::abs(kink) / target));
  const double h = std::abs(kink) / steps_to_kink;
  const int half = int(std::ceil(width / h));
  return steps_of(h, half, half);
}

// The one-factor swaption on the kinked grid of about 200 r points at the last exercise and r times the steps.
double kinked_pde_swaption(const parameter_markovian_hjm& parameter, const std::vector<datetime>& exercises,
                           const std::vector<datetime>& dates, double r) {
  return pde_swaption(
      parameter, exercises, dates, r,
      [&](const model_markovian_hjm& model) {
        return std::vector<ptr_const<space_grid>>{kinked_grid(model, exercises.back(), dates, 200.0 * r)};
      },
      pde_scheme_type::TWO_STAGE_IMPLICIT);
}

// The errors of a European swaption on 200, 400 and 800 points against `reference`.
std::vector<double> refined_errors(const parameter_markovian_hjm& parameter, const datetime& expiry,
                                   const std::vector<datetime>& dates, double reference) {
  std::vector<double> errors;
  for (double r : {1.0, 2.0, 4.0})
    errors.push_back(std::abs(kinked_pde_swaption(parameter, {expiry}, dates, r) - reference));
  return errors;
}

// Second order: a quarter of the error as the steps in space and time halve. The stepped grid's gaps are cut into
// whole steps, so the time steps halve only nearly and the ratios scatter about 4.
void expect_second_order(const std::vector<double>& errors) {
  for (size_t i = 1; i < errors.size(); ++i) {
    EXPECT_GT(errors[i - 1] / errors[i], 3.0) << i;
    EXPECT_LT(errors[i - 1] / errors[i], 5.0) << i;
  }
}

// The one-factor HULL_WHITE set of Hull-White's model (a, sigma).
parameter_markovian_hjm hull_white_parameter(double a, double sigma) {
  return make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{a}}, days({3650}), {{sigma}}, days({3650}),
                        {{1.0}});
}

// Hull-White's reversion and volatility for the one-factor tests; a 2-year expiry into a 5-year swap struck at 3.3%
// against a flat 3%: about 155 basis points of the notional for the European swaption.
constexpr double reversion = 0.06;
constexpr double volatility = 0.01;

class HullWhiteSwaptions : public ::testing::Test {
 protected:
  const quantlib_market market;
  const ql::ext::shared_ptr<ql::HullWhite> hull_white =
      ql::ext::make_shared<ql::HullWhite>(market.curve(), reversion, volatility);
  const datetime expiry = from_ql(ql_date(valuation()) + ql::Period(2, ql::Years));
  const ql::ext::shared_ptr<ql::VanillaSwap> swap = market.swap(expiry, 5);
  const std::vector<datetime> dates = quantlib_market::swap_dates(*swap);
  const parameter_markovian_hjm parameter = hull_white_parameter(reversion, volatility);
};

TEST_F(HullWhiteSwaptions, EuropeanSwaptionMatchesJamshidianAtSecondOrder) {
  const double jamshidian =
      quantlib_market::price(swap, ql::ext::make_shared<ql::EuropeanExercise>(ql_date(expiry)),
                             ql::ext::make_shared<ql::JamshidianSwaptionEngine>(hull_white, market.curve()));
  const std::vector<double> errors = refined_errors(parameter, expiry, dates, jamshidian);
  // 200 points and about 90 steps leave 7.7e-6 of the notional (0.08 basis points).
  EXPECT_LT(errors[0], 1e-5);
  expect_second_order(errors);  // ratios 4.0 and 3.3 measured
}

// Exercisable at the start of every period into the rest of the swap. QuantLib's finite differences on 400 steps and
// 400 points are within 1e-7 of their value on 800 of each.
TEST_F(HullWhiteSwaptions, BermudanSwaptionMatchesQuantLibsFiniteDifferences) {
  const std::vector<datetime> exercises(dates.begin(), dates.end() - 1);
  std::vector<ql::Date> ql_exercises;
  for (const datetime& date : exercises) ql_exercises.push_back(ql_date(date));
  const double quantlib =
      quantlib_market::price(swap, ql::ext::make_shared<ql::BermudanExercise>(ql_exercises),
                             ql::ext::make_shared<ql::FdHullWhiteSwaptionEngine>(hull_white, 400, 400, 0, 1e-5));
  std::vector<double> values;
  for (double r : {1.0, 2.0, 4.0}) values.push_back(kinked_pde_swaption(parameter, exercises, dates, r));
  // 200 points leave 2.9e-6 of the notional against QuantLib, 400 points 0.8e-6, where QuantLib's own grid error
  // (some 5e-7: its value still moves by 1e-7 from 400 to 800 points) is of the same size.
  EXPECT_NEAR(values[0], quantlib, 4e-6);
  EXPECT_NEAR(values[1], quantlib, 1.5e-6);
  // Only the last exercise's kink is a node: the values still settle at least at second order, the change from
  // 400 to 800 points below a quarter of that from 200 to 400.
  EXPECT_LT(std::abs(values[2] - values[1]), 0.25 * std::abs(values[1] - values[0]));
}

// Uniform grids over 6 standard deviations of each factor's widest state variance up to `date` on either side, of
// 80 r + 1 and 60 r + 1 points.
std::function<std::vector<ptr_const<space_grid>>(const model_markovian_hjm&)> g2_grids(const datetime& date,
                                                                                       double r) {
  return [date, r](const model_markovian_hjm& model) {
    double variances[2];
    model.widest_states_variances(valuation(), date, variances);
    const std::vector<int> halves{int(40 * r), int(30 * r)};
    std::vector<ptr_const<space_grid>> grids;
    for (size_t i = 0; i < 2; ++i)
      grids.push_back(steps_of(6.0 * std::sqrt(variances[i]) / halves[i], halves[i], halves[i]));
    return grids;
  };
}

// G2++ with factors of reversions 0.05 and 0.5, correlated -0.6, on grids of 81 and 61 points (then 161 and 121)
// and the HUNDSDORFER_VERWER split scheme. QuantLib's integral (8 deviations, 200 intervals) and its finite
// differences (200 steps, 100 x 100 points) agree within 5e-7.
TEST(G2Swaptions, TwoFactorEuropeanSwaptionMatchesG2) {
  const quantlib_market market;
  const double a = 0.05, sigma = 0.01, b = 0.5, eta = 0.008, rho = -0.6;
  const auto g2 = ql::ext::make_shared<ql::G2>(market.curve(), a, sigma, b, eta, rho);
  const datetime expiry = from_ql(ql_date(valuation()) + ql::Period(2, ql::Years));
  const auto swap = market.swap(expiry, 5);
  const std::vector<datetime> dates = quantlib_market::swap_dates(*swap);
  const auto european = ql::ext::make_shared<ql::EuropeanExercise>(ql_date(expiry));
  const double integral =
      quantlib_market::price(swap, european, ql::ext::make_shared<ql::G2SwaptionEngine>(g2, 8.0, 200));
  const double finite_differences =
      quantlib_market::price(swap, european, ql::ext::make_shared<ql::FdG2SwaptionEngine>(g2, 200, 100, 100));
  ASSERT_NEAR(integral, finite_differences, 1e-6);
  const parameter_markovian_hjm parameter =
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{a, b}}, days({3650}), {{sigma, eta}}, days({3650}),
                     {{1.0, rho}, {rho, 1.0}});
  std::vector<double> errors;
  for (double r : {1.0, 2.0}) {
    const double value =
        pde_swaption(parameter, {expiry}, dates, r, g2_grids(expiry, r), pde_scheme_type::HUNDSDORFER_VERWER);
    errors.push_back(std::abs(value - integral));
    EXPECT_NEAR(value, finite_differences, errors.back() + 1e-6);
  }
  // 1.3e-5 of the notional (0.13 basis points) on the coarse grids, 3.5e-6 on the fine ones.
  EXPECT_LT(errors[0], 2e-5);
  EXPECT_LT(errors[1], 5e-6);
  EXPECT_GT(errors[0] / errors[1], 3.0);
}

// G2++ at reversions 0.05 and 0.5 with the correlation -rho, for a 2-year expiry into a 5-year swap: the model
// that HJM sets with a factor's sign flipped against the correlation rho stand for.
class FlippedG2Swaptions : public ::testing::Test {
 protected:
  const quantlib_market market;
  const double a = 0.05, sigma = 0.008, b = 0.5, eta = 0.006, rho = 0.6;
  const ql::ext::shared_ptr<ql::G2> g2 = ql::ext::make_shared<ql::G2>(market.curve(), a, sigma, b, eta, -rho);
  const datetime expiry = from_ql(ql_date(valuation()) + ql::Period(2, ql::Years));
  const ql::ext::shared_ptr<ql::VanillaSwap> swap = market.swap(expiry, 5);
  const std::vector<datetime> dates = quantlib_market::swap_dates(*swap);
  const std::vector<datetime> bermudan_exercises{dates.begin(), dates.end() - 1};
};

// Volatilities are signed loadings: a factor of volatility -0.006 correlated 0.6 with the other is, in law, the
// factor of volatility 0.006 correlated -0.6, its Brownian motion reflected. By PDE the two sets price alike, and
// as QuantLib's G2++ with correlation -0.6: the European swaption against G2's integral, the Bermudan one
// (exercisable at the start of every period) against G2's finite differences. Reversions 0.05 and 0.5; the coarse
// grids of the test above (81 x 61 points), spanning the states at the last exercise date, so that its bound of
// 2e-5 for the coarse grids holds: measured 1.1e-5 for the European swaption (1.02e-2) and 6e-6 for the Bermudan one
// (1.43e-2), whose QuantLib value moves by 1.5e-6 from 200 steps and 100 x 100 points to twice as many. The sign
// dropped from the cross term costs 3.8e-3 and 5.9e-3.
TEST_F(FlippedG2Swaptions, AFlippedFactorPricesAsTheFlippedCorrelation) {
  std::vector<ql::Date> ql_exercises;
  for (const datetime& date : bermudan_exercises) ql_exercises.push_back(ql_date(date));
  struct exercise_case {
    std::string name;
    std::vector<datetime> exercises;
    double quantlib;
  };
  const std::vector<exercise_case> cases{
      {"European", {expiry},
       quantlib_market::price(swap, ql::ext::make_shared<ql::EuropeanExercise>(ql_date(expiry)),
                              ql::ext::make_shared<ql::G2SwaptionEngine>(g2, 8.0, 200))},
      {"Bermudan", bermudan_exercises,
       quantlib_market::price(swap, ql::ext::make_shared<ql::BermudanExercise>(ql_exercises),
                              ql::ext::make_shared<ql::FdG2SwaptionEngine>(g2, 200, 100, 100))},
  };
  const auto parameter = [&](double second_volatility, double correlation) {
    return make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{a, b}}, days({3650}),
                          {{sigma, second_volatility}}, days({3650}), {{1.0, correlation}, {correlation, 1.0}});
  };
  const parameter_markovian_hjm flipped = parameter(-eta, rho);
  const parameter_markovian_hjm mirrored = parameter(eta, -rho);
  for (const exercise_case& c : cases) {
    const auto value = [&](const parameter_markovian_hjm& parameter) {
      return pde_swaption(parameter, c.exercises, dates, 1.0, g2_grids(c.exercises.back(), 1.0),
                          pde_scheme_type::HUNDSDORFER_VERWER);
    };
    const double flipped_value = value(flipped);
    const double mirrored_value = value(mirrored);
    // The same operations on the same magnitudes, the signs moved from the loading to the correlation.
    EXPECT_EQ(flipped_value, mirrored_value) << c.name;
    EXPECT_NEAR(flipped_value, c.quantlib, 2e-5) << c.name;
  }
}

// --- Long horizons and signed volatilities -------------------------------------------------------------------

// Yearly exercises from 10 years into the swap ending at 30 years.
struct long_bermudan {
  quantlib_market market;
  datetime first_exercise = from_ql(ql_date(valuation()) + ql::Period(10, ql::Years));
  ql::ext::shared_ptr<ql::VanillaSwap> swap = market.swap(first_exercise, 20);
  std::vector<datetime> dates = quantlib_market::swap_dates(*swap);
  std::vector<datetime> exercises{dates.begin(), dates.end() - 1};

  ql::ext::shared_ptr<ql::Exercise> exercise() const { return bermudan_exercise(exercises); }

  static ql::ext::shared_ptr<ql::Exercise> bermudan_exercise(const std::vector<datetime>& exercises) {
    std::vector<ql::Date> ql_exercises;
    for (const datetime& date : exercises) ql_exercises.push_back(ql_date(date));
    return ql::ext::make_shared<ql::BermudanExercise>(ql_exercises);
  }
};

// Hull-White at volatility 1% and decays from slow to fast (a T up to 90). The reference is QuantLib's finite
// differences on 1600 steps and points extrapolated with those on 800 at the first order they show there (their
// changes halve as the grids double: at a = 1, 3.4e-6, 1.4e-6 and 6.5e-7 from 400 to 3200); the extrapolations from
// 800 and 1600 and from 1600 and 3200 differ by 1.2e-7 at a = 1, less elsewhere. The PDE on 801 points and weekly
// steps is within 1.3e-7 of it, 3.1e-7 at a = 1 (measured); the bound, 5e-7 of the notional (0.005 basis points),
// covers both libraries' grid errors.
TEST(LongHorizonSwaptions, BermudanFromTenIntoThirtyYearsMatchesQuantLibAtEveryDecay) {
  const long_bermudan bermudan;
  for (double a : {0.05, 0.3, 0.4, 1.0, 3.0}) {
    SCOPED_TRACE(a);
    const auto hull_white = ql::ext::make_shared<ql::HullWhite>(bermudan.market.curve(), a, volatility);
    const auto quantlib = [&](ql::Size size) {
      return quantlib_market::price(
          bermudan.swap, bermudan.exercise(),
          ql::ext::make_shared<ql::FdHullWhiteSwaptionEngine>(hull_white, size, size, 0, 1e-5));
    };
    const double reference = 2.0 * quantlib(1600) - quantlib(800);
    const double value =
        kinked_pde_swaption(hull_white_parameter(a, volatility), bermudan.exercises, bermudan.dates, 4.0);
    EXPECT_NEAR(value, reference, 5e-7);
  }
}

// 20 years into 5 at a = 0.5 (the states' variance settled at its bound for 15 years): second order against
// Jamshidian's decomposition, errors of 8.6e-7, 1.9e-7 and 4.9e-8 of the notional on 200, 400 and 800 points.
TEST(LongHorizonSwaptions, TwentyYearsIntoFiveEuropeanMatchesJamshidianAtSecondOrder) {
  const quantlib_market market;
  const double a = 0.5;
  const auto hull_white = ql::ext::make_shared<ql::HullWhite>(market.curve(), a, volatility);
  const datetime expiry = from_ql(ql_date(valuation()) + ql::Period(20, ql::Years));
  const auto swap = market.swap(expiry, 5);
  const std::vector<datetime> dates = quantlib_market::swap_dates(*swap);
  const double jamshidian =
      quantlib_market::price(swap, ql::ext::make_shared<ql::EuropeanExercise>(ql_date(expiry)),
                             ql::ext::make_shared<ql::JamshidianSwaptionEngine>(hull_white, market.curve()));
  const std::vector<double> errors = refined_errors(hull_white_parameter(a, volatility), expiry, dates, jamshidian);
  EXPECT_LT(errors[0], 1.5e-6);
  expect_second_order(errors);  // ratios 4.4 and 4.0 measured
}

// G2++ at reversions 0.05 and 1, correlated -0.6, over 30 years on 81 x 61 points and monthly steps (ADI), against
// QuantLib's finite differences on 200 steps and 100 x 100 points: 1.46e-5 of the notional apart (measured), where
// QuantLib's own grid error is of that size (its value moves by 1.35e-5 to 400 steps and 200 x 200 points, towards
// the PDE's, to 1.1e-6 of it), hence the bound of 3e-5.
TEST(LongHorizonSwaptions, TwoFactorBermudanFromTenIntoThirtyYearsMatchesG2) {
  const long_bermudan bermudan;
  const double a = 0.05, sigma = 0.01, b = 1.0, eta = 0.008, rho = -0.6;
  const auto g2 = ql::ext::make_shared<ql::G2>(bermudan.market.curve(), a, sigma, b, eta, rho);
  const double quantlib = quantlib_market::price(bermudan.swap, bermudan.exercise(),
                                                 ql::ext::make_shared<ql::FdG2SwaptionEngine>(g2, 200, 100, 100));
  const parameter_markovian_hjm parameter =
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{a, b}}, days({3650}), {{sigma, eta}}, days({3650}),
                     {{1.0, rho}, {rho, 1.0}});
  const double value = pde_swaption(parameter, bermudan.exercises, bermudan.dates, 1.0,
                                    g2_grids(bermudan.exercises.back(), 1.0), pde_scheme_type::HUNDSDORFER_VERWER);
  EXPECT_NEAR(value, quantlib, 3e-5);
}

// Both factors' volatilities change sign at 3.5 years, between two exercise dates: on either side the product of
// their signs is -1, so that in law the model is G2++ with the correlation flipped. The manager steps on the date
// (a model date of the loadings, no date of the caller's grid), and the Bermudan prices as the model of positive
// volatilities with the flipped correlation, and as QuantLib's G2++ with it, within the 2e-5 of the test above
// with the same grids and exercises.
TEST_F(FlippedG2Swaptions, VolatilitiesThatChangeSignBetweenExercisesPriceAsTheFlippedCorrelation) {
  const std::vector<datetime>& exercises = bermudan_exercises;
  const double quantlib = quantlib_market::price(swap, long_bermudan::bermudan_exercise(exercises),
                                                 ql::ext::make_shared<ql::FdG2SwaptionEngine>(g2, 200, 100, 100));
  const datetime flip = day(1278);  // 3.5 years
  ASSERT_TRUE(exercises[1] < flip && flip < exercises[2]);
  const parameter_markovian_hjm flipping =
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{a, b}}, days({3650}), {{sigma, -eta}, {-sigma, eta}},
                     {flip, day(3650)}, {{1.0, rho}, {rho, 1.0}});
  const parameter_markovian_hjm mirrored =
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{a, b}}, days({3650}), {{sigma, eta}}, days({3650}),
                     {{1.0, -rho}, {-rho, 1.0}});
  const auto value = [&](const parameter_markovian_hjm& parameter) {
    return pde_swaption(parameter, exercises, dates, 1.0, g2_grids(exercises.back(), 1.0),
                        pde_scheme_type::HUNDSDORFER_VERWER);
  };
  const double flipping_value = value(flipping);
  const double mirrored_value = value(mirrored);
  // The flipping model's time grid has the extra date: the two differ by what one more step changes (4e-10).
  EXPECT_NEAR(flipping_value, mirrored_value, 1e-8);
  EXPECT_NEAR(flipping_value, quantlib, 2e-5);
}

// G2++ with decays 5% and 50%, volatilities 1% and 0.8%, correlated -0.6. The reference is the value that
// QuantLib's FdG2SwaptionEngine converges to (0.0418596; on 100 and 200 points a side it is still 1e-4 and 7e-5
// above it, too slow to refine here), which these grids on 161 points and 648 steps reach within 2e-7. As many
// steps as points: errors of 7.3e-5 on 69 points (QuantLib's engine needs 85 to reach 1e-4), 6.3e-5 on 81 and
// 1.1e-5 on 161, a ratio of 5.5 as the spacing and the step halve: time converges at second
// order, space faster inside the grid (5-point stencils), and the split end cells keep the end rows from taking
// the order down to one. Plain quantile grids with 3-point stencils leave 4.4e-4 on 85 points, and halve it only
// as the points quadruple.
TEST(QuantileGridConvergence, TwoFactorBermudanConvergesAtSecondOrder) {
  const at_the_money_bermudan bermudan;
  const double reference = 0.0418596;
  const parameter_markovian_hjm g2 =
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.05, 0.5}}, days({3650}), {{0.01, 0.008}},
                     days({3650}), {{1.0, -0.6}, {-0.6, 1.0}});
  const std::vector<double> errors =
      relative_errors({{69, 69}, {81, 81}, {161, 162}}, reference,
                      [&](size_t points, size_t steps) { return bermudan.pde_value(g2, points, steps); });
  EXPECT_LT(errors[0], 1e-4);
  // The ratio lies between time's 4 and the interior's 16; the reference's last digit (1.2e-6 of it) moves it by
  // at most 1 at 161 points.
  EXPECT_GT(errors[1] / errors[2], 3.5);
  EXPECT_LT(errors[1] / errors[2], 9.0);
}

// The one-factor Bermudan (Hull-White at 5% and 1%) on the same grids against QuantLib's FdHullWhiteSwaptionEngine
// on 1600 points and steps extrapolated with 800 at the first order it shows (it moves by 5.8e-8 from 800 to 1600
// and 8e-9 on to 3200; the extrapolation from 1600 and 3200 is 4e-8 lower). The exercises' kinks fall anywhere
// between nodes, so the error scatters about its second-order envelope: 1.3e-6 of the notional on 81 points,
// 5e-9 on 321. Quadrupling the points must take it below a sixteenth, with the reference's 4e-8.
TEST(QuantileGridConvergence, OneFactorBermudanConvergesAtSecondOrder) {
  const at_the_money_bermudan bermudan;
  const double a = 0.05, sigma = 0.01;
  const auto hull_white = ql::ext::make_shared<ql::HullWhite>(bermudan.market.curve(), a, sigma);
  const auto quantlib = [&](ql::Size size) {
    return quantlib_market::price(bermudan.swap, long_bermudan::bermudan_exercise(bermudan.exercises),
                                  ql::ext::make_shared<ql::FdHullWhiteSwaptionEngine>(hull_white, size, size, 0, 1e-5));
  };
  const double reference = 2.0 * quantlib(1600) - quantlib(800);
  const parameter_markovian_hjm parameter = hull_white_parameter(a, sigma);
  std::vector<double> errors;
  for (size_t points : {81, 321}) errors.push_back(std::abs(bermudan.pde_value(parameter, points, points) - reference));
  EXPECT_LT(errors[0], 2e-6);
  EXPECT_LT(errors[1], errors[0] / 16.0 + 4e-8);
}

// A grid must cover the state's widest variance over the run, not that at the last date: at decay 0.5 and a
// volatility of 2% that falls to 0.5% at 5 years, a 10-year into 10-year European swaption on grids of 6 deviations
// of the widest variance converges at second order to Jamshidian's decomposition, written here on the model's own
// loadings B(T_e, T_i) and state variance C(T_e) (under the expiry's forward measure each bond is lognormal with
// the market's forward as its mean and B sqrt(C) as its deviation). Grids of 6 deviations at 10 years cover 1.6 of
// the widest, and leave the states that the volatility of the first five years reached off the grid.
TEST(GridCoverage, FallingVolatilityEuropeanConvergesOnGridsOfTheWidestVariance) {
  const parameter_markovian_hjm parameter =
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.5}}, days({3650}), {{0.02}, {0.005}},
                     days({1825, 3650}), {{1.0}});
  const quantlib_market market;
  const datetime expiry = from_ql(ql_date(valuation()) + ql::Period(10, ql::Years));
  const std::vector<datetime> dates = quantlib_market::swap_dates(*market.swap(expiry, 10));
  const model_markovian_hjm model(parameter, valuation(), {valuation(), expiry}, false);
  matrix<double> covariance;
  model.states_variable_covariance(expiry, covariance);
  const auto bond_prices = [&](double z) {
    std::vector<double> prices;
    for (size_t i = 1; i < dates.size(); ++i) {
      double log_price = 0.0;
      model.conditional_price(&log_price, std::vector<std::vector<double>>{{z}}, expiry, dates[i]);
      prices.push_back(market_discount(dates[i]) / market_discount(expiry) * std::exp(log_price));
    }
    return prices;
  };
  const auto coupon = [&](size_t i) {
    return strike * (dates[i].serial() - dates[i - 1].serial()) / 365.0 + (i + 1 == dates.size() ? 1.0 : 0.0);
  };
  // The swap's value rises with z: bisection for its zero.
  double low = -1.0, high = 1.0;
  for (int k = 0; k < 200; ++k) {
    const double middle = 0.5 * (low + high);
    const std::vector<double> prices = bond_prices(middle);
    double swap = 1.0;
    for (size_t i = 1; i < dates.size(); ++i) swap -= coupon(i) * prices[i - 1];
    (swap < 0.0 ? low : high) = middle;
  }
  const std::vector<double> strikes = bond_prices(0.5 * (low + high));
  const auto cdf = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  double jamshidian = 0.0;
  for (size_t i = 1; i < dates.size(); ++i) {
    vector<double> loading(1);
    model.relative_integral_decay(expiry, dates[i], loading);
    const double deviation = loading[0] * std::sqrt(covariance(0, 0));
    const double mean = market_discount(dates[i]) / market_discount(expiry);
    const double d1 = (std::log(mean / strikes[i - 1]) + 0.5 * deviation * deviation) / deviation;
    jamshidian += coupon(i) * market_discount(expiry) *
                  (strikes[i - 1] * cdf(-(d1 - deviation)) - mean * cdf(-d1));
  }
  std::vector<double> errors;
  for (double r : {1.0, 2.0, 4.0})
    errors.push_back(std::abs(kinked_pde_swaption(parameter, {expiry}, dates, r) - jamshidian));
  // Struck at 3.3% against a forward near 3% and a deviation of z at expiry near 0.5%, the swaption is worth 4.1e-5
  // of the notional: 200, 400 and 800 points leave 2.8e-6, 6.3e-7 and 1.7e-7 of it (measured; the pay-off's kink
  // is a node).
  EXPECT_LT(errors[0], 4e-6);
  expect_second_order(errors);
}

}  // namespace
}  // namespace qavrek

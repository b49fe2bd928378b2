// The Black-Karasinski and Cheyette PDE coefficients against closed forms of a Hull-White factor: each step reads
// the variance of the step itself (volatility and skew dates fall between the simulation dates, so the models' date
// tables and the simulation dates differ), the rates and local volatilities at the nodes, the signs of the loadings
// for the cross terms, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/models/model_black_karasinski.h"
#include "Analytics/models/model_cheyette.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Core/error.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "hjm_model_test_support.h"
#include "pde_manager_test_support.h"

namespace qavrek {
namespace {

using namespace hjm_test;
using pde_test::given_axis;

constexpr double kappa = 0.1;
// Volatility 0.010 until day 45, 0.015 until day 200, 0.012 after.
const std::vector<int> volatility_days{45, 200, 3650};
const std::vector<double> volatilities{0.010, 0.015, 0.012};
const std::vector<datetime> simulation_dates = days({0, 30, 91, 182, 365, 500});

ptr_mutable<parameter_markovian_hjm> hull_white() {
  std::vector<datetime> dates;
  matrix<double> rows(volatilities.size(), 1);
  for (size_t i = 0; i < volatilities.size(); ++i) {
    dates.push_back(day(volatility_days[i]));
    rows(i, 0) = volatilities[i];
  }
  return std::make_shared<parameter_markovian_hjm>(
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{kappa}}, days({3650}), rows, dates, {{1.0}}));
}

// The variance of x = e^{kappa u} y over [a, b] in days: the integral of sigma(u)^2 e^{2 kappa u}, piece by piece.
double factor_variance(int a, int b) {
  double sum = 0.0;
  int from = a;
  for (size_t i = 0; i < volatility_days.size() && from < b; ++i) {
    const int to = std::min(b, volatility_days[i]);
    if (to <= from) continue;
    sum += volatilities[i] * volatilities[i] *
           (std::exp(2.0 * kappa * to / 365.0) - std::exp(2.0 * kappa * from / 365.0)) / (2.0 * kappa);
    from = to;
  }
  return sum;
}

// The integral of sigma(u)^2 over [a, b] in days.
double brownian_variance(int a, int b) {
  double sum = 0.0;
  int from = a;
  for (size_t i = 0; i < volatility_days.size() && from < b; ++i) {
    const int to = std::min(b, volatility_days[i]);
    if (to <= from) continue;
    sum += volatilities[i] * volatilities[i] * (to - from) / 365.0;
    from = to;
  }
  return sum;
}

std::vector<std::shared_ptr<pde_model_coefficients>> sets(size_t count, std::vector<size_t> shape) {
  std::vector<std::shared_ptr<pde_model_coefficients>> result;
  for (size_t i = 0; i < count; ++i) result.push_back(std::make_shared<pde_model_coefficients>(shape, false));
  return result;
}

// --- Black-Karasinski ----------------------------------------------------------------------------------------------

class BlackKarasinskiPde : public ::testing::Test {
 protected:
  // Levels ln 2% from the valuation date, ln 3% from day 200.
  parameter_black_karasinski parameter_{hull_white(), {std::log(0.02), std::log(0.03)}, days({0, 200})};
  model_black_karasinski model_{parameter_, valuation(), simulation_dates, false};
  std::vector<ptr_const<space_grid>> grids_{given_axis({-0.8, -0.1, 0.0, 0.3, 1.2})};
  std::vector<std::shared_ptr<pde_model_coefficients>> sets_ = sets(1, {5});
};

// The grid points are the log rate's deviation y, dy = -kappa y dt + sigma dW. Diffusion: half the integral of
// sigma^2 over the step's own dates; convection: the mean reversion -kappa y dt; reaction: -(dt/2) (r(t, y) +
// r(T, y)), r = e^{level + y} with the level of t at both ends.
TEST_F(BlackKarasinskiPde, StepsCarryTheirOwnVarianceAndTheTrapezoidOfTheRate) {
  const std::vector<int> offsets{0, 30, 91, 182, 365, 500};
  for (size_t i = 1; i < offsets.size(); ++i) {
    const datetime t = day(offsets[i - 1]);
    const datetime end = day(offsets[i]);
    model_.coefficients(sets_, grids_, t, end);
    const double variance = brownian_variance(offsets[i - 1], offsets[i]);
    const double level = offsets[i - 1] >= 200 ? std::log(0.03) : std::log(0.02);
    const double dt = years(end) - years(t);
    for (size_t p = 0; p < 5; ++p) {
      const double y = grids_[0]->axis()[p];
      const double rates = std::exp(level + y) + std::exp(level + y);
      // Sums of a few products, and exponentials within 2 units in the last place.
      EXPECT_NEAR(sets_[0]->diffusion()[p], 0.5 * variance, 1e-14 * variance) << i;
      EXPECT_NEAR(sets_[0]->reaction()[p], -0.5 * dt * rates, 1e-14 * dt * rates) << i;
      const double reversion = -kappa * dt * y;
      EXPECT_NEAR(sets_[0]->convection()[p], reversion, 1e-14 * std::abs(reversion)) << i;
    }
  }
  model_.coefficients(sets_, grids_, day(91), day(91));
  for (size_t p = 0; p < 5; ++p) {
    EXPECT_EQ(sets_[0]->diffusion()[p], 0.0);
    EXPECT_EQ(sets_[0]->reaction()[p], 0.0);
  }
}

TEST_F(BlackKarasinskiPde, RatesBeyondTheRangeOfDoublesStayFinite) {
  const std::vector<ptr_const<space_grid>> far{given_axis({-1e6, 0.0, 1e6})};
  const auto far_sets = sets(1, {3});
  model_.coefficients(far_sets, far, day(30), day(91));
  for (double value : far_sets[0]->reaction()) EXPECT_TRUE(std::isfinite(value)) << value;
  EXPECT_LT(far_sets[0]->reaction()[2], -1e300);
}

// The driver's variance is exact at every date: a step to or from day 45 (a volatility date, no simulation date) or
// day 60 (neither) gives what a model with those days among its simulation dates gives. Unset dates, dates out of
// order and misshaped sets are refused.
TEST_F(BlackKarasinskiPde, TakesStepsOffTheSimulationDatesAndRefusesMisshapedSets) {
  const model_black_karasinski on_the_dates(parameter_, valuation(), days({0, 30, 45, 60, 91, 182, 365, 500}), false);
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{30, 45}, {45, 91}, {30, 60}, {60, 91}}) {
    const auto expected = sets(1, {5});
    on_the_dates.coefficients(expected, grids_, day(from), day(to));
    model_.coefficients(sets_, grids_, day(from), day(to));
    for (size_t p = 0; p < 5; ++p) {
      // The same variances and rates continued over the same pieces from other table dates: a few roundings.
      EXPECT_NEAR(sets_[0]->diffusion()[p], expected[0]->diffusion()[p], 1e-14 * expected[0]->diffusion()[p]);
      EXPECT_NEAR(sets_[0]->reaction()[p], expected[0]->reaction()[p], 1e-14 * std::abs(expected[0]->reaction()[p]));
      EXPECT_GT(sets_[0]->diffusion()[p], 0.0);
    }
  }
  EXPECT_THROW(model_.coefficients(sets_, grids_, datetime(), day(45)), Error);
  EXPECT_THROW(model_.coefficients(sets_, grids_, day(91), day(30)), Error);
  EXPECT_THROW(model_.coefficients(sets(1, {4}), grids_, day(30), day(91)), Error);
  EXPECT_THROW(model_.coefficients({}, grids_, day(30), day(91)), Error);
  // A correlation tensor over other points than the grid's.
  const std::vector<std::shared_ptr<pde_model_coefficients>> misshaped{
      std::make_shared<pde_model_coefficients>(std::vector<size_t>{5}, true)};
  misshaped[0]->correlation() = tensor<double>({4}, 1.0);
  EXPECT_THROW(model_.coefficients(misshaped, grids_, day(30), day(91)), Error);
}

// Volatilities are signed loadings: a set whose correlation tensor holds values gets the sign of the factor's
// volatility over the interval that starts at the step's start, for the cross terms with other dimensions; its
// other coefficients are those of the set without (the variance and the rates do not see the sign).
TEST(BlackKarasinskiPdeSigns, SetsWithCorrelationGetTheSignOfTheVolatility) {
  // Volatility 0.010 until day 45, -0.015 until day 200, 0 after.
  const auto signed_hjm = std::make_shared<parameter_markovian_hjm>(
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{kappa}}, days({3650}),
                     matrix<double>{{0.010}, {-0.015}, {0.0}}, days({45, 200, 3650}), {{1.0}}));
  const parameter_black_karasinski parameter{signed_hjm, {std::log(0.02)}, days({0})};
  const model_black_karasinski model(parameter, valuation(), simulation_dates, false);
  const std::vector<ptr_const<space_grid>> grids{given_axis({-0.8, -0.1, 0.0, 0.3, 1.2})};
  struct sign_case {
    int from, to;
    double sign;
  };
  for (const sign_case& c : {sign_case{0, 30, 1.0}, sign_case{45, 91, -1.0}, sign_case{30, 91, 1.0},
                             sign_case{200, 365, 0.0}}) {
    const std::vector<std::shared_ptr<pde_model_coefficients>> with{
        std::make_shared<pde_model_coefficients>(std::vector<size_t>{5}, true)};
    const auto without = sets(1, {5});
    model.coefficients(with, grids, day(c.from), day(c.to));
    model.coefficients(without, grids, day(c.from), day(c.to));
    for (size_t p = 0; p < 5; ++p) {
      EXPECT_EQ(with[0]->correlation()[p], c.sign) << c.from;
      EXPECT_EQ(with[0]->diffusion()[p], without[0]->diffusion()[p]) << c.from;
      EXPECT_EQ(with[0]->reaction()[p], without[0]->reaction()[p]) << c.from;
    }
  }
}

// --- Cheyette -------------------------------------------------------------------------------------------------------

// Skew 0.8 until day 100, -0.5 until day 250, 0 after; level `level`.
parameter_cheyette cheyette(double level) {
  return parameter_cheyette(hull_white(), matrix<double>{{0.8}, {-0.5}, {0.0}}, days({100, 250, 3650}), level);
}

// The skewed variance of simulation date k: the sum over the steps up to it of (b sv)^2, b the skew of the step's
// end date.
double skewed_variance(size_t k) {
  const std::vector<int> offsets{0, 30, 91, 182, 365, 500};
  double sum = 0.0;
  for (size_t i = 1; i <= k; ++i) {
    const double skew = offsets[i] <= 100 ? 0.8 : offsets[i] <= 250 ? -0.5 : 0.0;
    sum += skew * skew * factor_variance(offsets[i - 1], offsets[i]);
  }
  return sum;
}

// 1.2 lies past the cap of either skew, -1.5 past the multiplier's kink at the low skew level.
const std::vector<double> x_points{-1.5, -0.2, 0.0, 0.1, 0.4, 1.2};

// The cap of the multiplier of a step whose skew is `skew` and whose variance at its end is `variance`.
double multiplier_cap(double skew, double variance) {
  return 1.0 + std::abs(skew) * std::sqrt(1.0 + 5.0 * std::expm1(variance));
}
const std::vector<double> y_points{0.0, 0.01, 0.05};

TEST(CheyettePde, VolatilityOfAStepIsItsOwnSkewedDeviationTimesTheMultiplier) {
  const double level = 0.3;
  const parameter_cheyette parameter = cheyette(level);
  const model_cheyette model(parameter, valuation(), simulation_dates, false, false);
  const vector<double> x = vector<double>::view(const_cast<double*>(x_points.data()), x_points.size());
  const vector<double> y = vector<double>::view(const_cast<double*>(y_points.data()), y_points.size());
  matrix<double> out(x.size(), y.size());
  for (size_t k = 1; k <= 3; ++k) {
    model.volatility(k, x, y, out);
    const double deviation = std::sqrt(skewed_variance(k) - skewed_variance(k - 1));
    const double skew = k <= 2 ? 0.8 : -0.5;
    const double cap = multiplier_cap(skew, skewed_variance(k));
    for (size_t j = 0; j < x.size(); ++j)
      for (size_t m = 0; m < y.size(); ++m) {
        const double expected = deviation * std::min(std::abs(1.0 + x[j] + level / skew * y[m]), cap);
        // Square roots of sums of a few variances.
        EXPECT_NEAR(out(j, m), expected, 1e-14 * expected) << k << " " << j << " " << m;
      }
  }
  // Without a skew level the multiplier is min(|1 + x|, cap) at every y, the same as the simulation step's.
  const parameter_cheyette flat = cheyette(0.0);
  const model_cheyette without_level(flat, valuation(), simulation_dates, false, false);
  without_level.volatility(2, x, y, out);
  const double deviation = std::sqrt(skewed_variance(2) - skewed_variance(1));
  for (size_t j = 0; j < x.size(); ++j)
    for (size_t m = 0; m < y.size(); ++m)
      EXPECT_NEAR(out(j, m), deviation * std::min(std::abs(1.0 + x[j]), multiplier_cap(0.8, skewed_variance(2))),
                  1e-14 * deviation);
  matrix<double> transposed(y.size(), x.size());
  EXPECT_THROW(model.volatility(2, x, y, transposed), Error);
  EXPECT_THROW(model.volatility(simulation_dates.size(), x, y, out), Error);
}

// The x set diffuses with (s M)^2 / 2 and the y set moves by (s M)^2, on nodes with x outermost. A step whose end
// has no skew is Gaussian: M = 1 at every node, the deviation being what the steps before it with a skew gave.
TEST(CheyettePde, CoefficientsOnTheNodesOfXAndY) {
  const double level = 0.3;
  const parameter_cheyette parameter = cheyette(level);
  const model_cheyette model(parameter, valuation(), simulation_dates, false, false);
  const std::vector<ptr_const<space_grid>> grids{given_axis(x_points), given_axis(y_points)};
  const auto coefficients = sets(2, {x_points.size(), y_points.size()});
  struct step_case {
    int from, to;
    size_t from_index, to_index;
    double skew;  // of the step's end; 0: the Gaussian multiplier
  };
  for (const step_case& c : {step_case{30, 91, 1, 2, 0.8}, step_case{91, 365, 2, 4, 0.0}}) {
    SCOPED_TRACE(c.to);
    model.coefficients(coefficients, grids, day(c.from), day(c.to));
    const double variance = skewed_variance(c.to_index) - skewed_variance(c.from_index);
    ASSERT_GT(variance, 0.0);
    const double cap = multiplier_cap(c.skew, skewed_variance(c.to_index));
    for (size_t j = 0; j < x_points.size(); ++j)
      for (size_t m = 0; m < y_points.size(); ++m) {
        const size_t node = j * y_points.size() + m;
        const double multiplier =
            c.skew == 0.0 ? 1.0 : std::min(std::abs(1.0 + x_points[j] + level / c.skew * y_points[m]), cap);
        const double squared = variance * multiplier * multiplier;
        EXPECT_NEAR(coefficients[0]->diffusion()[node], 0.5 * squared, 1e-14 * squared) << j << " " << m;
        EXPECT_NEAR(coefficients[1]->convection()[node], squared, 2e-14 * squared) << j << " " << m;
        EXPECT_EQ(coefficients[0]->convection()[node], 0.0);
        EXPECT_EQ(coefficients[0]->reaction()[node], 0.0);
        EXPECT_EQ(coefficients[1]->diffusion()[node], 0.0);
        EXPECT_EQ(coefficients[1]->reaction()[node], 0.0);
      }
  }
}

// The grids hold b x and b^2 y, b the signed skew: at each node the grid price is the model's log price from the
// valuation date on the states x = x~ / b, y = y~ / b^2, which is the log zero-coupon price at the valuation date and
// the exponent of the same martingale at the later dates.
TEST(CheyettePde, GridPriceIsTheModelsPriceOnTheStatesOfTheNodes) {
  const std::vector<ptr_const<space_grid>> grids{given_axis(x_points), given_axis(y_points)};
  const size_t nodes = x_points.size() * y_points.size();
  const datetime maturity = day(1000);
  for (double skew : {1.5, -0.7}) {
    const parameter_cheyette parameter(hull_white(), matrix<double>{{skew}}, days({3650}), 0.3);
    const model_cheyette model(parameter, valuation(), simulation_dates, false, false);
    matrix<double> states(2, nodes);
    for (size_t j = 0; j < x_points.size(); ++j)
      for (size_t m = 0; m < y_points.size(); ++m) {
        states(0, j * y_points.size() + m) = x_points[j] / skew;
        states(1, j * y_points.size() + m) = y_points[m] / (skew * skew);
      }
    vector<double> expected(nodes);
    model.conditional_price(states, valuation(), maturity, expected);
    for (const datetime& t : {valuation(), day(182)}) {
      SCOPED_TRACE(::testing::Message() << "skew " << skew << " at " << t);
      std::vector<double> prices(nodes);
      model.conditional_price(prices.data(), grids, t, maturity);
      // The same two products in another order: a few roundings of terms below 5.
      for (size_t node = 0; node < nodes; ++node) EXPECT_NEAR(prices[node], expected[node], 1e-14) << node;
    }
  }
}

// The x grid holds b x, whose loading on the factor's Brownian motion has the sign of the skew b of the step (that
// of its end) times that of the volatility just after its start; y has no variance. Skew 0.8 to day 100, -0.5 to
// day 250, 0 after; a step whose skew is 0 counts it positive.
TEST(CheyettePde, SetsWithCorrelationGetTheSignsOfTheLoadings) {
  struct sign_case {
    int from, to;
    double volatility;  // of every row of the nested set
    double x_sign;
  };
  const std::vector<sign_case> cases{{30, 91, 0.01, 1.0}, {91, 182, 0.01, -1.0}, {182, 365, 0.01, 1.0},
                                     {30, 91, -0.01, -1.0}, {91, 182, -0.01, 1.0}};
  const std::vector<ptr_const<space_grid>> grids{given_axis(x_points), given_axis(y_points)};
  const std::vector<size_t> shape{x_points.size(), y_points.size()};
  for (const sign_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to << ", volatility " << c.volatility);
    const auto nested = std::make_shared<parameter_markovian_hjm>(make_parameter(
        parameter_markovian_hjm_type::HULL_WHITE, {{kappa}}, days({3650}), {{c.volatility}}, days({3650}), {{1.0}}));
    const parameter_cheyette parameter(nested, matrix<double>{{0.8}, {-0.5}, {0.0}}, days({100, 250, 3650}), 0.3);
    const model_cheyette model(parameter, valuation(), simulation_dates, false, false);
    const std::vector<std::shared_ptr<pde_model_coefficients>> with{
        std::make_shared<pde_model_coefficients>(shape, true), std::make_shared<pde_model_coefficients>(shape, true)};
    const auto without = sets(2, shape);
    model.coefficients(with, grids, day(c.from), day(c.to));
    model.coefficients(without, grids, day(c.from), day(c.to));
    for (size_t node = 0; node < x_points.size() * y_points.size(); ++node) {
      EXPECT_EQ(with[0]->correlation()[node], c.x_sign) << node;
      EXPECT_EQ(with[1]->correlation()[node], 0.0) << node;
      for (size_t d = 0; d < 2; ++d) {
        EXPECT_EQ(with[d]->diffusion()[node], without[d]->diffusion()[node]) << node;
        EXPECT_EQ(with[d]->convection()[node], without[d]->convection()[node]) << node;
      }
    }
  }
}

TEST(CheyettePde, RefusesWhatItCannotServe) {
  const parameter_cheyette parameter = cheyette(0.3);
  const model_cheyette model(parameter, valuation(), simulation_dates, false, false);
  const std::vector<ptr_const<space_grid>> grids{given_axis(x_points), given_axis(y_points)};
  const auto coefficients = sets(2, {x_points.size(), y_points.size()});
  // Day 100 is a skew date, no simulation date; dates out of order; sets of another shape; one grid only.
  EXPECT_THROW(model.coefficients(coefficients, grids, day(30), day(100)), Error);
  EXPECT_THROW(model.coefficients(coefficients, grids, day(91), day(30)), Error);
  EXPECT_THROW(model.coefficients(sets(2, {y_points.size() + 1, x_points.size()}), grids, day(30), day(91)), Error);
  const std::vector<ptr_const<space_grid>> x_only{grids[0]};
  EXPECT_THROW(model.coefficients(coefficients, x_only, day(30), day(91)), Error);
  // The grid price is in units of the skewed variance; without a skew the grids hold x and y themselves, the
  // limit of a small skew b whose grids hold b x and b^2 y (the same price at the nodes so scaled, to rounding).
  const parameter_cheyette gaussian(hull_white(), matrix<double>{{0.0}}, days({3650}), 0.3);
  const model_cheyette without_skew(gaussian, valuation(), simulation_dates, false, false);
  const double small = 1e-3;
  const parameter_cheyette nearly_gaussian(hull_white(), matrix<double>{{small}}, days({3650}), 0.3);
  const model_cheyette with_small_skew(nearly_gaussian, valuation(), simulation_dates, false, false);
  std::vector<double> scaled_x = x_points, scaled_y = y_points;
  for (double& v : scaled_x) v *= small;
  for (double& v : scaled_y) v *= small * small;
  const std::vector<ptr_const<space_grid>> scaled{given_axis(scaled_x), given_axis(scaled_y)};
  std::vector<double> prices(x_points.size() * y_points.size()), limit(prices.size());
  without_skew.conditional_price(prices.data(), grids, day(91), day(1000));
  with_small_skew.conditional_price(limit.data(), scaled, day(91), day(1000));
  EXPECT_NE(prices.back(), 0.0);
  for (size_t node = 0; node < prices.size(); ++node) {
    // The skew's average and the scaling each round by about 1e-16.
    EXPECT_NEAR(prices[node], limit[node], 1e-13 * std::abs(limit[node])) << node;
  }

  const auto two = std::make_shared<const parameter_markovian_hjm>(
      varying_parameter(parameter_markovian_hjm_type::HULL_WHITE, 2, false));
  const parameter_cheyette two_factors(two, matrix<double>{{0.8, 0.4}}, days({3650}), 0.3);
  const model_cheyette wide(two_factors, valuation(), simulation_dates, false, false);
  const std::vector<ptr_const<space_grid>> five{grids[0], grids[1], grids[0], grids[1], grids[1]};
  EXPECT_THROW(wide.coefficients(sets(5, {x_points.size(), y_points.size()}), five, day(30), day(91)), Error);
}

}  // namespace
}  // namespace qavrek

namespace qavrek {
namespace {

using namespace hjm_test;

// The HJM model's tensor overload without correlation tensors: for callers whose cross terms take the correlation
// alone, it writes what the overload with them writes, and refuses a step from a date where a factor's loading is
// negative, naming the factor, since such a caller would give that factor's cross terms the wrong sign. One factor
// has no cross terms, so its sign does not matter. Volatility rows (0.010, 0.007) to day 500, then (0.012, -0.006).
TEST(HjmPdeTensors, WithoutCorrelationTensorsTheSameTermsAndNoNegativeLoading) {
  const matrix<double> rho{{1.0, 0.6}, {0.6, 1.0}};
  const parameter_markovian_hjm parameter =
      make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.05, 0.5}}, days({3650}),
                     {{0.010, 0.007}, {0.012, -0.006}}, days({500, 3650}), rho);
  const model_markovian_hjm model(parameter, valuation(), simulation_dates, false);
  const std::vector<std::vector<double>> axes{{-0.02, -0.01, 0.0, 0.01, 0.02}, {-0.03, 0.0, 0.01, 0.02, 0.05}};
  const auto fresh = [] { return std::vector<tensor<double>>(2, tensor<double>({25}, 7.0)); };
  std::vector<tensor<double>> diffusions = fresh(), convections = fresh(), reactions = fresh(), signs = fresh();
  model.coefficients(diffusions, convections, reactions, signs, axes, day(30), day(91));
  std::vector<tensor<double>> plain_diffusions = fresh(), plain_convections = fresh(), plain_reactions = fresh();
  model.coefficients(plain_diffusions, plain_convections, plain_reactions, axes, day(30), day(91));
  for (size_t i = 0; i < 2; ++i) {
    for (size_t p = 0; p < 25; ++p) {
      EXPECT_EQ(plain_diffusions[i][p], diffusions[i][p]);
      EXPECT_EQ(plain_convections[i][p], convections[i][p]);
      EXPECT_EQ(plain_reactions[i][p], reactions[i][p]);
    }
  }
  // From day 500 on the second loading is negative: refused, naming factor 1; the overload with correlation
  // tensors takes it.
  try {
    model.coefficients(plain_diffusions, plain_convections, plain_reactions, axes, day(500), day(600));
    ADD_FAILURE() << "a negative loading was taken without its sign";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("factor 1 has a negative loading"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(model.coefficients(diffusions, convections, reactions, signs, axes, day(500), day(600)));
  EXPECT_EQ(signs[1][0], -1.0);
  // A step ending at the date, from the interval before it, is served.
  EXPECT_NO_THROW(model.coefficients(plain_diffusions, plain_convections, plain_reactions, axes, day(400), day(500)));

  const parameter_markovian_hjm single = make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{0.05}},
                                                        days({3650}), {{-0.01}}, days({3650}), {{1.0}});
  const model_markovian_hjm one(single, valuation(), simulation_dates, false);
  std::vector<tensor<double>> d(1, tensor<double>({5})), c(1, tensor<double>({5})), r(1, tensor<double>({5}));
  EXPECT_NO_THROW(one.coefficients(d, c, r, std::vector<std::vector<double>>{axes[0]}, day(30), day(91)));
  // Three tensors per factor, or an Error.
  std::vector<tensor<double>> short_list(1, tensor<double>({25}));
  EXPECT_THROW(model.coefficients(short_list, plain_convections, plain_reactions, axes, day(30), day(91)), Error);
}

// Without correlation tensors the caller's cross term of factors i and j is rho_ij 2 sqrt(D_i D_j): wrong only
// where the signs of their loadings differ and rho_ij is not zero. Those pairs are refused, naming both factors;
// every other set is served with the terms of the overload with correlation tensors, and its cross terms are the
// generator's, rho_ij sigma_i sigma_j dt, with the signs (constant volatilities over the step).
TEST(HjmPdeTensors, WithoutCorrelationTensorsRefusesOnlyTheCrossTermsASignChanges) {
  struct sign_case {
    std::string name;
    std::vector<double> volatilities;
    matrix<double> rho;
    std::string refused;  // what the message names, or empty where the set is served
  };
  const std::vector<sign_case> cases{
      {"uncorrelated, one negative", {0.01, -0.008}, {{1.0, 0.0}, {0.0, 1.0}}, ""},
      {"both negative", {-0.01, -0.008}, {{1.0, -0.6}, {-0.6, 1.0}}, ""},
      {"one without volatility", {0.0, -0.008}, {{1.0, 0.6}, {0.6, 1.0}}, ""},
      {"three negative, rounded as files hold them", {-0.0123, -0.0071, -0.0045},
       {{1.0, 0.4123457, 0.2}, {0.4123457, 1.0, 0.3}, {0.2, 0.3, 1.0}}, ""},
      {"negative factor uncorrelated with the others", {0.01, -0.007, 0.005},
       {{1.0, 0.0, 0.2}, {0.0, 1.0, 0.0}, {0.2, 0.0, 1.0}}, ""},
      {"one negative, correlated", {0.01, -0.008}, {{1.0, 0.6}, {0.6, 1.0}},
       "factor 1 has a negative loading from 2024-02-01 and factor 0 a positive one at correlation 0.6"},
      {"first negative, negatively correlated", {-0.01, 0.008}, {{1.0, -0.6}, {-0.6, 1.0}},
       "factor 0 has a negative loading from 2024-02-01 and factor 1 a positive one at correlation -0.6"},
      {"three, the changed pair alone correlated", {-0.01, -0.007, 0.005},
       {{1.0, 0.4, 0.0}, {0.4, 1.0, 0.3}, {0.0, 0.3, 1.0}},
       "factor 1 has a negative loading from 2024-02-01 and factor 2 a positive one at correlation 0.3"},
  };
  const datetime t = day(30);
  const datetime end = day(91);
  const double dt = years(end) - years(t);
  for (const sign_case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.volatilities.size();
    matrix<double> decays(1, n);
    matrix<double> volatilities(1, n);
    for (size_t i = 0; i < n; ++i) {
      decays(0, i) = 0.05 * double(i + 1);
      volatilities(0, i) = c.volatilities[i];
    }
    const parameter_markovian_hjm parameter = make_parameter(parameter_markovian_hjm_type::HULL_WHITE, decays,
                                                             days({3650}), volatilities, days({3650}), c.rho);
    const model_markovian_hjm model(parameter, valuation(), simulation_dates, false);
    const std::vector<std::vector<double>> axes(n, std::vector<double>{-0.02, -0.01, 0.0, 0.01, 0.03});
    const auto fresh = [n] { return std::vector<tensor<double>>(n, tensor<double>({5}, 7.0)); };
    std::vector<tensor<double>> diffusions = fresh(), convections = fresh(), reactions = fresh(), signs = fresh();
    std::vector<tensor<double>> plain_diffusions = fresh(), plain_convections = fresh(), plain_reactions = fresh();
    if (!c.refused.empty()) {
      try {
        model.coefficients(plain_diffusions, plain_convections, plain_reactions, axes, t, end);
        ADD_FAILURE() << "a cross term whose sign changes was taken";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
      }
      continue;
    }
    ASSERT_NO_THROW(model.coefficients(plain_diffusions, plain_convections, plain_reactions, axes, t, end));
    model.coefficients(diffusions, convections, reactions, signs, axes, t, end);
    for (size_t i = 0; i < n; ++i) {
      for (size_t p = 0; p < 5; ++p) {
        EXPECT_EQ(plain_diffusions[i][p], diffusions[i][p]);
        EXPECT_EQ(plain_convections[i][p], convections[i][p]);
        EXPECT_EQ(plain_reactions[i][p], reactions[i][p]);
      }
      for (size_t j = i + 1; j < n; ++j) {
        const double unsigned_cross = c.rho(i, j) * 2.0 * std::sqrt(plain_diffusions[i][0] * plain_diffusions[j][0]);
        const double signed_cross = c.rho(i, j) * signs[i][0] * signs[j][0] * 2.0 *
                                    std::sqrt(diffusions[i][0] * diffusions[j][0]);
        EXPECT_EQ(unsigned_cross, signed_cross) << i << " " << j;
        // The variances of one interval's constant volatilities: a few roundings (measured below 1e-16).
        EXPECT_NEAR(unsigned_cross, c.rho(i, j) * c.volatilities[i] * c.volatilities[j] * dt,
                    1e-14 * std::abs(c.volatilities[i] * c.volatilities[j] * dt))
            << i << " " << j;
      }
    }
  }
}

}  // namespace
}  // namespace qavrek

// The Markovian HJM model's operations for the PDE: the coefficients of a step against the variances of the
// states, the reactions against the short rate's trapezoid, the signs of the loadings, the grid price, and a bond
// through the PDE manager, priced to the curve where its grid holds it and refused where it does not.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/pde_pricing/pde_manager.h"
#include "Analytics/pde_pricing/state_quantile_grid.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Analytics/tests/hjm_model_test_cases.h"
#include "Core/error.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "pde_manager_test_support.h"

namespace qavrek {
namespace {

using namespace hjm_test;

class PdeOperations : public ::testing::Test {
 protected:
  parameter_markovian_hjm parameter_ = parameter_cases()[5].parameter();  // two factors
  model_markovian_hjm model_{parameter_, valuation(), simulation_dates, false};
  std::vector<std::vector<double>> axes_{{-0.02, -0.01, 0.0, 0.01, 0.02}, {-0.03, 0.0, 0.01, 0.02, 0.05}};
  // Empty correlation tensors: the coefficients leave the signs out.
  std::vector<tensor<double>> no_signs_ = std::vector<tensor<double>>(2);
};

TEST_F(PdeOperations, CoefficientsOfAStepCarryItsOwnVariance) {
  std::vector<tensor<double>> diffusions(2, tensor<double>({5}, 7.0));
  std::vector<tensor<double>> convections(2, tensor<double>({5}, 7.0));
  std::vector<tensor<double>> reactions(2, tensor<double>({5}, 7.0));
  // Steps of 185 and 135 days: each reads the variance of its own step, the sv row of its end.
  for (size_t end_index : {size_t{4}, size_t{5}}) {
    const datetime t = simulation_dates[end_index - 1];
    const datetime end = simulation_dates[end_index];
    model_.coefficients(diffusions, convections, reactions, no_signs_, axes_, t, end);
    const double dt = years(end) - years(t);
    for (size_t i = 0; i < 2; ++i) {
      const double sv = model_.incremental_volatility_sv()(end_index, i);
      const double slope = -0.5 * dt * (model_.decay()(model_.date_offset(t), i) + model_.decay()(model_.date_offset(end), i));
      for (size_t p = 0; p < 5; ++p) {
        // The variance as a difference of accumulated covariances: a few units in the last place of their sum.
        EXPECT_NEAR(diffusions[i][p], 0.5 * sv * sv, 1e-13 * sv * sv) << end_index << " " << i;
        EXPECT_EQ(convections[i][p], 0.0);
        EXPECT_NEAR(reactions[i][p] - reactions[i][0], slope * (axes_[i][p] - axes_[i][0]), 1e-16);
      }
    }
  }
  // No time, no variance and no discounting.
  const datetime t = simulation_dates[4];
  model_.coefficients(diffusions, convections, reactions, no_signs_, axes_, t, t);
  for (size_t i = 0; i < 2; ++i)
    for (size_t p = 0; p < 5; ++p) {
      EXPECT_EQ(reactions[i][p], 0.0);
      EXPECT_EQ(diffusions[i][p], 0.0);
    }
}

// The reactions of the factors add up, at every node of the product of the grids, to minus the trapezoid of the
// model's short rate (less the market's forward) over each run of the step on which the rate's weights on the states
// hold: the whole step under HULL_WHITE; under PICEWISE_CONSTANT the pieces between the dates where a decay changes,
// as day 900 inside the two-factor case's step from day 730 to day 1095 (the step after it crosses none). The short
// rate is read off the model's own bond prices on the states at the node, r(t) = -d/dT ln P(t, T) at T = t; at a
// run's end, its limit from the left.
TEST_F(PdeOperations, ReactionsAddUpToTheTrapezoidOfTheShortRate) {
  for (const parameter_case& c : {parameter_cases()[4], parameter_cases()[5]}) {
    SCOPED_TRACE(c.name);
    const parameter_markovian_hjm parameter = c.parameter();
    const model_markovian_hjm model(parameter, valuation(), simulation_dates, false);
    const size_t n = model.number_of_factors();
    std::vector<std::vector<double>> axes(n);
    size_t nodes = 1;
    for (size_t i = 0; i < n; ++i) {
      axes[i] = {-0.02 - 0.01 * double(i), 0.0, 0.015, 0.04 + 0.01 * double(i)};
      nodes *= axes[i].size();
    }
    // The grid points are the states themselves.
    matrix<double> states(n + 1, nodes);
    for (size_t node = 0; node < nodes; ++node) {
      size_t rest = node;
      for (size_t i = n; i-- > 0;) {
        states(i, node) = axes[i][rest % axes[i].size()];
        rest /= axes[i].size();
      }
    }
    // The short rate at every node from a second-order one-sided difference over 1/100 and 2/100 of a day.
    const auto short_rates = [&](double serial) {
      const double h = 0.01;
      vector<double> one(nodes);
      vector<double> two(nodes);
      model.conditional_price(states, datetime(serial), datetime(serial + h), one);
      model.conditional_price(states, datetime(serial), datetime(serial + 2.0 * h), two);
      std::vector<double> rates(nodes);
      for (size_t node = 0; node < nodes; ++node) rates[node] = -(4.0 * one[node] - two[node]) / (2.0 * h / 365.0);
      return rates;
    };
    // From the left: the rates 3/100 and 6/100 of a day before, extrapolated linearly (the rate's curvature, of
    // order sigma^2 a year squared, times (6/100 of a day)^2 leaves below 1e-12), every bond price read before the
    // date.
    const auto rates_before = [&](const datetime& at) {
      const std::vector<double> near = short_rates(at.serial() - 0.03);
      const std::vector<double> far = short_rates(at.serial() - 0.06);
      std::vector<double> rates(nodes);
      for (size_t node = 0; node < nodes; ++node) rates[node] = 2.0 * near[node] - far[node];
      return rates;
    };
    for (const size_t step : {size_t{7}, size_t{8}}) {
      const datetime t = simulation_dates[step - 1];
      const datetime end = simulation_dates[step];
      SCOPED_TRACE("step to " + end.to_string());
      std::vector<tensor<double>> diffusions(n, tensor<double>({nodes}));
      std::vector<tensor<double>> convections(n, tensor<double>({nodes}));
      std::vector<tensor<double>> reactions(n, tensor<double>({nodes}));
      std::vector<tensor<double>> no_signs(n);
      model.coefficients(diffusions, convections, reactions, no_signs, axes, t, end);

      std::vector<datetime> cuts{t};
      if (c.type == hjm_type::PICEWISE_CONSTANT)
        for (const datetime& d : c.decays_dates)
          if (t < d && d < end) cuts.push_back(d);
      cuts.push_back(end);
      std::vector<double> trapezoid(nodes, 0.0);
      for (size_t j = 1; j < cuts.size(); ++j) {
        const std::vector<double> from = short_rates(cuts[j - 1].serial());
        const std::vector<double> to = rates_before(cuts[j]);
        const double tau = years(cuts[j]) - years(cuts[j - 1]);
        for (size_t node = 0; node < nodes; ++node) trapezoid[node] += 0.5 * tau * (from[node] + to[node]);
      }
      const double dt = years(end) - years(t);
      for (size_t node = 0; node < nodes; ++node) {
        double reaction = 0.0;
        for (size_t i = 0; i < n; ++i) reaction += reactions[i][node];
        // The difference's error, rates of 1e-2 times (h in years)^2 and the curvature of ln P, is below 1e-12;
        // its rounding, 1e-16 of prices of order 1e-6 over h, below 1e-10 of the rate.
        EXPECT_NEAR(reaction, -trapezoid[node], 1e-10 * dt) << node;
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(diffusions[i][node], diffusions[i][0]);
      }
    }
  }
}

// The states' covariance is exact at every date, so a step may start or end off the simulation dates: day 900 (a
// parameter date, a model date but no simulation date) and day 800 (neither) give what a model with those days among
// its simulation dates gives, and so does the full-covariance model. Unset dates, dates out of order and misshaped
// tensors are refused.
TEST_F(PdeOperations, CoefficientsTakeAnyDatesAndRefuseUnsetDatesAndMisshapedTensors) {
  std::vector<datetime> with_dates = simulation_dates;
  with_dates.insert(std::upper_bound(with_dates.begin(), with_dates.end(), day(800)), day(800));
  with_dates.insert(std::upper_bound(with_dates.begin(), with_dates.end(), day(900)), day(900));
  const model_markovian_hjm on_the_dates(parameter_, valuation(), with_dates, false);
  const model_markovian_hjm full(parameter_, valuation(), {}, true, simulation_dates);
  const auto terms = [&](const model_markovian_hjm& model, int from, int to) {
    std::vector<tensor<double>> diffusions(2, tensor<double>({5})), convections = diffusions, reactions = diffusions;
    std::vector<tensor<double>> no_signs(2);
    model.coefficients(diffusions, convections, reactions, no_signs, axes_, day(from), day(to));
    std::vector<double> values;
    for (const auto* set : {&diffusions, &convections, &reactions})
      for (const tensor<double>& factor : *set) values.insert(values.end(), factor.begin(), factor.end());
    std::vector<double> prices(5);
    model.conditional_price(prices.data(), axes_, day(from), day(to));
    values.insert(values.end(), prices.begin(), prices.end());
    return values;
  };
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{730, 900}, {900, 1095}, {730, 800}, {800, 1095}}) {
    const std::vector<double> expected = terms(on_the_dates, from, to);
    for (const model_markovian_hjm* model : {static_cast<const model_markovian_hjm*>(&model_), &full}) {
      const std::vector<double> values = terms(*model, from, to);
      ASSERT_EQ(values.size(), expected.size());
      // Covariances and drifts continued from another model date over the same pieces: a few roundings (measured
      // 8e-16 relative).
      for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-14 * std::abs(expected[i])) << from << " " << to << " " << i;
    }
  }
  std::vector<tensor<double>> coefficients(2, tensor<double>({5}));
  // Unset dates.
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, coefficients, no_signs_, axes_, datetime(), day(91)), Error);
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, coefficients, no_signs_, axes_, day(30), datetime()), Error);
  // Dates out of order.
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, coefficients, no_signs_, axes_, day(91), day(30)), Error);
  // Neither the points of a grid nor the nodes of the product of the grids.
  std::vector<tensor<double>> short_reactions(2, tensor<double>({4}));
  EXPECT_THROW(model_.coefficients(coefficients, coefficients, short_reactions, no_signs_, axes_, day(30), day(91)), Error);
  std::vector<tensor<double>> nodes(2, tensor<double>({5, 5}));
  EXPECT_NO_THROW(model_.coefficients(nodes, nodes, nodes, no_signs_, axes_, day(30), day(91)));
  std::vector<double> prices(5);
  EXPECT_THROW(model_.conditional_price(prices.data(), axes_, datetime(), day(1095)), Error);
}

// Volatilities are signed loadings. Into correlation tensors that hold values, both overloads write the sign c_i of
// each factor's loading over the interval that starts at the step's start, so that the scheme's cross term
// rho c_0 c_1 2 sqrt(D_0 D_1) is rho times the integral of sigma_0 sigma_1 over the step, the generator's, wherever
// the volatilities are constant over the step: that is the covariance that Brownian states (PICEWISE_CONSTANT at
// unit decays, whatever the type priced) gain over the step, S_01(T) - S_01(t). Volatility rows (0.010, -0.007) to
// day 500, (-0.012, 0.006) to day 900, then (0, 0.005).
TEST(PdeSigns, CoefficientSetsCarryTheSignsOfTheLoadings) {
  const matrix<double> volatilities{{0.010, -0.007}, {-0.012, 0.006}, {0.0, 0.005}};
  const std::vector<datetime> volatility_dates = days({500, 900, 3650});
  const matrix<double> rho{{1.0, 0.6}, {0.6, 1.0}};
  struct step_case {
    int from, to;
    std::vector<double> signs;
    bool straddles;  // a volatility date inside the step: the sign of its first piece, no exact cross term
  };
  const std::vector<step_case> steps{{30, 91, {1.0, -1.0}, false},   {500, 700, {-1.0, 1.0}, false},
                                     {700, 900, {-1.0, 1.0}, false}, {900, 1095, {0.0, 1.0}, false},
                                     {450, 550, {1.0, -1.0}, true}};
  const std::vector<std::vector<double>> axes{{-0.02, -0.01, 0.0, 0.01, 0.02}, {-0.03, 0.0, 0.01, 0.02, 0.05}};
  const std::vector<ptr_const<space_grid>> grids{pde_test::given_axis(axes[0]), pde_test::given_axis(axes[1])};
  const parameter_markovian_hjm brownian_parameter =
      make_parameter(hjm_type::PICEWISE_CONSTANT, {{1.0, 1.0}}, days({3650}), volatilities, volatility_dates, rho);
  const model_markovian_hjm brownian(brownian_parameter, valuation(), simulation_dates, false);
  for (const hjm_type type : {hjm_type::PICEWISE_CONSTANT, hjm_type::HULL_WHITE}) {
    const parameter_markovian_hjm parameter =
        make_parameter(type, {{0.5, 0.5}}, days({3650}), volatilities, volatility_dates, rho);
    const model_markovian_hjm model(parameter, valuation(), simulation_dates, false);
    for (const step_case& c : steps) {
      SCOPED_TRACE(::testing::Message() << (type == hjm_type::HULL_WHITE ? "HULL_WHITE " : "PICEWISE_CONSTANT ")
                                        << c.from << " to " << c.to);
      const std::vector<std::shared_ptr<pde_model_coefficients>> sets{
          std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, true),
          std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, true)};
      model.coefficients(sets, grids, day(c.from), day(c.to));
      std::vector<tensor<double>> diffusions(2, tensor<double>({25})), convections = diffusions,
                                                                        reactions = diffusions, signs = diffusions;
      model.coefficients(diffusions, convections, reactions, signs, axes, day(c.from), day(c.to));
      for (size_t i = 0; i < 2; ++i) {
        for (double sign : sets[i]->correlation()) ASSERT_EQ(sign, c.signs[i]) << "factor " << i;
        for (double sign : signs[i]) ASSERT_EQ(sign, c.signs[i]) << "factor " << i;
        EXPECT_EQ(diffusions[i][7], sets[i]->diffusion()[7]);
      }
      if (c.straddles) continue;
      matrix<double> start;
      matrix<double> end;
      brownian.states_variable_covariance(day(c.from), start);
      brownian.states_variable_covariance(day(c.to), end);
      const double covariance = end(0, 1) - start(0, 1);
      const double cross = rho(0, 1) * c.signs[0] * c.signs[1] * 2.0 *
                           std::sqrt(sets[0]->diffusion()[0] * sets[1]->diffusion()[0]);
      // Differences of accumulated covariances: a few roundings of the larger sum (measured 1.1e-16 of it).
      EXPECT_NEAR(cross, covariance, 1e-14 * std::abs(end(0, 1)));
    }
    // A set without correlation values is the caller's choice of c = +1: it stays without; a correlation tensor
    // over other nodes than the set's other coefficients is refused.
    const std::vector<std::shared_ptr<pde_model_coefficients>> plain{
        std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, false),
        std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, false)};
    EXPECT_NO_THROW(model.coefficients(plain, grids, day(30), day(91)));
    EXPECT_TRUE(plain[1]->correlation().empty());
    const std::vector<std::shared_ptr<pde_model_coefficients>> misshaped{
        plain[0], std::make_shared<pde_model_coefficients>(std::vector<size_t>{5, 5}, true)};
    misshaped[1]->correlation() = tensor<double>({24}, 1.0);
    EXPECT_THROW(model.coefficients(misshaped, grids, day(30), day(91)), Error);
  }
}

// A grid point x of factor i stands for the state drift_i(t) + x: at a model date, the grid price is the
// price on those states.
TEST_F(PdeOperations, GridPriceIsThePriceOnTheShiftedStates) {
  const model_markovian_hjm full(parameter_, valuation(), {}, true, simulation_dates);
  const datetime t = simulation_dates[6];
  const datetime maturity = day(2222);
  vector<double> drift(2);
  // The grid points are the states themselves.
  matrix<double> states(3, 5);
  for (size_t i = 0; i < 2; ++i)
    for (size_t p = 0; p < 5; ++p) states(i, p) = drift[i] + axes_[i][p];
  vector<double> on_states(5);
  full.conditional_price(states, t, maturity, on_states);
  std::vector<double> on_grid(5);
  full.conditional_price(on_grid.data(), axes_, t, maturity);
  for (size_t p = 0; p < 5; ++p) EXPECT_NEAR(on_grid[p], on_states[p], 1e-16);

  std::vector<std::vector<double>> uneven{axes_[0], {0.0, 0.1}};
  EXPECT_THROW(full.conditional_price(on_grid.data(), uneven, t, maturity), Error);
}

// A zero-coupon bond paying 1 at the horizon, through the PDE manager on the grid rule (state_quantile_grid of
// each state's widest variance of tail `tail`, or a uniform grid over 5 of its deviations where `tail` is 0,
// 5-point stencils, HUNDSDORFER_VERWER, as many even steps as points), discounted by a flat 3% curve: its value at
// the centre node is the curve's P(0, H).
double pde_bond(const parameter_markovian_hjm& parameter, int horizon_years, size_t points, double tail = 1e-7) {
  const datetime horizon = day(365 * horizon_years);
  std::vector<datetime> extras;
  for (size_t k = 1; k < points; ++k)
    extras.emplace_back(std::round(valuation().serial() + (horizon.serial() - valuation().serial()) * double(k) /
                                                               double(points)));
  const ptr_const<time_grid> grid = pde_test::key_dates({valuation(), horizon}, extras, false);
  const auto model = std::make_shared<const model_markovian_hjm>(parameter, valuation(), grid->dates(), false);
  const size_t n = model->number_of_factors();
  std::vector<double> variances(n);
  model->widest_states_variances(valuation(), horizon, variances.data());
  std::vector<ptr_const<space_grid>> grids;
  std::vector<size_t> centre;
  for (double variance : variances) {
    const int half = int(points / 2);
    grids.push_back(tail > 0.0 ? state_quantile_grid(variance, points, tail)
                               : pde_test::steps_of(5.0 * std::sqrt(variance) / half, half, half));
    centre.push_back(points / 2);
  }
  pde_manager manager({pde_test::pde_diffusion(grid->dates(), model, grids)}, grid, centre, grids,
                      std::vector<size_t>(n, 5), std::vector<bool>(n, false), pde_scheme_type::HUNDSDORFER_VERWER, true,
                      parameter.correlation());
  const auto bond = std::make_shared<const pde_test::grid_instrument>(1, [&](const datetime& t, tensor<double>& v) {
    if (t == horizon) v.fill(1.0);
  });
  const auto discount = [](const datetime& t) { return std::exp(-0.03 * years(t)); };
  std::vector<double> factors(grid->size(), 1.0);
  for (size_t k = 1; k < grid->size(); ++k) factors[k] = discount(grid->date(k)) / discount(grid->date(k - 1));
  manager.run({bond}, factors, {});
  double value = 0.0;
  manager.pv(&value);
  return value / discount(horizon) - 1.0;
}

// A bond's log price moves by B(t, H) per unit of the state, so over a grid of half-width R it spans e^{+-B R}; a
// negative decay makes B grow like e^{|kappa| H} while the grid is as wide at the start as at H, and a high
// volatility at a positive decay carries the state, under the bond's measure, into the grid's wide tail cells.
// Each row prices to the curve within the rule's error or is refused naming the factor, its decay and the date;
// `prices` rows must price, `refused` rows must be refused. Before the span rule, decay -0.05 over 30 years was
// 1.3e-2 off, -0.1 off by 1e5, -0.5 over 10 years by 2e15 and -2 gave a NaN, all without an Error; with the span
// alone (B R within 10), the negative decays whose bond's measure keeps the state central were refused though
// they price within 1e-3 (-0.2 at 1% over 10 years: 2.3e-4 on 61 points), while decay 0.05 at 2.5% over 30 years
// was taken 1.3e-2 off (decay 0.1 at 5%: 1.1e-1).
TEST(PdeBonds, ABondPricesToTheCurveOrIsRefusedNamingTheFactorAndTheDecay) {
  enum class expected { prices, refused, either };
  struct bond_case {
    std::vector<double> decays;
    std::vector<double> volatilities;
    int horizon;
    size_t points;
    expected outcome;
    double tail = 1e-7;  // of the quantile grid, 0 for a uniform one
  };
  using enum expected;
  const std::vector<bond_case> cases{
      {{-2.0}, {0.01}, 10, 61, refused},      {{-2.0}, {0.01}, 30, 61, refused},
      {{-0.5}, {0.01}, 10, 61, refused},      {{-0.5}, {0.01}, 30, 61, refused},
      {{-0.1}, {0.01}, 10, 61, either},       {{-0.1}, {0.01}, 30, 61, refused},
      {{-0.05}, {0.01}, 10, 61, either},      {{-0.05}, {0.01}, 30, 61, refused},
      {{-0.05}, {0.01}, 30, 241, refused},    {{-0.02}, {0.01}, 30, 61, either},
      {{0.01}, {0.01}, 10, 61, prices},       {{0.01}, {0.01}, 30, 61, prices},
      // 1.8e-3 off with HUNDSDORFER_VERWER, 2.4e-3 with DOUGLAS on the same grid: the check, blind to the scheme,
      // refuses it.
      {{0.01}, {0.015}, 30, 61, refused},      {{0.05}, {0.01}, 10, 61, prices},
      {{0.05}, {0.01}, 30, 61, prices},       {{0.05}, {0.01}, 30, 241, prices},
      {{0.5}, {0.01}, 30, 61, prices},        {{1.0}, {0.02}, 30, 61, prices},
      {{0.05, 0.5}, {0.01, 0.008}, 30, 61, prices},
      {{0.05, -0.5}, {0.01, 0.008}, 10, 61, refused},
      // A positive decay at a volatility whose bond the grid does not resolve either (-2.1e-2 before).
      {{0.01}, {0.02}, 30, 61, refused},
      // Negative decays whose bond spans up to e^{+-30} while its measure keeps the state within 0.9 deviations.
      {{-0.2}, {0.01}, 10, 61, prices},       {{-0.1}, {0.025}, 10, 61, prices},
      {{-0.1}, {0.005}, 20, 61, prices},      {{-0.05}, {0.01}, 20, 61, prices},
      {{-0.05}, {0.005}, 30, 61, prices},     {{-0.05}, {0.005}, 30, 241, prices},
      {{-0.05, 0.5}, {0.01, 0.008}, 20, 61, prices},
      // Positive decays at high volatilities: small loadings, but the bond's measure moves the state's mean by
      // 1.2 and 1.5 deviations into the quantile grid's tail cells.
      {{0.05}, {0.025}, 30, 61, refused},     {{0.05}, {0.025}, 30, 241, refused},
      {{0.1}, {0.05}, 30, 61, refused},
      // Where the mean moves by more than 0.85 deviations, what the grid's points leave: the quantile grid's tail
      // cells, 3 deviations wide on 61 points at the default tail, leave decay 0.1 at 5% over 20 years 9.5e-3 off
      // (1.0e-3 on 241 points) and 0.05 at 2% over 30 years 2.7e-3, while a uniform grid's cells hold them (0.05
      // at 2.5% over 30 years: 4.6e-4 on 61 points, 3.8e-5 on 241; 0.1 at 4%: 6.2e-4).
      {{0.1}, {0.05}, 20, 61, refused},       {{0.1}, {0.05}, 20, 241, refused},
      {{0.05}, {0.02}, 30, 61, refused},      {{0.05}, {0.025}, 30, 61, prices, 0.0},
      {{0.05}, {0.025}, 30, 241, prices, 0.0}, {{0.1}, {0.04}, 30, 61, prices, 0.0},
      {{0.1}, {0.025}, 30, 61, prices, 1e-5},
  };
  const matrix<double> two_factors{{1.0, -0.6}, {-0.6, 1.0}};
  for (const bond_case& c : cases) {
    const size_t n = c.decays.size();
    SCOPED_TRACE(::testing::Message() << "decays " << c.decays.front() << ", volatility " << c.volatilities.front()
                                      << ", " << c.horizon << "Y, " << c.points << " points, tail " << c.tail);
    matrix<double> decays(1, n);
    matrix<double> volatilities(1, n);
    for (size_t k = 0; k < n; ++k) {
      decays(0, k) = c.decays[k];
      volatilities(0, k) = c.volatilities[k];
    }
    const parameter_markovian_hjm parameter =
        make_parameter(parameter_markovian_hjm_type::HULL_WHITE, decays, days({3650}), volatilities, days({3650}),
                       n == 1 ? matrix<double>{{1.0}} : two_factors);
    try {
      const double error = pde_bond(parameter, c.horizon, c.points, c.tail);
      EXPECT_NE(c.outcome, refused) << "priced " << error << " off";
      // The error declared for the grid's points, which the check holds the sets it takes to (the largest
      // measured: 1.7e-3 on 61 points, 7.7e-5 on 241); the ordinary rows are within 8e-5 on 61 points, the
      // negative decays the measure keeps central within 9.2e-4 (61) and 6e-5 (241).
      EXPECT_LT(std::abs(error), c.points >= 241 ? 1e-4 : 2e-3);
    } catch (const Error& e) {
      EXPECT_NE(c.outcome, prices) << e.what();
      const std::string message = e.what();
      std::ostringstream named;
      named << "factor " << n - 1 << " at decay " << c.decays.back() << " from ";
      EXPECT_NE(message.find(named.str()), std::string::npos) << message;
      EXPECT_NE(message.find("spans e^{+-"), std::string::npos) << message;
      EXPECT_NE(message.find("moves the state's mean by"), std::string::npos) << message;
    }
  }
}

// The tensor overloads read the same rule from their axes: a grid of half-width 0.7 at decay -0.05 to 30 years
// spans e^{+-29} from the valuation date, where the bond's measure moves the state by 1.75 deviations (refused),
// one of 0.05 e^{+-2} (served).
TEST(PdeBonds, TensorOverloadsReadTheRuleFromTheirAxes) {
  const parameter_markovian_hjm parameter = make_parameter(parameter_markovian_hjm_type::HULL_WHITE, {{-0.05}},
                                                           days({3650}), {{0.01}}, days({3650}), {{1.0}});
  const model_markovian_hjm model(parameter, valuation(), days({0, 30, 365 * 30}), false);
  std::vector<tensor<double>> d(1, tensor<double>({5})), c(1, tensor<double>({5})), r(1, tensor<double>({5}));
  const std::vector<std::vector<double>> wide{{-0.7, -0.35, 0.0, 0.35, 0.7}};
  const std::vector<std::vector<double>> narrow{{-0.05, -0.02, 0.0, 0.02, 0.05}};
  EXPECT_THROW(model.coefficients(d, c, r, wide, day(0), day(30)), Error);
  EXPECT_NO_THROW(model.coefficients(d, c, r, narrow, day(0), day(30)));
}

// A pay-off reading P(t, T) on the grid past the run's end H (a swap entered at the last exercise): carried back
// over the run, its values span e^{+-B(s, T) R}, widest at the first date; the grid price refuses such a bond
// beyond e^{+-30}, naming the factor, its decay and both dates. Decay -0.2 at 0.5% into a 10-year swap from 10
// years spans e^{+-81} on the quantile grid (the at-the-money swaption was 1.6e-2 off on 61 points of a uniform
// grid); the ordinary reads of 10-into-30-year swaps, and reads up to H, are taken.
TEST(PdeBonds, AGridPriceOfABondPastTheRunsEndIsRefusedWhereItOutgrowsTheGrid) {
  struct read_case {
    double decay;
    double volatility;
    int horizon;
    int maturity;
    bool refused;
  };
  const std::vector<read_case> cases{
      {-0.2, 0.005, 10, 20, true}, {-0.5, 0.01, 10, 11, true}, {-0.1, 0.01, 20, 30, true},
      {0.05, 0.01, 10, 40, false}, {0.5, 0.02, 10, 40, false}, {1.0, 0.01, 30, 60, false},
      {0.01, 0.01, 20, 30, false}, {-0.05, 0.01, 10, 20, false}, {-0.2, 0.005, 10, 10, false},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "decay " << c.decay << ", " << c.horizon << "Y into " << c.maturity << "Y");
    const parameter_markovian_hjm parameter = make_parameter(
        parameter_markovian_hjm_type::HULL_WHITE, {{c.decay}}, days({3650}), {{c.volatility}}, days({3650}), {{1.0}});
    const datetime horizon = day(365 * c.horizon);
    const model_markovian_hjm model(parameter, valuation(), {valuation(), day(182), horizon}, false);
    double variance = 0.0;
    model.widest_states_variances(valuation(), horizon, &variance);
    const std::vector<ptr_const<space_grid>> grids{state_quantile_grid(variance, 61)};
    std::vector<double> prices(61);
    const auto read = [&] { model.conditional_price(prices.data(), grids, horizon, day(365 * c.maturity)); };
    if (!c.refused) {
      EXPECT_NO_THROW(read());
      continue;
    }
    try {
      read();
      ADD_FAILURE() << "taken";
    } catch (const Error& e) {
      const std::string message = e.what();
      std::ostringstream named;
      named << "factor 0 at decay " << c.decay << ": the grid price at " << horizon << " of the bond to "
            << day(365 * c.maturity) << ", past the run's end";
      EXPECT_NE(message.find(named.str()), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace qavrek

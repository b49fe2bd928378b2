// A Cheyette swaption rolled back on the PDE grids of x and y against the swaption target, whose law is the
// model's, and against a Monte Carlo of the Cheyette diffusion: the PDE's local volatility is the simulation
// step's, for a skew below one in size and for a negative one above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Analytics/calibration/ir/cheyette/calibration_ir_cheyette_swaption.h"
#include "Analytics/pde_pricing/pde_manager.h"
#include "Util/black_scholes.h"
#include "cheyette_swaption_test_support.h"
#include "pde_manager_test_support.h"

namespace qavrek::cheyette_test {
namespace {

using namespace pde_test;
using time_type = time_grid_config::time_grid_type;

// The grids of one PDE run: x over 10 standard deviations of the skewed variance at the expiry on either side,
// `per_deviation` steps to one; y from 0 to 4 times that variance in `y_steps` steps; time in steps of `days`
// (a tenth of that over the first ten steps).
struct resolution {
  size_t per_deviation;
  size_t y_steps;
  double days;
};

// The payer's prices at each strike, at x = y = 0 on the valuation date: the payoff written at the expiry on the
// grid's nodes with the discount factors of the grid price, rolled back without discounting, since the grid price
// is the exponent of the deflated bond (an exponential martingale of x and y). The grid's units are those of the
// skew after the valuation date, or, with average_skew_to_expiry, of the average skew up to the expiry (the
// target's, for a skew that changes before it).
std::vector<double> pde_prices(const ptr_const<parameter_cheyette>& parameter, const instrument_ir_swaption& swaption,
                               const resolution& r, bool average_skew_to_expiry = false) {
  const interest_rate_swap& swap = *swaption.swap();
  const datetime& expiry = swap.expiry();
  const auto grid = backward_grid(time_type::STEPPED, r.days, 10, 0.1 * r.days, valuation(), {expiry});
  const auto model = std::make_shared<const model_cheyette>(*parameter, valuation(), grid->dates(), false, false);
  const double variance = model->pde_variance(expiry);
  const size_t half = 10 * r.per_deviation;
  const std::vector<ptr_const<space_grid>> grids{
      steps_of(std::sqrt(variance) / static_cast<double>(r.per_deviation), int(half), int(half)),
      steps_of(4.0 * variance / static_cast<double>(r.y_steps), 0, int(r.y_steps))};
  const size_t nodes = grids[0]->size() * grids[1]->size();
  const size_t strikes = swaption.size();
  // Each node's payoff is its average over the node's cell in x, so that the kink at the exercise boundary, which
  // crosses the cells, does not make the error oscillate with the grid (eight midpoints a cell).
  constexpr size_t sub_points = 8;
  const double h = std::sqrt(variance) / static_cast<double>(r.per_deviation);
  auto payoffs = [&] {
    const std::vector<datetime>& dates = swap.all_dates();
    matrix<double> dfs(dates.size(), nodes);
    std::vector<double> log_prices(nodes);
    vector<double> floating(nodes), annuity(nodes);
    std::vector<double> values(strikes * nodes, 0.0);
    for (size_t q = 0; q < sub_points; ++q) {
      const double offset = h * ((static_cast<double>(q) + 0.5) / sub_points - 0.5);
      std::vector<double> shifted = grids[0]->axis();
      for (double& x : shifted) x += offset;
      const std::vector<ptr_const<space_grid>> cell_grids{given_axis(shifted), grids[1]};
      for (size_t j = 0; j < dates.size(); ++j) {
        model->conditional_price(log_prices.data(), cell_grids, average_skew_to_expiry ? expiry : valuation(), dates[j]);
        for (size_t node = 0; node < nodes; ++node) dfs(j, node) = swap.dfs()[j] * std::exp(log_prices[node]);
      }
      swap.path_values(dfs, floating, annuity);
      for (size_t k = 0; k < strikes; ++k)
        for (size_t node = 0; node < nodes; ++node)
          values[k * nodes + node] +=
              std::max(floating[node] - swaption.strikes()[k] * annuity[node], 0.0) / sub_points;
    }
    return values;
  };
  pde_manager manager({pde_diffusion(grid->dates(), model, grids)}, grid, {half, 0}, grids, {3, 3}, {false, false},
                      pde_scheme_type::HUNDSDORFER_VERWER, false, matrix<double>());
  const auto payer = std::make_shared<const grid_instrument>(strikes, pay_at(expiry, payoffs));
  manager.run({payer}, std::vector<double>(grid->size(), 1.0), {});
  std::vector<double> prices(strikes);
  manager.pv(prices.data());
  return prices;
}

// The target's prices of its swaptions under the Cheyette model of `parameter`, from its Black volatilities.
std::vector<double> target_black_prices(const calibration_ir_cheyette_swaption& target,
                                        const ptr_const<parameter_cheyette>& parameter) {
  const instrument_ir_swaption& swaption = *target.swaptions();
  const interest_rate_swap& swap = *swaption.swap();
  std::vector<double> volatilities;
  const auto model = model_on(parameter);
  target.values(volatilities, model, model->variance(target.expiry()));
  std::vector<double> prices;
  for (size_t k = 0; k < volatilities.size(); ++k)
    prices.push_back(black_scholes::price(swap.swap_rate(), swaption.strikes()[k], swap.expiry_double(),
                                          volatilities[k], swap.annuity(), 1.0));
  return prices;
}

// A 2Y x 5Y payer at 80%, 100% and 125% of the at-the-money rate, one factor, skews 0.5, -1.5 and 0: without skew
// the grids, sized from pde_variance, hold x and y themselves, and the model, the HJM model, prices as the Gaussian
// closed form (the target at zero skew, which its Monte Carlo then is by construction). With each node's
// payoff averaged over its cell the scheme is of second order: against the target its error falls by four with each
// halving of the steps in x, y and time (2.6e-6, 6.7e-7, 1.7e-7 at the worst strike), so its distance to the run
// with twice the steps, taken as its error, is about three times the error. The target's own, below 1e-8 in price,
// is far inside. The Monte Carlo, 100000 paths on 96 steps against the Gaussian model's closed form on the same
// paths (as in the target's tests), adds 4 standard errors and its Euler bias estimate.
TEST(CheyettePdeSwaption, RollbackAgreesWithTheTargetAndTheMonteCarlo) {
  const auto curve = market_curve();
  const calibration_ir_cheyette_swaption target(true, curve, years_after(2), years_after(7), tenor("1Y"), act_365f(),
                                                {0.8, 1.0, 1.25}, true);
  const instrument_ir_swaption& swaption = *target.swaptions();
  const auto hjm = ten_year_hjm();
  const auto target_prices = [&](const ptr_const<parameter_cheyette>& parameter) {
    return target_black_prices(target, parameter);
  };
  constexpr size_t paths = 100000;
  constexpr size_t steps = 96;
  const auto gaussian = cheyette(hjm, {0.0}, {years_after(1)}, -5.0);
  const euler_payoffs gaussian_payoffs =
      coupled_monte_carlo(gaussian, curve, swaption, matrix<double>{{1.0}}, paths, steps);
  const std::vector<double> gaussian_prices = target_prices(gaussian);
  for (double skew : {0.5, -1.5, 0.0}) {
    SCOPED_TRACE(skew);
    const auto parameter = cheyette(hjm, {skew}, {years_after(1)}, -5.0);
    const std::vector<double> fine = pde_prices(parameter, swaption, {20, 80, 15.0});
    const std::vector<double> coarse = pde_prices(parameter, swaption, {10, 40, 30.0});
    const std::vector<double> expected = target_prices(parameter);
    const std::vector<simulated_price> simulated = simulated_prices(
        coupled_monte_carlo(parameter, curve, swaption, matrix<double>{{1.0}}, paths, steps), &gaussian_payoffs,
        gaussian_prices);
    for (size_t k = 0; k < fine.size(); ++k) {
      const double pde_error = std::abs(fine[k] - coarse[k]);
      EXPECT_NEAR(fine[k], expected[k], pde_error) << "strike " << swaption.strikes()[k];
      EXPECT_NEAR(fine[k], simulated[k].price,
                  pde_error + 4.0 * simulated[k].standard_error + std::abs(simulated[k].bias))
          << "strike " << swaption.strikes()[k];
    }
  }
}

// A yearly Bermudan payer, exercisable from 1 to 9 years into a swap to 10 years at 3%, on a flat 3% curve, level 0:
// its value at x = y = 0 on the valuation date on `points` over +-10 deviations of the grid's variance at the last
// exercise in x and from 0 to `y_variances` times it in y (to pde_y_reach there for 0), time in steps of `days`.
double bermudan_price(const ptr_const<parameter_cheyette>& parameter, size_t points, double days,
                      pde_scheme_type scheme, double y_variances = 4.0, int last_exercise = 9,
                      bool decay_skew_level = false) {
  const auto curve = std::make_shared<const discount_curve>(valuation(), 0.03);
  std::vector<datetime> exercises;
  for (int y = 1; y <= last_exercise; ++y) exercises.push_back(years_after(y));
  const auto grid = backward_grid(time_type::STEPPED, days, 10, 0.1 * days, valuation(), exercises);
  const auto model =
      std::make_shared<const model_cheyette>(*parameter, valuation(), grid->dates(), false, decay_skew_level);
  const double variance = model->pde_variance(exercises.back());
  const double y_top = y_variances > 0.0 ? y_variances * variance : model->pde_y_reach(exercises.back());
  const size_t half = points / 2;
  const std::vector<ptr_const<space_grid>> grids{
      steps_of(10.0 * std::sqrt(variance) / double(half), int(half), int(half)),
      steps_of(y_top / double(points - 1), 0, int(points - 1))};
  const size_t nodes = grids[0]->size() * grids[1]->size();
  // The payer swap entered at t on every node, from the grid's deflated bonds on the curve.
  const auto swap_values = [=](const datetime& t) {
    std::vector<double> bond(nodes), values(nodes);
    const auto price = [&](const datetime& T, std::vector<double>& out) {
      model->conditional_price(out.data(), grids, valuation(), T);
      for (double& v : out) v = curve->df(valuation(), T) * std::exp(v);
    };
    price(t, values);
    for (int y = 1; y <= 10; ++y) {
      const datetime pay = years_after(y);
      if (!(t < pay)) continue;
      const double coupon = 0.03 * (pay.serial() - years_after(y - 1).serial()) / 365.0 + (y == 10 ? 1.0 : 0.0);
      price(pay, bond);
      for (size_t p = 0; p < nodes; ++p) values[p] -= coupon * bond[p];
    }
    return values;
  };
  const auto exercise = [=](const datetime& at, tensor<double>& output) {
    if (std::find(exercises.begin(), exercises.end() - 1, at) == exercises.end() - 1) return;
    const std::vector<double> swap = swap_values(at);
    for (size_t p = 0; p < nodes; ++p) output[p] = std::max(output[p], swap[p]);
  };
  const datetime last = exercises.back();
  const auto payoff = std::make_shared<const grid_instrument>(1,
                                                              pay_at(last,
                                                                     [=] {
                                                                       std::vector<double> v = swap_values(last);
                                                                       for (double& x : v) x = std::max(x, 0.0);
                                                                       return v;
                                                                     }),
                                                              exercise);
  pde_manager manager({pde_diffusion(grid->dates(), model, grids)}, grid, {half, 0}, grids, {3, 3}, {false, false},
                      scheme, false, matrix<double>());
  manager.run({payoff}, std::vector<double>(grid->size(), 1.0), {});
  double price = 0.0;
  manager.pv(&price);
  return price;
}

// Strong skews and volatilities, whose y moves by many of its grid's spacings in a step where x's volatility is
// large: the two-corrector scheme (theta 1 - 1/sqrt(2) on two grids) amplifies such steps, and its prices grew as
// points were added (0.0106 on 101 points, 18.6 on 201, 1.7e17 on 401 for the first set; 0.0122, 0.0136, 109 for
// the second, on y to 4 variances) with no error. It is refused there, naming the y grid and the mend (the second set
// on y to its reach, pde_y_reach, short of which the grid price refuses first). The DOUGLAS scheme, stable for any
// step, converges on the same grids for the first set: 0.0106313, 0.0106491, 0.0106601, each change 0.63 of the one
// before (the payoff's kinks on the nodes and the fixed steps leave less than second order), checked at 0.75.
TEST(CheyettePdeSwaption, StrongSkewBermudansConvergeOrAreRefused) {
  struct set {
    double decay, volatility, skew;
    bool converges;      // on these grids, whose y axis holds 4 times the variance
    double y_variances;  // 0: to y's reach, which 4 times the variance does not hold for the second set
  };
  for (const set& s : {set{0.03, 0.002, 150.0, true, 4.0}, set{0.5, 0.01, 2.0, false, 0.0}}) {
    SCOPED_TRACE(s.skew);
    const auto parameter =
        cheyette(hull_white(s.decay, {s.volatility}, {years_after(10)}), {s.skew}, {years_after(1)}, 0.0);
    for (size_t points : {201, 401}) {
      try {
        bermudan_price(parameter, points, 15.0, pde_scheme_type::HUNDSDORFER_VERWER, s.y_variances);
        ADD_FAILURE() << points << " points taken";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("space grid 1 cannot hold the step"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("DOUGLAS"), std::string::npos) << e.what();
      }
    }
    if (!s.converges) continue;
    std::vector<double> prices;
    for (size_t points : {101, 201, 401})
      prices.push_back(bermudan_price(parameter, points, 15.0, pde_scheme_type::DOUGLAS));
    EXPECT_LE(std::abs(prices[2] - prices[1]), 0.75 * std::abs(prices[1] - prices[0]));
    // Two more such changes at most, a geometric tail of 0.63: the limit within 2e-5 of the finest.
    EXPECT_NEAR(prices[2], 0.0106601, 2e-5 * 0.0106601);
  }
}

// y grows by (s M)^2 and its law under the grid's measure, where x has no drift, spreads as the multiplier's
// argument's lognormal variance V grows: skew 2, volatility 1%, decay 0.5 reach V = 3.3 by the ninth year, where y's
// mean is e^V - 1 = 7.7 V and its 99th percentile about 70 V. The DOUGLAS Bermudan (a payer at 3%, yearly from 1 to
// 9 years into 10) on y to 4 variances gave 0.0122, 0.0135, 0.0147 on 101, 201, 401 points, to 20 variances 0.0131,
// 0.0149, 0.0155, to 31 variances 0.0130 to 0.0156 on 801 points, none settling: the y grid's top row reads the
// values beyond it as linear in y, and the bonds' e^{-1/2 G'^2 y} are not. Refused where the grid ends short of what
// y reaches and the bond's log price moves by more than 0.1 between the two, naming the grid, the date and the
// quantity. On y to its reach (79 variances) it settles: 0.01485, 0.01625, 0.01607 on 201, 401, 801 points, against
// 0.01620 to 100 variances and 0.01619 to 300 variances on 801 points (the reference below); the Bermudan lies above
// the most valuable European and below their sum (the simulating model's Monte Carlo, as in the runaway test).
// The recipe's 4 variances are taken where y's reach is about its variance or the bonds hardly read y: the sets of
// the tests above, the runaway test's held grids and the rounded market-like sets below.
TEST(CheyettePdeSwaption, YGridsShortOfWhatYReachesAreRefusedAndGridsToTheReachSettle) {
  const auto parameter = cheyette(hull_white(0.5, {0.01}, {years_after(10)}), {2.0}, {years_after(1)}, 0.0);
  for (double y_variances : {4.0, 20.0, 50.0})
    for (size_t points : {101, 201}) {
      SCOPED_TRACE(std::to_string(points) + " points, y to " + std::to_string(y_variances) + " variances");
      try {
        bermudan_price(parameter, points, 15.0, pde_scheme_type::DOUGLAS, y_variances);
        ADD_FAILURE() << "taken";
      } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("cannot be held on the y grid"), std::string::npos) << message;
        EXPECT_NE(message.find("last simulation date " + years_after(9).to_string()), std::string::npos) << message;
        EXPECT_NE(message.find("beyond the grid's top, more than 0.1"), std::string::npos) << message;
      }
    }
  const double coarse = bermudan_price(parameter, 401, 15.0, pde_scheme_type::DOUGLAS, 0.0);
  const double fine = bermudan_price(parameter, 801, 15.0, pde_scheme_type::DOUGLAS, 0.0);
  // The finest grid's last change bounds its distance to the refined reference.
  constexpr double reference = 0.01619;
  EXPECT_NEAR(fine, reference, std::abs(fine - coarse));
  const auto curve = std::make_shared<const discount_curve>(valuation(), 0.03);
  double highest = 0.0, sum = 0.0;
  for (int e = 1; e <= 9; ++e) {
    const calibration_ir_cheyette_swaption european(true, curve, years_after(e), years_after(10), tenor("1Y"),
                                                    act_365f(), {0.03}, false);
    const auto simulated = monte_carlo(parameter, curve, *european.swaptions(), 50000, 24 * e);
    // Four standard errors, on either side.
    highest = std::max(highest, simulated[0].mean() - 4.0 * simulated[0].standard_error());
    sum += simulated[0].mean() + 4.0 * simulated[0].standard_error();
  }
  EXPECT_GE(fine, highest);
  EXPECT_LE(fine, sum);

  // The ordinary side: the grid price of every bond to 10 years on the recipe's grids, y to 4 variances, up to the
  // last exercise, for skews of both signs and sizes, levels as calibrations give them and volatilities rounded as
  // files hold them.
  struct ordinary {
    double decay, volatility;
    std::vector<double> skews;  // one skew, or one to the fourth year and another after
    double level;
    int last;
  };
  for (const ordinary& o : {ordinary{0.03, 0.002, {150.0}, 0.0, 9}, ordinary{0.03, 0.008, {0.5}, -5.0, 10},
                            ordinary{0.03, 0.008, {-1.0}, -5.0, 10}, ordinary{0.03, 0.0085, {-1.5}, -5.0, 10},
                            ordinary{0.03, 0.01, {0.0}, 0.0, 10}, ordinary{0.5, 0.02, {-1.0}, 0.0, 4},
                            ordinary{0.5, 0.01, {2.0}, 0.0, 1}, ordinary{0.1, 0.007, {0.3}, -2.0, 10},
                            ordinary{0.03, 0.0078, {0.3, 2.0}, -5.0, 10}}) {
    SCOPED_TRACE(std::to_string(o.skews.back()) + " at " + std::to_string(o.volatility));
    std::vector<datetime> skew_dates{years_after(1)};
    if (o.skews.size() == 2) skew_dates = {years_after(4), years_after(5)};
    const auto set = cheyette(hull_white(o.decay, {o.volatility}, {years_after(10)}), o.skews, skew_dates, o.level);
    const auto grid = backward_grid(time_type::STEPPED, 15.0, 10, 1.5, valuation(), {years_after(o.last)});
    const model_cheyette model(*set, valuation(), grid->dates(), false, false);
    const double variance = model.pde_variance(years_after(o.last));
    const std::vector<ptr_const<space_grid>> grids{steps_of(std::sqrt(variance) / 20.0, 200, 200),
                                                   steps_of(4.0 * variance / 80.0, 0, 80)};
    std::vector<double> out(grids[0]->size() * grids[1]->size());
    for (int y = 1; y <= 10; ++y)
      EXPECT_NO_THROW(model.conditional_price(out.data(), grids, valuation(), years_after(y))) << y;
  }
}



// pde_y_reach against its two limits and a Monte Carlo of y under the grid's measure: at zero skew y is the variance of
// x, 4 times it; while the skewed variance V is small the mean rules, 4 (e^V - 1); at V = 3.3 (skew 2, volatility
// 1%, decay 0.5 at 9 years) the multiplier's path at 2.33 deviations, compared with the 99th percentile of y
// simulated on a = 1 + x, da = min(|a|, cap) dW in the variance (400 steps, 20000 paths).
TEST(CheyettePdeSwaption, YReachIsFourMeansOrThePercentilePath) {
  struct set {
    double decay, volatility, skew;
    int year;
  };
  for (const set& s : {set{0.03, 0.01, 0.0, 10}, set{0.03, 0.008, 0.5, 10}, set{0.5, 0.01, 2.0, 9}}) {
    SCOPED_TRACE(s.skew);
    const auto parameter = cheyette(hull_white(s.decay, {s.volatility}, {years_after(10)}), {s.skew},
                                    {years_after(1)}, 0.0);
    const auto grid = backward_grid(time_type::STEPPED, 15.0, 10, 1.5, valuation(), {years_after(s.year)});
    const model_cheyette model(*parameter, valuation(), grid->dates(), false, false);
    const double variance = model.pde_variance(years_after(s.year));
    const double reach = model.pde_y_reach(years_after(s.year));
    EXPECT_EQ(model.pde_y_reach(datetime(years_after(s.year).serial() + 1)), -1.0);
    if (s.skew == 0.0) {
      EXPECT_EQ(reach, 4.0 * variance);
      continue;
    }
    if (variance < 0.01) {
      // Simpson's rule is not read where the mean rules: roundings.
      EXPECT_NEAR(reach, 4.0 * std::expm1(variance), 1e-14 * reach);
      continue;
    }
    constexpr size_t paths = 20000, steps = 400;
    std::mt19937_64 engine(20240521);
    std::normal_distribution<double> normal;
    const double dv = variance / steps;
    std::vector<double> y(paths, 0.0);
    for (double& value : y) {
      double a = 1.0;
      for (size_t k = 0; k < steps; ++k) {
        const double cap = model_cheyette::local_volatility_cap(std::abs(s.skew), dv * double(k + 1));
        const double m = std::min(std::abs(a), cap);
        value += m * m * dv;
        a += m * std::sqrt(dv) * normal(engine);
      }
    }
    std::sort(y.begin(), y.end());
    // The path at 2.33 deviations of every date is not the 99th percentile of their integral: between the
    // 98.5th and the 99.5th, each 30 paths off the 99th's 200 (more than 4 of their binomial deviations, 14).
    EXPECT_GE(reach, y[size_t(0.985 * paths)]);
    EXPECT_LE(reach, y[size_t(0.995 * paths)]);
  }
}

// With a level the multiplier's argument a = 1 + x + (L / b) y drifts by (L / b) a^2 per unit of variance on the
// grids, pulling y's reach down for L / b < 0 and feeding it up to the caps for L / b > 0. A Monte Carlo of x and y
// under the grid's measure, on the model's own steps with each step's cap (20000 paths), for skews of both signs
// and levels -5 to 5, at the skewed variances 0.21, 0.83, 1.9 and 3.3 of the ninth year (volatility 1%, decay 0.5).
// The reach of level 0, which the grid price read for every level before, ends short of y's 99th percentile for
// skew 2 with levels 0.5 to 5 (260 against 540 to 550, the caps' bound): a y grid to it is refused for the bond to
// 10 years, whose measure holds a where the level is below G(10Y) = 1.99, and a grid to the reach is taken.
TEST(CheyettePdeSwaption, YReachHoldsForLevelsOfBothSigns) {
  const auto hjm = hull_white(0.5, {0.01}, {years_after(10)});
  const auto grid = backward_grid(time_type::STEPPED, 15.0, 10, 1.5, valuation(), {years_after(9)});
  const datetime last = years_after(9);
  int short_reaches = 0;
  for (double skew : {0.5, -1.0, -1.5, 2.0})
    for (double level : {-5.0, -2.0, 0.0, 0.5, 2.0, 5.0}) {
      SCOPED_TRACE(std::to_string(skew) + " with level " + std::to_string(level));
      const auto parameter = cheyette(hjm, {skew}, {years_after(1)}, level);
      const model_cheyette model(*parameter, valuation(), grid->dates(), false, false);
      const double reach = model.pde_y_reach(last);
      const auto level_free = cheyette(hjm, {skew}, {years_after(1)}, 0.0);
      const double level_free_reach =
          model_cheyette(*level_free, valuation(), grid->dates(), false, false).pde_y_reach(last);
      const double ratio = level / skew;
      std::vector<double> variances;
      for (const datetime& date : model.simulation_dates()) variances.push_back(std::max(model.pde_variance(date), 0.0));
      constexpr size_t paths = 20000;
      std::mt19937_64 engine(20240607);
      std::normal_distribution<double> normal;
      std::vector<double> y(paths, 0.0);
      for (double& value : y) {
        double x = 0.0;
        for (size_t k = 1; k < variances.size(); ++k) {
          const double dv = variances[k] - variances[k - 1];
          const double cap = model_cheyette::local_volatility_cap(std::abs(skew), variances[k]);
          const double m = model_cheyette::local_volatility_multiplier(x + ratio * value, cap);
          value += m * m * dv;
          x += m * std::sqrt(dv) * normal(engine);
        }
      }
      std::sort(y.begin(), y.end());
      // At or above the 99th percentile itself: where the caps bound y the reach is that bound, which no path
      // passes; elsewhere the reach is at least 1.2 times the percentile here, beyond its binomial noise.
      EXPECT_GE(reach, y[size_t(0.99 * paths)]);
      // Not wildly above: the 4 means, where they rule, are up to 2.3 times the 99th percentile here (1.9 at
      // level 0); the runaway sets' caps bound y within 6% of it.
      EXPECT_LE(reach, 2.5 * y[size_t(0.99 * paths)]);
      if (!(ratio > 0.0 && level < 1.0 && level_free_reach < y[size_t(0.985 * paths)])) continue;
      ++short_reaches;
      const double deviation = std::sqrt(model.pde_variance(last));
      std::vector<double> out(401 * 81);
      for (double top : {level_free_reach, reach}) {
        const std::vector<ptr_const<space_grid>> grids{steps_of(deviation / 20.0, 200, 200),
                                                       steps_of(top / 80.0, 0, 80)};
        try {
          model.conditional_price(out.data(), grids, valuation(), years_after(10));
          EXPECT_EQ(top, reach) << "a y grid to " << top << " taken";
        } catch (const Error& e) {
          EXPECT_EQ(top, level_free_reach) << e.what();
          EXPECT_NE(std::string(e.what()).find("cannot be held on the y grid"), std::string::npos) << e.what();
        }
      }
    }
  EXPECT_EQ(short_reaches, 1);  // skew 2 with level 0.5
}

// Under the measure of a bond to T the multiplier's argument a = 1 + x + (L / b) y drifts by (L - G(T)) / b times
// a^2 per unit of variance: where that is positive and the variance large, the bond's law lives where a runs away,
// past any grid sized by the variance. Level 0, skew -1, volatility 2%, decay 0.5 gave values from 0.27 to 3.2e6 for
// the yearly Bermudan to 9 years (a payer on unit notional, worth less than the sum of its Europeans, about 0.015
// each), with y to 4 or 20 variances; it is refused on grids to the fifth year (3.7 deviations) and past, naming
// the grids, the last date and the quantity. The grids that end at the fourth year or before hold it: there the
// Bermudan lies between its most valuable European and the sum of them all, and the European at the first year is
// the simulating model's, by Monte Carlo on monthly steps (twice a month for the first set).
TEST(CheyettePdeSwaption, RunawayBondMeasuresAreRefusedAndHeldGridsPriceAsTheMonteCarlo) {
  struct set {
    double decay, volatility, skew;
    int last_exercise;
    bool decay_skew_level = false;  // the level L the integrated decay at each step's start, from 0 up
  };
  const auto parameter_of = [](const set& s) {
    return cheyette(hull_white(s.decay, {s.volatility}, {years_after(10)}), {s.skew}, {years_after(1)}, 0.0);
  };
  for (const set& s : {set{0.5, 0.02, -1.0, 9}, set{0.5, 0.02, -1.0, 5}, set{0.5, 0.02, -1.0, 9, true}}) {
    SCOPED_TRACE(std::to_string(s.last_exercise) + (s.decay_skew_level ? " with the decay-skew level" : ""));
    for (size_t points : {101, 201, 401})
      for (double y_variances : {4.0, 20.0}) {
        try {
          bermudan_price(parameter_of(s), points, 15.0, pde_scheme_type::DOUGLAS, y_variances, s.last_exercise,
                         s.decay_skew_level);
          ADD_FAILURE() << points << " points, y to " << y_variances << " variances taken";
        } catch (const Error& e) {
          const std::string message = e.what();
          EXPECT_NE(message.find("cannot be held"), std::string::npos) << message;
          EXPECT_NE(message.find("last simulation date " + years_after(s.last_exercise).to_string()),
                    std::string::npos)
              << message;
          EXPECT_NE(message.find("fewer than 4.1"), std::string::npos) << message;
        }
      }
  }
  const auto curve = std::make_shared<const discount_curve>(valuation(), 0.03);
  constexpr size_t paths = 100000;
  for (const set& s : {set{0.5, 0.02, -1.0, 1}, set{0.5, 0.02, -1.0, 4}, set{0.03, 0.01, -0.5, 5},
                       set{0.5, 0.01, 2.0, 1}, set{0.5, 0.02, -1.0, 1, true}}) {
    SCOPED_TRACE(std::to_string(s.skew) + " to year " + std::to_string(s.last_exercise) +
                 (s.decay_skew_level ? " with the decay-skew level" : ""));
    const auto parameter = parameter_of(s);
    std::vector<double> prices;
    for (size_t points : {101, 201, 401})
      prices.push_back(bermudan_price(parameter, points, 15.0, pde_scheme_type::DOUGLAS, 4.0, s.last_exercise,
                                      s.decay_skew_level));
    // The changes shrink with the points: the finest is within the last change but one of its limit.
    const double pde_error = std::abs(prices[1] - prices[0]);
    EXPECT_LE(std::abs(prices[2] - prices[1]), pde_error);
    // The simulation below runs the set's own level.
    if (s.decay_skew_level) continue;
    double highest = 0.0, sum = 0.0;
    for (int e = 1; e <= s.last_exercise; ++e) {
      const calibration_ir_cheyette_swaption european(true, curve, years_after(e), years_after(10), tenor("1Y"),
                                                      act_365f(), {0.03}, false);
      const auto simulated = monte_carlo(parameter, curve, *european.swaptions(), paths, 12 * e * (e == 1 ? 2 : 1));
      // Four standard errors, on either side.
      highest = std::max(highest, simulated[0].mean() - 4.0 * simulated[0].standard_error());
      sum += simulated[0].mean() + 4.0 * simulated[0].standard_error();
    }
    EXPECT_GE(prices[2], highest - pde_error);
    EXPECT_LE(prices[2], sum + pde_error);
  }
}

// A measurement, not a check (run it with --gtest_also_run_disabled_tests): what the target's averaged skew costs
// when the skew changes before the expiry, where the target's law is no longer the model's. A 10Y x 10Y payer at
// 80%, 100% and 125% of the at-the-money rate, volatilities near 80 bp, level -5, skew 0.3 up to 4Y and 2 after,
// against the model's Monte Carlo (200000 paths on 48 steps a year, the zero skew on the same paths as control,
// its Euler bias from 24 steps a year) and the PDE in the units of the average skew (the grids above, and twice
// as coarse for the PDE's own error). Prints the prices and the target's differences in percent of the price;
// the README's "Cheyette swaption target" quotes them.
TEST(CheyettePdeSwaption, DISABLED_MeasureTheTargetWithTimeDependentSkews) {
  const auto curve = market_curve();
  const calibration_ir_cheyette_swaption target(true, curve, years_after(10), years_after(20), tenor("1Y"),
                                                act_365f(), {0.8, 1.0, 1.25}, true);
  const instrument_ir_swaption& swaption = *target.swaptions();
  const auto hjm = ten_year_hjm();
  const auto target_prices = [&](const ptr_const<parameter_cheyette>& parameter) {
    return target_black_prices(target, parameter);
  };
  constexpr size_t paths = 200000;
  constexpr size_t steps = 480;
  const auto gaussian = cheyette(hjm, {0.0}, {years_after(1)}, -5.0);
  const euler_payoffs gaussian_payoffs =
      coupled_monte_carlo(gaussian, curve, swaption, matrix<double>{{1.0}}, paths, steps);
  const auto parameter = cheyette(hjm, {0.3, 2.0}, {years_after(4), years_after(5)}, -5.0);
  const std::vector<double> expected = target_prices(parameter);
  const std::vector<simulated_price> simulated =
      simulated_prices(coupled_monte_carlo(parameter, curve, swaption, matrix<double>{{1.0}}, paths, steps),
                       &gaussian_payoffs, target_prices(gaussian));
  const std::vector<double> fine = pde_prices(parameter, swaption, {20, 80, 15.0}, true);
  const std::vector<double> coarse = pde_prices(parameter, swaption, {10, 40, 30.0}, true);
  for (size_t k = 0; k < expected.size(); ++k) {
    const simulated_price& s = simulated[k];
    std::printf("strike %.5f: target %.7f, Monte Carlo %.7f (standard error %.1e, Euler bias %.1e), PDE %.7f "
                "(coarse %.7f); target - Monte Carlo %+.2f%%, target - PDE %+.2f%% of the price\n",
                swaption.strikes()[k], expected[k], s.price, s.standard_error, s.bias, fine[k], coarse[k],
                100.0 * (expected[k] - s.price) / s.price, 100.0 * (expected[k] - fine[k]) / fine[k]);
  }
}

// The full-state model on coarse dates {0, 1Y, 2Y, 5Y}, skew 150, volatility 0.2%, decay 0.03, as a PDE builds it on its
// own time grid: built, its variances the sums of (b u)^2 over the steps (u = sigma e^{kappa t} sqrt((1 - e^{-2 kappa
// dt}) / (2 kappa)), the unscaled state's deviation), and its swaptions' model volatilities those of the reduced
// model on the same dates; only the step from 2Y to 5Y, whose clamp would move the bonds' means, is refused.
TEST(CheyettePdeSwaption, ACoarseGridIsReadAndOnlyTheStepThatLosesTheBondsRefused) {
  constexpr double decay = 0.03, volatility = 0.002, skew = 150.0;
  const auto parameter = cheyette(hull_white(decay, {volatility}, {years_after(1)}), {skew}, {years_after(1)}, 0.0);
  const std::vector<datetime> dates{valuation(), years_after(1), years_after(2), years_after(5)};
  std::shared_ptr<const model_cheyette> full;
  EXPECT_NO_THROW(full = std::make_shared<const model_cheyette>(*parameter, valuation(), dates, false, false));
  ASSERT_NE(full, nullptr);
  const auto reduced = std::make_shared<const model_cheyette>(*parameter, valuation(), dates, true, false);
  double variance = 0.0;
  for (size_t i = 1; i < dates.size(); ++i) {
    SCOPED_TRACE(dates[i].to_string());
    const double t = (dates[i].serial() - valuation().serial()) / 365.0;
    const double dt = (dates[i].serial() - dates[i - 1].serial()) / 365.0;
    const double u = volatility * std::exp(decay * t) * std::sqrt(-std::expm1(-2.0 * decay * dt) / (2.0 * decay));
    variance += skew * skew * u * u;
    // The model sums its scales and deviations interval by interval: roundings.
    EXPECT_NEAR(full->variance(dates[i]), variance, 1e-12 * variance);
  }
  const calibration_ir_cheyette_swaption target(true, market_curve(), years_after(2), years_after(5), tenor("1Y"),
                                                act_365f(), {0.8, 1.0, 1.25}, true);
  std::vector<double> from_full, from_reduced;
  target.values(from_full, full, full->variance(target.expiry()));
  target.values(from_reduced, reduced, reduced->variance(target.expiry()));
  ASSERT_EQ(from_full.size(), 3u);
  // At the money a model volatility; the in-the-money strike may have no time value left (0.0, as values says).
  EXPECT_GT(from_full[1], 0.0);
  for (size_t k = 0; k < from_full.size(); ++k) {
    EXPECT_TRUE(from_full[k] >= 0.0 && from_full[k] < 1.0) << from_full[k];
    EXPECT_EQ(from_full[k], from_reduced[k]);
  }
  const std::string message = simulation_test::step_refusal(*full, change_of_measure());
  EXPECT_NE(message.find("clamp_bias <= max_clamp_bias"), std::string::npos) << message;
  EXPECT_NE(message.find("(step 3 (2026-01-15 to 2029-01-15))"), std::string::npos) << message;
}

}  // namespace
}  // namespace qavrek::cheyette_test

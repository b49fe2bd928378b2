// End to end: Black-Karasinski levels calibrated to a discount curve (read as a survival curve, the integral of
// the short rate taking the place of the hazard's) drive the interest-rate diffusion, whose simulated curves
// price a 1Y x 5Y European payer swaption as QuantLib's BlackKarasinski tree fitted to the same curve does; and
// credit levels calibrated with the default settings give back the survival curve on QuantLib's
// Black-Karasinski tree, over the range of mean reversions and volatilities of a credit intensity.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ql/currencies/europe.hpp>
#include <ql/discretizedasset.hpp>
#include <ql/exercise.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/instruments/swaption.hpp>
#include <ql/instruments/vanillaswap.hpp>
#include <ql/methods/lattices/trinomialtree.hpp>
#include <ql/models/parameter.hpp>
#include <ql/models/shortrate/onefactormodels/blackkarasinski.hpp>
#include <ql/processes/ornsteinuhlenbeckprocess.hpp>
#include <ql/pricingengines/swaption/treeswaptionengine.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/discountcurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/schedule.hpp>
#include <string>
#include <vector>

#include "Analytics/calibration/credit/black_karasinski/calibration_credit_black_karasinski.h"
#include "Analytics/diffusion/ir/diffusion_ir_black_karasinski.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Market/discount_curve.h"
#include "Market/survival_curve.h"
#include "Util/datetime_helper.h"
#include "black_karasinski_survival_test_support.h"
#include "black_karasinski_test_support.h"
#include "simulation_test_support.h"

namespace qavrek::black_karasinski_test {
namespace {

constexpr double mean_reversion = 0.1;
constexpr double volatility = 0.25;

datetime after_months(int months) {
  return datetime_helper::add_tenor(valuation(), tenor(months, tenor::unit::MONTHS));
}

// Yearly nodes of zero rates rising from 2% to 3.5%, interpolated log-linearly in the discount factor by both
// libraries.
struct curve_nodes {
  std::vector<datetime> dates;
  std::vector<double> discount_factors;
};

curve_nodes upward_curve() {
  curve_nodes nodes;
  for (int year = 1; year <= 8; ++year) {
    const datetime date = after_months(12 * year);
    const double t = years(date);
    nodes.dates.push_back(date);
    nodes.discount_factors.push_back(std::exp(-(0.035 - 0.015 * std::exp(-t / 3.0)) * t));
  }
  return nodes;
}

QuantLib::Date quantlib_date(const datetime& date) {
  return QuantLib::Date(static_cast<QuantLib::Date::serial_type>(date.serial()));
}

struct swaption_terms {
  datetime expiry;
  std::vector<datetime> payments;  // yearly, the last the swap's end
  std::vector<double> accruals;    // ACT/365F
  double strike;
};

// At the money on the curve.
swaption_terms one_by_five(const survival_curve& curve) {
  swaption_terms terms{after_months(12), {}, {}, 0.0};
  double annuity = 0.0;
  datetime start = terms.expiry;
  for (int year = 2; year <= 6; ++year) {
    const datetime end = after_months(12 * year);
    terms.payments.push_back(end);
    terms.accruals.push_back(years(end) - years(start));
    annuity += terms.accruals.back() * curve.survival_probability(valuation(), end);
    start = end;
  }
  terms.strike = (curve.survival_probability(valuation(), terms.expiry) -
                  curve.survival_probability(valuation(), terms.payments.back())) /
                 annuity;
  return terms;
}

double quantlib_price(const curve_nodes& nodes, const swaption_terms& terms, QuantLib::Size steps) {
  using namespace QuantLib;
  const Date today = quantlib_date(valuation());
  Settings::instance().evaluationDate() = today;
  std::vector<Date> dates = {today};
  std::vector<DiscountFactor> dfs = {1.0};
  for (size_t i = 0; i < nodes.dates.size(); ++i) {
    dates.push_back(quantlib_date(nodes.dates[i]));
    dfs.push_back(nodes.discount_factors[i]);
  }
  const Handle<YieldTermStructure> curve(ext::make_shared<DiscountCurve>(dates, dfs, Actual365Fixed()));
  const auto model = ext::make_shared<BlackKarasinski>(curve, mean_reversion, volatility);

  // Unadjusted yearly periods without fixing lag: the tree values the floating leg as 1 - P(start, end).
  const Date start = quantlib_date(terms.expiry), end = quantlib_date(terms.payments.back());
  const Schedule schedule(start, end, Period(1, Years), NullCalendar(), Unadjusted, Unadjusted, DateGeneration::Forward,
                          false);
  const auto index = ext::make_shared<IborIndex>("yearly", Period(1, Years), 0, EURCurrency(), NullCalendar(),
                                                 Unadjusted, false, Actual365Fixed(), curve);
  const auto swap = ext::make_shared<VanillaSwap>(Swap::Payer, 1.0, schedule, terms.strike, Actual365Fixed(), schedule,
                                                  index, 0.0, Actual365Fixed());
  Swaption swaption(swap, ext::make_shared<EuropeanExercise>(start));
  swaption.setPricingEngine(ext::make_shared<TreeSwaptionEngine>(model, steps));
  return swaption.NPV();
}

// Each path's discount factor to the expiry, and its bond prices from the expiry to the payment dates.
struct simulated_curves {
  vector<double> discounting;
  std::vector<vector<double>> bonds;
};

simulated_curves simulate(const ptr_const<parameter_black_karasinski>& parameter, const curve_nodes& nodes,
                          const swaption_terms& terms, size_t paths) {
  // Daily steps to the expiry, through every level date before it.
  std::vector<datetime> dates;
  for (double d = valuation().serial(); d <= terms.expiry.serial(); d += 1.0) dates.emplace_back(d);
  const auto rate = std::make_shared<const diffusion_ir_black_karasinski>(
      dates, std::make_shared<const discount_curve>(valuation(), nodes.dates, nodes.discount_factors), parameter);
  simulation_manager manager({rate}, {std::make_shared<const change_of_measure>()}, matrix<double>{{1.0}},
                             simulation_test::random_configuration(paths, dates.size(), 1), dates);
  manager.states_initialize();
  for (size_t t = 1; t < dates.size(); ++t) manager.propagate(t);
  const auto view = diffusion::diffusion_discount_curve(manager.data(0));
  simulated_curves curves{vector<double>(paths), {}};
  view->discounting(curves.discounting, terms.expiry);
  vector<double> log_bond(paths);
  for (const datetime& payment : terms.payments) {
    view->log_df(log_bond, terms.expiry, payment);
    curves.bonds.emplace_back(paths);
    for (size_t p = 0; p < paths; ++p) curves.bonds.back()[p] = std::exp(log_bond[p]);
  }
  return curves;
}

TEST(CreditBlackKarasinskiCalibrationQuantLib, SwaptionOnCalibratedLevelsMatchesTheFittedTree) {
  // QuantLib's lattices roll back in OpenMP loops, whose threads spin against the machine's other work.
  omp_set_num_threads(1);
  const curve_nodes nodes = upward_curve();
  const auto curve = std::make_shared<const survival_curve>(valuation(), nodes.dates, nodes.discount_factors);
  const swaption_terms terms = one_by_five(*curve);

  // Monthly levels to the swap's end, fitted with the default settings.
  set_up s{mean_reversion, {volatility}, {}, {}, {}};
  for (int month = 0; month <= 72; ++month) {
    s.level_days.push_back(int(after_months(month).serial() - valuation().serial()));
    s.levels.push_back(std::log(0.03));
  }
  s.volatility_days = {s.level_days.back()};
  const auto parameter = s.parameter();
  const auto settings = std::make_shared<const calibration_black_karasinski_settings>(tenor("1M"), mean_reversion);
  calibration_credit_black_karasinski(valuation(), curve, settings, nullptr, matrix<double>{{0.0}})
      .calibrate_level(*parameter);

  constexpr size_t paths = 100000;
  const simulated_curves curves = simulate(parameter, nodes, terms, paths);
  sample payer, swap;
  for (size_t p = 0; p < paths; ++p) {
    double fixed_leg = 0.0;
    for (size_t i = 0; i < terms.payments.size(); ++i)
      fixed_leg += terms.strike * terms.accruals[i] * curves.bonds[i][p];
    const double value = 1.0 - curves.bonds.back()[p] - fixed_leg;
    payer.add(curves.discounting[p] * std::max(value, 0.0));
    swap.add(curves.discounting[p] * value);
  }
  // The levels reprice the curve: the forward swap at its own rate is worth nothing (the expansion's bond
  // prices, good to 2e-6, enter through some 5 discount factors).
  EXPECT_TRUE(simulation_test::within_four_standard_errors(swap, 0.0, 1e-5));
  // The tree's own error (its prices at 200, 400 and 800 steps spread over 1.1e-5) and the bias of monthly
  // levels (6e-7 against weekly ones, measured with common random numbers).
  EXPECT_TRUE(simulation_test::within_four_standard_errors(payer, quantlib_price(nodes, terms, 400), 2e-5));
}

// The Black-Karasinski short rate r = exp(phi(t) + x) of QuantLib's model, x the Ornstein-Uhlenbeck process
// from 0, with the levels as phi: piecewise constant, each from its date on.
class level_dynamics final : public QuantLib::OneFactorModel::ShortRateDynamics {
 public:
  level_dynamics(double kappa, double sigma, const std::vector<double>& level_times, const std::vector<double>& levels)
      : ShortRateDynamics(QuantLib::ext::make_shared<QuantLib::OrnsteinUhlenbeckProcess>(kappa, sigma)),
        levels_(std::vector<QuantLib::Time>(level_times.begin() + 1, level_times.end())) {
    for (size_t i = 0; i < levels.size(); ++i) levels_.setParam(i, levels[i]);
  }
  QuantLib::Real variable(QuantLib::Time t, QuantLib::Rate r) const override { return std::log(r) - levels_(t); }
  QuantLib::Rate shortRate(QuantLib::Time t, QuantLib::Real x) const override { return std::exp(x + levels_(t)); }

 private:
  QuantLib::PiecewiseConstantParameter levels_;
};

// The survival to each pillar (years, level dates among them) on QuantLib's trinomial tree of `steps` steps: the
// discount bond of the tree's short rate, rolled back from the pillar.
std::vector<double> tree_survival(const set_up& s, const std::vector<double>& levels, const std::vector<double>& pillars,
                                  size_t steps) {
  using namespace QuantLib;
  std::vector<double> level_times;
  for (int d : s.level_days) level_times.push_back(d / 365.0);
  std::vector<Time> mandatory(level_times.begin() + 1, level_times.end());
  const TimeGrid grid(mandatory.begin(), mandatory.end(), steps);
  const auto dynamics = ext::make_shared<level_dynamics>(s.mean_reversion, s.volatilities[0], level_times, levels);
  const auto trinomial = ext::make_shared<TrinomialTree>(dynamics->process(), grid);
  const auto lattice = ext::make_shared<OneFactorModel::ShortRateTree>(trinomial, dynamics, grid);
  std::vector<double> survival;
  for (double pillar : pillars) {
    DiscretizedDiscountBond bond;
    bond.initialize(lattice, pillar);
    bond.rollback(0.0);
    survival.push_back(bond.values()[0]);
  }
  return survival;
}

// The tree's error falls with its step (the rate is held over each step): Richardson's extrapolation of `steps`
// and twice as many steps. Against 4,000 and 8,000 steps, that of 500 and 1,000 steps is within 7e-7 of the tree's
// limit over these cases, and that of 1,000 and 2,000 steps within 2e-7.
std::vector<double> tree_limit(const set_up& s, const std::vector<double>& levels, const std::vector<double>& pillars,
                               size_t steps) {
  const std::vector<double> coarse = tree_survival(s, levels, pillars, steps);
  const std::vector<double> fine = tree_survival(s, levels, pillars, 2 * steps);
  std::vector<double> limit;
  for (size_t i = 0; i < pillars.size(); ++i) limit.push_back(2.0 * fine[i] - coarse[i]);
  return limit;
}

// Yearly level dates to `years` years.
set_up yearly_intensity(double kappa, double sigma, int years = 10) {
  set_up s{kappa, {sigma}, {365 * years}, {}, {}};
  for (int year = 0; year <= years; ++year) {
    s.level_days.push_back(365 * year);
    s.levels.push_back(std::log(0.02));
  }
  return s;
}

struct market_survival {
  ptr_const<survival_curve> curve;
  std::vector<double> pillars;  // years
  std::vector<double> probabilities;
};

// The market's survival at the level dates (yearly) for the hazard rate of each year, a function of the year's
// position in [0, 1] over the run.
market_survival yearly_hazards(const set_up& s, const std::function<double(double)>& hazard) {
  market_survival market;
  std::vector<datetime> dates;
  double integrated = 0.0;
  const double last = double(s.level_days.size() - 2);
  for (size_t i = 1; i < s.level_days.size(); ++i) {
    integrated += hazard(double(i - 1) / last);
    dates.push_back(day(s.level_days[i]));
    market.pillars.push_back(s.level_days[i] / 365.0);
    market.probabilities.push_back(std::exp(-integrated));
  }
  market.curve = std::make_shared<const survival_curve>(valuation(), dates, market.probabilities);
  return market;
}

// The hazard rate rises from 1% in the first year to 2.5% in the last.
market_survival rising_hazards(const set_up& s) {
  return yearly_hazards(s, [](double u) { return 0.01 + 0.015 * u; });
}

std::vector<double> calibrated_levels(const set_up& s, const market_survival& market, const grid_settings& grid) {
  const auto parameter = s.parameter();
  const auto settings = std::make_shared<const calibration_black_karasinski_settings>(settings_of(grid));
  calibration_credit_black_karasinski(valuation(), market.curve, settings, nullptr, matrix<double>{{0.0}})
      .calibrate_level(*parameter);
  return {parameter->levels_parameter().begin(), parameter->levels_parameter().end()};
}

struct intensity_case {
  double mean_reversion;
  double volatility;
};

struct hazard_shape {
  const char* name;
  std::function<double(double)> hazard;
};

// The levels that the default settings calibrate give back the market's survival at every pillar on QuantLib's
// tree within 1e-5, for hazards that rise, fall or rise and fall over 10 years: the solver's grid holds the
// intensity's tail over the whole run, and its fourth-order differences resolve it on 129 nodes (the largest
// misses, 6.7e-7 rising, 1.2e-6 falling and 9.2e-7 humped, at volatility 1.2; 30-day steps without substeps
// missed by up to 2.2e-6, 4.8e-6 and 3.4e-6; the tree's own is below 7e-7).
TEST(CreditBlackKarasinskiCalibrationQuantLib, DefaultLevelsGiveBackTheCurveOnTheBlackKarasinskiTree) {
  omp_set_num_threads(1);
  const std::vector<intensity_case> cases = {{0.25, 0.7}, {0.05, 0.3}, {0.05, 1.2}, {0.5, 0.3},
                                             {1.0, 1.2},  {2.0, 0.3},  {2.0, 1.2}};
  const std::vector<hazard_shape> shapes = {{"rising", [](double u) { return 0.01 + 0.015 * u; }},
                                            {"falling", [](double u) { return 0.025 - 0.015 * u; }},
                                            {"humped", [](double u) { return 0.01 + 0.08 * u * (1.0 - u); }}};
  for (const hazard_shape& shape : shapes) {
    for (const intensity_case& c : cases) {
      SCOPED_TRACE(std::string(shape.name) + ", mean reversion " + std::to_string(c.mean_reversion) +
                   ", volatility " + std::to_string(c.volatility));
      const set_up s = yearly_intensity(c.mean_reversion, c.volatility);
      const market_survival market = yearly_hazards(s, shape.hazard);
      const std::vector<double> tree = tree_limit(s, calibrated_levels(s, market, {}), market.pillars, 500);
      for (size_t i = 0; i < tree.size(); ++i)
        EXPECT_NEAR(tree[i], market.probabilities[i], 1e-5) << market.pillars[i] << "Y";
    }
  }
}

struct direction_case {
  size_t nodes;
  bool backward;
};

// Both directions read the survival from x = 0, on even grid sizes too (forward, the unit mass must not start
// half a cell off it): on QuantLib's tree within 1e-5 (the grids miss by 4.4e-7 to 1.0e-6; the tree's limit from
// 500 and 1,000 steps is within 7e-7).
TEST(CreditBlackKarasinskiCalibrationQuantLib, BothDirectionsGiveTheTreesSurvivalOnEvenAndOddGrids) {
  omp_set_num_threads(1);
  set_up s = yearly_intensity(0.05, 1.2);
  s.levels.assign(s.levels.size(), std::log(0.05));
  const double tree = tree_limit(s, s.levels, {10.0}, 500)[0];
  for (const direction_case& c : {direction_case{128, false}, direction_case{129, false}, direction_case{256, false},
                                  direction_case{128, true}, direction_case{129, true}}) {
    SCOPED_TRACE(std::to_string(c.nodes) + (c.backward ? " nodes backward" : " nodes forward"));
    survival_pde pde(s, grid_settings{.nodes = c.nodes, .backward = c.backward});
    EXPECT_NEAR(pde.survival(10), tree, 1e-5);
  }
}

struct variance_case {
  double mean_reversion;
  double volatility;
  int years;
  double level;
};

// At large variances (30 years at mean reversion 0.01, volatility 1.5 and 2: 51 and 90) the killed paths' shift
// would spread the default nodes 1.2 and 1.9 apart in the log intensity, missing the survival by 4.8e-5 and 2.7e-4;
// 129 nodes held to spacings of 1/2 span only a third of it and miss the small intensities, whose paths are killed
// far out (a level of -34: 1.2e-4, -40: 3.9e-5). With the nodes the shift needs at spacings of 1/2 the default
// settings give the survival on QuantLib's tree within 1e-5 down to the settings' lowest level, -50 (the tree's
// limit from 1,000 and 2,000 steps: within 1e-6 at 30 years).
TEST(CreditBlackKarasinskiCalibrationQuantLib, DefaultGridHoldsLargeVariances) {
  omp_set_num_threads(1);
  const std::vector<variance_case> cases = {{0.01, 2.0, 30, std::log(0.05)}, {0.01, 1.5, 30, std::log(0.05)},
                                            {0.05, 1.2, 10, -12.0},          {0.01, 2.0, 30, -25.0},
                                            {0.01, 2.0, 30, -34.0},          {0.01, 2.0, 30, -40.0},
                                            {0.01, 1.5, 30, -30.0},          {0.01, 2.0, 30, -50.0}};
  for (const variance_case& c : cases) {
    SCOPED_TRACE("mean reversion " + std::to_string(c.mean_reversion) + ", volatility " +
                 std::to_string(c.volatility) + ", level " + std::to_string(c.level));
    set_up s = yearly_intensity(c.mean_reversion, c.volatility, c.years);
    s.levels.assign(s.levels.size(), c.level);
    survival_pde pde(s, grid_settings{});
    const double horizon = double(c.years);
    EXPECT_NEAR(pde.survival(size_t(c.years)), tree_limit(s, s.levels, {horizon}, 1000)[0], 1e-5);
  }
}

struct long_curve_case {
  const char* name;
  double mean_reversion;
  double volatility;
  std::function<double(double)> hazard;
};

// Thirty yearly levels where the hazard's jumps are not the level's: a search within a bracket around the guess
// may miss the level, which the settings' range [-50, 50] holds. The default settings find every level, and the
// levels give back the curve on QuantLib's tree within 1e-5 to 10 years (the default grid's largest miss, 3.8e-6
// at 2 years; 30-day steps without substeps missed by 1.8e-5), against a tree to 10 years of 1,000 and 2,000
// steps, whose limit is within 7e-7 of its own; beyond, against the limit of a 30-year tree of 1,000 and 2,000
// steps, within 1.5e-5: that tree's steps are three times as long, and its limit is up to 1.5e-5 off a finer
// one's at 2 to 4 years (up to 9.4e-6 from the curve after 10 years). The search itself is to the settings'
// tolerance.
TEST(CreditBlackKarasinskiCalibrationQuantLib, ThirtyYearLevelsAreSearchedWithinTheSettingsRange) {
  omp_set_num_threads(1);
  const auto rising = [](double u) { return 0.01 + 0.015 * u; };
  const auto five_to_ten = [](double u) { return 0.05 + 0.05 * u; };
  const auto flat = [](double) { return 0.08; };
  const auto falling = [](double u) { return 0.10 - 0.05 * u; };
  const auto humped = [](double u) { return 0.02 + 0.3 * u * (1.0 - u); };
  const std::vector<long_curve_case> cases = {
      {"rising", 0.01, 1.5, rising},    {"5% to 10%", 0.01, 1.5, five_to_ten}, {"5% to 10%", 0.05, 1.0, five_to_ten},
      {"flat 8%", 0.05, 1.2, flat},     {"10% to 5%", 0.05, 1.2, falling},     {"humped to 9.5%", 0.05, 1.2, humped}};
  for (const long_curve_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", mean reversion " + std::to_string(c.mean_reversion) + ", volatility " +
                 std::to_string(c.volatility));
    const set_up s = yearly_intensity(c.mean_reversion, c.volatility, 30);
    const market_survival market = yearly_hazards(s, c.hazard);
    const std::vector<double> levels = calibrated_levels(s, market, {});
    constexpr size_t early = 10;
    const set_up first_years = yearly_intensity(c.mean_reversion, c.volatility, int(early));
    const std::vector<double> early_levels(levels.begin(), levels.begin() + early + 1);
    const std::vector<double> early_pillars(market.pillars.begin(), market.pillars.begin() + early);
    const std::vector<double> early_tree = tree_limit(first_years, early_levels, early_pillars, 1000);
    const std::vector<double> tree = tree_limit(s, levels, market.pillars, 1000);
    for (size_t i = 0; i < tree.size(); ++i) {
      if (i < early)
        EXPECT_NEAR(early_tree[i], market.probabilities[i], 1e-5) << market.pillars[i] << "Y";
      else
        EXPECT_NEAR(tree[i], market.probabilities[i], 1.5e-5) << market.pillars[i] << "Y";
    }
  }
}

// Halving the node spacing and every time step moves the calibrated levels by their error, of second order (the
// time steps'): successive moves fall by 4, and the levels of the halved grids give back the curve on the tree
// within 1e-6 (a quarter of the first grid's miss, and the tree's 2e-7). The grids start from 15-day steps, which
// the default settings' 30-day steps take in two substeps at volatility 1.2, and which no grid here splits.
TEST(CreditBlackKarasinskiCalibrationQuantLib, LevelsConvergeAsTheGridsAreHalved) {
  omp_set_num_threads(1);
  const std::vector<grid_settings> grids = {
      {.step = 15.0, .period = 20, .minimum_step = 0.5},
      {.nodes = 257, .step = 7.5, .period = 40, .minimum_step = 0.25},
      {.nodes = 513, .step = 3.75, .period = 80, .minimum_step = 0.125}};
  for (const intensity_case& c : {intensity_case{0.25, 0.7}, intensity_case{0.05, 1.2}}) {
    SCOPED_TRACE("mean reversion " + std::to_string(c.mean_reversion) + ", volatility " +
                 std::to_string(c.volatility));
    const set_up s = yearly_intensity(c.mean_reversion, c.volatility);
    const market_survival market = rising_hazards(s);
    std::vector<std::vector<double>> levels;
    for (const grid_settings& grid : grids) levels.push_back(calibrated_levels(s, market, grid));
    std::vector<double> moves;
    for (size_t g = 1; g < levels.size(); ++g) {
      double move = 0.0;
      for (size_t i = 0; i < levels[g].size(); ++i) move = std::max(move, std::abs(levels[g][i] - levels[g - 1][i]));
      moves.push_back(move);
    }
    // The next term of the error, a step smaller, moves the ratio by a few hundredths of 4.
    EXPECT_NEAR(moves[0] / moves[1], 4.0, 0.25);
    const std::vector<double> tree = tree_limit(s, levels[1], market.pillars, 1000);
    for (size_t i = 0; i < tree.size(); ++i)
      EXPECT_NEAR(tree[i], market.probabilities[i], 1e-6) << market.pillars[i] << "Y";
  }
}

}  // namespace
}  // namespace qavrek::black_karasinski_test

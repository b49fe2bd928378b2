// The Black-Karasinski survival solver against the closed form of its scheme without volatility, the
// exponential of the integrated intensity, the model's conditional price, a Monte Carlo of the exact factor,
// and its own convergence orders in space and time.

#include "Analytics/pde_pricing/black_karasinski_pde_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Analytics/models/model_black_karasinski.h"
#include "black_karasinski_survival_test_support.h"

namespace qavrek::black_karasinski_test {
namespace {

using simulation_test::error_message;

int day_of(const datetime& date) { return int(date.serial() - valuation().serial()); }

// The two-stage scheme's amplification of u' = -lambda u over a step with lambda dt = z:
// (1 - (sqrt 2 - 1) z) / (1 + gamma z)^2, gamma = 1 - 1/sqrt 2.
double amplification(double z) {
  const double gamma = 1.0 - 1.0 / std::numbers::sqrt2;
  return (1.0 - (std::numbers::sqrt2 - 1.0) * z) / ((1.0 + gamma * z) * (1.0 + gamma * z));
}

// A fast-reverting intensity: its decays differ from one grid date to the next, and the volatility dates
// (days 50 and 400) are model dates of the HJM driver between grid dates.
set_up reverting_intensity(double volatility) {
  return {0.3, {volatility, volatility}, {50, 400}, {std::log(0.03), std::log(0.06), std::log(0.045)}, {0, 180, 365}};
}

struct killing_case {
  const char* name;
  double scale;                // of the state grid
  std::vector<double> shifts;  // per grid date, or none
};

// Without volatility and without mean reversion nothing moves, whatever the state grid: each node only decays,
// and each step multiplies its value by the scheme's amplification of the trapezoid of lambda = exp(level + d (x +
// shift)) over the step, with the level of the step's start and the loadings d (piecewise constant, changing at
// days 50 and 400) at the step's two grid dates.
TEST(BlackKarasinskiSurvivalSolver, WithoutVolatilityEachStepIsTheSchemesAmplificationOfTheKillingRate) {
  set_up s = reverting_intensity(0.0);
  s.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  s.decays = {0.8, 1.3};
  survival_pde pde(s, {});
  const std::vector<datetime>& grid = pde.solver->time_grid();
  std::vector<double> shifts(grid.size());
  for (size_t k = 0; k < grid.size(); ++k) shifts[k] = 0.2 * std::sin(double(k));

  const std::vector<killing_case> cases = {{"a grid without room to diffuse", 0.0, {}},
                                           {"a grid without variance", 1.0, {}},
                                           {"a grid without variance, shifted", 1.0, shifts}};
  for (const killing_case& c : cases) {
    SCOPED_TRACE(c.name);
    pde.solver->update_states(c.scale);
    pde.solver->update(c.shifts);
    const size_t last = pde.solver->level_positions()[2];
    const double survival = pde.solver->survival_probability(2, true);
    const vector<double>& x = pde.solver->states();
    const size_t n = pde.solver->size();
    for (size_t j = 0; j < n; ++j) {
      EXPECT_NEAR(x[j], c.scale * 3.0 * (2.0 * double(j) / double(n - 1) - 1.0), 1e-15) << j;
      double expected = 1.0;
      for (size_t k = 1; k <= last; ++k) {
        const double shift = c.shifts.empty() ? 0.0 : c.shifts[k];
        const double level = s.level_on(day_of(grid[k - 1]));
        const auto rate = [&](const datetime& t) {
          return std::exp(level + s.decay_until(day_of(t)) * (x[j] + shift));
        };
        expected *= amplification((years(grid[k]) - years(grid[k - 1])) * 0.5 * (rate(grid[k - 1]) + rate(grid[k])));
      }
      // A product of some twenty factors, each good to a few ulps.
      EXPECT_NEAR(pde.solver->result()[j], expected, 1e-14 * expected) << j;
    }
    EXPECT_EQ(survival, pde.solver->result()[n / 2]);
  }
}

// Without volatility a Hull-White factor reverts along its path, y e^{-kappa s}: the survival from node y is
// exp(-integral of e^{level + y e^{-kappa s}}), here by Simpson's rule on 20,000 intervals (error below 1e-12).
// The scheme's convection and its central differences leave an error of second order in the step and the spacing.
TEST(BlackKarasinskiSurvivalSolver, WithoutVolatilityTheFactorRevertsAlongItsPath) {
  const double kappa = 0.5;
  const set_up s{kappa, {0.0}, {1825}, {std::log(0.03), std::log(0.03)}, {0, 1825}};
  survival_pde pde(s, {.nodes = 1025, .span = 3.0, .step = 3.0, .period = 0});
  pde.solver->update_states(1.0);
  pde.solver->survival_probability(1, true);
  const size_t n = pde.solver->size();
  const double horizon = 1825.0 / 365.0;
  for (size_t j = n / 8; j < n; j += n / 8) {
    const double y = 3.0 * (2.0 * double(j) / double(n - 1) - 1.0);
    const auto rate = [&](double u) { return 0.03 * std::exp(y * std::exp(-kappa * u)); };
    constexpr int intervals = 20000;
    const double h = horizon / intervals;
    double integral = rate(0.0) + rate(horizon);
    for (int i = 1; i < intervals; ++i) integral += (i % 2 == 1 ? 4.0 : 2.0) * rate(i * h);
    const double expected = std::exp(-integral * h / 3.0);
    EXPECT_NEAR(pde.solver->result()[j], expected, 1e-6) << "y " << y;
  }
}

// Without volatility the survival is exp(-integral of e^level); the scheme's local error O(dt^3) leaves a
// global error O(dt^2): halving the step divides it by 4 (the settings' steps, without substeps).
TEST(BlackKarasinskiSurvivalSolver, WithoutVolatilityTheSurvivalConvergesAtSecondOrderInTime) {
  const set_up s = {
      0.2, {0.0}, {360}, {std::log(0.5), std::log(1.0), std::log(0.8), std::log(0.8)}, {0, 120, 240, 360}};
  const double exact = std::exp(-120.0 / 365.0 * (0.5 + 1.0 + 0.8));
  std::vector<double> errors;
  for (double step : {40.0, 20.0, 10.0, 5.0}) {
    survival_pde pde(s, {.step = step, .period = 0});
    errors.push_back(pde.survival_on_settings_steps(3) - exact);
  }
  for (size_t i = 1; i < errors.size(); ++i) {
    const double order = std::log2(errors[i - 1] / errors[i]);
    // The next term of the error is a step smaller: the observed order is 2 within a few hundredths.
    EXPECT_NEAR(order, 2.0, 0.05) << "steps " << i << ": errors " << errors[i - 1] << ", " << errors[i];
  }
}

// Level dates at 1, 3 and 5 years under a slow and a fast mean reversion.
set_up five_years(double kappa, std::vector<double> volatilities, std::vector<int> volatility_days) {
  return {kappa,
          std::move(volatilities),
          std::move(volatility_days),
          {std::log(0.02), std::log(0.025), std::log(0.03), std::log(0.03)},
          {0, 365, 1095, 1825}};
}

struct reference_case {
  set_up inputs;
  // The default grid's error at these dates, which a refined grid measures at up to 6e-7 (slow reversion) and
  // 1.1e-6 (fast reversion, volatilities to 0.9), with the expansion's 2e-6.
  double default_grid_error;
};

// At x = 0 the survival is the model's conditional price from the valuation date, which its Karhunen-Loeve
// expansion gives within 2e-6, and the mean of exp(-integral of lambda) over exact paths of the factor.
TEST(BlackKarasinskiSurvivalSolver, AtTheCentreItAgreesWithTheConditionalPriceAndMonteCarlo) {
  const std::vector<reference_case> cases = {{five_years(0.1, {0.5}, {1825}), 1e-5},
                                             {five_years(0.4, {0.9, 0.7}, {1095, 1825}), 1e-5}};
  unsigned seed = 5;
  for (const reference_case& c : cases) {
    SCOPED_TRACE("mean reversion " + std::to_string(c.inputs.mean_reversion));
    survival_pde standard(c.inputs, {});
    survival_pde refined(c.inputs, {.nodes = 1025, .span = 4.0, .step = 3.0});
    const std::vector<sample> monte_carlo = monte_carlo_prices(c.inputs, 0, 0.0, {365, 1095, 1825}, 4000, seed++);
    for (size_t i = 1; i < 4; ++i) {
      const double expected = standard.conditional_price(i);
      const double survival = standard.survival(i);
      // The refined grid errs by less than 3e-7 (its orders below): the expansion's 2e-6 dominates.
      EXPECT_NEAR(refined.survival(i), expected, 2e-6) << "level date " << i;
      EXPECT_NEAR(survival, expected, c.default_grid_error) << "level date " << i;
      EXPECT_TRUE(simulation_test::within_four_standard_errors(monte_carlo[i - 1], survival, c.default_grid_error))
          << "level date " << i;
    }
  }
}

// On a smooth case (one level, a span wide enough that the edges do not matter) halving the node spacing divides
// the error by 16 (the compact scheme) and halving the time step by 4, on the settings' steps without substeps. Differences of successive refinements cancel
// the other dimension's error.
TEST(BlackKarasinskiSurvivalSolver, ErrorFallsAtFourthOrderInSpaceAndSecondInTime) {
  const set_up s{0.2, {0.6}, {720}, {std::log(0.05), std::log(0.05)}, {0, 720}};
  std::vector<double> in_space, in_time;
  for (size_t nodes : {65, 129, 257, 513}) {
    survival_pde pde(s, {.nodes = nodes, .span = 6.0, .step = 10.0, .period = 0});
    in_space.push_back(pde.survival_on_settings_steps(1));
  }
  for (double step : {40.0, 20.0, 10.0, 5.0}) {
    survival_pde pde(s, {.nodes = 257, .span = 6.0, .step = step, .period = 0});
    in_time.push_back(pde.survival_on_settings_steps(1));
  }
  struct refinement {
    const char* name;
    std::vector<double> values;
    double order;
  };
  for (const refinement& r : {refinement{"space", in_space, 4.0}, refinement{"time", in_time, 2.0}}) {
    for (size_t i = 2; i < r.values.size(); ++i) {
      const double order = std::log2((r.values[i - 2] - r.values[i - 1]) / (r.values[i - 1] - r.values[i]));
      // The next error term, a power of h or dt smaller, moves the observed order by a few hundredths.
      EXPECT_NEAR(order, r.order, 0.05) << r.name << ", refinement " << i;
    }
  }
}

struct excursion_case {
  double span;
  double reversion;  // integrated over the run
  double rounded;    // the span the class comment quotes, to 0.01; 0 when it quotes none
};

// The span that an Ornstein-Uhlenbeck factor passes as rarely as a Brownian one passes `span` standard deviations:
// on 2 Q(a) + K a phi(a) = 2 Q(span) of the paths, a itself without reversion, wider as the run holds more
// excursions.
TEST(BlackKarasinskiSurvivalSolver, ExcursionSpanPassesTheBrownianShareOfPaths) {
  const std::vector<excursion_case> cases = {{3.0, 0.0, 3.0}, {3.0, 2.5, 3.82}, {3.0, 20.0, 4.35},
                                             {4.0, 1.0, 0.0},  {1.5, 0.1, 0.0},  {3.0, 1200.0, 0.0}};
  const auto share = [](double a, double k) {
    return std::erfc(a / std::numbers::sqrt2) + k * a * std::exp(-0.5 * a * a) / std::sqrt(2.0 * std::numbers::pi);
  };
  for (const excursion_case& c : cases) {
    SCOPED_TRACE("span " + std::to_string(c.span) + ", reversion " + std::to_string(c.reversion));
    const double a = black_karasinski_pde_solver::excursion_span(c.span, c.reversion);
    EXPECT_GE(a, c.span);
    // The root to the last bit of a: the share moves by phi(a) a ulp of a, relatively some 1e-15.
    EXPECT_NEAR(share(a, c.reversion), share(c.span, 0.0), 1e-13 * share(c.span, 0.0));
    if (c.rounded > 0.0) {
      EXPECT_NEAR(a, c.rounded, 0.005);
    }
  }
  // More reversion over the run, more excursions.
  double previous = 0.0;
  for (double reversion : {0.0, 0.5, 2.5, 20.0, 1200.0}) {
    const double a = black_karasinski_pde_solver::excursion_span(3.0, reversion);
    EXPECT_GT(a, previous) << reversion;
    previous = a;
  }
}

struct scale_case {
  const char* name;
  set_up inputs;
  size_t level;
};

// The grid of a solve to a level date spans w + a s: s the factor's widest standard deviation over the run, w its
// largest variance times the rate loading (the shift of the killed paths), a the excursion span of the run's
// integrated mean reversion. Closed forms at the grid dates: Var y(t) = e^{-2 kappa t} integral of sigma^2
// e^{2 kappa u} under HULL_WHITE, Var x(t) = integral of sigma^2 without reversion, y = d x, under
// PICEWISE_CONSTANT.
TEST(BlackKarasinskiSurvivalSolver, StateScaleHoldsTheFactorsAndTheKilledPathsExcursions) {
  set_up loadings = reverting_intensity(0.5);
  loadings.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  loadings.decays = {0.8, 1.3};
  const std::vector<scale_case> cases = {
      {"constant Hull-White volatility", five_years(0.4, {0.8}, {1825}), 3},
      {"Hull-White volatility falling after a year", five_years(0.4, {1.0, 0.2}, {365, 1825}), 3},
      {"piecewise-constant loadings", loadings, 2}};
  for (const scale_case& c : cases) {
    SCOPED_TRACE(c.name);
    const set_up& s = c.inputs;
    survival_pde pde(s, {});
    const bool hull_white = s.type == parameter_markovian_hjm_type::HULL_WHITE;
    const std::vector<datetime>& grid = pde.solver->time_grid();
    const double horizon = s.level_days[c.level] / 365.0;
    double widest = 0.0, shift = 0.0;
    for (const datetime& date : grid) {
      const double t = years(date);
      if (t > horizon) break;
      const double kappa = hull_white ? s.mean_reversion : 0.0;
      const double variance = std::exp(-2.0 * kappa * t) * weighted_variance(s, 0.0, t, 2.0 * kappa);
      const double loading = hull_white ? 1.0 : s.decay_until(day_of(date));
      widest = std::max(widest, std::sqrt(variance));
      shift = std::max(shift, loading * variance);
    }
    const double reversion = hull_white ? s.mean_reversion * horizon : 0.0;
    const double expected = (shift + black_karasinski_pde_solver::excursion_span(3.0, reversion) * widest) / 3.0;
    // The driver's variances and the summed decays of the steps against closed forms: a few roundings.
    EXPECT_NEAR(pde.solver->state_scale(c.level), expected, 1e-13 * expected);
  }
}

struct direction_case {
  const char* name;
  set_up inputs;
  bool shifted;
  size_t nodes;
};

// Forward steps solve with the transposes of the backward steps' matrices, so the mass summed at a level date
// is the backward value at the centre node: the two agree to rounding, whatever the grid's own error, on even
// sizes too (the unit mass starts at x = 0, not half a cell off it).
TEST(BlackKarasinskiSurvivalSolver, BackwardAndForwardRunsAgree) {
  set_up unit = reverting_intensity(0.5);
  unit.mean_reversion = 0.0;
  const std::vector<direction_case> cases = {{"reverting", reverting_intensity(0.5), false, 129},
                                             {"reverting and shifted", reverting_intensity(0.5), true, 129},
                                             {"unit decays", unit, false, 129},
                                             {"reverting, even size", reverting_intensity(0.5), false, 128},
                                             {"reverting and shifted, even size", reverting_intensity(0.5), true, 64},
                                             {"unit decays, even size", unit, false, 128}};
  for (const direction_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.nodes) + " nodes");
    survival_pde backward(c.inputs, {.nodes = c.nodes});
    survival_pde forward(c.inputs, {.nodes = c.nodes, .backward = false});
    std::vector<double> shifts;
    if (c.shifted)
      for (size_t k = 0; k < backward.solver->time_grid().size(); ++k) shifts.push_back(0.3 * std::cos(double(k)));
    backward.solver->update(shifts);
    forward.solver->update(shifts);
    for (size_t i = 0; i < 3; ++i) {
      const double expected = backward.survival(i);
      // Some hundred steps of two tridiagonal solves each, on values below 1.
      EXPECT_NEAR(forward.survival(i), expected, 1e-14) << "level date " << i;
    }
  }
}

// Yearly level dates to `years` years, at one hazard rate rounded as a file holds its log.
set_up yearly_flat(double kappa, double sigma, int years, double hazard) {
  set_up s{kappa, {sigma}, {365 * years}, {}, {}};
  for (int year = 0; year <= years; ++year) {
    s.level_days.push_back(365 * year);
    s.levels.push_back(std::round(std::log(hazard) * 1e4) * 1e-4);
  }
  return s;
}

struct coarse_grid_case {
  const char* name;
  set_up inputs;
  grid_settings grid;
};

// A grid whose nodes are more than 1/2 apart in the log intensity, or more than a quarter of the factor's
// standard deviation, cannot resolve the run: 3 and 5 nodes gave 0.62 and 0.60 where the survival is 0.4113, a
// span of 50 deviations +3.5e-3, of 200 0.595, of 1,000 a failed factorisation. They are refused, naming the
// level date; the grids the library lays on ordinary runs are taken, and agree with a grid of 1,025 nodes.
TEST(BlackKarasinskiSurvivalSolver, RefusesGridsTooCoarseForTheRun) {
  const set_up volatile_run = yearly_flat(0.05, 1.2, 10, 0.05);
  const std::vector<coarse_grid_case> refused = {
      {"3 nodes", volatile_run, {.nodes = 3}},
      {"5 nodes", volatile_run, {.nodes = 5}},
      {"16 nodes forward", volatile_run, {.nodes = 16, .backward = false}},
      {"a span of 50", volatile_run, {.span = 50.0}},
      {"a span of 200", volatile_run, {.span = 200.0}},
      {"a span of 1,000", volatile_run, {.span = 1000.0}},
      {"a quiet run on 9 nodes", yearly_flat(0.5, 0.3, 5, 0.02), {.nodes = 9}}};
  for (const coarse_grid_case& c : refused) {
    SCOPED_TRACE(c.name);
    survival_pde pde(c.inputs, c.grid);
    const size_t last = c.inputs.level_days.size() - 1;
    const std::string message = error_message([&] { pde.survival(last); });
    EXPECT_NE(message.find("is too coarse for the"), std::string::npos) << message;
    EXPECT_NE(message.find("level date " + std::to_string(last) + " (" + day(c.inputs.level_days[last]).to_string()),
              std::string::npos)
        << message;
  }

  set_up loadings = reverting_intensity(0.7);
  loadings.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  loadings.decays = {0.8, 1.3};
  const std::vector<coarse_grid_case> taken = {
      {"the default grid", volatile_run, {}},
      {"an even grid forward", volatile_run, {.nodes = 128, .backward = false}},
      {"65 nodes", volatile_run, {.nodes = 65}},
      {"a span of 2", volatile_run, {.span = 2.0}},
      {"a span of 6", volatile_run, {.span = 6.0}},
      {"a quiet run", yearly_flat(0.5, 0.3, 5, 0.02), {}},
      {"fast reversion", yearly_flat(2.0, 1.2, 10, 0.03), {}},
      {"slow reversion over 30 years", yearly_flat(0.01, 2.0, 30, 0.05), {}},
      {"piecewise loadings", loadings, {}},
      {"no volatility", reverting_intensity(0.0), {}}};
  for (const coarse_grid_case& c : taken) {
    SCOPED_TRACE(c.name);
    const size_t last = c.inputs.level_days.size() - 1;
    survival_pde pde(c.inputs, c.grid);
    survival_pde fine(c.inputs, {.nodes = 1025, .span = c.grid.span});
    double survival = 0.0;
    EXPECT_EQ(error_message([&] { survival = pde.survival(last); }), "");
    // The coarsest grids taken here miss the fine one by some 1e-6 (65 nodes at volatility 1.2: 8e-6).
    EXPECT_NEAR(survival, fine.survival(last), 1e-5);
  }
}

struct hazard_case {
  double mean_reversion;
  double volatility;
  double hazard;  // e^level
};

// The default time grid's 30-day steps miss the survival by the scheme's error in time, which grows with the hazard
// and the intensity's variance rate: by 1e-4 at a hazard of 1 without volatility (a step's error is 0.04 (lambda
// dt)^3), by 5.8e-5 at a hazard of 0.1 and volatility 2. The steps are split into substeps sized by both, which
// hold the survival within 5e-6 at every level date over 10 years: without volatility against exp(-lambda t), with
// it against the same grid on 2-day steps, whose error in time is 1/225 of the default steps' (second order). The
// space grid's error, the same on both, is measured against QuantLib's tree in the credit calibration's tests.
TEST(BlackKarasinskiSurvivalSolver, DefaultTimeStepsHoldTheHazardAndTheVarianceRate) {
  const std::vector<hazard_case> cases = {
      {0.05, 0.0, 0.3}, {0.05, 0.0, 1.0}, {0.05, 0.0, 3.0},  {0.05, 0.3, 0.03}, {0.05, 0.3, 1.0},
      {0.05, 1.2, 0.03}, {0.05, 1.2, 0.1}, {0.05, 1.2, 1.0}, {0.01, 2.0, 0.01}, {0.01, 2.0, 0.1},
      {0.01, 2.0, 0.3}, {0.5, 2.0, 0.1},  {0.5, 0.6, 0.3}};
  for (const hazard_case& c : cases) {
    SCOPED_TRACE("mean reversion " + std::to_string(c.mean_reversion) + ", volatility " +
                 std::to_string(c.volatility) + ", hazard " + std::to_string(c.hazard));
    const set_up s = yearly_flat(c.mean_reversion, c.volatility, 10, c.hazard);
    survival_pde pde(s, {});
    survival_pde refined(s, {.step = 2.0});
    for (size_t i = 1; i < s.level_days.size(); ++i) {
      const double expected = c.volatility > 0.0 ? refined.survival(i) : std::exp(-std::exp(s.levels[0]) * double(i));
      // Measured up to 3.4e-6 (hazard 1, volatility 1.2).
      EXPECT_NEAR(pde.survival(i), expected, 5e-6) << "level date " << i;
    }
  }
}

// Where the span a s fits the settings' nodes but the killed paths' shift w does not, the grid keeps the full
// width w + a s and takes as many nodes as keep them 1/2 apart in the log intensity (an odd count, x = 0 the
// centre); update_states keeps the settings' nodes.
TEST(BlackKarasinskiSurvivalSolver, StateSizeHoldsTheShiftAtTheSpacingRule) {
  struct size_rule_case {
    double mean_reversion;
    double volatility;
    int years;
    bool grows;
  };
  for (const size_rule_case& c : {size_rule_case{0.01, 2.0, 30, true}, size_rule_case{0.01, 1.5, 30, true},
                                  size_rule_case{0.05, 1.2, 30, false}, size_rule_case{0.25, 0.7, 10, false}}) {
    SCOPED_TRACE("volatility " + std::to_string(c.volatility) + ", " + std::to_string(c.years) + " years");
    const set_up s = yearly_flat(c.mean_reversion, c.volatility, c.years, 0.05);
    survival_pde pde(s, {});
    const size_t last = s.level_days.size() - 1;
    const double years_to_last = c.years;
    // Var y(T) = sigma^2 (1 - e^{-2 kappa T}) / (2 kappa), the widest over the run.
    const double variance =
        c.volatility * c.volatility * -std::expm1(-2.0 * c.mean_reversion * years_to_last) / (2.0 * c.mean_reversion);
    const double reach =
        black_karasinski_pde_solver::excursion_span(3.0, c.mean_reversion * years_to_last) * std::sqrt(variance);
    const double width = variance + reach;
    // Against closed forms: the driver's variance over days of the year fraction, a few roundings.
    EXPECT_NEAR(pde.solver->state_scale(last) * 3.0, c.grows ? width : std::min(width, 32.0), 1e-9 * width);
    const size_t nodes = pde.solver->state_size(last);
    EXPECT_EQ(nodes % 2, 1u);
    if (c.grows) {
      EXPECT_GT(nodes, 129u);
      EXPECT_EQ(nodes, 2 * size_t(std::ceil(2.0 * width)) + 1);
    } else {
      EXPECT_EQ(nodes, 129u);
    }
    pde.survival(last);
    EXPECT_EQ(pde.solver->size(), nodes);
    EXPECT_LE(2.0 * width / double(nodes - 1), 0.5);
    pde.solver->update_states(1.0);
    EXPECT_EQ(pde.solver->size(), 129u);
    EXPECT_EQ(pde.solver->states().size(), 129u);
  }

  // A shift beyond the solver's node ceiling is refused, naming the level date: on 2,049 nodes a volatility of 30
  // over 30 years keeps its span within the nodes' reach but would need 83,000 nodes for its shift (a variance of
  // 20,000).
  survival_pde wide(yearly_flat(0.01, 30.0, 30, 0.05), {.nodes = 2049});
  const std::string message = error_message([&] { wide.survival(30); });
  EXPECT_NE(message.find("nodes to hold the killed paths' shift"), std::string::npos) << message;
  EXPECT_NE(message.find("level date 30 (" + day(365 * 30).to_string()), std::string::npos) << message;
}

struct size_case {
  size_t grid_size;
  bool backward;
  size_t nodes;
};

TEST(BlackKarasinskiSurvivalSolver, GridSizesAndTheFirstLevelDate) {
  // Both directions need the node x = 0, so an even grid gets one more node.
  const std::vector<size_case> cases = {
      {128, true, 129}, {128, false, 129}, {129, true, 129}, {129, false, 129}, {64, false, 65}};
  for (const size_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.grid_size) + (c.backward ? " backward" : " forward"));
    survival_pde pde(reverting_intensity(0.5), {.nodes = c.grid_size, .backward = c.backward});
    EXPECT_EQ(pde.solver->size(), c.nodes);
    // The first level date is the first grid date: no step, whatever the result held.
    pde.solver->update_states(0.4);
    pde.survival(2);
    EXPECT_EQ(pde.solver->survival_probability(0, true), 1.0);
    EXPECT_EQ(pde.solver->states().size(), c.nodes);
    EXPECT_EQ(pde.solver->result().size(), c.nodes);
  }
}

// With unit decays the grid holds exp(x) and lambda = exp(level + shift) exp(x): the same survival as decays
// one part in 10^12 away from 1, which take the general road.
TEST(BlackKarasinskiSurvivalSolver, UnitDecaysKeepTheExponentialOfTheStates) {
  set_up unit = reverting_intensity(0.5);
  unit.mean_reversion = 0.0;
  set_up almost = unit;
  almost.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  almost.mean_reversion = 1.0 + 1e-12;
  survival_pde exponential(unit, {});
  survival_pde general(almost, {});
  ASSERT_TRUE(exponential.solver->unit_decays());
  ASSERT_FALSE(general.solver->unit_decays());

  exponential.solver->update_states(0.5);
  const size_t n = exponential.solver->size();
  for (size_t j = 0; j < n; ++j) {
    const double x = 1.5 * (2.0 * double(j) / double(n - 1) - 1.0);
    // The batched exponential is good to 2 ulps, the grid point to 1.
    EXPECT_NEAR(exponential.solver->states()[j], std::exp(x), 1e-15 * std::exp(x)) << j;
  }
  // The same grid for both: the general road's helper would read 1 + 1e-12 as a mean reversion.
  general.solver->update_states(0.5);
  for (size_t i = 1; i < 3; ++i) {
    // The decays differ by 1e-12, so lambda by 1e-12 |x| relatively, with |x| below 2.
    EXPECT_NEAR(exponential.solver->survival_probability(i, true), general.solver->survival_probability(i, true), 1e-11)
        << "level date " << i;
  }
}

// A terminal profile is stepped in the caller's vector; the solve is linear in it.
TEST(BlackKarasinskiSurvivalSolver, InitialResultIsSteppedInPlace) {
  survival_pde pde(reverting_intensity(0.5), {});
  const double survival = pde.survival(2);
  vector<double> profile(pde.solver->size(), 0.25);
  pde.solver->initial_result(profile);
  const double scaled = pde.solver->survival_probability(2, false);
  EXPECT_EQ(pde.solver->result().data(), profile.data());
  // The same steps on values a power of 2 apart.
  EXPECT_EQ(scaled, 0.25 * survival);
  EXPECT_EQ(profile[pde.solver->size() / 2], scaled);
}

// Level dates before the valuation date are off the grid, which starts on the valuation date: their survival is
// 1, and the later ones are those of a set whose dates start on the valuation date with the same levels from
// there on (the same grid and steps, so the same numbers).
TEST(BlackKarasinskiSurvivalSolver, LevelDatesBeforeTheValuationDateTakeNoStep) {
  set_up on_valuation = reverting_intensity(0.5);
  set_up earlier = on_valuation;
  earlier.level_days = {-400, -30, 180, 365};
  earlier.levels = {std::log(0.5), on_valuation.levels[0], on_valuation.levels[1], on_valuation.levels[2]};
  survival_pde reference(on_valuation, {});
  survival_pde pde(earlier, {});
  ASSERT_EQ(pde.solver->time_grid(), reference.solver->time_grid());
  EXPECT_EQ(pde.solver->time_grid().front(), valuation());
  pde.solver->update_states(0.4);
  for (size_t i : {0, 1}) EXPECT_EQ(pde.solver->survival_probability(i, true), 1.0) << i;
  for (size_t i : {1, 2}) EXPECT_EQ(pde.survival(i + 1), reference.survival(i)) << i;
}

struct ceiling_case {
  const char* name;
  grid_settings grid;
  int last_day;  // of the level dates, monthly from the valuation date
  bool accepted;
};

// The solver keeps a factorised matrix per time-grid date: dates times nodes are capped, and refused before the
// time grid or a matrix is laid out (10 years of daily steps on the largest grid would take 5.7 GB, a coarse step
// of 1e-4 days 3.6e7 time-grid dates).
TEST(BlackKarasinskiSurvivalSolver, RefusesMoreGridCellsThanItsCeiling) {
  const size_t largest = calibration_black_karasinski_settings::max_pde_grid_size;
  const std::vector<ceiling_case> cases = {
      {"the largest grid over ten years of days", {.nodes = largest, .step = 1.0}, 3650, false},
      {"a coarse step of 1e-4 days", {.step = 1e-4}, 3650, false},
      {"the largest grid over a month", {.nodes = largest, .step = 30.0, .period = 0}, 30, true},
      {"ten years of days", {.step = 1.0}, 3650, true},
  };
  for (const ceiling_case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up s = reverting_intensity(0.5);
    s.level_days.clear();
    s.levels.clear();
    for (int d = 0; d <= c.last_day; d += 30) {
      s.level_days.push_back(d);
      s.levels.push_back(std::log(0.03));
    }
    const auto parameter = s.parameter();
    const std::string message = error_message([&] {
      const black_karasinski_pde_solver solver(valuation(), parameter->levels_parameter(), *parameter,
                                               parameter->levels_parameter_dates(), settings_of(c.grid));
      EXPECT_LE(solver.time_grid().size() * solver.size(), black_karasinski_pde_solver::max_grid_cells);
    });
    if (c.accepted)
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find("grid cells"), std::string::npos) << message;
  }
}

TEST(BlackKarasinskiSurvivalSolver, RefusesInputsOutsideItsContract) {
  const set_up s = reverting_intensity(0.5);
  const auto parameter = s.parameter();
  const std::vector<datetime>& dates = parameter->levels_parameter_dates();
  const auto settings = settings_of({});
  black_karasinski_pde_solver solver(valuation(), parameter->levels_parameter(), *parameter, dates, settings);
  // The model's variances must come one per grid date.
  const model_black_karasinski other_dates(*parameter, valuation(), dates, true);
  EXPECT_EQ(error_message([&] { solver.update(other_dates); }),
            "Expected expr.size() == rhs.size() to be true, but got false.  expression has diferrent size " +
                std::to_string(dates.size()) + " than destination " + std::to_string(solver.time_grid().size()));
  EXPECT_NE(error_message([&] { solver.update_states(1.0); }), "");  // before the model
  const model_black_karasinski model(*parameter, valuation(), solver.time_grid(), true);
  solver.update(model);
  EXPECT_NE(error_message([&] { solver.survival_probability(1, true); }), "");  // before the states
  for (double scale : {-1.0, std::nan(""), HUGE_VAL})
    EXPECT_NE(error_message([&] { solver.update_states(scale); }), "") << scale;
  solver.update_states(0.5);
  EXPECT_NE(error_message([&] { solver.update(std::vector<double>(3, 0.1)); }), "");
  EXPECT_NE(error_message([&] { solver.survival_probability(3, true); }), "");
  vector<double> short_profile(5);
  EXPECT_NE(error_message([&] { solver.initial_result(short_profile); }), "");
  EXPECT_GT(solver.survival_probability(2, true), 0.0);

  // Too few nodes, and level dates that the solver's dates do not reach.
  EXPECT_NE(error_message([&] {
              black_karasinski_pde_solver(valuation(), parameter->levels_parameter(), *parameter, dates,
                                          settings_of({.nodes = 1, .backward = false}));
            }),
            "");
  const std::vector<datetime> short_dates(dates.begin(), dates.end() - 1);
  EXPECT_NE(error_message([&] {
              black_karasinski_pde_solver(valuation(), parameter->levels_parameter(), *parameter, short_dates,
                                          settings);
            }),
            "");
}

}  // namespace
}  // namespace qavrek::black_karasinski_test

// The Black-Karasinski model against closed forms of its one-factor Gaussian driver, the trapezoid of its
// step, and a Monte Carlo of the exact factor for its conditional prices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/model_black_karasinski.h"
#include "Core/error.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "black_karasinski_test_support.h"
#include "pde_manager_test_support.h"

namespace qavrek::black_karasinski_test {
namespace {

std::vector<datetime> days_of(std::initializer_list<int> offsets) {
  std::vector<datetime> dates;
  for (int d : offsets) dates.push_back(day(d));
  return dates;
}

using simulation_test::error_message;

TEST(BlackKarasinskiModel, DriverGivesTheOrnsteinUhlenbeckDecayAndVariance) {
  const set_up s = piecewise_rate();
  const auto parameter = s.parameter();
  const std::vector<datetime> dates = days_of({0, 200, 730, 1500, 4000});
  const model_black_karasinski model(*parameter, valuation(), dates, false);
  EXPECT_EQ(model.number_of_factors(), 1u);
  EXPECT_EQ(model.number_of_states(), 2u);
  EXPECT_EQ(model.discounting_state_index(), 1u);
  const double kappa = s.mean_reversion;
  for (const datetime& date : dates) {
    const double tau = years(date);
    // Products and sums of a few exponentials: a few epsilon.
    EXPECT_NEAR(model.factor_decay(date), std::exp(-kappa * tau), 1e-15) << date;
    // Var y(t) = integral of sigma^2 e^{-2 kappa (t - u)}.
    const double variance = std::exp(-2.0 * kappa * tau) * weighted_variance(s, 0.0, tau, 2.0 * kappa);
    EXPECT_NEAR(model.variance(date), variance, 1e-14 * variance + 1e-300) << date;
  }
}

struct step_case {
  const char* name;
  size_t step;
  bool with_measure_change;
};

// With fixed draws the step is arithmetic: the factor y (the log rate's deviation) becomes E y + sigma (draw -
// row_dot), E = e^{-kappa tau} and sigma^2 the integral of sigma(u)^2 e^{-2 kappa (t1 - u)} over the step, and
// the integral row moves by the trapezoid of e^{level + y}. Across a level date the trapezoid is cut there, each
// part with its level; at the cut u the factor is its Ornstein-Uhlenbeck bridge given the step's ends, of mean
// e^{-kappa (u - t0)} (1 - w) y0 + V e^{-kappa (t1 - u)} / W y1 and variance V (1 - w), V being the variance it
// gains up to u, W over the step and w = V e^{-2 kappa (t1 - u)} / W; the rate's mean over that variance is
// taken.
TEST(BlackKarasinskiModel, StepMovesTheFactorAndAddsTheTrapezoidOfTheRate) {
  const set_up s = piecewise_rate();
  const auto parameter = s.parameter();
  // Step 2 crosses the level date at 365 days and step 3 the volatility date at 730.
  const std::vector<datetime> dates = days_of({0, 200, 400, 900});
  const model_black_karasinski model(*parameter, valuation(), dates, false);
  const std::vector<step_case> cases = {
      {"first step", 1, false}, {"across a level date", 2, false}, {"across a volatility date", 3, false},
      {"under a change of measure", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const matrix<double> start{{-0.4, 0.1, 0.9}, {0.02, 0.0, 0.3}};
    matrix<double> states = start;
    matrix<double> previous;
    const matrix<double> draws{{-1.2, 0.3, 2.0}};
    // row_dot(i, 0) = 0.3 * 0.5 - 0.2 * 0.25 = 0.1 on every step.
    const change_of_measure none;
    const change_of_measure shifted(matrix<double>{{0.5, 0.25}},
                                    matrix<double>{{0.3, -0.2}, {0.3, -0.2}, {0.3, -0.2}, {0.3, -0.2}});
    const change_of_measure& used = c.with_measure_change ? shifted : none;
    model.evolve(used, c.step, draws, previous, states);

    const double from = years(dates[c.step - 1]), to = years(dates[c.step]);
    const double kappa = s.mean_reversion;
    const double total = std::exp(-2.0 * kappa * to) * weighted_variance(s, from, to, 2.0 * kappa);
    const double sigma = std::sqrt(total);
    const double shift = c.with_measure_change ? 0.1 : 0.0;
    const int first_day = int(dates[c.step - 1].serial() - valuation().serial());
    const int last_day = int(dates[c.step].serial() - valuation().serial());
    const double level = s.level_on(first_day);
    // The level date inside the step, if any.
    int cut_day = last_day;
    for (int d : s.level_days)
      if (first_day < d && d < last_day) cut_day = d;
    const double cut = cut_day / 365.0;
    const double reached = std::exp(-2.0 * kappa * cut) * weighted_variance(s, from, cut, 2.0 * kappa);
    const double share = reached * std::exp(-2.0 * kappa * (to - cut)) / total;
    const double cut_variance = reached * (1.0 - share);
    for (size_t p = 0; p < 3; ++p) {
      const double y = std::exp(-kappa * (to - from)) * start(0, p) + sigma * (draws(0, p) - shift);
      const double at_cut = std::exp(-kappa * (cut - from)) * (1.0 - share) * start(0, p) +
                            reached * std::exp(-kappa * (to - cut)) / total * y;
      const double rate_at_cut = 0.5 * cut_variance;
      const double trapezoid =
          cut == to ? 0.5 * (to - from) * (std::exp(level + start(0, p)) + std::exp(level + y))
                    : 0.5 * (cut - from) * (std::exp(level + start(0, p)) + std::exp(level + at_cut + rate_at_cut)) +
                          0.5 * (to - cut) *
                              (std::exp(s.level_on(cut_day) + at_cut + rate_at_cut) +
                               std::exp(s.level_on(cut_day) + y));
      // A handful of roundings: the factor's on values of order 1, the integral's a few ulps of the result
      // (the step's exponentials are good to an ulp).
      EXPECT_NEAR(states(0, p), y, 1e-14) << p;
      const double integral = start(1, p) + trapezoid;
      EXPECT_NEAR(states(1, p), integral, 4.0 * std::numeric_limits<double>::epsilon() * integral) << p;
      EXPECT_EQ(previous(0, p), start(0, p));
      EXPECT_EQ(previous(1, p), start(1, p));
    }
  }
}

struct mean_discount_case {
  const char* name;
  set_up inputs;
  int horizon;                          // days
  std::vector<std::vector<int>> grids;  // simulation days, from 0 to the horizon
};

// Level, loading and volatility dates inside a step: the step integrates the level and the loadings over the
// pieces between them, so one step, steps from date to date (starting where the loadings jump) and monthly
// steps all give the mean discount factor of the model's own price from the valuation date.
TEST(BlackKarasinskiModel, MeanDiscountFactorMatchesThePriceWhateverTheStepsAcrossParameterDates) {
  set_up level_jump{0.1, {0.3}, {3650}, {std::log(0.02), std::log(0.04)}, {0, 547}};
  set_up loadings{0.0, {0.3, 0.3, 0.3}, {213, 517, 3650}, {std::log(0.03)}, {0}};
  loadings.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  loadings.decays = {1.0, 0.5, 1.4};
  set_up everything{0.0, {0.2, 0.4, 0.3}, {213, 517, 3650}, {std::log(0.02), std::log(0.035), std::log(0.05)},
                    {0, 300, 700}};
  everything.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  everything.decays = {1.0, 0.5, 1.4};
  std::vector<int> months;
  for (int d = 0; d < 1095; d += 30) months.push_back(d);
  const auto monthly_to = [&](int horizon) {
    std::vector<int> grid(months.begin(), std::lower_bound(months.begin(), months.end(), horizon));
    grid.push_back(horizon);
    return grid;
  };
  const std::vector<mean_discount_case> cases = {
      {"level from 2% to 4% at 18 months", level_jump, 1095, {{0, 1095}, {0, 547, 1095}, monthly_to(1095)}},
      {"loadings changing at 7 and 17 months", loadings, 730, {{0, 730}, {0, 213, 517, 730}, monthly_to(730)}},
      {"levels, loadings and volatilities", everything, 1095,
       {{0, 1095}, {0, 213, 300, 517, 700, 1095}, monthly_to(1095)}},
  };
  constexpr size_t paths = 50000;
  unsigned seed = 5;
  for (const auto& c : cases) {
    const auto parameter = c.inputs.parameter();
    for (const auto& grid : c.grids) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(grid.size() - 1) + " steps");
      std::vector<datetime> dates;
      for (int d : grid) dates.push_back(day(d));
      const model_black_karasinski model(*parameter, valuation(), dates, false);
      std::mt19937_64 generator(seed++);
      std::normal_distribution<double> normal;
      matrix<double> states(2, paths), previous, draws(1, paths);
      for (size_t i = 1; i < dates.size(); ++i) {
        for (double& z : draws) z = normal(generator);
        model.evolve(change_of_measure(), i, draws, previous, states);
      }
      sample discount;
      for (size_t p = 0; p < paths; ++p) discount.add(std::exp(-states(1, p)));
      vector<double> log_price(1);
      model.conditional_price(matrix<double>(2, 1), valuation(), day(c.horizon), log_price);
      // 4 standard errors (2.5e-4 to 1e-3 here) and the price's own error (2e-6). One draw per step leaves the
      // integral's spread inside a step out: up to 3e-4 on one step here (measured on 2e6 paths), far less on
      // the finer grids; a step that took its start's level and loading would miss by 2e-3 to 5e-2.
      EXPECT_TRUE(simulation_test::within_four_standard_errors(discount, std::exp(log_price[0]), 2e-6));
    }
  }
}

struct step_segments_case {
  const char* name;
  set_up inputs;
  std::vector<int> grid;
  size_t step;
  std::vector<int> cuts;  // the piece boundaries in days, the step's ends included
};

// A step's pieces run between the level, volatility and decay dates inside it, each with its level, the log
// rate's loadings on the factor just after its start and just before its end (1 under HULL_WHITE, the decays
// under PICEWISE_CONSTANT), and the factor's loading on its Brownian motion (sigma e^{-kappa (end - u)} under
// HULL_WHITE, sigma under PICEWISE_CONSTANT), whose squares, carried to the step's end by the factor's decays,
// add up to the step's variance.
TEST(BlackKarasinskiModel, StepPiecesCarryTheDeterministicInputsBetweenParameterDates) {
  set_up loadings{0.0, {0.3, 0.5, 0.25}, {213, 517, 3650}, {std::log(0.03), std::log(0.04)}, {0, 400}};
  loadings.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  loadings.decays = {1.0, 0.5, 1.4};
  const std::vector<step_segments_case> cases = {
      {"mean reversion across a level and a volatility date", piecewise_rate(), {0, 200, 900}, 2, {200, 365, 730, 900}},
      {"mean reversion without dates inside", piecewise_rate(), {0, 200, 900}, 1, {0, 200}},
      {"loadings from a jump across a level date and a jump", loadings, {0, 213, 600}, 2, {213, 400, 517, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const set_up& s = c.inputs;
    const auto parameter = s.parameter();
    std::vector<datetime> dates;
    for (int d : c.grid) dates.push_back(day(d));
    const model_black_karasinski model(*parameter, valuation(), dates, false);
    ASSERT_EQ(model.number_of_step_segments(c.step), c.cuts.size() - 1);
    const bool hull_white = s.type == parameter_markovian_hjm_type::HULL_WHITE;
    double variance = 0.0;
    for (size_t p = 0; p + 1 < c.cuts.size(); ++p) {
      const black_karasinski_step_segment piece = model.step_segment(c.step, p);
      const int from = c.cuts[p], to = c.cuts[p + 1];
      const double kappa = hull_white ? s.mean_reversion : 0.0;
      EXPECT_EQ(piece.start, day(from)) << p;
      EXPECT_EQ(piece.end, day(to)) << p;
      EXPECT_EQ(piece.level, s.level_on(from)) << p;
      // A few roundings of exponentials of order 1.
      const double start_decay = hull_white ? 1.0 : s.decay_until(from + 1);
      const double end_decay = hull_white ? 1.0 : s.decay_until(to);
      EXPECT_NEAR(piece.start_decay, start_decay, 1e-15) << p;
      EXPECT_NEAR(piece.end_decay, end_decay, 1e-15) << p;
      EXPECT_EQ(piece.loading, s.volatility_until(to)) << p;
      EXPECT_EQ(piece.loading_growth, kappa) << p;
      const double length = (to - from) / 365.0;
      EXPECT_NEAR(piece.factor_decay, std::exp(-kappa * length), 1e-15) << p;
      const double expected =
          std::exp(-2.0 * kappa * to / 365.0) * weighted_variance(s, from / 365.0, to / 365.0, 2.0 * kappa);
      EXPECT_NEAR(piece.variance, expected, 1e-14 * expected) << p;
      variance = variance * piece.factor_decay * piece.factor_decay + piece.variance;
    }
    // The draw's scale is the square root of that sum.
    const double sv = model.hjm_model()->incremental_volatility_sv()(c.step, 0);
    EXPECT_NEAR(variance, sv * sv, 1e-14 * variance);
  }
}

TEST(BlackKarasinskiModel, StepRefusesStepsOutsideTheDatesAndMismatchedDraws) {
  const auto parameter = piecewise_rate().parameter();
  const std::vector<datetime> dates = days_of({0, 30, 60});
  const model_black_karasinski model(*parameter, valuation(), dates, false);
  matrix<double> states(2, 3), previous;
  const matrix<double> draws(1, 3), wrong_draws(1, 4);
  const change_of_measure none;
  EXPECT_NE(error_message([&] { model.evolve(none, 0, draws, previous, states); }), "");
  EXPECT_NE(error_message([&] { model.evolve(none, 3, draws, previous, states); }), "");
  EXPECT_NE(error_message([&] { model.evolve(none, 1, wrong_draws, previous, states); }), "");
  matrix<double> one_row(1, 3);
  EXPECT_NE(error_message([&] { model.evolve(none, 1, draws, previous, one_row); }), "");
}

// Rates beyond the range of doubles saturate: the integral stays a number (its survival then 0 or 1).
TEST(BlackKarasinskiModel, StepStaysFiniteForRatesBeyondTheRangeOfDoubles) {
  for (double level : {800.0, -800.0}) {
    set_up s = piecewise_rate();
    s.levels = {level};
    s.level_days = {0};
    const auto parameter = s.parameter();
    const model_black_karasinski model(*parameter, valuation(), days_of({0, 30}), false);
    matrix<double> states{{0.0, 50.0}, {0.0, 0.0}}, previous;
    model.evolve(change_of_measure(), 1, matrix<double>{{0.0, 1.0}}, previous, states);
    for (size_t p = 0; p < 2; ++p) {
      EXPECT_TRUE(std::isfinite(states(1, p))) << level << " " << p;
      EXPECT_GE(states(1, p), 0.0) << level << " " << p;
    }
    EXPECT_EQ(std::exp(-states(1, 0)), level > 0 ? 0.0 : 1.0);
  }
}

// Decay rows that change at 3 and 5 years, with the volatilities: mean-reversion speeds under HULL_WHITE, the
// factor's loadings under PICEWISE_CONSTANT.
set_up changing_decays(parameter_markovian_hjm_type type, std::vector<double> decays) {
  set_up s{0.0, {0.3, 0.5, 0.25}, {1095, 1825, 3650}, {std::log(0.02), std::log(0.03)}, {0, 1460}};
  s.type = type;
  s.decays = std::move(decays);
  return s;
}

struct conditional_price_case {
  const char* name;
  set_up inputs;
  int start_day;
  std::vector<double> starting_values;  // y(t) = a(t) x(t)
  std::vector<int> horizons;            // days after t
};

// E[exp(-integral of r) | x(t)] against a Monte Carlo of the exact factor on daily steps, at several factor
// values: over 1 to 10 years for one mean reversion, and across the changes of piecewise decays (from one of
// them for the loadings, so that y jumps on the first day).
TEST(BlackKarasinskiModel, ConditionalPriceAgreesWithMonteCarloOfTheExactFactor) {
  const std::vector<conditional_price_case> cases = {
      {"one mean reversion, rate", piecewise_rate(), 730, {-0.6, 0.0, 0.6}, {365, 1095, 3650}},
      {"one mean reversion, intensity", credit_intensity(), 730, {-0.6, 0.0, 0.6}, {365, 1095, 3650}},
      {"piecewise mean reversions", changing_decays(parameter_markovian_hjm_type::HULL_WHITE, {0.05, 0.8, 0.2}), 730,
       {-0.6, 0.6}, {730, 1825}},
      {"piecewise loadings", changing_decays(parameter_markovian_hjm_type::PICEWISE_CONSTANT, {1.0, 0.5, 1.4}), 1095,
       {-0.6, 0.6}, {730, 1095}},
  };
  unsigned seed = 17;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parameter = c.inputs.parameter();
    const model_black_karasinski model(*parameter, valuation(), days_of({0, 365, c.start_day}), false);
    const datetime t = day(c.start_day);
    // The factor is y itself under HULL_WHITE, x = y / a(t) under PICEWISE_CONSTANT.
    const double decay = model.rate_loading(t);
    matrix<double> states(2, c.starting_values.size());
    for (size_t j = 0; j < c.starting_values.size(); ++j) states(0, j) = c.starting_values[j] / decay;
    for (size_t j = 0; j < c.starting_values.size(); ++j) {
      const std::vector<sample> reference =
          monte_carlo_prices(c.inputs, c.start_day, c.starting_values[j], c.horizons, 4000, seed++);
      for (size_t h = 0; h < c.horizons.size(); ++h) {
        vector<double> log_prices(c.starting_values.size());
        model.conditional_price(states, t, day(c.start_day + c.horizons[h]), log_prices);
        // Four standard errors (a chance of 6e-5 for a correct model); the expansion's own error (below
        // 2e-6) and the daily trapezoid's are far below them.
        EXPECT_NEAR(std::exp(log_prices[j]), reference[h].mean(), 4.0 * reference[h].standard_error())
            << c.horizons[h] << " days, y " << c.starting_values[j];
      }
    }
  }
}

// Crank-Nicolson on the factor x in [-8, 8] (spacing 1/512), dx = sigma dW, r = exp(level + D x), stepping back
// about 1/1000 year at a time, cut at the dates where sigma, D or the level change so that each step holds them.
// Halving both steps moves its prices by less than 6e-9 on the cases below.
class loading_reference {
 public:
  static constexpr double half_width = 8.0;

  loading_reference(const set_up& s, int from_day, int to_day)
      : spacing_(1.0 / 512.0), size_(size_t(2 * half_width / spacing_) + 1), price_(size_, 1.0) {
    std::vector<int> cuts{from_day, to_day};
    for (const auto* days : {&s.volatility_days, &s.level_days})
      for (int d : *days)
        if (from_day < d && d < to_day) cuts.push_back(d);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t p = cuts.size() - 1; p > 0; --p) {
      const double sigma = s.volatility_until(cuts[p]), loading = s.decay_until(cuts[p]);
      const double level = s.level_on(cuts[p - 1]);
      const double length = (cuts[p] - cuts[p - 1]) / 365.0;
      const size_t steps = size_t(std::ceil(length * 1000.0));
      for (size_t i = 0; i < steps; ++i) step(sigma, loading, level, length / double(steps));
    }
  }

  // The price at x, linear between the two grid points around it.
  double at(double x) const {
    const double position = (x + half_width) / spacing_;
    const size_t j = size_t(position);
    const double f = position - double(j);
    return (1.0 - f) * price_[j] + f * price_[j + 1];
  }

 private:
  // (1 - dt/2 A) P_new = (1 + dt/2 A) P; no curvature at the ends, ten standard deviations away.
  void step(double sigma, double loading, double level, double dt) {
    const size_t n = size_;
    const double diffusion = 0.5 * sigma * sigma / (spacing_ * spacing_);
    std::vector<double> below(n), diagonal(n), above(n), right(n);
    for (size_t j = 0; j < n; ++j) {
      const double reaction = -std::exp(level + loading * (-half_width + double(j) * spacing_));
      const bool inside = j > 0 && j + 1 < n;
      const double a_side = inside ? diffusion : 0.0;
      const double a_diagonal = (inside ? -2.0 * diffusion : 0.0) + reaction;
      const double neighbours = inside ? a_side * (price_[j - 1] + price_[j + 1]) : 0.0;
      right[j] = price_[j] + 0.5 * dt * (a_diagonal * price_[j] + neighbours);
      below[j] = above[j] = -0.5 * dt * a_side;
      diagonal[j] = 1.0 - 0.5 * dt * a_diagonal;
    }
    for (size_t j = 1; j < n; ++j) {
      const double m = below[j] / diagonal[j - 1];
      diagonal[j] -= m * above[j - 1];
      right[j] -= m * right[j - 1];
    }
    price_[n - 1] = right[n - 1] / diagonal[n - 1];
    for (size_t j = n - 1; j-- > 0;) price_[j] = (right[j] - above[j] * price_[j + 1]) / diagonal[j];
  }

  double spacing_;
  size_t size_;
  std::vector<double> price_;
};

struct loading_jump_case {
  const char* name;
  int start_day;
  int end_day;
};

// Loadings that jump from 0.6 to 1.5 at one year. A price that starts at the jump, or whose expansion has a step
// starting there, takes the new loading from the start: the error then falls as the square of the time step, as
// the trapezoid's does (half a step at the old loading would make it first order).
TEST(BlackKarasinskiModel, ConditionalPriceAcrossALoadingJumpConvergesInTheSquareOfTheStep) {
  set_up s{0.0, {0.4, 0.4}, {365, 3650}, {std::log(0.03)}, {0}};
  s.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  s.decays = {0.6, 1.5};
  const std::vector<loading_jump_case> cases = {
      {"from the jump", 365, 1325},
      {"across the jump", 205, 1325},
  };
  const std::vector<double> factors = {-0.5, 0.0, 0.5};
  const std::vector<short> steps_in_days = {160, 80, 40};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const loading_reference reference(s, c.start_day, c.end_day);
    matrix<double> states(2, factors.size());
    for (size_t j = 0; j < factors.size(); ++j) states(0, j) = factors[j];
    std::vector<std::vector<double>> errors(factors.size());
    for (short days : steps_in_days) {
      set_up stepped = s;
      stepped.time_step_in_days = days;
      const auto parameter = stepped.parameter();
      const model_black_karasinski model(*parameter, valuation(), days_of({0, c.start_day}), false);
      vector<double> log_prices(factors.size());
      model.conditional_price(states, day(c.start_day), day(c.end_day), log_prices);
      for (size_t j = 0; j < factors.size(); ++j)
        errors[j].push_back(std::exp(log_prices[j]) - reference.at(factors[j]));
    }
    for (size_t j = 0; j < factors.size(); ++j) {
      for (size_t k = 0; k + 1 < steps_in_days.size(); ++k) {
        // About 4 per halving (the pieces are whole numbers of steps): the expansion's grid error, near 1e-7,
        // against errors above 1.2e-6 moves the ratio by up to 0.4 (3.9 to 4.25 here); a first-order error gives 2.
        const double ratio = errors[j][k] / errors[j][k + 1];
        EXPECT_GT(ratio, 3.5) << "x " << factors[j] << ", " << steps_in_days[k] << " days: " << errors[j][k]
                              << " then " << errors[j][k + 1];
        EXPECT_LT(ratio, 4.6) << "x " << factors[j] << ", " << steps_in_days[k] << " days: " << errors[j][k]
                              << " then " << errors[j][k + 1];
      }
    }
  }
}

// The PDE step's trapezoid, like the simulation's, starts with the loading of the interval that starts at t.
TEST(BlackKarasinskiModel, PdeReactionFromALoadingJumpTakesTheNewLoading) {
  set_up s{0.0, {0.3, 0.3, 0.3}, {213, 517, 3650}, {std::log(0.03)}, {0}};
  s.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
  s.decays = {1.0, 0.5, 1.4};
  const auto parameter = s.parameter();
  const model_black_karasinski model(*parameter, valuation(), days_of({0, 213, 517, 730}), false);
  const std::vector<double> axis = {-0.8, 0.0, 0.6};
  const std::vector<ptr_const<space_grid>> grids = {pde_test::given_axis(axis)};
  const std::vector<std::shared_ptr<pde_model_coefficients>> sets = {
      std::make_shared<pde_model_coefficients>(std::vector<size_t>{axis.size()}, false)};
  const std::vector<std::pair<int, int>> steps = {{0, 213}, {213, 517}, {517, 730}};
  for (const auto& [from, to] : steps) {
    model.coefficients(sets, grids, day(from), day(to));
    const double half_step = 0.5 * (to - from) / 365.0;
    for (size_t j = 0; j < axis.size(); ++j) {
      const double rates = std::exp(std::log(0.03) + s.decay_until(from + 1) * axis[j]) +
                           std::exp(std::log(0.03) + s.decay_until(to) * axis[j]);
      // Exponentials and a sum within a few units in the last place.
      EXPECT_NEAR(sets[0]->reaction()[j], -half_step * rates, 1e-14 * half_step * rates) << from << " " << axis[j];
    }
  }
}

TEST(BlackKarasinskiModel, WithoutVolatilityThePriceIsTheExponentialOfTheLevels) {
  set_up s = piecewise_rate();
  s.volatilities = {0.0, 0.0};
  const auto parameter = s.parameter();
  const model_black_karasinski model(*parameter, valuation(), days_of({0, 100}), false);
  // From day 100 to 2500 through the level dates at 365, 1095 and 2190.
  const double integral = (265 * 0.02 + 730 * 0.025 + 1095 * 0.03 + 310 * 0.035) / 365.0;
  const matrix<double> states{{0.0, 0.0}, {0.7, -0.2}};
  vector<double> log_prices(2);
  model.conditional_price(states, day(100), day(2500), log_prices);
  for (double value : log_prices) EXPECT_NEAR(value, -integral, 1e-10);

  // Over no time the price is 1 whatever the factor.
  const matrix<double> anywhere{{-2.0, 0.0, 3.0}, {0.0, 0.0, 0.0}};
  vector<double> nothing(3, -1.0);
  model.conditional_price(anywhere, day(100), day(100), nothing);
  for (double value : nothing) EXPECT_EQ(value, 0.0);
}

TEST(BlackKarasinskiModel, StateParametersAreTheDriversThenTheLevelTimes) {
  const set_up s = piecewise_rate();
  const auto parameter = s.parameter();
  model_black_karasinski model(*parameter, valuation(), days_of({0, 300, 800}), false);
  const size_t driver = model.hjm_model()->state_parameters_size();
  ASSERT_EQ(model.state_parameters_size(), driver + s.level_days.size());
  EXPECT_EQ(model.levels_offset(), driver);

  std::vector<double> values(model.state_parameters_size());
  std::vector<double> driver_values(driver);
  EXPECT_EQ(model.get_state_parameters(values.data()), values.size());
  model.hjm_model()->get_state_parameters(driver_values.data());
  for (size_t i = 0; i < driver; ++i) EXPECT_EQ(values[i], driver_values[i]) << i;
  for (size_t k = 0; k < s.level_days.size(); ++k) EXPECT_NEAR(values[driver + k], s.level_days[k] / 365.0, 1e-15);

  std::vector<double> changed = values;
  for (double& value : changed) value += 0.25;
  EXPECT_EQ(model.set_state_parameters(changed.data()), changed.size());
  std::vector<double> read(changed.size());
  model.get_state_parameters(read.data());
  EXPECT_EQ(read, changed);
}

TEST(BlackKarasinskiModel, RefusesSetsWithoutLevelsTimeStepOrRoots) {
  set_up no_step = piecewise_rate();
  no_step.time_step_in_days = 0;
  set_up no_roots = piecewise_rate();
  no_roots.number_of_roots = 0;
  set_up no_levels = piecewise_rate();
  no_levels.levels.clear();
  no_levels.level_days.clear();
  for (const set_up& s : {no_step, no_roots, no_levels}) {
    const auto parameter = s.parameter();
    EXPECT_NE(error_message([&] { model_black_karasinski(*parameter, valuation(), days_of({0, 30}), false); }), "");
  }
}

}  // namespace
}  // namespace qavrek::black_karasinski_test

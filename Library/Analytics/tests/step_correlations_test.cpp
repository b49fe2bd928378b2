// The correlation that each simulation step draws with (step_correlations): the correlation's own factor
// wherever the loadings keep their sign and shape over the step, so that those simulations draw exactly what
// they drew with one matrix; the correlation of the exact covariance over the step elsewhere, shared by
// consecutive steps that have the same one; and an Error naming the step when the loadings give no finite
// covariance.

#include "Analytics/simulation/step_correlations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Math/cholesky_decomposition.h"
#include "hjm_model_test_support.h"
#include "simulation_test_support.h"

namespace qavrek {
namespace {

using hjm_test::day;
using hjm_test::valuation;
using hjm_test::years;
using hjm_type = parameter_markovian_hjm_type;

ptr_const<day_count_convention> act_365f() { return std::make_shared<const day_count_convention>(); }

std::vector<datetime> on_days(const std::vector<int>& offsets) {
  std::vector<datetime> dates;
  for (int d : offsets) dates.push_back(day(d));
  return dates;
}

// Steps of 30 days from the valuation date.
std::vector<datetime> thirty_day_steps(size_t steps) {
  std::vector<int> offsets;
  for (size_t i = 0; i <= steps; ++i) offsets.push_back(30 * static_cast<int>(i));
  return on_days(offsets);
}

ptr_const<parameter_markovian_hjm> hjm(hjm_type type, const matrix<double>& decays, const std::vector<int>& decay_days,
                                       const matrix<double>& volatilities, const std::vector<int>& volatility_days,
                                       const matrix<double>& correlation) {
  return std::make_shared<const parameter_markovian_hjm>(decays, volatilities, correlation, on_days(decay_days),
                                                         on_days(volatility_days), act_365f(), type);
}

const ptr_const<discount_curve>& flat_curve() {
  static const ptr_const<discount_curve> c = std::make_shared<const discount_curve>(valuation(), 0.03);
  return c;
}

matrix<double> lower_factor(const matrix<double>& correlation) {
  matrix<double> factor = correlation;
  EXPECT_TRUE(cholesky_decomposition(factor.data(), static_cast<long long>(factor.rows()), 'L'));
  return factor;
}

step_correlations steps_of(const std::vector<ptr_const<diffusion>>& assets, const matrix<double>& correlation,
                           const std::vector<datetime>& dates) {
  return step_correlations(assets, correlation, lower_factor(correlation), dates);
}

// L L' of a step's factor: the correlation it draws with.
matrix<double> drawn_correlation(const matrix<double>& factor) {
  const size_t n = factor.rows();
  matrix<double> product(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k) product(i, j) += factor(i, k) * factor(j, k);
  return product;
}

bool same_bits(const matrix<double>& a, const matrix<double>& b) {
  return a.rows() == b.rows() && a.columns() == b.columns() && std::equal(a.begin(), a.end(), b.begin());
}

struct shared_case {
  const char* label;
  std::vector<ptr_const<diffusion>> assets;
  matrix<double> correlation;
};

// One factor, or loadings of one sign and one shape over each step (a common decay, constant volatilities
// inside one parameter piece, a spot's volatility of either sign inside one volatility period): every step
// draws with the correlation's own factor, so these simulations draw what they drew with that one matrix, and
// the HJM steps read the set's own correlation.
TEST(StepCorrelations, LoadingsOfOneSignAndShapeKeepTheCorrelationsOwnFactor) {
  const std::vector<datetime> dates = thirty_day_steps(6);
  const auto one_decay =
      hjm(hjm_type::HULL_WHITE, {{0.1, 0.1}}, {3650}, {{0.01, 0.006}}, {3650}, {{1.0, -0.4}, {-0.4, 1.0}});
  const auto constant_rate = hjm(hjm_type::PICEWISE_CONSTANT, {{0.5}}, {3650}, {{0.01}}, {3650}, {{1.0}});
  const auto two_factor_spot = std::make_shared<const parameter_lognormal>(
      matrix<double>{{-0.2, 0.1}}, matrix<double>{{1.0, 0.3}, {0.3, 1.0}}, on_days({3650}), act_365f());
  const std::vector<shared_case> cases = {
      {"one Hull-White factor whose volatility and decay change inside the steps",
       {std::make_shared<const diffusion_ir_markovian_hjm>(
           dates, flat_curve(),
           hjm(hjm_type::HULL_WHITE, {{0.05}, {0.5}}, {70, 3650}, {{0.01}, {0.02}, {-0.01}}, {45, 100, 3650},
               {{1.0}}))},
       {{1.0}}},
      {"two Hull-White factors with one decay and positive volatilities",
       {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve(), one_decay)},
       {{1.0, -0.4}, {-0.4, 1.0}}},
      {"a rate and an intensity with one decay and positive volatilities",
       {std::make_shared<const diffusion_ir_markovian_hjm>(
            dates, flat_curve(), hjm(hjm_type::HULL_WHITE, {{0.2}}, {3650}, {{0.01}}, {3650}, {{1.0}})),
        std::make_shared<const diffusion_credit_markovian_hjm>(
            dates, std::make_shared<const survival_curve>(valuation(), 0.02),
            hjm(hjm_type::HULL_WHITE, {{0.2}}, {3650}, {{0.015}}, {3650}, {{1.0}}))},
       {{1.0, 0.4}, {0.4, 1.0}}},
      {"a piecewise-constant rate and a two-factor spot with volatilities (-0.2, 0.1)",
       {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve(), constant_rate),
        std::make_shared<const diffusion_equity_lognormal>(dates, 100.0, flat_curve(), two_factor_spot)},
       {{1.0, 0.5, -0.2}, {0.5, 1.0, 0.3}, {-0.2, 0.3, 1.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const matrix<double> own = lower_factor(c.correlation);
    const step_correlations steps(c.assets, c.correlation, own, dates);
    EXPECT_EQ(steps.number_of_factors_kept(), 1u);
    for (size_t t = 1; t < dates.size(); ++t) EXPECT_TRUE(same_bits(steps.factor(t), own)) << "step " << t;
    for (const auto& asset : c.assets) {
      const auto rate = std::dynamic_pointer_cast<const diffusion_ir_markovian_hjm>(asset);
      if (!rate || rate->number_of_factors() < 2) continue;
      const model_markovian_hjm& model = *rate->model();
      for (size_t t = 1; t < dates.size(); ++t)
        EXPECT_TRUE(same_bits(model.step_correlation(t), model.parameter().correlation()))
            << "the HJM step's correlation " << t;
    }
  }
}

struct own_correlation_case {
  const char* label;
  ptr_const<parameter_markovian_hjm> parameter;
  std::vector<int> grid;  // days
};

// HJM factors whose loadings differ in decay, or change shape at a date inside a step, draw each such step with
// the correlation of their exact covariance over it, rho_ab int l_a l_b / sqrt(int l_a^2 int l_b^2), which the
// test integrates from the parameters' definitions (hjm_test::reference_hjm); steps inside one piece of
// constant loadings keep the correlation itself.
TEST(StepCorrelations, StepsAcrossLoadingDatesOrWithOtherDecaysDrawTheirExactCorrelation) {
  const matrix<double> rho{{1.0, -0.7, 0.3}, {-0.7, 1.0, 0.2}, {0.3, 0.2, 1.0}};
  const std::vector<own_correlation_case> cases = {
      {"Hull-White decays 0.01, 1.0 and 3.0, one long step",
       hjm(hjm_type::HULL_WHITE, {{0.01, 1.0, 3.0}}, {3650}, {{0.01, 0.008, 0.006}}, {3650}, rho), {0, 730}},
      {"Hull-White decays 0.01, 1.0 and 3.0, monthly steps",
       hjm(hjm_type::HULL_WHITE, {{0.01, 1.0, 3.0}}, {3650}, {{0.01, 0.008, 0.006}}, {3650}, rho),
       {0, 31, 59, 90, 120}},
      {"piecewise-constant volatilities moving between the factors at day 45 and changing sign at day 100",
       hjm(hjm_type::PICEWISE_CONSTANT, {{1.0, 0.5, 2.0}}, {3650},
           {{0.01, 0.002, 0.005}, {0.002, 0.01, 0.005}, {0.002, -0.01, 0.005}}, {45, 100, 3650}, rho),
       {0, 30, 60, 90, 120, 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<datetime> dates = on_days(c.grid);
    const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve(), c.parameter);
    const step_correlations steps = steps_of({rate}, rho, dates);
    const hjm_test::reference_hjm reference(*c.parameter);
    for (size_t t = 1; t < dates.size(); ++t) {
      SCOPED_TRACE("step " + std::to_string(t));
      const double from = years(dates[t - 1]), to = years(dates[t]);
      const auto integral = [&](size_t a, size_t b) {
        return hjm_test::integrate(
            [&](double u) { return reference.state_loading(a, u) * reference.state_loading(b, u); }, from, to,
            reference.breakpoints());
      };
      const matrix<double> drawn = drawn_correlation(steps.factor(t));
      for (size_t a = 0; a < 3; ++a) {
        for (size_t b = 0; b < 3; ++b) {
          const double expected =
              a == b ? 1.0 : rho(a, b) * integral(a, b) / std::sqrt(integral(a, a) * integral(b, b));
          // The factor's product and the quadrature each round at a few 1e-16.
          EXPECT_NEAR(drawn(a, b), expected, 1e-14) << a << ", " << b;
        }
      }
    }
  }
}

// A rate of two factors whose loadings and scale signs the test sets piece by piece, constant between the
// change dates: row r of `rows` applies from changes[r - 1] on.
class scripted_rate : public simulation_test::recording_rate {
 public:
  scripted_rate(const std::vector<datetime>& dates, std::vector<datetime> changes, matrix<double> rows,
                matrix<double> signs)
      : simulation_test::recording_rate(dates, flat_curve(), 2),
        changes_(std::move(changes)),
        rows_(std::move(rows)),
        signs_(std::move(signs)) {}

  void loading_dates(const datetime& from, const datetime& to, std::vector<datetime>& out) const override {
    for (const datetime& d : changes_)
      if (from < d && d < to) out.push_back(d);
  }
  double factor_loadings(const datetime& from, const datetime& to, double* at_end, double* growth) const override {
    size_t r = 0;
    while (r < changes_.size() && !(from < changes_[r])) ++r;
    for (size_t k = 0; k < 2; ++k) {
      at_end[k] = rows_(r, k);
      growth[k] = 0.0;
    }
    return (to.serial() - from.serial()) / 365.0;
  }
  void step_scale_signs(size_t time_index, double* out) const override {
    for (size_t k = 0; k < 2; ++k) out[k] = signs_(time_index, k);
  }

 private:
  std::vector<datetime> changes_;
  matrix<double> rows_;
  matrix<double> signs_;
};

// Thirty-day steps over loadings (1, 1), then (1, -1) from day 45, (0, 2) from day 100 and (1, -1) from day 150,
// correlation 0.5; step 6 scales factor 1 by a negative number. Per step, the drawn correlation:
//   1: 0.5, the correlation itself
//   2: 0, half the step each way
//   3: -0.5
//   4: -1/6: covariance 0.5 (-10), variances 10 and 10 + 4 20 (in days / 365)
//   5: factor 0 has no variance: an identity row
//   6: 0.5 again, the negative scale undoing the negative loading
//   7, 8: -0.5, one factor for both
TEST(StepCorrelations, ConsecutiveStepsWithOneCorrelationShareTheirFactor) {
  const std::vector<datetime> dates = thirty_day_steps(8);
  matrix<double> signs(dates.size(), 2, 1.0);
  signs(6, 1) = -1.0;
  const auto rate = std::make_shared<const scripted_rate>(
      dates, on_days({45, 100, 150}), matrix<double>{{1.0, 1.0}, {1.0, -1.0}, {0.0, 2.0}, {1.0, -1.0}}, signs);
  const matrix<double> rho{{1.0, 0.5}, {0.5, 1.0}};
  const matrix<double> own = lower_factor(rho);
  const step_correlations steps({rate}, rho, own, dates);
  const std::vector<double> expected{0.5, 0.0, -0.5, -1.0 / 6.0, 0.0, 0.5, -0.5, -0.5};
  for (size_t t = 1; t < dates.size(); ++t) {
    const matrix<double> drawn = drawn_correlation(steps.factor(t));
    // A two-term product of the factor: rounding.
    EXPECT_NEAR(drawn(1, 0), expected[t - 1], 1e-15) << "step " << t;
    EXPECT_NEAR(drawn(1, 1), 1.0, 1e-15) << "step " << t;
  }
  EXPECT_EQ(&steps.factor(1), &steps.factor(6));
  EXPECT_TRUE(same_bits(steps.factor(1), own));
  EXPECT_EQ(&steps.factor(7), &steps.factor(8));
  // Steps apart with one correlation share its factor too: -0.5 at steps 3, 7 and 8, 0 at steps 2 and 5.
  EXPECT_EQ(&steps.factor(3), &steps.factor(7));
  EXPECT_EQ(&steps.factor(2), &steps.factor(5));
  EXPECT_NE(&steps.factor(2), &steps.factor(3));
  EXPECT_EQ(steps.number_of_factors_kept(), 4u);
  for (size_t outside : {size_t{0}, dates.size()})
    EXPECT_NE(simulation_test::error_message([&] { steps.factor(outside); }).find("is not a simulation step"),
              std::string::npos);
}

// Weekdays from the valuation date over `years` years: steps of one day and, over the weekends, of three.
std::vector<datetime> business_days(int years) {
  std::vector<datetime> dates;
  const datetime end(valuation().year() + years, valuation().month(), valuation().day());
  for (datetime d = valuation(); d <= end; d = datetime(d.serial() + 1))
    if (d.weekday() != 0 && d.weekday() != 6) dates.push_back(d);
  return dates;
}

// The correlation of two Hull-White draws over a step of tau years, rho E((ka + kb) tau) / sqrt(E(2 ka tau)
// E(2 kb tau)) with E(x) = (e^x - 1) / x: the loadings sigma e^{k u} integrated, their scale cancelling.
double hull_white_step_correlation(double rho, double ka, double kb, double tau) {
  const auto mean = [](double x) { return std::expm1(x) / x; };
  return rho * mean((ka + kb) * tau) / std::sqrt(mean(2.0 * ka * tau) * mean(2.0 * kb * tau));
}

struct business_day_case {
  const char* label;
  std::vector<double> decays;  // one Hull-White factor each
  bool one_diffusion;          // all factors in one HJM rate, else one rate and intensities of one factor
};

// Steps equal in exact arithmetic reach their correlations through loadings that differ in their last bits
// (e^{k t} at each step's start): they share one factor all the same, wherever they lie, so that what is kept
// follows the step lengths (one day, three days) and not the number of steps. Each shared factor still draws
// every step's own correlation.
TEST(StepCorrelations, StepsWhoseCorrelationsAgreeWithinRoundingShareOneFactor) {
  const std::vector<datetime> dates = business_days(10);
  const std::vector<business_day_case> cases = {
      {"one rate of three factors", {0.01, 0.3, 1.5}, true},
      {"a rate and eleven intensities of one factor", {0.02, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.6, 0.8, 1.0, 1.5, 2.0},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t n = c.decays.size();
    matrix<double> rho(n, n);
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) rho(a, b) = a == b ? 1.0 : (a % 3 == 0) == (b % 3 == 0) ? 0.3 : -0.3;
    std::vector<ptr_const<diffusion>> assets;
    if (c.one_diffusion) {
      matrix<double> decays(1, n), volatilities(1, n, 0.01);
      for (size_t k = 0; k < n; ++k) decays(0, k) = c.decays[k];
      assets.push_back(std::make_shared<const diffusion_ir_markovian_hjm>(
          dates, flat_curve(), hjm(hjm_type::HULL_WHITE, decays, {4000}, volatilities, {4000}, rho)));
    } else {
      for (size_t k = 0; k < n; ++k) {
        const auto one = hjm(hjm_type::HULL_WHITE, {{c.decays[k]}}, {4000}, {{0.01}}, {4000}, {{1.0}});
        if (k == 0)
          assets.push_back(std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve(), one));
        else
          assets.push_back(std::make_shared<const diffusion_credit_markovian_hjm>(
              dates, std::make_shared<const survival_curve>(valuation(), 0.02), one));
      }
    }
    const step_correlations steps = steps_of(assets, rho, dates);
    // The correlation's own factor, which no step takes (the decays differ), and one per step length.
    EXPECT_EQ(steps.number_of_factors_kept(), 3u) << "over " << dates.size() - 1 << " steps";
    double largest_gap = 0.0;
    for (size_t t = 1; t < dates.size(); ++t) {
      const matrix<double> drawn = drawn_correlation(steps.factor(t));
      const double tau = (dates[t].serial() - dates[t - 1].serial()) / 365.0;
      for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
          largest_gap = std::max(largest_gap, std::abs(drawn(a, b) - hull_white_step_correlation(
                                                                         rho(a, b), c.decays[a], c.decays[b], tau)));
    }
    // What sharing may move (a few hundred ulps) and the factor's rounding, far below any draw's precision.
    EXPECT_LT(largest_gap, 1e-12);
  }
}

// Steps split alike by loading dates are equal in exact arithmetic too, but their pieces leave no one shape to
// compare: they share a factor because their correlations agree within rounding. Two Hull-White factors on
// two-day steps whose volatilities alternate, both at once, between (0.01, 0.006) and twice that at the middle
// day of each step for a year, then stay: steps that double, steps that halve, and whole steps after.
TEST(StepCorrelations, StepsSplitAlikeByLoadingDatesShareOneFactor) {
  std::vector<int> grid, volatility_days;
  for (int day = 0; day <= 730; day += 2) grid.push_back(day);
  for (int day = 1; day <= 365; day += 2) volatility_days.push_back(day);
  volatility_days.push_back(4000);
  matrix<double> volatilities(volatility_days.size(), 2);
  for (size_t row = 0; row < volatilities.rows(); ++row) {
    const double scale = row % 2 == 0 ? 1.0 : 2.0;
    volatilities(row, 0) = 0.01 * scale;
    volatilities(row, 1) = 0.006 * scale;
  }
  const std::vector<double> decays{0.05, 1.5};
  const matrix<double> rho{{1.0, 0.6}, {0.6, 1.0}};
  const std::vector<datetime> dates = on_days(grid);
  const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(
      dates, flat_curve(), hjm(hjm_type::HULL_WHITE, {{decays[0], decays[1]}}, {4000}, volatilities, volatility_days,
                               rho));
  const step_correlations steps = steps_of({rate}, rho, dates);
  // The correlation's own factor, which no step takes, the doubling and halving steps, and the whole ones.
  EXPECT_EQ(steps.number_of_factors_kept(), 4u);

  // Over a step of two days h = 1/365 apart whose volatilities are scaled by c1 and then c2: the integral of
  // l_a l_b = c^2 sigma_a sigma_b e^{(ka + kb) u} is c1^2 h E(k h) + c2^2 e^{k h} h E(k h), k = ka + kb.
  const double h = 1.0 / 365.0;
  const auto integral = [h](double k, double c1, double c2) {
    const double mean = std::expm1(k * h) / (k * h);
    return c1 * c1 * h * mean + c2 * c2 * std::exp(k * h) * h * mean;
  };
  double largest_gap = 0.0;
  for (size_t t = 1; t < dates.size(); ++t) {
    const size_t j = t - 1;  // the step from day 2j, split at day 2j + 1 while j < 183
    const double c1 = j < 183 && j % 2 == 1 ? 2.0 : (j < 183 ? 1.0 : 2.0);
    const double c2 = j < 183 && j % 2 == 0 ? 2.0 : (j < 183 ? 1.0 : 2.0);
    const double expected = rho(0, 1) * integral(decays[0] + decays[1], c1, c2) /
                            std::sqrt(integral(2.0 * decays[0], c1, c2) * integral(2.0 * decays[1], c1, c2));
    largest_gap = std::max(largest_gap, std::abs(drawn_correlation(steps.factor(t))(1, 0) - expected));
  }
  EXPECT_NE(&steps.factor(1), &steps.factor(2));
  EXPECT_EQ(&steps.factor(1), &steps.factor(181));
  EXPECT_EQ(&steps.factor(2), &steps.factor(182));
  // As above: sharing within a few hundred ulps, the factor's rounding.
  EXPECT_LT(largest_gap, 1e-12);
}

struct held_loading_case {
  const char* label;
  int from, to;  // days: a piece of the step that ends at day 21900
};

// Hull-White loadings are held at each piece's end and measured at the end T of the step that holds it:
// l_k(to) = sigma_k e^{-kappa_k (T - to)}, with the growth kappa_k towards the piece's end, so that a piece
// far before T has a tiny loading instead of an overflowing growth; signs are the volatilities'.
TEST(StepCorrelations, HullWhiteLoadingsAreHeldAtThePieceEnd) {
  const std::vector<datetime> dates = on_days({0, 21900});
  const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(
      dates, flat_curve(),
      hjm(hjm_type::HULL_WHITE, {{20.0, 0.5}}, {36500}, {{0.01, -0.008}}, {36500}, {{1.0, 0.2}, {0.2, 1.0}}));
  const std::vector<double> kappa{20.0, 0.5}, sigma{0.01, -0.008};
  const std::vector<held_loading_case> cases = {
      {"the step's last piece", 10950, 21900}, {"a piece 30 years before the step's end", 0, 10950},
      {"a piece 5 days before the step's end", 21800, 21895}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    double at_end[2], growth[2];
    const double tau = rate->factor_loadings(day(c.from), day(c.to), at_end, growth);
    EXPECT_DOUBLE_EQ(tau, (c.to - c.from) / 365.0);
    for (size_t k = 0; k < 2; ++k) {
      const double expected = sigma[k] * std::exp(-kappa[k] * (21900 - c.to) / 365.0);
      // The exponential of a sum of year fractions of up to 600 in size: some 1e-13 of the result.
      EXPECT_NEAR(at_end[k], expected, 1e-12 * std::abs(expected)) << k;
      EXPECT_EQ(growth[k], kappa[k]) << k;
    }
  }
}

struct fast_decay_case {
  const char* label;
  std::vector<int> grid;  // days
  std::vector<double> decays;
};

// Hull-White loadings held at the end of each piece, sigma e^{-kappa (T - u)}, keep every piece's integral
// bounded however fast the decay and long the step: the draws take the exact correlation of constant
// parameters, rho_ab E(-(k_a + k_b) tau) / sqrt(E(-2 k_a tau) E(-2 k_b tau)), E(x) = (e^x - 1) / x, where a
// loading held at the piece's start would underflow while its growth overflows (a NaN covariance).
TEST(StepCorrelations, FastDecaysOverLongStepsDrawTheirExactCorrelation) {
  const matrix<double> rho{{1.0, -0.7, 0.3}, {-0.7, 1.0, 0.2}, {0.3, 0.2, 1.0}};
  const std::vector<fast_decay_case> cases = {
      {"decays 20, 0.5 and 0.01 over one 60-year step", {0, 21915}, {20.0, 0.5, 0.01}},
      {"decays 400, 20 and 0.01 over half a year, then to two years", {0, 180, 730}, {400.0, 20.0, 0.01}},
      {"decays 10, 1 and 0 over yearly steps to 60 years",
       [] {
         std::vector<int> days;
         for (int y = 0; y <= 60; ++y) days.push_back(365 * y);
         return days;
       }(),
       {10.0, 1.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<datetime> dates = on_days(c.grid);
    const matrix<double> decays{{c.decays[0], c.decays[1], c.decays[2]}};
    const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(
        dates, flat_curve(), hjm(hjm_type::HULL_WHITE, decays, {36500}, {{0.01, 0.008, 0.006}}, {36500}, rho));
    const step_correlations steps = steps_of({rate}, rho, dates);
    for (size_t t = 1; t < dates.size(); ++t) {
      SCOPED_TRACE("step " + std::to_string(t));
      const double tau = years(dates[t]) - years(dates[t - 1]);
      const auto integral = [&](size_t a, size_t b) {
        const double x = (c.decays[a] + c.decays[b]) * tau;
        return x == 0.0 ? tau : -std::expm1(-x) / x * tau;
      };
      const matrix<double> drawn = drawn_correlation(steps.factor(t));
      for (size_t a = 0; a < 3; ++a) {
        for (size_t b = 0; b < 3; ++b) {
          const double expected =
              a == b ? 1.0 : rho(a, b) * integral(a, b) / std::sqrt(integral(a, a) * integral(b, b));
          ASSERT_TRUE(std::isfinite(drawn(a, b))) << a << ", " << b;
          // The factor's product and the closed form each round at a few 1e-16.
          EXPECT_NEAR(drawn(a, b), expected, 1e-14) << a << ", " << b;
        }
      }
    }
  }
}

struct capped_case {
  const char* label;
  std::vector<ptr_const<diffusion>> assets;
  matrix<double> correlation;
  std::vector<datetime> dates;
  size_t distinct;  // the correlations the steps draw with, the correlation's own included
};

// The cases of the tests above whose steps draw several correlations: shared by steps apart, by steps of one
// length whose loadings differ in their last bits, and by steps split alike by loading dates.
std::vector<capped_case> steps_of_several_correlations() {
  const std::vector<datetime> thirty_days = thirty_day_steps(8);
  matrix<double> signs(thirty_days.size(), 2, 1.0);
  signs(6, 1) = -1.0;

  const std::vector<datetime> weekdays = business_days(2);
  const std::vector<double> decays{0.02, 0.1, 0.3, 0.8, 1.5};
  matrix<double> rho(decays.size(), decays.size(), -0.2);
  std::vector<ptr_const<diffusion>> intensities;
  for (size_t k = 0; k < decays.size(); ++k) {
    rho(k, k) = 1.0;
    const auto one = hjm(hjm_type::HULL_WHITE, {{decays[k]}}, {4000}, {{0.01}}, {4000}, {{1.0}});
    if (k == 0)
      intensities.push_back(std::make_shared<const diffusion_ir_markovian_hjm>(weekdays, flat_curve(), one));
    else
      intensities.push_back(std::make_shared<const diffusion_credit_markovian_hjm>(
          weekdays, std::make_shared<const survival_curve>(valuation(), 0.02), one));
  }

  std::vector<int> grid, volatility_days;
  for (int d = 0; d <= 400; d += 2) grid.push_back(d);
  for (int d = 1; d <= 365; d += 2) volatility_days.push_back(d);
  volatility_days.push_back(4000);
  matrix<double> volatilities(volatility_days.size(), 2);
  for (size_t row = 0; row < volatilities.rows(); ++row) {
    volatilities(row, 0) = row % 2 == 0 ? 0.01 : 0.02;
    volatilities(row, 1) = row % 2 == 0 ? 0.006 : 0.012;
  }
  const matrix<double> pair{{1.0, 0.6}, {0.6, 1.0}};
  const std::vector<datetime> split = on_days(grid);
  return {
      {"loadings scripted piece by piece", {std::make_shared<const scripted_rate>(
           thirty_days, on_days({45, 100, 150}), matrix<double>{{1.0, 1.0}, {1.0, -1.0}, {0.0, 2.0}, {1.0, -1.0}},
           signs)},
       {{1.0, 0.5}, {0.5, 1.0}}, thirty_days, 4},
      {"a rate and four intensities of other decays on business days", intensities, rho, weekdays, 3},
      {"steps split alike by volatility dates",
       {std::make_shared<const diffusion_ir_markovian_hjm>(
           split, flat_curve(),
           hjm(hjm_type::HULL_WHITE, {{0.05, 1.5}}, {4000}, volatilities, volatility_days, pair))},
       pair, split, 4},
  };
}

// The memory cap moves a step's factor out of memory, not what it is: formed when its step runs, from the
// covariance computed again, it is the factor the step would have kept, bit for bit, and the steps share the
// same correlations (those beyond the cap are found again through their rows' sums and a fresh covariance).
// Caps: none beyond the correlation's own factor, room for one factor more, and the default, which keeps all.
TEST(StepCorrelations, AFactorFormedWhenItsStepRunsIsTheFactorThatWouldBeKept) {
  for (const capped_case& c : steps_of_several_correlations()) {
    SCOPED_TRACE(c.label);
    const size_t n = c.correlation.rows();
    const matrix<double> own = lower_factor(c.correlation);
    const step_correlations kept(c.assets, c.correlation, own, c.dates);
    ASSERT_EQ(kept.number_of_distinct_factors(), c.distinct);
    ASSERT_EQ(kept.number_of_factors_kept(), c.distinct);
    const size_t one_factor = 2 * n * n * sizeof(double);  // a factor and its correlation
    for (const size_t cap : {size_t{0}, 2 * one_factor}) {
      SCOPED_TRACE("cap " + std::to_string(cap));
      const step_correlations capped(c.assets, c.correlation, own, c.dates, cap);
      EXPECT_EQ(capped.number_of_distinct_factors(), c.distinct);
      EXPECT_EQ(capped.number_of_factors_kept(), cap == 0 ? 1u : 2u);
      // Forwards and back, so that a factor formed for one step is not handed to the next.
      for (size_t t = 1; t < c.dates.size(); ++t)
        ASSERT_TRUE(same_bits(capped.factor(t), kept.factor(t))) << "step " << t;
      for (size_t t = c.dates.size() - 1; t >= 1; --t)
        ASSERT_TRUE(same_bits(capped.factor(t), kept.factor(t))) << "step " << t;
    }
  }
}

// The same at the simulation: the paths of a manager that keeps no step factor but the correlation's own are
// those of one that keeps them all, bit for bit (a rate whose two decays and volatility dates give most steps a
// correlation of their own, and an equity whose volatility changes inside a step).
TEST(StepCorrelations, ASimulationDrawsTheSamePathsWhateverItKeeps) {
  const std::vector<datetime> dates = thirty_day_steps(10);
  const matrix<double> rho{{1.0, -0.3, 0.4}, {-0.3, 1.0, 0.2}, {0.4, 0.2, 1.0}};
  const auto rate = std::make_shared<const diffusion_ir_markovian_hjm>(
      dates, flat_curve(),
      hjm(hjm_type::HULL_WHITE, {{0.03, 0.9}}, {4000}, {{0.01, 0.007}, {0.012, -0.006}, {0.009, 0.008}},
          {75, 160, 4000}, {{1.0, -0.3}, {-0.3, 1.0}}));
  const auto spot = std::make_shared<const parameter_lognormal>(matrix<double>{{0.2}, {0.3}}, matrix<double>{{1.0}},
                                                                on_days({100, 4000}), act_365f());
  const auto equity = std::make_shared<const diffusion_equity_lognormal>(dates, 100.0, flat_curve(), spot);
  const auto manager_with = [&](size_t cap) {
    return std::make_unique<simulation_manager>(
        std::vector<ptr_const<diffusion>>{rate, equity}, std::vector(2, std::make_shared<const change_of_measure>()),
        rho, simulation_test::random_configuration(64, dates.size(), 3), dates, cap);
  };
  const auto kept = manager_with(step_correlations::default_memory_cap);
  const auto formed = manager_with(0);
  EXPECT_EQ(formed->number_of_step_factors(), kept->number_of_step_factors());
  EXPECT_GT(formed->number_of_step_factors(), 1u);
  EXPECT_EQ(formed->number_of_step_factors_kept(), 1u);
  kept->states_initialize();
  formed->states_initialize();
  for (size_t t = 1; t < dates.size(); ++t) {
    kept->propagate(t);
    formed->propagate(t);
    vector<double> a(64), b(64);
    diffusion::diffusion_discount_curve(kept->data(0))->discounting(a, dates[t]);
    diffusion::diffusion_discount_curve(formed->data(0))->discounting(b, dates[t]);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "discounting at step " << t;
    diffusion::diffusion_discount_curve(kept->data(0))->log_df(a, dates[t], day(4000));
    diffusion::diffusion_discount_curve(formed->data(0))->log_df(b, dates[t], day(4000));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "bond at step " << t;
    const vector<double> spots_kept = diffusion::diffusion_equity_spot(kept->data(1))->spots();
    const vector<double> spots_formed = diffusion::diffusion_equity_spot(formed->data(1))->spots();
    EXPECT_TRUE(std::equal(spots_kept.begin(), spots_kept.end(), spots_formed.begin())) << "spots at step " << t;
  }
}

struct refused_case {
  const char* label;
  std::vector<datetime> dates;
  std::vector<ptr_const<diffusion>> assets;
  matrix<double> correlation;
  size_t step;  // the step the message must name
};

// A simulation whose loadings give a step's draws no finite covariance is refused with the step and its dates;
// the steps before it are fine.
TEST(StepCorrelations, LoadingsWithoutAFiniteCovarianceAreAnErrorNamingTheStep) {
  const std::vector<datetime> dates = thirty_day_steps(4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const matrix<double> unit_signs(dates.size(), 2, 1.0);
  const matrix<double> rho{{1.0, 0.5}, {0.5, 1.0}};
  const std::vector<refused_case> cases = {
      {"a NaN loading from day 70", dates,
       {std::make_shared<const scripted_rate>(dates, on_days({70}), matrix<double>{{1.0, 1.0}, {nan, 1.0}},
                                              unit_signs)},
       rho, 3},
      {"an infinite loading from day 100", dates,
       {std::make_shared<const scripted_rate>(dates, on_days({100}), matrix<double>{{1.0, 1.0}, {1.0, infinity}},
                                              unit_signs)},
       rho, 4},
      {"a NaN loading on a factor correlated with nothing", dates,
       {std::make_shared<const diffusion_ir_markovian_hjm>(
           dates, flat_curve(), hjm(hjm_type::HULL_WHITE, {{0.05}}, {3650}, {{0.01}}, {3650}, {{1.0}})),
        std::make_shared<const scripted_rate>(dates, on_days({15}), matrix<double>{{1.0, 1.0}, {1.0, nan}},
                                              unit_signs)},
       {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t factors = 0;
    for (const auto& asset : c.assets) factors += asset->number_of_factors();
    const std::string message = simulation_test::error_message([&] {
      simulation_manager(c.assets, std::vector(c.assets.size(), std::make_shared<const change_of_measure>()),
                         c.correlation, simulation_test::random_configuration(1, c.dates.size(), factors), c.dates);
    });
    const std::string step = "step " + std::to_string(c.step) + " from " + c.dates[c.step - 1].to_string() + " to " +
                             c.dates[c.step].to_string();
    EXPECT_NE(message.find(step), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace qavrek

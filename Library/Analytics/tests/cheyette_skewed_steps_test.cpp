// What the simulating Cheyette model takes: its measures of each step against the closed forms of a Hull-White
// factor; sets whose simulated bonds were far off, refused with the factor, the step, its dates and the quantity
// compared; the sets it takes keeping the discounted bonds' means,
//   mean D(T)              -> P(0, T)
//   mean D(T) P(T, T + 7Y) -> P(0, T + 7Y),
// within 4 standard errors that resolve 1 bp of the value; and zero skews at any decay, the HJM step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/diffusion/ir/discount_curve_diffusion.h"
#include "Analytics/models/model_cheyette.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Util/datetime_helper.h"
#include "Util/tenor.h"
#include "monte_carlo_test_support.h"
#include "simulation_test_support.h"

namespace qavrek::simulation_test {
namespace {

const datetime start(2024, 1, 15);
constexpr double flat_rate = 0.03;

// One Hull-White factor with constant parameters and one skew throughout.
struct one_factor {
  double skew, decay, volatility, level;
};

ptr_const<parameter_markovian_hjm> hull_white(double decay, double volatility, const datetime& last) {
  return std::make_shared<const parameter_markovian_hjm>(
      matrix<double>{{decay}}, matrix<double>{{volatility}}, matrix<double>{{1.0}}, std::vector{last},
      std::vector{last}, std::make_shared<const day_count_convention>(), parameter_markovian_hjm_type::HULL_WHITE);
}

ptr_const<parameter_cheyette> cheyette(const one_factor& set, const datetime& last) {
  return std::make_shared<const parameter_cheyette>(hull_white(set.decay, set.volatility, last),
                                                    matrix<double>{{set.skew}}, std::vector{last}, set.level);
}

// `steps` steps of `step` from start.
std::vector<datetime> grid(const char* step, int steps) {
  std::vector<datetime> dates{start};
  for (int k = 1; k <= steps; ++k) dates.push_back(datetime_helper::add_tenor(start, tenor(step), k));
  return dates;
}

double years(const datetime& t) { return (t.serial() - start.serial()) / 365.0; }

// Of a Hull-White factor: its state's standard deviation over [s, t] in the bounded scale at t, and the integral of
// the decay from the start to t.
double bounded_deviation(const one_factor& set, double s, double t) {
  const double k = set.decay;
  return set.volatility * (k == 0.0 ? std::sqrt(t - s) : std::sqrt(-std::expm1(-2.0 * k * (t - s)) / (2.0 * k)));
}
double integrated_decay(const one_factor& set, double t) {
  return set.decay == 0.0 ? t : -std::expm1(-set.decay * t) / set.decay;
}

// psi(d) = phi(d) - d Phi(-d).
double normal_loss(double d) {
  return std::exp(-0.5 * d * d) / std::sqrt(2.0 * M_PI) - d * 0.5 * std::erfc(d / std::sqrt(2.0));
}

struct measure_case {
  const char* label;
  one_factor set;
  const char* step;
  int steps;
};

// For one factor the step's deviation is q = |b| e^{kappa t} s (s the bounded state's standard deviation over the
// step), its drift per unit multiplier c = (L - G(t)) q^2 / b, the skewed variance the sum of q^2, the feedback the
// sum of the positive c; the first step starts on the skeleton at 1, where the clamp's measure is B s psi((1 + c) /
// q), B the loading to twenty years past the last date.
TEST(CheyetteSkewedSteps, MeasuresAreTheClosedFormsOfAHullWhiteFactor) {
  const std::vector<measure_case> cases = {
      {"skew 0.002 at decay 1, monthly", {0.002, 1.0, 0.012, 0.0}, "1M", 120},
      {"skew -100 at decay 0.05, a level of 2, monthly", {-100.0, 0.05, 0.002, 2.0}, "1M", 120},
      {"skew 400 at decay 0, a level of -1, quarterly", {400.0, 0.0, 0.001, -1.0}, "3M", 40},
  };
  for (const measure_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<datetime> dates = grid(c.step, c.steps);
    const auto parameter = cheyette(c.set, dates.back());
    const model_cheyette model(*parameter, start, dates, false, false);
    const cheyette_skewed_steps& steps = model.skewed_steps();
    ASSERT_EQ(steps.number_of_steps(), dates.size());
    double variance = 0.0, feedback = 0.0;
    for (size_t i = 1; i < dates.size(); ++i) {
      SCOPED_TRACE(dates[i].to_string());
      const double t = years(dates[i]);
      const double q = std::abs(c.set.skew) * std::exp(c.set.decay * t) * bounded_deviation(c.set, years(dates[i - 1]), t);
      const double drift = (c.set.level - integrated_decay(c.set, t)) * q * q / c.set.skew;
      variance += q * q;
      feedback += std::max(drift, 0.0);
      const cheyette_skewed_steps::measures& m = steps.at(i, 0);
      // The model sums its scale and its integrated decay interval by interval: roundings of up to 120 terms.
      EXPECT_NEAR(m.deviation, q, 1e-12 * q);
      EXPECT_NEAR(m.drift, drift, 1e-11 * std::abs(drift));
      EXPECT_NEAR(m.skewed_variance, variance, 1e-11 * variance);
      EXPECT_NEAR(m.feedback, feedback, 1e-11 * feedback);
    }
    const datetime maturity = datetime_helper::add_tenor(dates.back(), tenor("20Y"));
    const double loading = integrated_decay(c.set, years(maturity) - years(dates[1]));
    const cheyette_skewed_steps::measures& first = steps.at(1, 0);
    const double clamp_bias = loading * bounded_deviation(c.set, 0.0, years(dates[1])) *
                              normal_loss((1.0 + first.drift) / first.deviation);
    // psi far out in the tail is the difference of two numbers 1 / d^2 apart: 1e-10 of it covers d up to 100.
    EXPECT_NEAR(first.clamp_bias, clamp_bias, 1e-10 * clamp_bias);
  }
}

// The model keeps only what its refusals name and forms the table where it is asked: after a fill that follows a
// skew changed in place, the table is the new skew's (q = |b| e^{kappa t} s doubles with the skew) and the set is
// refused or taken as the new measures say.
TEST(CheyetteSkewedSteps, TheTableFollowsTheLastFill) {
  const std::vector<datetime> dates = grid("1M", 120);
  const auto parameter = cheyette({0.5, 0.05, 0.01, 0.0}, dates.back());
  model_cheyette model(*parameter, start, dates, false, false);
  const double deviation = model.skewed_steps().at(60, 0).deviation;
  const change_of_measure no_change;
  matrix<double> states(model.number_of_states(), 4, 0.0), previous = states;
  const matrix<double> draws(1, 4, 0.0);
  EXPECT_NO_THROW(model.evolve(no_change, 1, draws, previous, states));
  matrix<double> skews = parameter->writable_skew_parameter();
  skews(0, 0) = 1.0;
  model.fill();
  EXPECT_EQ(model.skewed_steps().at(60, 0).deviation, 2.0 * deviation);
  // A skew of 1e4 on 1% passes the skewed variance's limit within the first month.
  skews(0, 0) = 1e4;
  model.fill();
  EXPECT_GT(model.skewed_steps().at(1, 0).skewed_variance, model_cheyette::max_skewed_variance);
  const std::string message = error_message([&] { model.evolve(no_change, 1, draws, previous, states); });
  EXPECT_NE(message.find("factor 0 reaches a skewed variance"), std::string::npos) << message;
}

// Two Hull-White factors: the step's covariance of the unscaled states is v_fg = rho s_f s_g e^{(k_f + k_g) t}
// (1 - e^{-(k_f + k_g) dt}) / (k_f + k_g) (s the volatilities), and each factor's drift per unit multiplier
// c_f = b_f (L v_ff - sum_g G_g(t) v_fg) carries the other factor's integrated decay through the correlation.
TEST(CheyetteSkewedSteps, TwoFactorDriftsCarryTheCrossTerms) {
  const double decays[2] = {0.05, 0.5}, volatilities[2] = {0.01, 0.008}, skews[2] = {-3.0, 5.0};
  const double rho = -0.6, level = 1.0;
  const std::vector<datetime> dates = grid("1M", 60);
  const auto hjm = std::make_shared<const parameter_markovian_hjm>(
      matrix<double>{{decays[0], decays[1]}}, matrix<double>{{volatilities[0], volatilities[1]}},
      matrix<double>{{1.0, rho}, {rho, 1.0}}, std::vector{dates.back()}, std::vector{dates.back()},
      std::make_shared<const day_count_convention>(), parameter_markovian_hjm_type::HULL_WHITE);
  const parameter_cheyette parameter(hjm, matrix<double>{{skews[0], skews[1]}}, std::vector{dates.back()}, level);
  const model_cheyette model(parameter, start, dates, false, false);
  for (size_t i = 1; i < dates.size(); i += 11) {
    SCOPED_TRACE(dates[i].to_string());
    const double t = years(dates[i]), dt = t - years(dates[i - 1]);
    double v[2][2];
    for (size_t f = 0; f < 2; ++f)
      for (size_t g = 0; g < 2; ++g) {
        const double k = decays[f] + decays[g];
        v[f][g] = (f == g ? 1.0 : rho) * volatilities[f] * volatilities[g] * std::exp(k * t) * -std::expm1(-k * dt) / k;
      }
    for (size_t f = 0; f < 2; ++f) {
      double drift = level * v[f][f];
      for (size_t g = 0; g < 2; ++g) drift -= -std::expm1(-decays[g] * t) / decays[g] * v[f][g];
      drift *= skews[f];
      const cheyette_skewed_steps::measures& m = model.skewed_steps().at(i, f);
      // The step's correlation and deviations come from the model's integrals over the step: roundings.
      EXPECT_NEAR(m.drift, drift, 1e-11 * std::abs(drift)) << "factor " << f;
      EXPECT_NEAR(m.deviation, std::abs(skews[f]) * std::sqrt(v[f][f]), 1e-12 * m.deviation) << "factor " << f;
    }
  }
}

// The refusal names the factor and the step, with its dates, as "by d_i (step i (d_{i-1} to d_i))", and the
// quantity it compares: `quantity`, the check's own condition.
void expect_refusal_names_the_step(const std::string& message, const std::vector<datetime>& dates,
                                   const char* quantity) {
  EXPECT_NE(message.find(quantity), std::string::npos) << message;
  EXPECT_NE(message.find("factor 0"), std::string::npos) << message;
  const size_t at = message.find("(step ");
  ASSERT_NE(at, std::string::npos) << message;
  const size_t i = std::strtoull(message.c_str() + at + 6, nullptr, 10);
  ASSERT_GE(i, 1u) << message;
  ASSERT_LT(i, dates.size()) << message;
  std::ostringstream named;
  named << "by " << dates[i] << " (step " << i << " (" << dates[i - 1] << " to " << dates[i] << "))";
  EXPECT_NE(message.find(named.str()), std::string::npos) << message;
}

// A clamp's refusal gives the step's deviation in the caller's terms, "q = |b| e^I s = b x e^I x s = q", each to
// the six digits printed: the skew, the decay integrated to the step's end and the bounded state's deviation over
// the step, from the volatility, the decay and the step's length.
void expect_deviation_in_the_callers_terms(const std::string& message, const std::vector<datetime>& dates,
                                           const one_factor& set) {
  const size_t i = std::strtoull(message.c_str() + message.find("(step ") + 6, nullptr, 10);
  const size_t at = message.find("q = |b| e^I s = ");
  ASSERT_NE(at, std::string::npos) << message;
  double skew = 0.0, integrated = 0.0, deviation = 0.0, q = 0.0;
  ASSERT_EQ(std::sscanf(message.c_str() + at, "q = |b| e^I s = %lf x e^%lf x %lf = %lf", &skew, &integrated,
                        &deviation, &q),
            4)
      << message;
  const double t = years(dates[i]);
  const double s = bounded_deviation(set, years(dates[i - 1]), t);
  EXPECT_NEAR(skew, std::abs(set.skew), 1e-5 * std::abs(set.skew));
  EXPECT_NEAR(integrated, set.decay * t, 1e-5 * set.decay * t + 1e-12);
  EXPECT_NEAR(deviation, s, 1e-5 * s);
  EXPECT_NEAR(q, std::abs(set.skew) * std::exp(set.decay * t) * s, 1e-5 * q);
}

// The discounted bonds at the horizon T against the curve, estimated with the set's zero-skew twin on the same
// draws as a control: the twin is the HJM step, whose discounted bonds have the curve's means exactly, so that
// mean(X) - beta (mean(Y) - P(0, .)), beta the regression of the skewed X on the twin's Y, estimates the skewed mean
// with the residual's smaller standard error. Within 4 of those, which must resolve 1 bp of the value.
struct controlled_sample {
  sample skewed, twin, cross;
  void add(double x, double y) {
    skewed.add(x);
    twin.add(y);
    cross.add(x * y);
  }
  double beta() const { return (cross.mean() - skewed.mean() * twin.mean()) / twin.variance(); }
  double mean(double twin_mean) const { return skewed.mean() - beta() * (twin.mean() - twin_mean); }
  double standard_error() const {
    const double covariance = cross.mean() - skewed.mean() * twin.mean();
    const double residual = skewed.variance() - covariance * covariance / twin.variance();
    return std::sqrt(residual / static_cast<double>(skewed.count));
  }
};

// `resolution`: the relative error that 4 standard errors must resolve.
void expect_bonds_at_the_curve(const ptr_const<parameter_cheyette>& skewed, const ptr_const<parameter_cheyette>& twin,
                               const std::vector<datetime>& dates, size_t paths, double resolution = 1e-4) {
  const auto curve = std::make_shared<const discount_curve>(start, flat_rate);
  const matrix<double>& correlation = skewed->parameters()->correlation();
  const size_t n = skewed->number_of_factors();
  std::vector<std::unique_ptr<simulation_manager>> managers;
  for (const auto& parameter : {skewed, twin}) {
    const auto rate = std::make_shared<const diffusion_ir_cheyette>(dates, curve, parameter);
    managers.push_back(std::make_unique<simulation_manager>(
        std::vector<ptr_const<diffusion>>{rate}, std::vector{std::make_shared<const change_of_measure>()},
        correlation, random_configuration(paths, dates.size(), n), dates));
  }
  for (auto& manager : managers) {
    manager->states_initialize();
    for (size_t t = 1; t < dates.size(); ++t) manager->propagate(t);
  }
  const datetime& horizon = dates.back();
  const datetime maturity = datetime_helper::add_tenor(horizon, tenor("7Y"));
  vector<double> discount(paths), twin_discount(paths), bond(paths), twin_bond(paths);
  const auto skewed_curve = diffusion::diffusion_discount_curve(managers[0]->data(0));
  const auto twin_curve = diffusion::diffusion_discount_curve(managers[1]->data(0));
  skewed_curve->discounting(discount, horizon);
  twin_curve->discounting(twin_discount, horizon);
  skewed_curve->log_df(bond, horizon, maturity);
  twin_curve->log_df(twin_bond, horizon, maturity);
  controlled_sample discounted, bonds;
  for (size_t p = 0; p < paths; ++p) {
    discounted.add(discount[p], twin_discount[p]);
    bonds.add(discount[p] * std::exp(bond[p]), twin_discount[p] * std::exp(twin_bond[p]));
  }
  for (const auto& [name, s, value] : {std::tuple{"D(T)", discounted, curve->df(start, horizon)},
                                       std::tuple{"D(T) P(T, T + 7Y)", bonds, curve->df(start, maturity)}}) {
    SCOPED_TRACE(name);
    const double error = s.mean(value) - value;
    EXPECT_LE(std::abs(error), 4.0 * s.standard_error()) << error / value * 1e4 << " bp";
    EXPECT_LE(4.0 * s.standard_error(), resolution * value);
  }
}

void expect_bonds_at_the_curve(const one_factor& set, const std::vector<datetime>& dates, size_t paths) {
  one_factor gaussian = set;
  gaussian.skew = 0.0;
  expect_bonds_at_the_curve(cheyette(set, dates.back()), cheyette(gaussian, dates.back()), dates, paths);
}

// What the simulation step says of a set on its grid (step_refusal); the model is built, and its analytic
// quantities read, either way.
std::string step_refusal(const parameter_cheyette& parameter, const std::vector<datetime>& dates) {
  const model_cheyette model(parameter, start, dates, false, false);
  EXPECT_GT(model.variance(dates.back()), 0.0);
  return simulation_test::step_refusal(model, change_of_measure());
}

struct reported_case {
  const char* label;
  one_factor set;
  const char* step;
  int steps;
  const char* refusal;  // the quantity the refusal compares; nullptr for a set the model takes
};

// The sets whose simulated bonds were far off while the model took them (at 1% and decay 1 unless said; from the
// curve's P(0, T) and P(0, T + 7Y) on a flat 3%): -0.5 to 7Y4M on monthly steps, E[D(T)] 0.0128 for 0.803; -0.1 to
// 9Y, 0 on every path; decay 0.05, -100 over ten years, 151 standard errors under; -150 at decay 0, 157; +-175 at
// a skewed variance of 49.5, 126 and 9.5; 0.002 at 1.2% on one ten-year step, E[D P] 0.18 for 0.84, on yearly
// steps 48 standard errors under on 4 million paths; 1500 on 10 bp at decay 0.03, 9 bp (29 standard errors)
// under on 4 million paths; -100 on 30 bp at decay 0.05, 24 bp (the tail of the paths that run away). The monthly
// steps of 0.002 keep the bonds within 0.2 bp: taken.
TEST(CheyetteSkewedSteps, SetsWhoseBondsWereOffAreRefusedAndTheTakenOnesKeepThem) {
  const char* clamp = "clamp_bias <= max_clamp_bias";
  const char* runaway = "runaway_share <= max_runaway_share";
  const std::vector<reported_case> cases = {
      {"-0.5, monthly to 7Y4M", {-0.5, 1.0, 0.01, 0.0}, "1M", 88, runaway},
      {"-0.1, monthly to 9Y", {-0.1, 1.0, 0.01, 0.0}, "1M", 108, runaway},
      {"-100 at decay 0.05", {-100.0, 0.05, 0.01, 0.0}, "1M", 120, clamp},
      {"-150 at decay 0", {-150.0, 0.0, 0.01, 0.0}, "1M", 120, clamp},
      {"175 at a skewed variance of 49.5", {175.0, 0.05, 0.0097, 0.0}, "1M", 120, clamp},
      {"-175 at a skewed variance of 49.5", {-175.0, 0.05, 0.0097, 0.0}, "1M", 120, clamp},
      {"0.002 at 1.2%, one ten-year step", {0.002, 1.0, 0.012, 0.0}, "10Y", 1, clamp},
      {"0.002 at 1.2%, yearly", {0.002, 1.0, 0.012, 0.0}, "1Y", 10, clamp},
      {"1500 on 10 bp at decay 0.03", {1500.0, 0.03, 0.001, 0.0}, "1M", 120, clamp},
      {"-100 on 30 bp at decay 0.05", {-100.0, 0.05, 0.003, 0.0}, "1M", 120, runaway},
      {"0.002 at 1.2%, monthly", {0.002, 1.0, 0.012, 0.0}, "1M", 120, nullptr},
      {"-0.002 at 1.2%, monthly", {-0.002, 1.0, 0.012, 0.0}, "1M", 120, nullptr},
  };
  const auto curve = std::make_shared<const discount_curve>(start, flat_rate);
  for (const reported_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<datetime> dates = grid(c.step, c.steps);
    const auto parameter = cheyette(c.set, dates.back());
    // The model is built on any grid (a PDE builds it on its own); the simulation step refuses.
    EXPECT_EQ(error_message([&] { std::make_shared<const diffusion_ir_cheyette>(dates, curve, parameter); }), "");
    const std::string message = step_refusal(*parameter, dates);
    if (c.refusal == nullptr) {
      EXPECT_EQ(message, "");
      expect_bonds_at_the_curve(c.set, dates, 393216);
      continue;
    }
    expect_refusal_names_the_step(message, dates, c.refusal);
    if (c.refusal == clamp) expect_deviation_in_the_callers_terms(message, dates, c.set);
    // The calibration's reduced model simulates nothing and takes the set.
    EXPECT_NO_THROW(model_cheyette(*parameter, start, dates, true, false));
  }
}

// Two or three Hull-White factors, constant, one skew row; correlations of the pairs (0, 1), (0, 2), (1, 2).
struct several_factors {
  std::vector<double> skews, decays, volatilities, correlations;
};

ptr_const<parameter_cheyette> cheyette(const several_factors& set, const datetime& last, bool skewed = true) {
  const size_t n = set.skews.size();
  matrix<double> skews(1, n), decays(1, n), volatilities(1, n), correlation(n, n, 1.0);
  for (size_t f = 0, k = 0; f < n; ++f) {
    skews(0, f) = skewed ? set.skews[f] : 0.0;
    decays(0, f) = set.decays[f];
    volatilities(0, f) = set.volatilities[f];
    for (size_t g = f + 1; g < n; ++g, ++k) correlation(f, g) = correlation(g, f) = set.correlations[k];
  }
  const auto hjm = std::make_shared<const parameter_markovian_hjm>(
      decays, volatilities, correlation, std::vector{last}, std::vector{last},
      std::make_shared<const day_count_convention>(), parameter_markovian_hjm_type::HULL_WHITE);
  return std::make_shared<const parameter_cheyette>(hjm, skews, std::vector{last}, 0.0);
}

struct several_case {
  const char* label;
  several_factors set;
  int months;
  bool refused;  // by the clamp, on factor 0
};

// A skewed factor beside a fast factor it is correlated with: its argument 1 + b (x + L y) drifts by b G_g v_fg M_f,
// in proportion to itself, and the fast factor's unscaled deviation grows as e^{kappa_g t}; the drift carries it to
// zero, where the rounding of the sum that forms it (terms of b G_g y_fg, y the Gaussian covariance of the
// unscaled states) is all that is left, and each step overshoots zero from there by as much again times the drift.
// Monthly steps, flat 3%, factor 0 at decay 0.05 (0.03 with three factors) and 1%, factor 1 at 0.8%: the model took
// them and gave E[D(20Y)] = 0 on every path for the curve's 0.5488 (decay 2, correlation 0.3, skews 0.5 and 0.1),
// E[D(30Y)] = 6.70 for 0.4066 (decay 1, correlation -0.3, skew -0.5; decay 2: +inf) and, with three factors, E[D(T)
// P(T, T + 7Y)] at 20Y 122 standard errors under the curve, E[D(30Y)] = 0. Refused on their grid, naming the factor
// and the step; the same sets to shorter horizons, and ordinary sets of two and three factors with skews on the
// slower ones, are taken and keep both bonds within 4 standard errors that resolve 1 bp.
TEST(CheyetteSkewedSteps, SeveralFactorsAreRefusedWhereAFastFactorCarriesTheSkewedOneToZero) {
  const several_factors fast_positive{{0.5, 0.0}, {0.05, 2.0}, {0.01, 0.008}, {0.3}};
  const several_factors fast_positive_small{{0.1, 0.0}, {0.05, 2.0}, {0.01, 0.008}, {0.3}};
  const several_factors negative_decay_1{{-0.5, 0.0}, {0.05, 1.0}, {0.01, 0.008}, {-0.3}};
  const several_factors negative_decay_2{{-0.5, 0.0}, {0.05, 2.0}, {0.01, 0.008}, {-0.3}};
  const several_factors three{{0.3, 0.0, 0.0}, {0.03, 0.5, 1.5}, {0.01, 0.007, 0.005}, {0.4, 0.2, 0.3}};
  const std::vector<several_case> cases = {
      {"skew 0.5 beside decay 2, 20Y", fast_positive, 240, true},
      {"skew 0.1 beside decay 2, 20Y", fast_positive_small, 240, true},
      {"skew -0.5 beside decay 1, 30Y", negative_decay_1, 360, true},
      {"skew -0.5 beside decay 2, 30Y", negative_decay_2, 360, true},
      {"three factors, 20Y", three, 240, true},
      {"three factors, 30Y", three, 360, true},
      {"skew 0.5 beside decay 2, 10Y", fast_positive, 120, false},
      {"skew -0.5 beside decay 1, 20Y", negative_decay_1, 240, false},
      {"three factors, 10Y", three, 120, false},
      {"skew 0.5 beside decay 0.3, correlation -0.5, 20Y", {{0.5, 0.0}, {0.03, 0.3}, {0.01, 0.008}, {-0.5}}, 240, false},
      {"skews -0.5 and 0.2, decays 0.05 and 0.2, 20Y", {{-0.5, 0.2}, {0.05, 0.2}, {0.01, 0.008}, {0.3}}, 240, false},
      {"skews 0.5, -0.3 and 0, decays 0.03, 0.1 and 0.3, 20Y",
       {{0.5, -0.3, 0.0}, {0.03, 0.1, 0.3}, {0.01, 0.007, 0.005}, {0.4, -0.2, 0.3}}, 240, false},
  };
  for (const several_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<datetime> dates = grid("1M", c.months);
    const std::string message = step_refusal(*cheyette(c.set, dates.back()), dates);
    if (c.refused) {
      expect_refusal_names_the_step(message, dates, "clamp_bias <= max_clamp_bias");
      continue;
    }
    EXPECT_EQ(message, "");
    // The zero-skew twin is a weaker control with several factors: 4 standard errors on 131,072 paths resolve 30 bp,
    // which the faults above pass by far (the README's table gives these sets' means to 1 bp on 4,194,304 paths).
    expect_bonds_at_the_curve(cheyette(c.set, dates.back()), cheyette(c.set, dates.back(), false), dates, 131072,
                              30e-4);
  }
}

// A runaway to a low cap is an ordinary path of a higher volatility: one factor, skew -0.2, decay 0.1, 2% to 30Y
// was refused on every step length (a multiplier of 1.21 on up to 0.057% of the paths), while its means on 262,144
// paths were within 3 bp +- 2.7 bp of the curve. A runaway is refused only where the tail its paths carry beyond a
// run exceeds the run's standard errors by more than 1 bp, for some run of 262,144 paths or more.
TEST(CheyetteSkewedSteps, RunawaysToATameCapAreTakenAndTheOthersRefused) {
  struct runaway_case {
    const char* label;
    one_factor set;
  };
  const std::vector<datetime> dates = grid("1M", 360);
  // Refused: caps of 3.4 to 250 whose paths carry their bonds' means past what a run of any size resolves; with the
  // refusals lifted, the worst yearly means on 262,144 paths were off by -1091 +- 365, -5588 +- 751, -6290 +- 151
  // and -31 +- 7 bp.
  const std::vector<runaway_case> refused = {
      {"-2 at decay 0.05, 2%", {-2.0, 0.05, 0.02, 0.0}},
      {"-2 at decay 0.1, 2%", {-2.0, 0.1, 0.02, 0.0}},
      {"-10 at decay 0.05, 1%", {-10.0, 0.05, 0.01, 0.0}},
      {"-100 at decay 0.05, 0.1%", {-100.0, 0.05, 0.001, 0.0}},
  };
  for (const runaway_case& c : refused) {
    SCOPED_TRACE(c.label);
    const std::string message = step_refusal(*cheyette(c.set, dates.back()), dates);
    expect_refusal_names_the_step(message, dates, "runaway_share <= max_runaway_share");
    EXPECT_NE(message.find("standard errors of a run of"), std::string::npos) << message;
  }
  // Taken: skews -0.2 to -2, decays 0.05 to 0.1, volatilities 1% to 2% over thirty years, caps 1.2 to 3.7, many of
  // whose paths run away (P up to 1); their means stayed within 1.6 standard errors of the curve.
  std::vector<one_factor> taken;
  for (double skew : {-0.2, -0.3, -0.5, -0.7, -1.0})
    for (double decay : {0.05, 0.075, 0.1})
      for (double volatility : {0.01, 0.015, 0.02}) taken.push_back({skew, decay, volatility, 0.0});
  taken.push_back({-2.0, 0.05, 0.01, 0.0});
  taken.push_back({-2.0, 0.1, 0.01, 0.0});
  for (const one_factor& set : taken) {
    SCOPED_TRACE(std::to_string(set.skew) + " at decay " + std::to_string(set.decay) + ", " +
                 std::to_string(set.volatility));
    EXPECT_EQ(step_refusal(*cheyette(set, dates.back()), dates), "");
  }
  // Against their Gaussian twins: -0.2 at 2% (all paths at a cap of 1.22), -1 at decay 0.05 and 2% (P 0.91, cap 2.1)
  // and -2 at decay 0.1 and 1% (cap 3.7). Over 30 years 4 standard errors on 262,144 paths resolve 15 bp for the
  // first (the README's table gives it to 1 bp on 4,194,304 paths); the twin, at the uncapped volatility, controls
  // the others less, so that 4 standard errors resolve 340 bp and 85 bp (runs of 262,144 paths in the README's map
  // put them at +18 +- 12 bp and +1.5 +- 1.0 bp).
  one_factor gaussian = {0.0, 0.1, 0.02, 0.0};
  expect_bonds_at_the_curve(cheyette({-0.2, 0.1, 0.02, 0.0}, dates.back()), cheyette(gaussian, dates.back()), dates,
                            262144, 15e-4);
  gaussian = {0.0, 0.05, 0.02, 0.0};
  expect_bonds_at_the_curve(cheyette({-1.0, 0.05, 0.02, 0.0}, dates.back()), cheyette(gaussian, dates.back()), dates,
                            262144, 340e-4);
  gaussian = {0.0, 0.1, 0.01, 0.0};
  expect_bonds_at_the_curve(cheyette({-2.0, 0.1, 0.01, 0.0}, dates.back()), cheyette(gaussian, dates.back()), dates,
                            262144, 85e-4);
}

// The runaway's excess over a run's standard errors, at its limits: a share P of paths whose bonds' log-variance is
// far past any run carries its whole mean past the run, so the excess is P less 4 standard errors of the ordinary
// paths at 2^60 paths (4 sqrt(e^0.1 - 1) / 2^30 = 1.2e-9); no share, no excess; a log-variance past the doubles is
// refused and NaN stays NaN (which the model refuses). The map's cases keep their sides: a cap of 1.22 over all
// paths (Lambda 1.58) and of 3.4 (Lambda 35.4).
TEST(CheyetteSkewedSteps, RunawayExcessIsTheTailARunMissesBeyondItsErrors) {
  const auto measures_of = [](double share, double cap_log_variance, double bond_log_variance) {
    cheyette_skewed_steps::measures m;
    m.runaway_share = share;
    m.cap_log_variance = cap_log_variance;
    m.bond_log_variance = bond_log_variance;
    return m;
  };
  for (double share : {1e-5, 3e-4, 0.1}) {
    SCOPED_TRACE(share);
    EXPECT_NEAR(cheyette_skewed_steps::runaway_excess(measures_of(share, 1e5, 0.1)), share, 2e-9);
  }
  EXPECT_EQ(cheyette_skewed_steps::runaway_excess(measures_of(0.0, 1e5, 0.1)), -INFINITY);
  EXPECT_EQ(cheyette_skewed_steps::runaway_excess(measures_of(0.5, INFINITY, 0.1)), INFINITY);
  EXPECT_TRUE(std::isnan(cheyette_skewed_steps::runaway_excess(measures_of(NAN, 1.0, 0.1))));
  EXPECT_TRUE(std::isnan(cheyette_skewed_steps::runaway_excess(measures_of(0.5, 1.0, NAN))));
  EXPECT_LT(cheyette_skewed_steps::runaway_excess(measures_of(1.0, 1.58, 1.07)), 0.0);
  EXPECT_GT(cheyette_skewed_steps::runaway_excess(measures_of(1.0, 35.4, 3.0)), 0.5);
}

struct gaussian_case {
  double decay;
  int years;
};

// A zero skew is the HJM step at every decay: where the integrated decay passes the double range of e^I (decay 20
// over 40 years, 12 over 60), the set is taken and steps as the HJM model does, bit for bit. It was refused with a
// skewed variance of NaN, 0 times the infinite growth of the unscaled state.
TEST(CheyetteSkewedSteps, ZeroSkewIsTheHjmStepWhateverTheDecay) {
  const std::vector<gaussian_case> cases = {{20.0, 40}, {12.0, 60}};
  constexpr size_t paths = 64;
  const auto curve = std::make_shared<const discount_curve>(start, flat_rate);
  for (const gaussian_case& c : cases) {
    SCOPED_TRACE("decay " + std::to_string(c.decay));
    const std::vector<datetime> dates = grid("1M", 12 * c.years);
    const auto hjm = hull_white(c.decay, 0.01, dates.back());
    const auto skewless = std::make_shared<const diffusion_ir_cheyette>(
        dates, curve, std::make_shared<const parameter_cheyette>(hjm, matrix<double>{{0.0}}, std::vector{start}, 0.0));
    const auto gaussian = std::make_shared<const diffusion_ir_markovian_hjm>(dates, curve, hjm);
    simulation_manager skewless_manager({skewless}, {std::make_shared<const change_of_measure>()},
                                        matrix<double>{{1.0}}, random_configuration(paths, dates.size(), 1), dates);
    simulation_manager gaussian_manager({gaussian}, {std::make_shared<const change_of_measure>()},
                                        matrix<double>{{1.0}}, random_configuration(paths, dates.size(), 1), dates);
    const auto skewless_view = std::dynamic_pointer_cast<const discount_curve_diffusion>(skewless_manager.data(0));
    const auto gaussian_view = std::dynamic_pointer_cast<const discount_curve_diffusion>(gaussian_manager.data(0));
    skewless_manager.states_initialize();
    gaussian_manager.states_initialize();
    vector<double> expected(paths), actual(paths);
    for (size_t t = 1; t < dates.size(); ++t) {
      skewless_manager.propagate(t);
      gaussian_manager.propagate(t);
      if (t % 120 != 0) continue;
      SCOPED_TRACE(dates[t].to_string());
      const matrix<double>& states = skewless_view->next_states();
      for (size_t p = 0; p < paths; ++p) {
        EXPECT_EQ(states(0, p), gaussian_view->next_states()(0, p));
        EXPECT_EQ(states(1, p), 0.0);  // y's excess over the Gaussian covariance
      }
      skewless_view->discounting(actual, dates[t]);
      gaussian_view->discounting(expected, dates[t]);
      // One discounts through y, the other through the covariance table: rounding only.
      for (size_t p = 0; p < paths; ++p) EXPECT_NEAR(actual[p], expected[p], 1e-10 * expected[p]);
    }
  }
}

// The step runs over the paths in one pass or in passes over blocks of paths, by the number of factors and how the
// rows of the batch fall into the cache: a path's states are the same bits in a batch of 1000 paths and in one of
// 1024 (whose rows lie 8 KB apart), on the same draws, with skews of both signs and a factor without skew.
TEST(CheyetteSkewedSteps, EveryPathTakesTheSameBitsInBatchesOfAnyLength) {
  constexpr size_t paths = 1000;
  constexpr size_t wider = 1024;
  const std::vector<datetime> dates = grid("1M", 24);
  for (size_t n : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(std::to_string(n) + " factors");
    matrix<double> decays(1, n), volatilities(1, n), correlation(n, n), skews(1, n);
    for (size_t f = 0; f < n; ++f) {
      decays(0, f) = 0.02 + 0.3 * f;
      volatilities(0, f) = 0.012 - 0.001 * f;
      skews(0, f) = f == 1 ? 0.0 : f % 2 == 0 ? 8.0 : -6.0;
      for (size_t g = 0; g < n; ++g) correlation(f, g) = f == g ? 1.0 : 0.3;
    }
    const auto hjm = std::make_shared<const parameter_markovian_hjm>(
        decays, volatilities, correlation, std::vector{dates.back()}, std::vector{dates.back()},
        std::make_shared<const day_count_convention>(), parameter_markovian_hjm_type::HULL_WHITE);
    const parameter_cheyette parameter(hjm, skews, std::vector{dates.back()}, 0.5);
    const model_cheyette model(parameter, start, dates, false, false);
    const size_t rows = model.number_of_states();
    matrix<double> states(rows, paths, 0.0), previous(rows, paths, 0.0);
    matrix<double> wide_states(rows, wider, 0.0), wide_previous(rows, wider, 0.0);
    matrix<double> draws(n, paths), wide_draws(n, wider);
    std::mt19937_64 generator(17 + n);
    std::normal_distribution<double> normal;
    const change_of_measure no_change;
    for (size_t i = 1; i < dates.size(); ++i) {
      for (size_t f = 0; f < n; ++f)
        for (size_t p = 0; p < wider; ++p) wide_draws(f, p) = p < paths ? (draws(f, p) = normal(generator)) : 1.0;
      model.evolve(no_change, i, draws, previous, states);
      model.evolve(no_change, i, wide_draws, wide_previous, wide_states);
    }
    size_t differing = 0;
    for (size_t r = 0; r < rows; ++r)
      for (size_t p = 0; p < paths; ++p)
        differing += states(r, p) != wide_states(r, p) || previous(r, p) != wide_previous(r, p);
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
}  // namespace qavrek::simulation_test

// The change of measure that simulates a foreign rate under the domestic measure (quanto_change_of_measure):
// its shift against closed forms of the loadings' integrals, its consistency with the correlation each step
// draws, and the Monte Carlo identities it exists for: under the domestic measure, on any grid,
//   mean D_d(T) X(T) / X(0)              -> P_f(0, T)
//   mean D_d(T) X(T) P_f(T, U) / X(0)    -> P_f(0, U)
// with FX volatilities that change (and change sign) inside long steps and a mean-reverting foreign rate.

#include "Analytics/simulation/quanto_change_of_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/diffusion/fx/diffusion_fx_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/simulation/simulation_manager.h"
#include "hjm_model_test_support.h"
#include "simulation_test_support.h"

namespace qavrek {
namespace {

using hjm_test::day;
using hjm_test::valuation;
using hjm_type = parameter_markovian_hjm_type;
using simulation_test::sample;
using simulation_test::within_four_standard_errors;

const ptr_const<day_count_convention> act_365 = std::make_shared<const day_count_convention>();
// Beyond every date of the tests: the last parameter row applies throughout.
constexpr int far_day = 20000;

std::vector<datetime> on_days(const std::vector<int>& offsets) {
  std::vector<datetime> dates;
  for (int d : offsets) dates.push_back(day(d));
  return dates;
}

// `steps` steps from the valuation date to `last_day`, rounded to whole days.
std::vector<int> even_steps(int last_day, int steps) {
  std::vector<int> offsets;
  for (int i = 0; i <= steps; ++i) offsets.push_back(static_cast<int>(std::lround(last_day * double(i) / steps)));
  return offsets;
}

// Its factors independent unless `own` gives their correlation.
ptr_const<diffusion_ir_markovian_hjm> hjm_rate(const std::vector<datetime>& dates,
                                               const ptr_const<discount_curve>& curve, hjm_type type,
                                               const matrix<double>& decays, const matrix<double>& volatilities,
                                               const matrix<double>& own = {}) {
  matrix<double> correlation = own;
  if (correlation.empty()) {
    correlation = matrix<double>(decays.columns(), decays.columns());
    for (size_t k = 0; k < decays.columns(); ++k) correlation(k, k) = 1.0;
  }
  return std::make_shared<const diffusion_ir_markovian_hjm>(
      dates, curve,
      std::make_shared<const parameter_markovian_hjm>(decays, volatilities, correlation, on_days({far_day}),
                                                      on_days({far_day}), act_365, type));
}

// An FX rate whose volatilities are rows[r] up to volatility_days[r], the last row after.
ptr_const<diffusion_fx_lognormal> fx_rate(const std::vector<datetime>& dates, const ptr_const<discount_curve>& domestic,
                                          const ptr_const<discount_curve>& foreign, const matrix<double>& rows,
                                          const std::vector<int>& volatility_days) {
  matrix<double> correlation(rows.columns(), rows.columns());
  for (size_t k = 0; k < rows.columns(); ++k) correlation(k, k) = 1.0;
  return std::make_shared<const diffusion_fx_lognormal>(
      dates, std::make_shared<const fx_spot>(dates[0], 1.09), domestic, foreign,
      std::make_shared<const parameter_lognormal>(rows, correlation, on_days(volatility_days), act_365));
}

const ptr_const<discount_curve> domestic_curve = std::make_shared<const discount_curve>(valuation(), 0.03);
const ptr_const<discount_curve> foreign_curve = std::make_shared<const discount_curve>(
    valuation(), on_days({365, 1825, 3650, 7300}), std::vector{0.99, 0.94, 0.86, 0.72});

// --- The shift against closed forms ----------------------------------------------------------------------

// The integral over [a, b] (years, b <= T) of e^{k (u - T)}: e^{k u} scaled by e^{-k T}, finite where e^{k T} is not.
double exponential_integral_to(double k, double a, double b, double T) {
  return k == 0.0 ? b - a : std::exp(k * (b - T)) * -std::expm1(-k * (b - a)) / k;
}

struct shift_case {
  const char* label;
  hjm_type type;
  double decay;
  double foreign_volatility;
  // FX volatility up to change_day, then after; one step from day 0 to step_day.
  double fx_before, fx_after;
  int change_day, step_day;
};

// One foreign and one FX factor with loadings l_f(u) = sigma_f e^{kappa u} (kappa = 0 for piecewise-constant
// loadings) and sigma_X before and after t1: the shift is
//   rho (sigma_X,1 int_0^t1 l_f + sigma_X,2 int_t1^tau l_f) / sqrt(int_0^tau l_f^2),
// which a constant factor in l_f leaves as it is: the reference takes l_f e^{-kappa tau}.
TEST(QuantoChangeOfMeasure, ShiftIsTheLoadingsIntegralOverTheForeignScale) {
  const double rho = -0.6;
  const std::vector<shift_case> cases = {
      {"constant loadings: rho times the FX scale", hjm_type::PICEWISE_CONSTANT, 0.5, 0.012, 0.12, 0.12, 900, 730},
      {"a negative foreign loading turns the shift", hjm_type::PICEWISE_CONSTANT, 0.5, -0.012, 0.12, 0.12, 900, 730},
      {"an FX volatility that changes sign inside the step", hjm_type::PICEWISE_CONSTANT, 0.5, 0.012, 0.12, -0.10,
       500, 1825},
      {"a mean-reverting foreign rate", hjm_type::HULL_WHITE, 0.04, 0.012, 0.12, 0.12, 3000, 1825},
      {"both: a decay and an FX volatility that falls", hjm_type::HULL_WHITE, 0.3, 0.012, 0.25, 0.05, 365, 3650},
      // e^{kappa u} overflows here: the loadings e^{kappa (u - tau)} weigh the last days, five of them after the fall.
      {"a decay of 400 over two years, the FX volatility falling five days before the end", hjm_type::HULL_WHITE,
       400.0, 0.01, 0.25, 0.05, 725, 730},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<datetime> dates = on_days({0, c.step_day});
    const auto foreign = hjm_rate(dates, foreign_curve, c.type, {{c.decay}}, {{c.foreign_volatility}});
    const auto fx =
        fx_rate(dates, domestic_curve, foreign_curve, {{c.fx_before}, {c.fx_after}}, {c.change_day, far_day});
    const auto quanto = quanto_change_of_measure(foreign, fx, {{rho}});

    const double kappa = c.type == hjm_type::HULL_WHITE ? c.decay : 0.0;
    const double tau = c.step_day / 365.0;
    const double t1 = std::min(c.change_day, c.step_day) / 365.0;
    const double sign = c.foreign_volatility > 0.0 ? 1.0 : -1.0;
    const double expected = sign * rho *
                            (c.fx_before * exponential_integral_to(kappa, 0.0, t1, tau) +
                             c.fx_after * exponential_integral_to(kappa, t1, tau, tau)) /
                            std::sqrt(exponential_integral_to(2.0 * kappa, 0.0, tau, tau));
    // The closed form and the piecewise integral round differently, a few ulps of each term.
    EXPECT_NEAR(quanto->row_dot(1, 0), expected, 1e-14);
    EXPECT_EQ(quanto->row_dot(0, 0), 0.0);  // the start date is no step
    if (c.fx_before == c.fx_after && kappa == 0.0) {
      EXPECT_NEAR(quanto->row_dot(1, 0), sign * rho * fx->model()->incremental_volatility()(1, 0), 1e-15);
    }
  }
}

// Two foreign and two FX factors with constant loadings: c_f = sign(sigma_f) sum_x rho_fx sigma_x sqrt(tau).
TEST(QuantoChangeOfMeasure, ShiftSumsOverTheFxFactorsPerForeignFactor) {
  const std::vector<datetime> dates = on_days({0, 200, 730});
  const auto foreign = hjm_rate(dates, foreign_curve, hjm_type::PICEWISE_CONSTANT, {{0.5, 1.0}}, {{0.012, -0.007}});
  const auto fx = fx_rate(dates, domestic_curve, foreign_curve, {{0.10, 0.04}}, {far_day});
  const matrix<double> rho{{-0.6, 0.2}, {0.3, 0.5}};
  const auto quanto = quanto_change_of_measure(foreign, fx, rho);
  for (size_t i = 1; i < dates.size(); ++i) {
    const double root_tau = std::sqrt((dates[i].serial() - dates[i - 1].serial()) / 365.0);
    EXPECT_NEAR(quanto->row_dot(i, 0), (-0.6 * 0.10 + 0.2 * 0.04) * root_tau, 1e-15);
    EXPECT_NEAR(quanto->row_dot(i, 1), -(0.3 * 0.10 + 0.5 * 0.04) * root_tau, 1e-15);
  }
}

// The shift of every step is the FX scale times the correlation that the simulation draws the foreign and FX
// factors with over that step: the one shift under which the weight D_d X / X0 gives the foreign draws back
// their foreign-measure law.
TEST(QuantoChangeOfMeasure, ShiftIsTheFxScaleTimesTheStepsDrawCorrelation) {
  const std::vector<datetime> dates = on_days({0, 30, 400, 800, 1825, 3650});
  const auto domestic = hjm_rate(dates, domestic_curve, hjm_type::HULL_WHITE, {{0.03}}, {{0.01}});
  // Factors: domestic, foreign (2), FX; the foreign rate's own correlation is the simulation's.
  const matrix<double> correlation{
      {1.0, 0.3, 0.1, 0.2}, {0.3, 1.0, -0.4, -0.6}, {0.1, -0.4, 1.0, 0.25}, {0.2, -0.6, 0.25, 1.0}};
  const auto foreign = hjm_rate(dates, foreign_curve, hjm_type::HULL_WHITE, {{0.04, 0.8}}, {{0.012, 0.009}},
                                {{1.0, -0.4}, {-0.4, 1.0}});
  const auto fx = fx_rate(dates, domestic_curve, foreign_curve, {{0.12}, {-0.10}}, {500, far_day});
  const auto quanto = quanto_change_of_measure(foreign, fx, {{correlation(1, 3)}, {correlation(2, 3)}});
  simulation_manager manager({domestic, foreign, fx},
                             {std::make_shared<const change_of_measure>(), quanto,
                              std::make_shared<const change_of_measure>()},
                             correlation, simulation_test::random_configuration(4, dates.size(), 4), dates);
  for (size_t i = 1; i < dates.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const matrix<double>& lower = manager.step_decomposed_correlation(i);
    const double fx_scale = fx->model()->incremental_volatility()(i, 0);
    for (size_t f = 0; f < 2; ++f) {
      double draw_correlation = 0.0;
      for (size_t k = 0; k < 4; ++k) draw_correlation += lower(1 + f, k) * lower(3, k);
      // The Cholesky factor reproduces the correlation to rounding.
      EXPECT_NEAR(quanto->row_dot(i, f), fx_scale * draw_correlation, 1e-14);
    }
  }
}

TEST(QuantoChangeOfMeasure, RefusesWhatIsNotAForeignRateAndFxPair) {
  const std::vector<datetime> dates = on_days({0, 365});
  const auto foreign = hjm_rate(dates, foreign_curve, hjm_type::HULL_WHITE, {{0.04}}, {{0.012}});
  const auto fx = fx_rate(dates, domestic_curve, foreign_curve, {{0.12}}, {far_day});
  const auto fx_on_other_dates = fx_rate(on_days({0, 180, 365}), domestic_curve, foreign_curve, {{0.12}}, {far_day});
  // Hull-White loadings are held at each piece's end, sigma e^{-kappa (T - u)}: a decay of 400 over long steps
  // keeps every integral finite, and the measure is built.
  const std::vector<datetime> long_steps = on_days({0, 180, 730});
  const auto fast = hjm_rate(long_steps, foreign_curve, hjm_type::HULL_WHITE, {{400.0}}, {{0.01}});
  const auto fx_on_long_steps = fx_rate(long_steps, domestic_curve, foreign_curve, {{0.12}}, {far_day});
  EXPECT_NO_THROW(quanto_change_of_measure(fast, fx_on_long_steps, {{0.5}}));
  // A correlation computed from covariances may pass 1 by rounding.
  EXPECT_NO_THROW(quanto_change_of_measure(foreign, fx, {{-1.0 - 1e-13}}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  simulation_test::expect_refusals({
      {"no fx", [&] { quanto_change_of_measure(foreign, nullptr, {{0.5}}); }, "needs the foreign rate and the fx"},
      {"other dates", [&] { quanto_change_of_measure(foreign, fx_on_other_dates, {{0.5}}); }, "on the same dates"},
      {"swapped", [&] { quanto_change_of_measure(fx, foreign, {{0.5}}); },
       "is an interest-rate diffusion, not a qavrek::diffusion_fx_lognormal"},
      {"a rate as the fx", [&] { quanto_change_of_measure(foreign, foreign, {{0.5}}); },
       "is an fx diffusion, not a qavrek::diffusion_ir_markovian_hjm"},
      {"too many columns", [&] { quanto_change_of_measure(foreign, fx, {{0.5, 0.1}}); }, "not 1 x 2"},
      {"above 1", [&] { quanto_change_of_measure(foreign, fx, {{1.5}}); }, "which is not a correlation"},
      // Beyond 1 by more than rounding, and said with the digits that tell it from 1.
      {"just above 1", [&] { quanto_change_of_measure(foreign, fx, {{1.0 + 2e-12}}); },
       "holds 1.000000000002 at (0, 0), which is not a correlation"},
      {"NaN", [&] { quanto_change_of_measure(foreign, fx, {{nan}}); }, "which is not a correlation"},
  });
}

struct quanto_correlation_case {
  const char* label;
  double built_with;  // the quanto's correlation between the foreign factor and the FX factor
  bool fx_simulated;
  const char* expected;  // empty: accepted
};

// The quanto drift holds for the correlation it was built with, the draws take the simulation's: where the FX
// diffusion it was built against is simulated too, the two must be one (to the rounding a file leaves), or the
// simulation is refused, naming both diffusions, their factors and both values. Without the FX diffusion the
// foreign rate is simulated under the domestic measure alone, and nothing is compared.
TEST(QuantoChangeOfMeasure, ASimulationRefusesAQuantoDriftBuiltWithAnotherCorrelation) {
  const std::vector<datetime> dates = on_days({0, 365, 730});
  const auto domestic = hjm_rate(dates, domestic_curve, hjm_type::HULL_WHITE, {{0.03}}, {{0.01}});
  const auto foreign = hjm_rate(dates, foreign_curve, hjm_type::HULL_WHITE, {{0.04}}, {{0.012}});
  const auto fx = fx_rate(dates, domestic_curve, foreign_curve, {{0.12}}, {far_day});
  const matrix<double> correlation{{1.0, 0.3, 0.2}, {0.3, 1.0, -0.5}, {0.2, -0.5, 1.0}};
  const std::vector<quanto_correlation_case> cases = {
      {"0.9 against -0.5", 0.9, true,
       "the change of measure of diffusion 1 (qavrek::diffusion_ir_markovian_hjm) was built with the correlation 0.9 "
       "between its factor 0 and factor 0 of diffusion 2 (qavrek::diffusion_fx_lognormal), but the simulation's "
       "correlation holds -0.5 at (1, 2)"},
      {"0.12 apart, mended on one side", -0.38, true,
       "was built with the correlation -0.38 between its factor 0 and factor 0 of diffusion 2 "
       "(qavrek::diffusion_fx_lognormal), but the simulation's correlation holds -0.5 at (1, 2): they differ by "
       "0.12, more than the 1e-06 that rounding a correlation in a file or to float32 leaves, so its drift would "
       "not match the draws; build the change of measure from the simulation's block"},
      {"off by 2e-6", -0.5 + 2e-6, true, "was built with the correlation -0.499998 between"},
      {"off by float32 rounding", static_cast<float>(-0.4123456789012346) + 0.4123456789012346 - 0.5, true, ""},
      {"off by six-decimal rounding", -0.5 + 4.9e-7, true, ""},
      {"off by 2e-12", -0.5 + 2e-12, true, ""},
      {"off by rounding", -0.5 + 4e-13, true, ""},
      {"the same", -0.5, true, ""},
      {"no FX diffusion simulated", 0.9, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto quanto = quanto_change_of_measure(foreign, fx, {{c.built_with}});
    const auto none = std::make_shared<const change_of_measure>();
    const std::string message = simulation_test::error_message([&] {
      if (c.fx_simulated)
        simulation_manager({domestic, foreign, fx}, {none, quanto, none}, correlation,
                           simulation_test::random_configuration(8, dates.size(), 3), dates);
      else
        simulation_manager({domestic, foreign}, {none, quanto}, matrix<double>{{1.0, 0.3}, {0.3, 1.0}},
                           simulation_test::random_configuration(8, dates.size(), 2), dates);
    });
    if (std::string(c.expected).empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// --- Monte Carlo: foreign bonds converted at the simulated FX rate are domestic martingales -------------------

constexpr int horizon_day = 1825;          // T = 5Y
constexpr int bond_end_day = 1825 + 3650;  // U = T + 10Y
constexpr size_t paths = 400000;

struct fx_volatilities {
  const char* label;
  matrix<double> rows;
  std::vector<int> days;
};

struct grid {
  const char* label;
  std::vector<int> days;
};

// Means of D_d(T) X(T) / X0 and of D_d(T) X(T) P_f(T, U) / X0 on `dates` (ending at T), the foreign rate under
// its quanto change of measure.
void expect_converted_foreign_bonds_at_market(const std::vector<datetime>& dates, const fx_volatilities& volatilities,
                                              size_t seed) {
  const auto domestic = hjm_rate(dates, domestic_curve, hjm_type::HULL_WHITE, {{0.03}}, {{0.01}});
  const auto foreign = hjm_rate(dates, foreign_curve, hjm_type::HULL_WHITE, {{0.04}}, {{0.015}});
  const auto fx = fx_rate(dates, domestic_curve, foreign_curve, volatilities.rows, volatilities.days);
  // Factors: domestic, foreign, FX. A strong FX-foreign correlation makes the quanto drift large.
  const matrix<double> correlation{{1.0, 0.3, 0.2}, {0.3, 1.0, -0.7}, {0.2, -0.7, 1.0}};
  simulation_manager manager({domestic, foreign, fx},
                             {std::make_shared<const change_of_measure>(),
                              quanto_change_of_measure(foreign, fx, {{correlation(1, 2)}}),
                              std::make_shared<const change_of_measure>()},
                             correlation,
                             simulation_test::random_configuration(paths, dates.size(), 3, random_type::WELL_19937,
                                                                   seed),
                             dates);
  manager.states_initialize();
  for (size_t t = 1; t < dates.size(); ++t) manager.propagate(t);

  const datetime maturity = day(horizon_day), bond_end = day(bond_end_day);
  vector<double> discounting(paths), foreign_bond(paths);
  diffusion::diffusion_discount_curve(manager.data(0))->discounting(discounting, maturity);
  diffusion::diffusion_discount_curve(manager.data(1))->log_df(foreign_bond, maturity, bond_end);
  const vector<double> spots = diffusion::diffusion_fx_spot(manager.data(2))->spots();
  sample converted_cash, converted_bond;
  for (size_t p = 0; p < paths; ++p) {
    converted_cash.add(discounting[p] * spots[p]);
    converted_bond.add(discounting[p] * spots[p] * std::exp(foreign_bond[p]));
  }
  // 4 standard errors of the sample mean (about 4 bp for the first, 8 bp for the second): with fixed seeds a
  // correct simulation fails one check in about 16000, while the shift of the FX scale times the parameter
  // correlation is 6 to 97 of them off on the long steps here (+150 bp and +774 bp on one step).
  EXPECT_TRUE(within_four_standard_errors(converted_cash, foreign_curve->df(valuation(), maturity)));
  EXPECT_TRUE(within_four_standard_errors(converted_bond, foreign_curve->df(valuation(), bond_end)));
}

TEST(QuantoChangeOfMeasure, ConvertedForeignBondsAreDomesticMartingalesOnAnyGrid) {
  const std::vector<fx_volatilities> volatilities = {
      {"FX volatility 0.12, then -0.10 from 500 days", {{0.12}, {-0.10}}, {500, far_day}},
      {"FX volatility 0.25, then 0.05 from 1Y", {{0.25}, {0.05}}, {365, far_day}},
  };
  const std::vector<grid> grids = {
      {"one step", {0, horizon_day}},
      {"yearly steps", even_steps(horizon_day, 5)},
      // 1Y and 500 days both fall inside the second step.
      {"steps across the FX volatility dates", even_steps(horizon_day, 6)},
      {"monthly steps", even_steps(horizon_day, 60)},
  };
  size_t seed = 20240611;
  for (const auto& v : volatilities) {
    for (const auto& g : grids) {
      SCOPED_TRACE(std::string(v.label) + ", " + g.label);
      expect_converted_foreign_bonds_at_market(on_days(g.days), v, ++seed);
    }
  }
}

}  // namespace
}  // namespace qavrek

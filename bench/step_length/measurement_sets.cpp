/*
 * Builds every measurement set of the step-length study, each pairing a builder of its diffusions
 * on any date grid, the factor correlation, the control means of each measure and a reference
 * value where one is known: a semi-analytic or closed-form price, the model's own finer expansion,
 * or none. The diffusions closure is called once per grid, so the parameters, swaps and curves it
 * captures are shared by all grids. The observe closure fills, per measure, row 0 with the
 * quantity and one row per control in the order of control_means. Every set lists its rate
 * diffusion first, which rate_view relies on.
 */
#include "measurement_sets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Analytics/calibration/ir/hjm/calibration_ir_hjm_swaption.h"
#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_black_karasinski.h"
#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/diffusion/ir/diffusion_ir_extended_cir.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/models/model_black_karasinski.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_black_karasinski.h"
#include "Analytics/parameters/parameter_cheyette.h"
#include "Analytics/parameters/parameter_extended_cir.h"
#include "Analytics/parameters/parameter_lognormal.h"
#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "Core/check.h"
#include "Instrument/interest_rate_swap.h"
#include "Market/equity_spot.h"
#include "Util/day_count_convention.h"
#include "grid.h"

namespace qavrek::step_length {
namespace {

// Shared by every parameter, swap and year fraction of the sets below.
const auto act_365f = std::make_shared<const day_count_convention>();
// Parameter dates far beyond every horizon: the parameters are constant unless a set says otherwise.
const datetime far_date(2054, 1, 15);


// The discount factors from the expiry to each date of the swap's schedule give the floating leg and the
// annuity of every path; with the discounting to the expiry, a payer swaption at `strike` measures
// y = D max(F - K A, 0) with two controls, the discounted swap D (F - K A), whose mean is the swap's value on
// the curve (discounted bonds are martingales), and D itself.
measure swaption_measure(std::string name, const interest_rate_swap& swap, double strike) {
  // Control means in the order observe_swaption writes its rows: row 1, the discounted swap, has
  // the mean dfs.front() - dfs.back() - strike * annuity, and row 2, the discount factor to the
  // expiry, dfs.front(); any other order would pair each control with the other's mean.
  const std::vector<double>& dfs = swap.dfs();
  return {std::move(name), {dfs.front() - dfs.back() - strike * swap.annuity(), dfs.front()}};
}

void observe_swaption(const discount_curve& curve, const interest_rate_swap& swap, double strike,
                      matrix<double>& out) {
  const size_t paths = out.columns();
  // Per path: the discounting to the expiry, the swap's floating leg and annuity, and a scratch
  // row of log discount factors refilled for each schedule date.
  vector<double> discounting(paths), floating(paths), annuity(paths), log_df(paths);
  curve.discounting(discounting, swap.expiry());
  // One row per schedule date and one column per path, each path's discount factors from the
  // expiry, from which path_values gives every path's floating leg and annuity.
  matrix<double> dfs(swap.all_dates().size(), paths);
  for (size_t i = 0; i < swap.all_dates().size(); ++i) {
    curve.log_df(log_df, swap.expiry(), swap.all_dates()[i]);
    for (size_t p = 0; p < paths; ++p) dfs(i, p) = std::exp(log_df[p]);
  }
  swap.path_values(dfs, floating, annuity);
  for (size_t p = 0; p < paths; ++p) {
    // Row 0 keeps only the positive part; row 1 keeps the sign, so that control is linear in the
    // discount factors and its mean is known.
    const double value = floating[p] - strike * annuity[p];
    out(0, p) = discounting[p] * std::max(value, 0.0);
    out(1, p) = discounting[p] * value;
    out(2, p) = discounting[p];
  }
}

// Row 0 is the path's discount factor to `date` over `scale`: a scale of 1 leaves it as is, while
// the CIR set passes the curve's factor so that the expected value is 1.
void observe_discount_factor(const discount_curve& curve, const datetime& date, double scale, matrix<double>& out) {
  vector<double> discounting(out.columns());
  curve.discounting(discounting, date);
  for (size_t p = 0; p < out.columns(); ++p) out(0, p) = discounting[p] / scale;
}

// Constant decays and volatilities: one parameter date each, far_date, past every horizon.
ptr_const<parameter_markovian_hjm> hull_white(const matrix<double>& decays, const matrix<double>& volatilities,
                                              const matrix<double>& correlation) {
  return std::make_shared<const parameter_markovian_hjm>(decays, volatilities, correlation,
                                                         std::vector{far_date}, std::vector{far_date}, act_365f,
                                                         parameter_markovian_hjm_type::HULL_WHITE);
}

// The integral of f over [a, b] by Simpson's rule on `intervals` (even) intervals.
template <class F>
double simpson(const F& f, double a, double b, int intervals = 20000) {
  // intervals must be even for the weights 1, 4, 2, ..., 4, 1 to close on f(b); with 2 intervals
  // this is (b - a) / 6 (f(a) + 4 f(mid) + f(b)).
  const double h = (b - a) / intervals;
  double sum = f(a) + f(b);
  for (int i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * f(a + i * h);
  return sum * h / 3.0;
}

// sigma (1 - e^{-kappa s}) / kappa: the loading of a Hull-White factor's integral over the s years to a horizon.
double bond_loading(double kappa, double sigma, double s) { return sigma * -std::expm1(-kappa * s) / kappa; }

// Phi(x) = erfc(-x / sqrt 2) / 2, which keeps its precision in the left tail.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

// Every set discounts and builds its swaps on this curve at 0.03 from the valuation date.
const auto flat_curve = std::make_shared<const discount_curve>(valuation, 0.03);

ptr_const<discount_curve> rate_view(const std::vector<ptr_const<market_data>>& views) {
  return diffusion::diffusion_discount_curve(views.front());
}

// Two Hull-White factors with decays far apart and signed volatilities: a 5Y x 5Y swaption against the
// semi-analytic price, which is exact to 1.5e-8 for two factors, and the mean discount factor.
measurement_set hjm_rates_set() {
  const auto parameter = hull_white({{0.01, 1.0}}, {{0.008, -0.006}}, {{1.0, -0.7}, {-0.7, 1.0}});
  const datetime expiry = after(valuation, "5Y");
  const auto swap = std::make_shared<const interest_rate_swap>(flat_curve, expiry, after(expiry, "5Y"), tenor("1Y"),
                                                               act_365f);
  // The strike is the swap's own rate, which makes the swaption the at-the-money one that the
  // measure names.
  const double strike = swap->swap_rate();
  const model_markovian_hjm model(*parameter, valuation, {}, true);
  vector<double> root, gradient;
  // The reference is the calibration's pricer applied to the same parameter, through a model at
  // the valuation date, at this strike.
  const double price = calibration_ir_hjm_swaption(swap).value(strike, model, root, gradient, 50, 1e-12);
  measurement_set set;
  set.key = "hjm_rates";
  set.description = "HJM rates: two factors, decays 0.01 and 1.0, volatilities 0.008 and -0.006, correlation -0.7";
  // The second measure has no controls, so its estimate is the plain sample mean.
  set.measures = {swaption_measure("5Y x 5Y at-the-money payer swaption", *swap, strike),
                  {"mean discount factor to 5Y", {}}};
  // References per measure, in order: the swaption price, then the curve's discount factor to the
  // expiry, which the paths' mean is compared with.
  set.references = {price, flat_curve->df(valuation, expiry)};
  set.reference_note = "the semi-analytic swaption price (exact to 1.5e-8 with two factors); the curve";
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve, parameter)};
  };
  // One row per factor of the set's diffusions, in their order: the daily simulation decomposes it
  // with that many rows.
  set.correlation = parameter->correlation();
  // out[0] takes three rows (the payoff and two controls) and out[1] one, in the order of
  // set.measures.
  set.observe = [swap, strike, expiry](const std::vector<ptr_const<market_data>>& views,
                                       std::vector<matrix<double>>& out) {
    observe_swaption(*rate_view(views), *swap, strike, out[0]);
    observe_discount_factor(*rate_view(views), expiry, 1.0, out[1]);
  };
  set.horizon = expiry;
  // 4,194,304 paths: (4,194,304 + 8,192) / 16,384 rounded down gives 256 batches.
  set.paths = 1 << 22;
  return set;
}

// An HJM intensity correlated 0.6 with an HJM rate: the risky zero-coupon bond E[D(T) Q(T)] = P Q exp(C), C the
// covariance of the two integrals, rho times the integral of a_r a_q, a the Hull-White loadings of the integrals.
measurement_set hjm_credit_set() {
  const double kappa_r = 0.05, sigma_r = 0.01, kappa_q = 0.1, sigma_q = 0.01, rho = 0.6;
  const auto rate = hull_white({{kappa_r}}, {{sigma_r}}, {{1.0}});
  const auto intensity = hull_white({{kappa_q}}, {{sigma_q}}, {{1.0}});
  const auto survival = std::make_shared<const survival_curve>(valuation, 0.02);
  const datetime horizon = after(valuation, "5Y");
  // T in years on the sets' day count; the loadings below are functions of the time left to the
  // horizon, T - u.
  const double T = act_365f->fraction(valuation, horizon);
  const auto loadings = [&](double u) {
    return bond_loading(kappa_r, sigma_r, T - u) * bond_loading(kappa_q, sigma_q, T - u);
  };
  // C is rho times the integral over [0, T] of the product of the two loadings; both loadings are
  // positive here and rho is 0.6, so C > 0 and the reference exceeds P Q.
  const double covariance = rho * simpson(loadings, 0.0, T);
  const double p = flat_curve->df(valuation, horizon);
  const double q = survival->survival_probability(valuation, horizon);
  measurement_set set;
  set.key = "hjm_credit";
  set.description = "HJM intensity (decay 0.1, volatility 0.01) correlated 0.6 with an HJM rate (0.05, 0.01)";
  // The bond's controls are D (mean P) and Q (mean Q), matching rows 1 and 2 of observe; the
  // survival probability is measured alone.
  set.measures = {{"5Y risky zero-coupon bond E[D Q]", {p, q}}, {"mean survival probability to 5Y", {}}};
  set.references = {p * q * std::exp(covariance), q};
  set.reference_note = "P Q exp(covariance of the two integrals), closed form; the curve";
  set.diffusions = [rate, intensity,
                    survival](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve, rate),
            std::make_shared<const diffusion_credit_markovian_hjm>(dates, survival, intensity)};
  };
  // The rate's factor first, then the intensity's, as the diffusions are built.
  set.correlation = matrix<double>{{1.0, rho}, {rho, 1.0}};
  set.observe = [horizon](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    const size_t paths = out[0].columns();
    vector<double> d(paths), q(paths);
    rate_view(views)->discounting(d, horizon);
    diffusion::diffusion_survival_curve(views[1])->survival_probability(q, horizon);
    for (size_t i = 0; i < paths; ++i) {
      out[0](0, i) = d[i] * q[i];
      out[0](1, i) = d[i];
      out[0](2, i) = q[i];
      out[1](0, i) = q[i];
    }
  };
  set.horizon = horizon;
  return set;
}

// Cheyette: a 2Y x 5Y swaption, the local volatility held at the step's start.
measurement_set cheyette_set(std::string key, std::string description, const matrix<double>& decays,
                             const matrix<double>& volatilities, const matrix<double>& correlation,
                             const matrix<double>& skews) {
  const auto hjm = hull_white(decays, volatilities, correlation);
  const auto parameter = std::make_shared<const parameter_cheyette>(hjm, skews, std::vector{far_date}, 0.0);
  const datetime expiry = after(valuation, "2Y");
  const auto swap = std::make_shared<const interest_rate_swap>(flat_curve, expiry, after(expiry, "5Y"), tenor("1Y"),
                                                               act_365f);
  const double strike = swap->swap_rate();
  measurement_set set;
  set.key = std::move(key);
  set.description = std::move(description);
  // One measure: the swaption, with the discounted swap and the discount factor as controls.
  set.measures = {swaption_measure("2Y x 5Y at-the-money payer swaption", *swap, strike)};
  // No references: the daily grid's own estimate is the comparison.
  set.reference_note = "none: the daily grid";
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_cheyette>(dates, flat_curve, parameter)};
  };
  set.correlation = correlation;
  set.observe = [swap, strike](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    observe_swaption(*rate_view(views), *swap, strike, out[0]);
  };
  set.horizon = expiry;
  set.paths = 1 << 21;
  return set;
}

// Black-Karasinski: the mean discount factor against the model's own price, from its expansion on 1-day steps
// with 16 roots (the note gives its distance to the default expansion's).
measurement_set black_karasinski_set(std::string key, std::string description, parameter_markovian_hjm_type type,
                                     const matrix<double>& decays, const std::vector<datetime>& decay_dates,
                                     const matrix<double>& volatilities, const std::vector<datetime>& volatility_dates,
                                     const std::vector<double>& levels, const std::vector<datetime>& level_dates,
                                     const datetime& horizon) {
  // Each call builds a new HJM parameter, so the default and the fine Black-Karasinski parameters
  // do not share one.
  const auto hjm_of = [&] {
    return std::make_shared<parameter_markovian_hjm>(decays, volatilities, matrix<double>{{1.0}}, decay_dates,
                                                     volatility_dates, act_365f, type);
  };
  const auto parameter = std::make_shared<const parameter_black_karasinski>(hjm_of(), levels, level_dates);
  const auto fine_parameter = std::make_shared<const parameter_black_karasinski>(hjm_of(), levels, level_dates, 1, 16);
  // The model's price of the discount bond from the valuation date to the horizon:
  // conditional_price writes its log into log_price from a 2 x 1 state matrix at the valuation
  // date.
  const auto price = [&](const parameter_black_karasinski& p) {
    const model_black_karasinski model(p, valuation, {valuation, horizon}, false);
    vector<double> log_price(1);
    model.conditional_price(matrix<double>(2, 1), valuation, horizon, log_price);
    return std::exp(log_price[0]);
  };
  // Only the fine expansion's price is the reference; the diffusions use the default parameter,
  // and the note prints how far apart the two prices are.
  const double reference = price(*fine_parameter);
  measurement_set set;
  set.key = std::move(key);
  set.description = std::move(description);
  set.measures = {{"mean discount factor to the horizon", {}}};
  set.references = {reference};
  // snprintf truncates a note longer than 159 characters rather than writing past the buffer.
  char note[160];
  std::snprintf(note, sizeof note, "the model's price (the default expansion's differs by %.1e)",
                price(*parameter) - reference);
  set.reference_note = note;
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_black_karasinski>(dates, flat_curve, parameter)};
  };
  set.correlation = matrix<double>{{1.0}};
  set.observe = [horizon](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    observe_discount_factor(*rate_view(views), horizon, 1.0, out[0]);
  };
  set.horizon = horizon;
  set.paths = 1 << 22;
  return set;
}

// n calendar days after the valuation date, by serial number; day(0) is the valuation date.
datetime day(int days) { return datetime(valuation.serial() + days); }

// The three sets of the model's own test of steps across parameter dates, and one without dates.
measurement_set black_karasinski_level_set() {
  // Levels are logs of rates: 2% until day 547, then 4%; decay and volatility stay on far_date, so
  // only the level change falls inside the 3Y horizon.
  return black_karasinski_set("bk_level",
                              "Black-Karasinski, 3Y: mean reversion 0.1, volatility 0.3, level from 2% to 4% at 18 "
                              "months",
                              parameter_markovian_hjm_type::HULL_WHITE, {{0.1}}, {far_date}, {{0.3}}, {far_date},
                              {std::log(0.02), std::log(0.04)}, {day(0), day(547)}, after(valuation, "3Y"));
}

measurement_set black_karasinski_loadings_set() {
  // Decays and volatilities share the dates 213, 517 and 3650 days; the last is past the 2Y
  // horizon, so two changes fall inside it, with the volatility flat at 0.3.
  return black_karasinski_set("bk_loadings",
                              "Black-Karasinski, 2Y: loadings 1.0, 0.5, 1.4 to 213, 517 days and after, volatility "
                              "0.3, level 3%",
                              parameter_markovian_hjm_type::PICEWISE_CONSTANT, {{1.0}, {0.5}, {1.4}},
                              {day(213), day(517), day(3650)}, {{0.3}, {0.3}, {0.3}}, {day(213), day(517), day(3650)},
                              {std::log(0.03)}, {day(0)}, after(valuation, "2Y"));
}

measurement_set black_karasinski_piecewise_set() {
  // Levels change at 300 and 700 days, and decays and volatilities at 213 and 517: four parameter
  // dates inside the 3Y horizon, at which steps can be split.
  return black_karasinski_set(
      "bk_piecewise",
      "Black-Karasinski, 3Y: levels 2%, 3.5%, 5% from 0, 300, 700 days; loadings 1.0, 0.5, 1.4 and volatilities "
      "0.2, 0.4, 0.3 to 213, 517 days and after",
      parameter_markovian_hjm_type::PICEWISE_CONSTANT, {{1.0}, {0.5}, {1.4}}, {day(213), day(517), day(3650)},
      {{0.2}, {0.4}, {0.3}}, {day(213), day(517), day(3650)}, {std::log(0.02), std::log(0.035), std::log(0.05)},
      {day(0), day(300), day(700)}, after(valuation, "3Y"));
}

measurement_set black_karasinski_constant_set() {
  // The control case: the only level date is the valuation date and the others are far_date, so no
  // parameter date falls inside the 5Y horizon.
  return black_karasinski_set("bk_constant",
                              "Black-Karasinski, 5Y: mean reversion 0.1, volatility 0.3, level 3%, no dates inside",
                              parameter_markovian_hjm_type::HULL_WHITE, {{0.1}}, {far_date}, {{0.3}}, {far_date},
                              {std::log(0.03)}, {valuation}, after(valuation, "5Y"));
}

// Extended CIR: the mean discount factor over the curve's, whose exact value is 1 (the model's prices are
// normalised by its own forward prices).
measurement_set extended_cir_set(std::string key, std::string description, double kappa, double sigma, double theta) {
  const auto parameter = std::make_shared<const parameter_extended_cir>(
      matrix<double>{{kappa}}, matrix<double>{{sigma}}, matrix<double>{{theta}}, matrix<double>{{1.0}},
      std::vector{far_date}, std::vector{far_date}, std::vector{far_date}, act_365f);
  const datetime horizon = after(valuation, "5Y");
  // The curve's discount factor to the horizon: observe divides each path's by it, so the
  // reference is 1 and the error reads as a relative one.
  const double p = flat_curve->df(valuation, horizon);
  measurement_set set;
  set.key = std::move(key);
  set.description = std::move(description);
  set.measures = {{"mean discount factor to 5Y over the curve's", {}}};
  set.references = {1.0};
  set.reference_note = "1: the model's price is the curve's";
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_extended_cir>(dates, flat_curve, parameter)};
  };
  set.correlation = matrix<double>{{1.0}};
  set.observe = [horizon, p](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    observe_discount_factor(*rate_view(views), horizon, p, out[0]);
  };
  set.horizon = horizon;
  set.paths = 1 << 22;
  return set;
}

// A lognormal equity (volatility 0.2) with a Hull-White rate (decay 0.03, volatility 0.01) correlated 0.8: the
// 5Y call struck at the forward against Black's formula on the forward to 5Y, whose log-variance is
//   V = integral of sigma_S^2 - 2 rho sigma_S a(u) + a(u)^2 du,
// a(u) the loading of the rate's integral from u to 5Y (the rate's state moves against its Brownian motion, so
// the integral of the rate loads on it with -a). Controls: the discounted spot (mean the spot, 1) and the
// discount factor.
measurement_set hybrid_set() {
  const double kappa = 0.03, sigma_r = 0.01, sigma_s = 0.2, rho = 0.8;
  const auto rate = hull_white({{kappa}}, {{sigma_r}}, {{1.0}});
  const auto equity = std::make_shared<const parameter_lognormal>(matrix<double>{{sigma_s}}, matrix<double>{{1.0}},
                                                                  std::vector{far_date}, act_365f);
  const datetime horizon = after(valuation, "5Y");
  const double T = act_365f->fraction(valuation, horizon);
  const double p = flat_curve->df(valuation, horizon);
  // With a spot of 1, 1 / p is the forward to 5Y on this curve; K p = 1 then reduces the call
  // below to N(sqrt(V) / 2) - N(-sqrt(V) / 2) = 2 N(sqrt(V) / 2) - 1.
  const double strike = 1.0 / p;
  // With rho = 0.8 and 0 <= a(u) < 0.32, the term a(a - 2 rho sigma_S) is negative, so V comes out
  // below sigma_S^2 T, which the note prints for comparison.
  const double variance = simpson(
      [&](double u) {
        const double a = bond_loading(kappa, sigma_r, T - u);
        return sigma_s * sigma_s - 2.0 * rho * sigma_s * a + a * a;
      },
      0.0, T);
  // At the forward d1 = -d2 = sqrt(V) / 2, and the spot is 1.
  const double call = normal_cdf(0.5 * std::sqrt(variance)) - strike * p * normal_cdf(-0.5 * std::sqrt(variance));
  measurement_set set;
  set.key = "hybrid";
  set.description = "lognormal equity (volatility 0.2) with a Hull-White rate (0.03, 0.01) correlated 0.8";
  // The call's controls are the discounted spot, mean 1, and the discount factor, mean p; the
  // discounted spot is also measured alone, against 1.
  set.measures = {{"5Y call struck at the forward", {1.0, p}}, {"mean discounted spot at 5Y", {}}};
  set.references = {call, 1.0};
  char note[160];
  std::snprintf(note, sizeof note, "Black on the forward, log-variance %.6f (the equity's alone %.2f); the spot",
                variance, sigma_s * sigma_s * T);
  set.reference_note = note;
  set.diffusions = [rate, equity](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve, rate),
            std::make_shared<const diffusion_equity_lognormal>(dates, 1.0, flat_curve, equity)};
  };
  // The rate's factor first, then the equity's, as in set.diffusions.
  set.correlation = matrix<double>{{1.0, rho}, {rho, 1.0}};
  set.observe = [horizon, strike](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    const size_t paths = out[0].columns();
    vector<double> d(paths);
    rate_view(views)->discounting(d, horizon);
    // views[1] is the equity's view; its spots give one value per path.
    const vector<double> spots = std::dynamic_pointer_cast<const equity_spot>(views[1])->spots();
    for (size_t i = 0; i < paths; ++i) {
      out[0](0, i) = d[i] * std::max(spots[i] - strike, 0.0);
      out[0](1, i) = d[i] * spots[i];
      out[0](2, i) = d[i];
      out[1](0, i) = d[i] * spots[i];
    }
  };
  set.horizon = horizon;
  set.paths = 1 << 22;
  return set;
}

}  // namespace

// Builds every set on each call, so each call computes all references: the swaption calibration,
// the Simpson integrals and the Black-Karasinski prices.
std::vector<measurement_set> all_sets() {
  std::vector<measurement_set> sets;
  sets.push_back(hjm_rates_set());
  sets.push_back(hjm_credit_set());
  // Two factors: the 2 x 2 correlation and one skew per factor follow the order of the decays.
  sets.push_back(cheyette_set("cheyette_mild",
                              "Cheyette, two factors (decays 0.05, 0.5; volatilities 0.01, 0.008; correlation 0.3), "
                              "skews 0.5 and -1",
                              {{0.05, 0.5}}, {{0.01, 0.008}}, {{1.0, 0.3}, {0.3, 1.0}}, {{0.5, -1.0}}));
  sets.push_back(cheyette_set("cheyette_strong",
                              "Cheyette, one factor (decay 0.05, volatility 0.01), skew 10: a move of the state by 1% "
                              "moves the volatility by 10%",
                              {{0.05}}, {{0.01}}, {{1.0}}, {{10.0}}));
  sets.push_back(black_karasinski_level_set());
  sets.push_back(black_karasinski_loadings_set());
  sets.push_back(black_karasinski_piecewise_set());
  sets.push_back(black_karasinski_constant_set());
  // Taking the third argument as theta, 2 kappa theta = 0.018 exceeds sigma^2 = 0.01 here, while
  // cir_strong gives 0.02 against 0.04, matching the two descriptions.
  sets.push_back(extended_cir_set("cir_feller", "extended CIR, speed 0.3, volatility 0.1, shift 0.03 (Feller holds)",
                                  0.3, 0.1, 0.03));
  sets.push_back(extended_cir_set("cir_strong", "extended CIR, speed 0.5, volatility 0.2, shift 0.02 (Feller fails)",
                                  0.5, 0.2, 0.02));
  sets.push_back(hybrid_set());
  return sets;
}

}  // namespace qavrek::step_length

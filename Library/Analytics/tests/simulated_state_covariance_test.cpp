// The covariance of simulated states at the horizon against the exact integral of their signed loadings,
// whatever the steps: one step, 6-month steps and steps across the parameter dates. Every state compared
// here is linear in the Brownian motions, q = sum over factors f of c_f times the integral of l_f dW_f
// (an HJM factor state -l_k, the log of a lognormal spot sigma_k on each of its factors), so
//   Cov(q, q') = sum over f, g of c_f c'_g rho_fg times the integral of l_f l_g,
// which the test integrates itself from the parameters' definitions (hjm_test::reference_hjm for the HJM
// loadings on the states at the horizon T, sigma(u) e(T) / e(u), the volatility rows for the spots).
//
// The states are Gaussian, so the sample covariance of N paths has the variance (S_aa S_bb + S_ab^2) / N
// (Isserlis: Var(ab) = E[a^2 b^2] - E[ab]^2 = S_aa S_bb + 2 S_ab^2 - S_ab^2), up to the O(1/N) of the
// sample mean: each entry must lie within 4 of those standard errors (fixed seeds).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/credit/survival_curve_diffusion.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/equity/equity_spot_diffusion.h"
#include "Analytics/diffusion/fx/diffusion_fx_lognormal.h"
#include "Analytics/diffusion/fx/fx_spot_diffusion.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/diffusion/ir/discount_curve_diffusion.h"
#include "Analytics/simulation/simulation_manager.h"
#include "hjm_model_test_support.h"
#include "simulation_test_support.h"

namespace qavrek {
namespace {

using hjm_test::day;
using hjm_test::days;
using hjm_test::valuation;
using hjm_test::years;
using hjm_type = parameter_markovian_hjm_type;

constexpr size_t paths = 40000;
constexpr int horizon = 730;  // days
// One step, 6-month steps, and steps whose ends miss every parameter date (7M, 1Y, 17M) of the cases.
const std::vector<std::vector<int>> grids = {{0, horizon}, {0, 182, 365, 547, horizon}, {0, 150, 400, 650, horizon}};

ptr_const<day_count_convention> act_365f() { return std::make_shared<const day_count_convention>(); }

ptr_const<parameter_markovian_hjm> hjm(hjm_type type, const matrix<double>& decays, std::vector<int> decay_days,
                                       const matrix<double>& volatilities, std::vector<int> volatility_days,
                                       const matrix<double>& correlation) {
  std::vector<datetime> decay_dates, volatility_dates;
  for (int d : decay_days) decay_dates.push_back(day(d));
  for (int d : volatility_days) volatility_dates.push_back(day(d));
  return std::make_shared<const parameter_markovian_hjm>(decays, volatilities, correlation, decay_dates,
                                                         volatility_dates, act_365f(), type);
}

ptr_const<parameter_lognormal> lognormal(const matrix<double>& volatilities, std::vector<int> volatility_days,
                                         const matrix<double>& correlation) {
  std::vector<datetime> dates;
  for (int d : volatility_days) dates.push_back(day(d));
  return std::make_shared<const parameter_lognormal>(volatilities, correlation, dates, act_365f());
}

// A rate without volatility: the first diffusion that a simulation of spots needs.
ptr_const<parameter_markovian_hjm> still_rate() {
  return hjm(hjm_type::HULL_WHITE, {{0.05}}, {3650}, {{0.0}}, {3650}, {{1.0}});
}

enum class family { rate, intensity, equity, fx };

// One diffusion of a case; `observed` false for a rate without volatility that is only there to discount.
struct block {
  family kind;
  ptr_const<parameter_markovian_hjm> hjm;
  ptr_const<parameter_lognormal> spot;
  bool observed = true;
};

block rate(ptr_const<parameter_markovian_hjm> p) { return {family::rate, std::move(p), nullptr}; }
block intensity(ptr_const<parameter_markovian_hjm> p) { return {family::intensity, std::move(p), nullptr}; }
block unobserved_rate() { return {family::rate, still_rate(), nullptr, false}; }
block equity(ptr_const<parameter_lognormal> p) { return {family::equity, nullptr, std::move(p)}; }
block fx(ptr_const<parameter_lognormal> p) { return {family::fx, nullptr, std::move(p)}; }

size_t factors_of(const block& b) {
  return b.hjm ? b.hjm->number_of_factors() : b.spot->number_of_factors();
}

// The signed loading of a spot's factor k at u years: the volatility row in force, row r on (d_{r-1}, d_r].
double spot_loading(const parameter_lognormal& p, size_t k, double u) {
  const std::vector<datetime>& dates = p.volatilities_dates();
  size_t r = 0;
  while (r + 1 < dates.size() && years(dates[r]) < u) ++r;
  return p.volatilities()(r, k);
}

// A quantity linear in the Brownian motions: (factor, coefficient) pairs.
using linear_state = std::vector<std::pair<size_t, double>>;

// The states the test compares, their loadings and exact covariance at the horizon.
class reference_states {
 public:
  reference_states(const std::vector<block>& blocks, const matrix<double>& correlation) : correlation_(correlation) {
    size_t offset = 0;
    for (const block& b : blocks) {
      const size_t n = factors_of(b);
      if (b.hjm) {
        hjm_references_.push_back(std::make_unique<hjm_test::reference_hjm>(*b.hjm));
        const hjm_test::reference_hjm* reference = hjm_references_.back().get();
        breakpoints_.insert(breakpoints_.end(), reference->breakpoints().begin(), reference->breakpoints().end());
        for (size_t k = 0; k < n; ++k) {
          loadings_.push_back([reference, k](double u, double T) { return reference->bounded_loading(k, u, T); });
          // A factor state moves by minus the integral of its loading.
          if (b.observed) states_.push_back({{offset + k, -1.0}});
        }
      } else {
        const parameter_lognormal* p = b.spot.get();
        for (const datetime& d : p->volatilities_dates()) breakpoints_.push_back(years(d));
        linear_state log_spot;
        for (size_t k = 0; k < n; ++k) {
          loadings_.push_back([p, k](double u, double) { return spot_loading(*p, k, u); });
          log_spot.push_back({offset + k, 1.0});
        }
        states_.push_back(log_spot);
      }
      offset += n;
    }
  }

  size_t size() const { return states_.size(); }

  double covariance(size_t i, size_t j, double T) const {
    double sum = 0.0;
    for (const auto& [f, c] : states_[i])
      for (const auto& [g, d] : states_[j]) {
        const double rho = correlation_(f, g);
        if (rho == 0.0) continue;
        sum += c * d * rho *
               hjm_test::integrate([&](double u) { return loadings_[f](u, T) * loadings_[g](u, T); }, 0.0, T, breakpoints_);
      }
    return sum;
  }

 private:
  const matrix<double>& correlation_;
  std::vector<std::unique_ptr<hjm_test::reference_hjm>> hjm_references_;
  // The weight at u of each Brownian motion in a state at the horizon T.
  std::vector<std::function<double(double, double)>> loadings_;
  std::vector<double> breakpoints_;
  std::vector<linear_state> states_;
};

const ptr_const<discount_curve>& domestic_curve() {
  static const ptr_const<discount_curve> curve = std::make_shared<const discount_curve>(
      valuation(), days({365, 1095, 3650}), std::vector{0.97, 0.91, 0.72}, nullptr, act_365f());
  return curve;
}
const ptr_const<discount_curve>& foreign_curve() {
  static const ptr_const<discount_curve> curve = std::make_shared<const discount_curve>(
      valuation(), days({365, 3650}), std::vector{0.985, 0.86}, nullptr, act_365f());
  return curve;
}
const ptr_const<survival_curve>& default_curve() {
  static const ptr_const<survival_curve> curve =
      std::make_shared<const survival_curve>(valuation(), days({365, 3650}), std::vector{0.98, 0.85});
  return curve;
}

// The diffusions of the blocks on `dates`; an FX block takes the first two rates as domestic and foreign.
std::vector<ptr_const<diffusion>> diffusions(const std::vector<block>& blocks, const std::vector<datetime>& dates) {
  std::vector<ptr_const<diffusion>> out;
  size_t rates = 0;
  for (const block& b : blocks) {
    switch (b.kind) {
      case family::rate:
        out.push_back(std::make_shared<const diffusion_ir_markovian_hjm>(
            dates, rates++ == 0 ? domestic_curve() : foreign_curve(), b.hjm));
        break;
      case family::intensity:
        out.push_back(std::make_shared<const diffusion_credit_markovian_hjm>(dates, default_curve(), b.hjm));
        break;
      case family::equity:
        out.push_back(std::make_shared<const diffusion_equity_lognormal>(dates, 100.0, domestic_curve(), b.spot));
        break;
      case family::fx:
        out.push_back(std::make_shared<const diffusion_fx_lognormal>(
            dates, std::make_shared<const fx_spot>(valuation(), 1.1), domestic_curve(), foreign_curve(), b.spot));
        break;
    }
  }
  return out;
}

// The compared states on every path, in the order of reference_states: the factor rows of the HJM views and
// the log spots' own states, log S - D_d for an equity and log X - D_d + D_f for an exchange rate, D being
// the rates' log-normalised discountings (whose covariance with the states one draw per step does not make
// exact, so they stay out).
std::vector<std::vector<double>> simulated_states(const simulation_manager& manager, const std::vector<block>& blocks) {
  std::vector<std::vector<double>> out;
  const auto row = [](const matrix<double>& states, size_t k) {
    const vector<double> values = states.row(k);
    return std::vector<double>(values.begin(), values.end());
  };
  const auto log_state = [](const vector<double>& spots, const vector<double>& add, const vector<double>& subtract) {
    std::vector<double> x(spots.size());
    for (size_t p = 0; p < x.size(); ++p) x[p] = std::log(spots[p]) - add[p] + subtract[p];
    return x;
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    const block& b = blocks[i];
    if (!b.observed) continue;
    const ptr_const<market_data>& view = manager.data(i);
    switch (b.kind) {
      case family::rate: {
        const auto& states = std::dynamic_pointer_cast<const discount_curve_diffusion>(view)->next_states();
        for (size_t k = 0; k < factors_of(b); ++k) out.push_back(row(states, k));
        break;
      }
      case family::intensity: {
        const auto& states = std::dynamic_pointer_cast<const survival_curve_diffusion>(view)->next_states();
        for (size_t k = 0; k < factors_of(b); ++k) out.push_back(row(states, k));
        break;
      }
      case family::equity: {
        const auto spot = std::dynamic_pointer_cast<const equity_spot_diffusion>(view);
        const vector<double> none(spot->spots().size(), 0.0);
        out.push_back(log_state(spot->spots(), spot->domestic()->log_normalized_discounting(), none));
        break;
      }
      case family::fx: {
        const auto spot = std::dynamic_pointer_cast<const fx_spot_diffusion>(view);
        out.push_back(log_state(spot->spots(), spot->domestic()->log_normalized_discounting(),
                                spot->foreign()->log_normalized_discounting()));
        break;
      }
    }
  }
  return out;
}

double sample_covariance(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double mean_a = 0.0, mean_b = 0.0;
  for (size_t p = 0; p < a.size(); ++p) {
    mean_a += a[p];
    mean_b += b[p];
  }
  mean_a /= n;
  mean_b /= n;
  double sum = 0.0;
  for (size_t p = 0; p < a.size(); ++p) sum += (a[p] - mean_a) * (b[p] - mean_b);
  return sum / (n - 1.0);
}

struct covariance_case {
  const char* label;
  std::vector<block> blocks;
  matrix<double> correlation;  // of all factors, block by block
  random_type generator = random_type::MERSENNE_TWISTER;
};

void expect_exact_covariances(const covariance_case& c) {
  const reference_states reference(c.blocks, c.correlation);
  const size_t m = reference.size();
  matrix<double> exact(m, m);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j <= i; ++j) exact(i, j) = exact(j, i) = reference.covariance(i, j, years(day(horizon)));

  size_t factors = 0;
  for (const block& b : c.blocks) factors += factors_of(b);
  for (const std::vector<int>& grid : grids) {
    SCOPED_TRACE(std::to_string(grid.size() - 1) + " steps");
    std::vector<datetime> dates;
    for (int d : grid) dates.push_back(day(d));
    const auto assets = diffusions(c.blocks, dates);
    simulation_manager manager(assets, std::vector(assets.size(), std::make_shared<const change_of_measure>()),
                               c.correlation,
                               simulation_test::random_configuration(paths, dates.size(), factors, c.generator),
                               dates);
    manager.states_initialize();
    for (size_t t = 1; t < dates.size(); ++t) manager.propagate(t);
    const std::vector<std::vector<double>> states = simulated_states(manager, c.blocks);
    ASSERT_EQ(states.size(), m);
    for (size_t i = 0; i < m; ++i) {
      for (size_t j = 0; j <= i; ++j) {
        const double error = std::sqrt((exact(i, i) * exact(j, j) + exact(i, j) * exact(i, j)) / paths);
        EXPECT_NEAR(sample_covariance(states[i], states[j]), exact(i, j), 4.0 * error)
            << "states " << i << " and " << j << " (" << (sample_covariance(states[i], states[j]) - exact(i, j)) / error
            << " standard errors)";
      }
    }
  }
}

// HJM rates and intensities: decays far apart, volatilities that move between factors or change sign at 7M,
// 1Y and 17M, both parameter types, rates and intensities correlated across.
TEST(SimulatedStateCovariance, HjmStatesHaveTheExactCovarianceOnAnyGrid) {
  const std::vector<covariance_case> cases = {
      {"rate: two Hull-White factors, decays 0.01 and 1.0, correlation -0.7",
       {rate(hjm(hjm_type::HULL_WHITE, {{0.01, 1.0}}, {3650}, {{0.01, 0.008}}, {3650}, {{1.0, -0.7}, {-0.7, 1.0}}))},
       {{1.0, -0.7}, {-0.7, 1.0}}},
      {"rate: two Hull-White factors, volatilities (0.008, -0.006), correlation 0.6",
       {rate(hjm(hjm_type::HULL_WHITE, {{0.1, 0.6}}, {3650}, {{0.008, -0.006}}, {3650}, {{1.0, 0.6}, {0.6, 1.0}}))},
       {{1.0, 0.6}, {0.6, 1.0}}},
      {"rate: three piecewise-constant factors whose volatilities move between them at 7M and 17M",
       {rate(hjm(hjm_type::PICEWISE_CONSTANT, {{1.0, 0.5, 1.5}}, {3650},
                 {{0.010, 0.002, 0.006}, {0.002, 0.010, 0.004}, {0.007, 0.003, 0.009}}, {213, 517, 3650},
                 {{1.0, 0.5, -0.3}, {0.5, 1.0, 0.2}, {-0.3, 0.2, 1.0}}))},
       {{1.0, 0.5, -0.3}, {0.5, 1.0, 0.2}, {-0.3, 0.2, 1.0}},
       random_type::WELL_19937},
      {"rate of two Hull-White factors and intensity of two piecewise-constant factors, one changing sign at 1Y",
       {rate(hjm(hjm_type::HULL_WHITE, {{0.03, 0.8}}, {3650}, {{0.009, 0.006}, {0.007, 0.008}}, {365, 3650},
                 {{1.0, -0.4}, {-0.4, 1.0}})),
        intensity(hjm(hjm_type::PICEWISE_CONSTANT, {{0.2, 0.9}}, {3650}, {{0.006, 0.004}, {0.006, -0.004}},
                      {365, 3650}, {{1.0, 0.3}, {0.3, 1.0}}))},
       {{1.0, -0.4, 0.5, -0.2}, {-0.4, 1.0, 0.1, 0.3}, {0.5, 0.1, 1.0, 0.3}, {-0.2, 0.3, 0.3, 1.0}}},
      {"rate of one Hull-White factor and intensity of three with signed volatilities and decays 0.01 to 1.0",
       {rate(hjm(hjm_type::HULL_WHITE, {{0.05}}, {3650}, {{0.01}}, {3650}, {{1.0}})),
        intensity(hjm(hjm_type::HULL_WHITE, {{0.01, 0.3, 1.0}, {0.02, 0.2, 1.2}}, {365, 3650},
                      {{0.006, -0.005, 0.004}, {-0.004, -0.006, 0.005}}, {213, 3650},
                      {{1.0, 0.4, -0.2}, {0.4, 1.0, 0.3}, {-0.2, 0.3, 1.0}}))},
       {{1.0, 0.5, -0.2, 0.1}, {0.5, 1.0, 0.4, -0.2}, {-0.2, 0.4, 1.0, 0.3}, {0.1, -0.2, 0.3, 1.0}},
       random_type::WELL_44497},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_exact_covariances(c);
  }
}

// Lognormal spots whose volatility moves from one factor to another or changes sign inside a step, alone
// (after a rate without volatility) or correlated with an HJM rate.
TEST(SimulatedStateCovariance, LogSpotsHaveTheExactCovarianceOnAnyGrid) {
  const matrix<double> half{{1.0, 0.5}, {0.5, 1.0}};
  const matrix<double> rate_and_two_factors{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.5}, {0.0, 0.5, 1.0}};
  const auto rate_correlated = [](double rho) { return matrix<double>{{1.0, rho}, {rho, 1.0}}; };
  const auto signed_rate = hjm(hjm_type::HULL_WHITE, {{0.05}}, {3650}, {{0.01}}, {3650}, {{1.0}});
  const auto sign_changing_equity = lognormal({{0.2}, {-0.2}}, {365, 3650}, {{1.0}});
  const std::vector<covariance_case> cases = {
      // The variance of log S at 2Y is 0.04 + 0.04 = 0.08.
      {"equity: two factors, (0.2, 0) then (0, 0.2) at 1Y, correlation 0.5",
       {unobserved_rate(), equity(lognormal({{0.2, 0.0}, {0.0, 0.2}}, {365, 3650}, half))},
       rate_and_two_factors},
      {"FX: two factors with signed volatilities moving between them at 7M and 17M",
       {unobserved_rate(), unobserved_rate(),
        fx(lognormal({{0.1, -0.05}, {-0.05, 0.12}, {0.08, 0.0}}, {213, 517, 3650}, {{1.0, 0.3}, {0.3, 1.0}}))},
       {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.3}, {0.0, 0.0, 0.3, 1.0}},
       random_type::WELL_19937},
      {"equity with volatility 0.2 then -0.2 at 1Y, a rate correlated 0.8",
       {rate(signed_rate), equity(sign_changing_equity)}, rate_correlated(0.8)},
      {"equity with volatility 0.2 then -0.2 at 1Y, a rate correlated -0.8",
       {rate(signed_rate), equity(sign_changing_equity)}, rate_correlated(-0.8), random_type::WELL_44497},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_exact_covariances(c);
  }
}

}  // namespace
}  // namespace qavrek

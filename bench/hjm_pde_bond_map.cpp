// The HJM PDE's bonds set by set: the measurement behind the README's "PDE grids", where the coefficients' check of
// what a grid holds was placed.
//
// Each set is a HULL_WHITE model of constant decays and volatilities (a second factor of decay 0.5, volatility 0.8%
// and correlation -0.6 with --factors 2) on a flat 3% curve, run through the PDE manager to a horizon H in as many
// even steps as grid points, 5-point stencils, on each factor's grid of its widest variance: quantile grids of tails
// 1e-5 and 1e-7 (state_quantile_grid) or a uniform grid over 5 deviations. It prints
//   bond      the value of 1 paid at H over the curve's P(0, H), less 1;
//   swaption  the at-the-money payer swaption from H into a 10-year annual swap, relative to the same swaption by a
//             trapezoid over the states' law at H under the H-forward measure (mean -(y + C B), covariance C, in
//             closed form for constant parameters; 4,001 nodes over 12 deviations, or 801 x 801 over 10);
// with the refusal's first words where the coefficients or the grid price refuse. With the bodies of
// model_markovian_hjm's check_grids_hold_bonds and check_grids_hold_read_bond emptied, the same program measures
// what the refused sets would price.
//
//   hjm_pde_bond_map [--factors 2] [--decays d,d,...] [--volatilities v,v,...] [--horizons h,h,...]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "Analytics/pde_pricing/pde_manager.h"
#include "Analytics/pde_pricing/state_quantile_grid.h"
#include "Analytics/tests/pde_manager_test_support.h"
#include "Core/error.h"
#include "Util/day_count_convention.h"

namespace {

using namespace qavrek;

const datetime valuation(2024, 1, 2);
datetime day(double days) { return datetime(valuation.serial() + days); }
double years(const datetime& d) { return (d.serial() - valuation.serial()) / 365.0; }
double discount(double t) { return std::exp(-0.03 * t); }
// The integral of e^{-k u} over [0, t].
double decayed(double k, double t) { return std::abs(k) < 1e-14 ? t : -std::expm1(-k * t) / k; }

struct grid_kind {
  const char* name;
  double tail;  // 0: uniform over 5 deviations
};

struct set {
  std::vector<double> decays, volatilities;
  matrix<double> correlation;
  int horizon;
  size_t points;
  grid_kind grid;
  pde_scheme_type scheme;
};

// The payer swap entered at H on states given factor by factor, through the model's price on states.
struct swap_at_horizon {
  const model_markovian_hjm& model;
  datetime start;
  std::vector<datetime> payments;
  double rate = 0.0;

  std::vector<double> values(const std::vector<std::vector<double>>& points) const {
    const size_t n = points.size();
    const size_t m = points[0].size();
    matrix<double> states(n + 1, m);
    for (size_t i = 0; i < n; ++i)
      for (size_t p = 0; p < m; ++p) states(i, p) = points[i][p];
    std::vector<double> swap(m, 1.0);
    vector<double> log_prices(m);
    for (size_t j = 0; j < payments.size(); ++j) {
      model.conditional_price(states, start, payments[j], log_prices);
      const double coupon = rate + (j + 1 == payments.size() ? 1.0 : 0.0);
      const double forward = discount(years(payments[j])) / discount(years(start));
      for (size_t p = 0; p < m; ++p) swap[p] -= coupon * forward * std::exp(log_prices[p]);
    }
    return swap;
  }
};

// The swaption's value by a trapezoid over the states' law at H under the H-forward measure.
double quadrature_swaption(const set& s, const swap_at_horizon& swap) {
  const size_t n = s.decays.size();
  const double h = years(swap.start);
  std::vector<double> mean(n, 0.0);
  matrix<double> covariance(n, n);
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) {
      const double scale = s.correlation(a, b) * s.volatilities[a] * s.volatilities[b];
      covariance(a, b) = scale * decayed(s.decays[a] + s.decays[b], h);
      // y_a + sum_b C_ab B_b(H, H) = sum_b scale integral over [0, H] of e^{-k_a u} B_b(u) du, u the time to H.
      const int m = 4000;
      double integral = 0.0;
      for (int j = 0; j <= m; ++j) {
        const double u = h * j / m;
        const double weight = (j == 0 || j == m) ? 1.0 : (j % 2 ? 4.0 : 2.0);
        integral += weight * std::exp(-s.decays[a] * u) * decayed(s.decays[b], u);
      }
      mean[a] -= scale * integral * h / m / 3.0;
    }
  double sum = 0.0;
  if (n == 1) {
    const int q = 4001;
    const double deviation = std::sqrt(covariance(0, 0));
    std::vector<std::vector<double>> points(1, std::vector<double>(q));
    for (int j = 0; j < q; ++j) points[0][j] = mean[0] + deviation * (-12.0 + 24.0 * j / (q - 1));
    const std::vector<double> values = swap.values(points);
    for (int j = 0; j < q; ++j) {
      const double u = -12.0 + 24.0 * j / (q - 1);
      sum += std::exp(-0.5 * u * u) / std::sqrt(2.0 * M_PI) * 24.0 / (q - 1) * std::max(values[j], 0.0);
    }
  } else {
    const int q = 801;
    const double d0 = std::sqrt(covariance(0, 0));
    const double d1 = std::sqrt(covariance(1, 1));
    const double rho = covariance(0, 1) / (d0 * d1);
    std::vector<std::vector<double>> points(2, std::vector<double>(size_t(q) * q));
    for (int a = 0; a < q; ++a)
      for (int b = 0; b < q; ++b) {
        const double u = -10.0 + 20.0 * a / (q - 1);
        const double v = -10.0 + 20.0 * b / (q - 1);
        points[0][size_t(a) * q + b] = mean[0] + d0 * u;
        points[1][size_t(a) * q + b] = mean[1] + d1 * (rho * u + std::sqrt(1.0 - rho * rho) * v);
      }
    const std::vector<double> values = swap.values(points);
    for (int a = 0; a < q; ++a)
      for (int b = 0; b < q; ++b) {
        const double u = -10.0 + 20.0 * a / (q - 1);
        const double v = -10.0 + 20.0 * b / (q - 1);
        sum += std::exp(-0.5 * (u * u + v * v)) / (2.0 * M_PI) * std::pow(20.0 / (q - 1), 2) *
               std::max(values[size_t(a) * q + b], 0.0);
      }
  }
  return discount(h) * sum;
}

std::string first_words(const std::string& message) { return message.substr(0, 60); }

void measure(const set& s) {
  const size_t n = s.decays.size();
  matrix<double> decays(1, n);
  matrix<double> volatilities(1, n);
  for (size_t i = 0; i < n; ++i) {
    decays(0, i) = s.decays[i];
    volatilities(0, i) = s.volatilities[i];
  }
  const parameter_markovian_hjm parameter(decays, volatilities, s.correlation, {day(3650)}, {day(3650)},
                                          std::make_shared<const day_count_convention>(),
                                          parameter_markovian_hjm_type::HULL_WHITE);
  const datetime horizon = day(365 * s.horizon);
  std::vector<datetime> extras;
  for (size_t k = 1; k < s.points; ++k)
    extras.emplace_back(std::round(valuation.serial() + (horizon.serial() - valuation.serial()) * double(k) /
                                                            double(s.points)));
  const ptr_const<time_grid> grid = pde_test::key_dates({valuation, horizon}, extras, false);
  const auto model = std::make_shared<const model_markovian_hjm>(parameter, valuation, grid->dates(), false);
  std::vector<double> variances(n);
  model->widest_states_variances(valuation, horizon, variances.data());
  std::vector<ptr_const<space_grid>> grids;
  for (double variance : variances) {
    if (s.grid.tail > 0.0) {
      grids.push_back(state_quantile_grid(variance, s.points, s.grid.tail));
    } else {
      const int half = int(s.points / 2);
      grids.push_back(pde_test::steps_of(5.0 * std::sqrt(variance) / half, half, half));
    }
  }
  swap_at_horizon swap{*model, horizon, {}, 0.0};
  double annuity = 0.0;
  for (int y = 1; y <= 10; ++y) {
    swap.payments.push_back(day(365 * (s.horizon + y)));
    annuity += discount(years(swap.payments.back()));
  }
  swap.rate = (discount(years(horizon)) - discount(years(swap.payments.back()))) / annuity;
  std::vector<double> factors(grid->size(), 1.0);
  for (size_t k = 1; k < grid->size(); ++k)
    factors[k] = discount(years(grid->date(k))) / discount(years(grid->date(k - 1)));
  pde_manager manager({pde_test::pde_diffusion(grid->dates(), model, grids)}, grid,
                      std::vector<size_t>(n, s.points / 2), grids, std::vector<size_t>(n, 5),
                      std::vector<bool>(n, false), s.scheme, true, s.correlation);
  const auto run = [&](const pde_test::grid_instrument::writer& payoff) {
    manager.run({std::make_shared<const pde_test::grid_instrument>(1, payoff)}, factors, {});
    double value = 0.0;
    manager.pv(&value);
    return value;
  };
  std::printf("%zu %6g %6g %2d %3zu %-5s %-2s", n, s.decays[0], s.volatilities[0], s.horizon, s.points, s.grid.name,
              s.scheme == pde_scheme_type::DOUGLAS ? "D" : "HV");
  try {
    const double bond = run([&](const datetime& t, tensor<double>& v) {
      if (t == horizon) v.fill(1.0);
    });
    std::printf("  bond %10.2e", bond / discount(years(horizon)) - 1.0);
  } catch (const Error& e) {
    std::printf("  bond refused: %s\n", first_words(e.what()).c_str());
    return;
  }
  const std::vector<std::vector<double>> points = pde_test::node_points(grids);
  try {
    const double value = run([&](const datetime& t, tensor<double>& v) {
      if (!(t == horizon)) return;
      std::vector<double> log_prices(points[0].size());
      std::vector<double> payoff(points[0].size(), 1.0);
      // The grid price, as a pay-off on the grid reads it.
      for (size_t j = 0; j < swap.payments.size(); ++j) {
        model->conditional_price(log_prices.data(), points, horizon, swap.payments[j]);
        const double coupon = swap.rate + (j + 1 == swap.payments.size() ? 1.0 : 0.0);
        const double forward = discount(years(swap.payments[j])) / discount(years(horizon));
        for (size_t p = 0; p < payoff.size(); ++p) payoff[p] -= coupon * forward * std::exp(log_prices[p]);
      }
      for (size_t p = 0; p < payoff.size(); ++p) v[p] = std::max(payoff[p], 0.0);
    });
    std::printf("  swaption %10.2e\n", value / quadrature_swaption(s, swap) - 1.0);
  } catch (const Error& e) {
    std::printf("  swaption refused: %s\n", first_words(e.what()).c_str());
  }
}

std::vector<double> list(const char* text) {
  std::vector<double> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::atof(item.c_str()));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> decays{-0.5, -0.2, -0.1, -0.05, 0.0, 0.01, 0.05, 0.2, 1.0};
  std::vector<double> volatilities{0.005, 0.01, 0.025};
  std::vector<double> horizons{10, 20, 30};
  size_t factors = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--factors") factors = std::size_t(std::atoi(argv[i + 1]));
    else if (option == "--decays") decays = list(argv[i + 1]);
    else if (option == "--volatilities") volatilities = list(argv[i + 1]);
    else if (option == "--horizons") horizons = list(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  const std::vector<grid_kind> kinds = factors == 1
                                           ? std::vector<grid_kind>{{"q1e-5", 1e-5}, {"q1e-7", 1e-7}, {"u5", 0.0}}
                                           : std::vector<grid_kind>{{"q1e-5", 1e-5}};
  const std::vector<size_t> sizes = factors == 1 ? std::vector<size_t>{61, 121, 241} : std::vector<size_t>{61, 121};
  const std::vector<pde_scheme_type> schemes =
      factors == 1 ? std::vector<pde_scheme_type>{pde_scheme_type::HUNDSDORFER_VERWER, pde_scheme_type::DOUGLAS}
                   : std::vector<pde_scheme_type>{pde_scheme_type::HUNDSDORFER_VERWER};
  std::printf("factors decay volatility horizon points grid scheme: bond and swaption relative errors\n");
  for (double decay : decays)
    for (double volatility : volatilities)
      for (double h : horizons)
        for (size_t points : sizes)
          for (const grid_kind& kind : kinds)
            for (pde_scheme_type scheme : schemes) {
              set s{{decay}, {volatility}, matrix<double>{{1.0}}, int(h), points, kind, scheme};
              if (factors == 2) {
                s.decays.push_back(0.5);
                s.volatilities.push_back(0.008);
                s.correlation = matrix<double>{{1.0, -0.6}, {-0.6, 1.0}};
              }
              measure(s);
              std::fflush(stdout);
            }
  return 0;
}

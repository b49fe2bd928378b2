// The piece formulas of the two Markovian HJM model types against their defining integrals, taken by quadrature
// from each type's scale and short-rate weight alone, and their slopes against central differences.

#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Analytics/models/markovian_hjm_kernel.h"

namespace qavrek {
namespace {

using markovian_hjm_details::hull_white_kernel;
using markovian_hjm_details::picewise_constant_kernel;

// Adaptive 61-point Gauss-Kronrod to 1e-13 relative (the integrands are smooth exponentials, which it integrates to
// rounding in a few subdivisions): every comparison below allows 1e-11 relative, far above the quadrature's own
// error, nested once, and the rounding of the closed forms and series.
template <class F>
double integral(const F& f, double from, double to) {
  if (!(to > from)) return 0.0;
  return boost::math::quadrature::gauss_kronrod<double, 61>::integrate(f, from, to, 8, 1e-13);
}

constexpr double tolerance = 1e-11;

void expect_close(double expected, double actual, const char* what) {
  EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::abs(expected))) << what;
}

// What defines a type: the states' scale e(u) / e(start) a time u into a piece of decay kappa, and the state's weight
// d = D / e in the short rate. Everything else follows: B(u, end) = integral of d e(v)/e(u) dv over [u, end].
struct hull_white_definition {
  using kernel = hull_white_kernel;
  static double scale(double kappa, double u) { return std::exp(-kappa * u); }
  static double weight(double) { return 1.0; }
};

struct piecewise_constant_definition {
  using kernel = picewise_constant_kernel;
  static double scale(double, double) { return 1.0; }
  static double weight(double kappa) { return kappa; }
};

template <class Definition>
double loading_between(double kappa, double from, double to) {
  const auto rate = [&](double v) {
    return Definition::weight(kappa) * Definition::scale(kappa, v) / Definition::scale(kappa, from);
  };
  return integral(rate, from, to);
}

struct piece_case {
  double kappa_a, kappa_b, tau;
};

// Slow, fast and negative decays, one near zero, pieces from a quarter to ten years.
const std::vector<piece_case> cases = {{0.03, 0.03, 2.0}, {0.7, 0.03, 0.25}, {1e-9, 0.5, 10.0},   {-0.4, 0.2, 3.0},
                                       {4.0, -0.15, 1.5}, {0.0, 0.0, 5.0},   {2.5, 6.0, 10.0}, {-0.05, -0.3, 7.0}};

template <class Definition>
class HjmPieceKernelTest : public ::testing::Test {};
using definitions = ::testing::Types<hull_white_definition, piecewise_constant_definition>;
TYPED_TEST_SUITE(HjmPieceKernelTest, definitions);

TYPED_TEST(HjmPieceKernelTest, PieceFormulasAreTheirIntegrals) {
  using D = TypeParam;
  using K = typename D::kernel;
  for (const piece_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kappa " << c.kappa_a << ", " << c.kappa_b << ", tau " << c.tau);
    const double tau = c.tau;
    const auto relative = [&](double kappa, double u) { return D::scale(kappa, tau) / D::scale(kappa, u); };
    double decay = 0.0;
    expect_close(loading_between<D>(c.kappa_a, 0.0, tau), K::loading(c.kappa_a, tau), "loading");
    expect_close(K::loading(c.kappa_a, tau), K::loading_and_decay(c.kappa_a, tau, decay), "loading with the decay");
    expect_close(D::scale(c.kappa_a, tau), decay, "decay with the loading");
    expect_close(D::scale(c.kappa_a, tau), K::decay(c.kappa_a, tau), "decay");
    expect_close(integral([&](double u) { return relative(c.kappa_a, u) * relative(c.kappa_b, u); }, 0.0, tau),
                 K::covariance_length(c.kappa_a, c.kappa_b, tau), "covariance length");
    expect_close(integral([&](double u) { return relative(c.kappa_a, u) * loading_between<D>(c.kappa_b, u, tau); },
                          0.0, tau),
                 K::convexity_weight(c.kappa_a, c.kappa_b, tau), "convexity weight");
    const double variance = 0.013;
    const auto own_loading = [&](double u) { return loading_between<D>(c.kappa_a, u, tau); };
    expect_close(variance * integral([&](double u) { return relative(c.kappa_a, u) * own_loading(u); }, 0.0, tau),
                 K::moment_cross(variance, c.kappa_a, tau), "moment cross");
    expect_close(variance * integral([&](double u) { return own_loading(u) * own_loading(u); }, 0.0, tau),
                 K::moment_square(variance, c.kappa_a, tau), "moment square");
    expect_close(std::log(D::scale(c.kappa_a, tau)), K::log_scale_change(c.kappa_a, tau), "log scale change");
  }
}

// The decay table: entries carried over two intervals give the decay D past the second, the log scale ratio between
// entries and the short rate's weight d = D / e, each from the definition.
TYPED_TEST(HjmPieceKernelTest, DecayTableReadsTheDecay) {
  using D = TypeParam;
  using K = typename D::kernel;
  for (const piece_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kappa " << c.kappa_a << ", " << c.kappa_b << ", tau " << c.tau);
    const double first = K::first_decay_entry(0.11);
    const double second = K::next_decay_entry(first, c.kappa_a, c.tau);
    const double past = 0.4;
    // e at the second date and past it, relative to the first date.
    const double scale_second = D::scale(c.kappa_a, c.tau);
    const double scale_past = scale_second * D::scale(c.kappa_b, past);
    // D = d e, whatever the type.
    expect_close(D::weight(c.kappa_b) * scale_past, K::decay_from_entry(second, c.kappa_b, past, true), "decay past");
    expect_close(D::weight(c.kappa_a) * scale_second, K::decay_from_entry(second, c.kappa_b, 0.0, false), "decay at");
    expect_close(D::weight(0.11), K::decay_from_entry(first, 0.11, 0.0, false), "first decay");
    expect_close(std::log(scale_past), K::log_scale_ratio(first, second, c.kappa_b, past), "log scale ratio");
    expect_close(std::log(scale_second), K::log_scale_between(first, second), "log scale between");
    expect_close(D::weight(c.kappa_a), K::short_rate_weight(c.kappa_a), "short rate weight");
  }
}

// mu_a gains -weight times the integral of G_b(u) / (e_a(u) e_b(u)) over a piece, G_b the integral of D_b.
TYPED_TEST(HjmPieceKernelTest, DriftTermIsItsIntegral) {
  using D = TypeParam;
  using K = typename D::kernel;
  const bool log_values = K::log_decay_table;
  for (const piece_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kappa " << c.kappa_a << ", " << c.kappa_b << ", tau " << c.tau);
    // At the piece's start: e_a, e_b (D_b = d_b e_b) and G_b.
    const double e_a = 0.8, e_b = 1.3, g_b = 0.6, weight = -0.021;
    const double entry_a = log_values ? std::log(e_a) : 0.0;
    const double entry_b = log_values ? std::log(e_b) : 0.0;
    const double start_a = log_values ? e_a : 1.0;
    const double start_b = log_values ? e_b : 1.0;
    const auto g = [&](double u) { return g_b + start_b * loading_between<D>(c.kappa_b, 0.0, u); };
    const double expected = weight * integral(
        [&](double u) { return g(u) / (start_a * D::scale(c.kappa_a, u) * start_b * D::scale(c.kappa_b, u)); }, 0.0,
        c.tau);
    const double integral_b = log_values ? std::log(g_b) : g_b;
    expect_close(expected, K::drift_term(weight, c.tau, c.kappa_a, c.kappa_b, entry_a, entry_b, integral_b), "drift");
    const double next = K::next_drift_integral(integral_b, entry_b, c.kappa_b, c.tau);
    expect_close(g(c.tau), log_values ? std::exp(next) : next, "integrated decay");
  }
}

// Central differences in kappa, step 1e-5 (truncation ~1e-10 relative times the third derivative, rounding ~1e-11):
// the slopes within 1e-7 relative.
template <class F>
double slope_in_kappa(const F& f, double kappa) {
  constexpr double h = 1e-5;
  return (f(kappa + h) - f(kappa - h)) / (2.0 * h);
}

void expect_slope(double expected, double actual, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-7 * std::max(1.0, std::abs(expected))) << what;
}

TYPED_TEST(HjmPieceKernelTest, SlopesAreTheDerivatives) {
  using K = typename TypeParam::kernel;
  for (const piece_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kappa " << c.kappa_a << ", " << c.kappa_b << ", tau " << c.tau);
    const double tau = c.tau;
    const auto terms = K::terms(c.kappa_a, tau);
    expect_close(K::decay(c.kappa_a, tau), terms.decay, "terms' decay");
    expect_close(K::loading(c.kappa_a, tau), terms.loading, "terms' loading");
    expect_slope(slope_in_kappa([&](double k) { return K::decay(k, tau); }, c.kappa_a), terms.decay_slope, "decay");
    expect_slope(slope_in_kappa([&](double k) { return K::loading(k, tau); }, c.kappa_a), terms.loading_slope,
                 "loading");
    expect_slope(terms.decay_slope, K::decay_slope(tau, terms.decay), "decay slope from the decay");
    const auto kept = K::interval_terms(c.kappa_a, tau, terms.decay, terms.loading);
    expect_slope(terms.decay_slope, kept.decay_slope, "interval decay");
    expect_slope(terms.loading_slope, kept.loading_slope, "interval loading");
    expect_slope(slope_in_kappa([&](double k) { return K::next_decay_entry(0.3, k, tau); }, c.kappa_a),
                 K::decay_entry_slope(tau), "decay entry");
    // The covariance length's slope in kappa_a, kappa_b alike.
    double length_slope = 0.0;
    const double length = K::covariance_length_with_slope(c.kappa_a, c.kappa_b, tau, length_slope);
    expect_close(K::covariance_length(c.kappa_a, c.kappa_b, tau), length, "length with its slope");
    const double expected_length_slope =
        slope_in_kappa([&](double k) { return K::covariance_length(k, c.kappa_b, tau); }, c.kappa_a);
    expect_slope(expected_length_slope, length_slope, "covariance length");
    const double decays = K::decay(c.kappa_a, tau) * K::decay(c.kappa_b, tau);
    expect_slope(expected_length_slope, K::covariance_length_slope(c.kappa_a, c.kappa_b, tau, decays, length),
                 "covariance length from the kept length");
    // The moments and their slopes in kappa and sigma.
    const double sigma = 0.11;
    const auto moments = K::moments(c.kappa_a, sigma, tau);
    const auto variance = [&](double k, double s) { return s * s * K::covariance_length(k, k, tau); };
    const auto cross = [&](double k, double s) { return K::moment_cross(s * s, k, tau); };
    const auto square = [&](double k, double s) { return K::moment_square(s * s, k, tau); };
    expect_close(variance(c.kappa_a, sigma), moments.variance, "variance");
    expect_close(cross(c.kappa_a, sigma), moments.cross, "cross");
    expect_close(square(c.kappa_a, sigma), moments.square, "square");
    expect_slope(slope_in_kappa([&](double k) { return variance(k, sigma); }, c.kappa_a), moments.variance_kappa,
                 "variance in kappa");
    expect_slope(slope_in_kappa([&](double k) { return cross(k, sigma); }, c.kappa_a), moments.cross_kappa,
                 "cross in kappa");
    expect_slope(slope_in_kappa([&](double k) { return square(k, sigma); }, c.kappa_a), moments.square_kappa,
                 "square in kappa");
    expect_slope(slope_in_kappa([&](double s) { return variance(c.kappa_a, s); }, sigma), moments.variance_sigma,
                 "variance in sigma");
    expect_slope(slope_in_kappa([&](double s) { return cross(c.kappa_a, s); }, sigma), moments.cross_sigma,
                 "cross in sigma");
    expect_slope(slope_in_kappa([&](double s) { return square(c.kappa_a, s); }, sigma), moments.square_sigma,
                 "square in sigma");
  }
}

}  // namespace
}  // namespace qavrek

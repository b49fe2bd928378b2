#pragma once

// The divided differences of exp that both the model's tables and their adjoints evaluate, shared by the
// model's translation units so that the adjoints differentiate exactly the functions the tables hold.
// Internal to the model: no public header includes it.

#include <cmath>
#include <limits>

namespace qavrek::markovian_hjm_details {

// 2^-52: below it an exponent is treated as zero in expm1(x)/x.
inline constexpr double epsilon = std::numeric_limits<double>::epsilon();

// Below this size of x the divided differences of exp below are summed as series: their closed forms
// cancel there, catastrophically as x goes to 0 (a mean reversion of 1e-8 would lose every digit).
inline constexpr double series_bound = 1.0;

// (e^x - 1)/x = sum_j x^j / (j + 1)!, and e^x into growth, from one exponential: expm1 where e^x - 1 would
// cancel (|x| < 1), exp elsewhere, where e^x is far from 1 and keeps its relative digits however small it is.
inline double phi_and_growth(double x, double& growth) {
  if (std::abs(x) < 1.0) {
    const double increment = std::expm1(x);
    growth = 1.0 + increment;
    return std::abs(x) >= epsilon ? increment / x : 1.0 + 0.5 * x;
  }
  growth = std::exp(x);
  return (growth - 1.0) / x;
}

inline double phi(double x) {
  double growth = 0.0;
  return phi_and_growth(x, growth);
}

// Sum over j of weight(j) x^j / (j + shift)!, for |x| < series_bound and the weights used here (at most
// (j + 1) 2^(j + 3), and shift >= 2): 30 terms leave a remainder below 1e-25.
template <class Weight>
double exp_series(double x, int shift, Weight weight) {
  double factorial = 1.0;
  for (int i = 2; i <= shift; ++i) factorial *= i;
  double power = 1.0;
  double sum = 0.0;
  for (int j = 0; j < 30; ++j) {
    sum += weight(j) * power / factorial;
    power *= x;
    factorial *= j + shift + 1;
  }
  return sum;
}

// (phi(2x) - phi(x))/x: integral over [0, 1] of e^{xs} (e^{xs} - 1)/x ds.
inline double phi_cross(double x) {
  if (std::abs(x) < series_bound) return exp_series(x, 2, [](int j) { return std::ldexp(2.0, j) - 1.0; });
  return (phi(2.0 * x) - phi(x)) / x;
}

// (phi(2x) - 2 phi(x) + 1)/x^2: integral over [0, 1] of ((e^{xs} - 1)/x)^2 ds.
inline double phi_square(double x) {
  if (std::abs(x) < series_bound) return exp_series(x, 3, [](int j) { return std::ldexp(4.0, j) - 2.0; });
  return (phi(2.0 * x) - 2.0 * phi(x) + 1.0) / (x * x);
}

// (phi(a + b) - phi(a))/b: integral over [0, 1] of s e^{as} phi(bs) ds, phi_cross(a) when b = a.
// For |b| < 1/2 the Taylor series of phi around a, sum over m >= 1 of phi^(m)(a) b^(m-1)/m!, with
// phi^(m)(a) = mu_m(a) = integral over [0, 1] of s^m e^{as} ds <= mu_0(a): after 18 terms the weights are
// below 2^-18/19! < 1e-22. The moments follow mu_m = (e^a - m mu_(m-1))/a, run downward for |a| < 1 (from
// m = 36 and a start of 0, whose error shrinks by |a|/m at every step) and upward otherwise, where the
// growth of the error, up to m!/|a|^m, is absorbed by the weights 1/m!.
inline double phi_shift(double a, double b) {
  if (std::abs(b) >= 0.5) return (phi(a + b) - phi(a)) / b;
  constexpr int terms = 18;
  constexpr int downward_start = 36;
  double moments[terms + 1] = {};
  const double growth = std::exp(a);
  if (std::abs(a) < 1.0) {
    double moment = 0.0;
    for (int m = downward_start; m > terms; --m) moment = (growth - a * moment) / m;
    moments[terms] = moment;
    for (int m = terms; m > 1; --m) moments[m - 1] = (growth - a * moments[m]) / m;
  } else {
    moments[0] = phi(a);
    for (int m = 1; m <= terms; ++m) moments[m] = (growth - m * moments[m - 1]) / a;
  }
  double sum = 0.0;
  double weight = 1.0;  // b^(m-1) / m!
  for (int m = 1; m <= terms; ++m) {
    weight /= m;
    sum += moments[m] * weight;
    weight *= b;
  }
  return sum;
}

}  // namespace qavrek::markovian_hjm_details

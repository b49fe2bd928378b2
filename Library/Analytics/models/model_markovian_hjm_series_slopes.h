#pragma once

// Internal to the model: no public header includes it.

#include <array>
#include <cmath>
#include <cstddef>

#include "Analytics/models/model_markovian_hjm_series.h"

namespace qavrek::markovian_hjm_details {

// The slopes of the divided differences of model_markovian_hjm_series.h: each the term-by-term derivative
// of its series near 0 and the derivative of its closed form elsewhere, so that it differentiates exactly
// the function that the forward tables evaluate. The adjoints evaluate them for every interval a
// gradient walks, so their series take precomputed coefficients instead of dividing term by term.

// As many terms as exp_series sums. phi' has the smallest weights, j + 1: for |x| < series_bound its terms
// from j = 20 on add up to less than 4e-20, against a value of at least phi'(-1) > 0.26, so it stops there.
inline constexpr size_t series_terms = 30;
inline constexpr size_t phi_slope_terms = 20;
template <size_t Terms>
using series_coefficients = std::array<double, Terms>;

// c_j = weight(j) / (j + shift)!, the coefficients of exp_series.
template <size_t Terms, class Weight>
constexpr series_coefficients<Terms> make_series_coefficients(int shift, Weight weight) {
  series_coefficients<Terms> c{};
  double factorial = 1.0;
  for (int i = 2; i <= shift; ++i) factorial *= i;
  for (int j = 0; j < static_cast<int>(Terms); ++j) {
    c[j] = weight(j) / factorial;
    factorial *= j + shift + 1;
  }
  return c;
}

constexpr double power_of_two(int exponent) {
  double value = 1.0;
  for (int i = 0; i < exponent; ++i) value *= 2.0;
  return value;
}

inline constexpr auto phi_slope_series = make_series_coefficients<phi_slope_terms>(2, [](int j) { return j + 1.0; });
inline constexpr auto phi_cross_slope_series =
    make_series_coefficients<series_terms>(3, [](int j) { return (j + 1.0) * (power_of_two(j + 2) - 1.0); });
inline constexpr auto phi_square_slope_series =
    make_series_coefficients<series_terms>(4, [](int j) { return (j + 1.0) * (power_of_two(j + 3) - 2.0); });

// sum_j c_j x^j over the first Terms coefficients by Horner's rule on the even and the odd terms at once, which
// halves the chain of dependent multiply-adds.
template <size_t Terms, size_t Size = Terms>
inline double evaluate_series(const series_coefficients<Size>& c, double x) {
  static_assert(Terms % 2 == 0 && Terms >= 4 && Terms <= Size);
  const double square = x * x;
  double even = c[Terms - 2];
  double odd = c[Terms - 1];
  for (int j = static_cast<int>(Terms) - 4; j >= 0; j -= 2) {
    even = even * square + c[j];
    odd = odd * square + c[j + 1];
  }
  return even + x * odd;
}

// phi'(x) = (e^x - phi(x))/x = sum_j (j + 1) x^j / (j + 2)!.
// phi'(x) from its series, with as many terms as |x| needs: past term T the terms are at most
// (T + 1) |x|^T / (T + 2)!, below 5e-17 from T = 10 for |x| < 1/8 and from T = 16 for |x| < 1/2, against a value
// above 0.4 there.
inline double phi_slope_series_at(double x) {
  const double size = std::abs(x);
  if (size < 0.125) return evaluate_series<10>(phi_slope_series, x);
  if (size < 0.5) return evaluate_series<16>(phi_slope_series, x);
  return evaluate_series<phi_slope_terms>(phi_slope_series, x);
}

// phi'(x) from e^x and phi(x) at hand (near 0 its series).
inline double phi_slope_from(double x, double growth, double value) {
  return std::abs(x) < series_bound ? phi_slope_series_at(x) : (growth - value) / x;
}

// phi(x) and, into slope, phi'(x), and into growth e^x, from one exponential.
inline double phi_with_slope(double x, double& slope, double& growth) {
  const double value = phi_and_growth(x, growth);
  slope = phi_slope_from(x, growth, value);
  return value;
}

inline double phi_slope(double x) {
  if (std::abs(x) < series_bound) return phi_slope_series_at(x);
  double growth = 0.0;
  const double value = phi_and_growth(x, growth);
  return (growth - value) / x;
}

inline double phi_cross_slope(double x) {
  if (std::abs(x) < series_bound) return evaluate_series<series_terms>(phi_cross_slope_series, x);
  return (2.0 * phi_slope(2.0 * x) - phi_slope(x) - phi_cross(x)) / x;
}

inline double phi_square_slope(double x) {
  if (std::abs(x) < series_bound) return evaluate_series<series_terms>(phi_square_slope_series, x);
  return 2.0 * (phi_slope(2.0 * x) - phi_slope(x) - x * phi_square(x)) / (x * x);
}

}  // namespace qavrek::markovian_hjm_details

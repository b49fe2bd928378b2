// The extended CIR step over the paths runs on the widest vector instructions of the machine, chosen at run
// time; this file is compiled once per instruction set, without contraction, so that every set rounds alike
// (the square roots are exact on all of them).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Analytics/models/extended_cir_step.cpp"
#include <hwy/foreach_target.h>  // re-includes this file once per instruction set
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Analytics/models/extended_cir_step.h"

HWY_BEFORE_NAMESPACE();
namespace qavrek {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The draw of y1 / c, c the transition's scale, from its mean m = d + lambda and its variance 2 (d + 2 lambda)
// (those of the scaled non-central chi-square), psi = variance / m^2. Up to psi = 1.5 a squared Gaussian,
// a (b + Z)^2 with b^2 = 2 / psi - 1 + sqrt(2 / psi) sqrt(2 / psi - 1) and a = m / (1 + b^2); beyond, where
// the transition is mostly near zero (small degrees of freedom and non-centrality), a mass 1 - w at zero
// and an exponential of mean m / w beyond, w = 2 / (psi + 1), taken by inversion of U = Phi(Z):
// ln(w / (1 - U)) m / w where 1 - U < w, else 0. Both have the two moments and are never negative, so no mean is
// lost at zero, which the next step would take from max(y1, 0). A zero mean is a factor absorbed at zero.
//
// 2 / psi at psi = 1.5, where the squared Gaussian gives way to the exponential.
constexpr double largest_quadratic_two_over_psi = 4.0 / 3.0;

// The exponential branch, per path: m, psi and the draw z.
double exponential_draw(double mean, double psi, double z) {
  const double weight = 2.0 / (psi + 1.0);
  const double upper_tail = 0.5 * std::erfc(z * std::numbers::sqrt2 * 0.5);  // 1 - Phi(z), exact far out
  if (!(upper_tail < weight)) return 0.0;
  return std::log(weight / upper_tail) * mean / weight;
}

double quadratic_exponential_draw(double lambda, double dof, double z) {
  const double mean = lambda + dof;
  if (!(mean > 0.0)) return 0.0;
  const double excess = dof + 2.0 * lambda;  // half the variance
  const double two_over_psi = mean * mean / excess;
  if (two_over_psi < largest_quadratic_two_over_psi) return exponential_draw(mean, 2.0 / two_over_psi, z);
  const double b2 = two_over_psi - 1.0 + std::sqrt(two_over_psi) * std::sqrt(two_over_psi - 1.0);
  const double a = mean / (1.0 + b2);
  const double shifted = std::sqrt(b2) + z;
  return a * (shifted * shifted);
}

// One pass over the paths moves every factor and the integral: the states are read once, copied to
// `previous` as they are read, and the integral stays in a register across the factors. The vectors take the
// squared-Gaussian branch; lanes past it are redrawn one by one with the scalar formulas.
void step_extended_cir_paths(const extended_cir_step_coefficients& step, const double* HWY_RESTRICT draws,
                             double* HWY_RESTRICT previous, double* HWY_RESTRICT states, size_t paths) {
  const size_t n = step.factors;
  const double* HWY_RESTRICT ratios = step.ratios;
  const double* HWY_RESTRICT noncentralities = step.noncentralities;
  const double* HWY_RESTRICT shifts = step.shifts;
  const double* HWY_RESTRICT dofs = step.degrees_of_freedom;
  const double* HWY_RESTRICT scales = step.scales;
  double* HWY_RESTRICT integral = states + n * paths;
  double* HWY_RESTRICT integral_before = previous + n * paths;

  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const size_t N = hn::Lanes(d);
  const V zero = hn::Zero(d);
  const V one = hn::Set(d, 1.0);
  const V two = hn::Set(d, 2.0);
  const V half = hn::Set(d, 0.5);
  const V half_tau = hn::Set(d, step.half_tau);
  const V smallest_two_over_psi = hn::Set(d, largest_quadratic_two_over_psi);
  HWY_ALIGN double lane_lambdas[hn::MaxLanes(d)];
  HWY_ALIGN double lane_draws[hn::MaxLanes(d)];
  HWY_ALIGN double lane_two_over_psi[hn::MaxLanes(d)];
  HWY_ALIGN double lane_values[hn::MaxLanes(d)];
  size_t p = 0;
  for (; p + N <= paths; p += N) {
    V sum = hn::LoadU(d, integral + p);
    hn::StoreU(sum, d, integral_before + p);
    for (size_t f = 0; f < n; ++f) {
      const size_t at = f * paths + p;
      const V x0 = hn::LoadU(d, states + at);
      hn::StoreU(x0, d, previous + at);
      const V shift = hn::Set(d, shifts[f]);
      V x1;
      if (scales[f] == 0.0) {
        const V y0 = hn::Add(x0, shift);
        const V positive = hn::IfThenElse(hn::Lt(y0, zero), zero, y0);  // as std::max(y0, 0.0)
        x1 = hn::Mul(hn::Set(d, ratios[f]), hn::Sub(positive, shift));
      } else {
        const V dof = hn::Set(d, dofs[f]);
        const V centre = hn::Mul(hn::Set(d, noncentralities[f]), hn::Add(x0, shift));
        const V lambda = hn::Mul(half, hn::Add(centre, hn::Abs(centre)));  // max(centre, 0) without a branch
        const V z = hn::LoadU(d, draws + at);
        const V mean = hn::Add(lambda, dof);
        const V two_over_psi = hn::Div(hn::Mul(mean, mean), hn::Add(dof, hn::Mul(two, lambda)));
        const auto quadratic = hn::Ge(two_over_psi, smallest_two_over_psi);  // false for NaN (a zero mean)
        const V b2 = hn::Add(hn::Sub(two_over_psi, one),
                             hn::Mul(hn::Sqrt(two_over_psi), hn::Sqrt(hn::Sub(two_over_psi, one))));
        const V a = hn::Div(mean, hn::Add(one, b2));
        const V shifted = hn::Add(hn::Sqrt(b2), z);
        V y1 = hn::Mul(a, hn::Mul(shifted, shifted));
        if (!hn::AllTrue(d, quadratic)) {
          hn::Store(y1, d, lane_values);
          hn::Store(two_over_psi, d, lane_two_over_psi);
          hn::Store(lambda, d, lane_lambdas);
          hn::Store(z, d, lane_draws);
          for (size_t k = 0; k < N; ++k)
            if (!(lane_two_over_psi[k] >= largest_quadratic_two_over_psi))
              lane_values[k] = quadratic_exponential_draw(lane_lambdas[k], dofs[f], lane_draws[k]);
          y1 = hn::Load(d, lane_values);
        }
        x1 = hn::Sub(hn::Mul(hn::Set(d, scales[f]), y1), shift);
      }
      hn::StoreU(x1, d, states + at);
      sum = hn::Add(sum, hn::Mul(half_tau, hn::Add(x1, x0)));
    }
    hn::StoreU(hn::Add(sum, hn::Set(d, step.log_a_increase)), d, integral + p);
  }
  for (; p < paths; ++p) {
    double sum = integral[p];
    integral_before[p] = sum;
    for (size_t f = 0; f < n; ++f) {
      const size_t at = f * paths + p;
      const double x0 = states[at];
      previous[at] = x0;
      const double shift = shifts[f];
      double x1;
      if (scales[f] == 0.0) {
        x1 = ratios[f] * (std::max(x0 + shift, 0.0) - shift);
      } else {
        const double centre = noncentralities[f] * (x0 + shift);
        const double lambda = 0.5 * (centre + std::abs(centre));
        x1 = scales[f] * quadratic_exponential_draw(lambda, dofs[f], draws[at]) - shift;
      }
      states[at] = x1;
      sum += step.half_tau * (x1 + x0);
    }
    integral[p] = sum + step.log_a_increase;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace qavrek
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qavrek {

HWY_EXPORT(step_extended_cir_paths);

void extended_cir_step(const extended_cir_step_coefficients& step, const double* draws, double* previous,
                       double* states, size_t paths) noexcept {
  HWY_DYNAMIC_DISPATCH(step_extended_cir_paths)(step, draws, previous, states, paths);
}

}  // namespace qavrek
#endif  // HWY_ONCE

#pragma once

#include <cstddef>

namespace qavrek {

// What one Black-Karasinski step does to every path: the factor's decay E over the step, the volatility sigma of
// its move and its drift (sigma times the change of measure's shift), the level of the step's start, the log
// rate's loadings a0 and a1 on the factor at the step's ends and half the step's year fraction.
struct black_karasinski_step_coefficients {
  double factor_decay = 1.0;
  double volatility = 0.0;
  double drift = 0.0;
  double level = 0.0;
  double start_decay = 0.0;
  double end_decay = 0.0;
  double half_step = 0.0;
};

// Steps the states of `paths` paths: row 0 of `states` holds the factor and row 1 the integral of the rate,
// rows of `paths` values one after the other; `draws` holds one row and the two rows of `previous` receive the
// states on entry. Per path, with the draw z and e(y) the exponential of y held within [-708, 709]:
//   x1 = E x0 + (sigma z - drift),   I <- I + half_step (e(level + a0 x0) + e(level + a1 x1)),
// the rates saturating so that the integral stays a number however far the factor goes. On the widest vector
// instructions of the machine, chosen at run time; every instruction set gives the same bits, those of the
// per-path formulas evaluated in that order.
void black_karasinski_step(const black_karasinski_step_coefficients& step, const double* draws, double* previous,
                           double* states, size_t paths) noexcept;

// One term of the integral of the rate over a step that parameter dates cut: the rate at a point inside the step,
// weighted, given the factor x0 and x1 at the step's ends, weight e(exponent + start_loading x0 + end_loading x1).
struct black_karasinski_integral_term {
  double weight = 0.0;
  double exponent = 0.0;
  double start_loading = 0.0;
  double end_loading = 0.0;
};

// The same step with the integral row adding terms[0 .. count) in place of the trapezoid, each exponential held
// as there.
void black_karasinski_step(const black_karasinski_step_coefficients& step, const black_karasinski_integral_term* terms,
                           size_t count, const double* draws, double* previous, double* states, size_t paths) noexcept;

// Adds terms[0 .. count) to the integral of `paths` paths, from the factor at the step's start and end.
void black_karasinski_add_rates(const black_karasinski_integral_term* terms, size_t count, const double* start_factor,
                                const double* end_factor, double* integral, size_t paths) noexcept;

}  // namespace qavrek

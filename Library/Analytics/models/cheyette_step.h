#pragma once

#include <cstddef>

namespace qavrek {

// What one Cheyette step does to every path, in the bounded states of the Markovian HJM model that drives it:
// per factor f the HJM step's decay E_f, loading beta_f, drift d_f, volatility sv_f and the draws' weight f_f in
// the integral, the change of measure's shift mu_f; the draws' correlation R over the step and the integral's
// constant c (n x n and one value); and the local volatility's coefficients at the step's start and end: the
// effective skew s_f = b_f / e_f (0 for a factor without skew), the offset k_f and the weights a_fg (n x n) of the
// argument
//   1 + s_f (z_f + k_f + sum_g a_fg w_fg),
// which is 1 + b_f (x_f + L_f y_ff) in the unscaled states x and y.
struct cheyette_step_coefficients {
  size_t factors = 0;
  const double* decays = nullptr;
  const double* loadings = nullptr;
  const double* drifts = nullptr;
  const double* volatilities = nullptr;
  const double* integral_loadings = nullptr;
  const double* shifts = nullptr;
  const double* correlations = nullptr;
  double constant = 0.0;
  const double* skews_start = nullptr;
  const double* offsets_start = nullptr;
  const double* weights_start = nullptr;
  const double* skews_end = nullptr;
  const double* offsets_end = nullptr;
  const double* weights_end = nullptr;
  double cap = 0.0;
};

// Steps the states of `paths` paths laid out as the Cheyette model's rows (z, w, the local volatilities, the
// integral), rows of `paths` values one after the other, as are the n rows of `draws` and the rows of
// `previous`, which receive the states on entry but for the volatility rows, which receive the integral's
// weights. Per path, every multiplier taken from the entry states, with e_f = draw_f - mu_f and X_fg = M_f M_g - 1
// (one number for X_fg and X_gf: a product of two doubles does not depend on their order):
//   M_f = min(|(s_f z_f + (1 + s_f k_f)) + sum_g (s_f a_fg) w_fg|, cap) (1 where s_f = 0),
//   lambda_f = sv_f M_f (row of the local volatilities), phi_f = f_f M_f (the same row of `previous`),
//   w_fg <- E_f E_g w_fg + C_fg X_fg, C_fg = R_fg sv_f sv_g formed with the smaller index first,
//   z_f  <- (E_f z_f - (d_f + lambda_f e_f)) + (E_f S_f - sv_f U_f), S_f = sum_g beta_g w_fg (y's excess over the
//           Gaussian covariance) and U_f = sum_g (R_fg f_g) X_fg (the convexity the multipliers add),
//   I    <- I + sum_f ((c_f + beta_f z_f + phi_f e_f) + x_f) with c_0 = c and c_f = 0 after it, x_f = 0 but for
//           the first factor, which carries sum_f (1/2 beta_f) S_f + sum_f (1/2 f_f) U_f (1/2 beta' w beta and half
//           the variance the multipliers add to the integral's draws),
// (z and w at entry on the right; sums in index order, each product in parentheses formed once per step), and
// then each factor with a skew is kept where 1 + s_f (z_f + k_f + sum_g a_fg w_fg) at the step's end
// is not negative: z_f against (-1/s_f - k_f) - sum_g a_fg w_fg (moved w), as std::max (s_f > 0) or std::min
// (s_f < 0) with the moved z first, which keep it when either side is NaN. Where every multiplier is 1 the extra
// terms are zeros and the states and integral take the Markovian HJM step's bits (but for the sign of a zero).
// Rows past the integral are not touched. On the widest vector instructions of the machine, chosen at run time;
// every instruction set gives the same bits, those of the per-path formulas evaluated in that order: for 1 to 3
// factors in one pass over the paths, unless the rows crowd the first-level cache's sets (as with a power-of-two
// path count); else, and for 4 factors or more, in three passes a factor over blocks of paths, with the same bits.
void cheyette_step(const cheyette_step_coefficients& step, const double* draws, double* previous, double* states,
                   size_t paths);

}  // namespace qavrek

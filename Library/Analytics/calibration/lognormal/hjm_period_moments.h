#pragma once

#include <cstddef>
#include <vector>

#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Util/day_count_convention.h"
#include "Vectorization/matrix.h"

namespace qavrek {

// What Markovian HJM rates add, period by period, to the law of a spot that grows with their discounting.
//
// Over a period (t_{l-1}, t_l] factor k's Brownian motion moves its state, measured at t_l, by minus the state part
//   S_k = integral of sigma_k(u) e_k(t_l) / e_k(u) dW_k(u),
// and its discounting integral by minus the integral part
//   I_k = integral of sigma_k(u) B_k(u, t_l) dW_k(u).
// As B(u, T) = B(u, t_l) + e(t_l) / e(u) B(t_l, T), the log of the discounting to any later horizon T moves over the
// period by minus I + B(t_l, T) S, factor by factor: two parts with their own variances and covariance, never one
// draw. Per period the class keeps, with the rates' correlation, the covariances of the parts (V of S with S, X of I
// with S, M of I with I) and, per factor, their covariances with an asset factor of unit volatility and unit
// correlation (Z with S, Y with I). Each is the exact integral over the pieces of the period on which every set's
// parameter rows hold, by an 8-point Gauss-Legendre rule on sub-intervals over which no decay moves its exponential
// by more than e: every integrand is then a polynomial or an exponential of slope at most 2 on the sub-interval.
// Nothing grows with decay x horizon: for non-negative decays |e(t_l) / e(u)| <= 1 and 0 <= B(u, t_l) <= t_l - u.
//
// Period 0 runs from the valuation date to dates[0] (empty when they coincide), period l >= 1 from dates[l-1] to
// dates[l]. Each set's factors read their own decays, volatilities, model type (under PICEWISE_CONSTANT e = 1 and
// B(u, t) = the decays row times t - u) and day count; the correlation is over all factors, set after set. Two
// factors, or a factor and the asset, whose day counts measure a piece differently meet over sqrt(tau_a tau_b) of
// it, as the simulation's step covariances do.
class hjm_period_moments {
 public:
  // `correlation` over the factors of all sets, `dates` strictly increasing and not before the valuation date;
  // `asset_convention` measures the asset's years.
  hjm_period_moments(const std::vector<ptr_const<parameter_markovian_hjm>>& rate_sets,
                     const matrix<double>& correlation, const datetime& valuation_date,
                     const std::vector<datetime>& dates, const day_count_convention& asset_convention);

  size_t number_of_factors() const noexcept { return factors_; }
  size_t number_of_periods() const noexcept { return state_covariance_.rows(); }

  // The variance over period l of the rates' part of the log discounting to a horizon T, given beta = B(t_l, T)
  // (f values, zero for T = t_l): the sum over factors a, b of M_ab + X_ab beta_b + X_ba beta_a + beta_a V_ab beta_b.
  double variance(size_t l, const double* beta) const;
  // beta' V beta alone: what period l leaves in the states at its end, seen from a horizon through B(t_l, T).
  double state_variance(size_t l, const double* beta) const;
  // Into `out` (f values): per factor, the covariance over period l of I_k + beta_k S_k with an asset factor of
  // unit volatility and unit correlation, Y_k + beta_k Z_k.
  void asset_covariance(size_t l, const double* beta, double* out) const;
  // B(t_l, T) into B(t_{l-1}, T) (t_{-1} being the valuation date): beta <- B(t_{l-1}, t_l) + e(t_l) / e(t_{l-1})
  // beta, factor by factor.
  void carry_back(size_t l, double* beta) const;

 private:
  // One factor's parameters over a piece, with what its model type makes of the decays row kappa: the rate g at
  // which the state's scale decays (its loadings' scale grows) and the short rate's weight w on the state.
  struct factor_piece {
    double tau = 0.0;
    double kappa = 0.0;
    double sigma = 0.0;
    double scale_growth = 0.0;
    double rate_weight = 1.0;
  };
  void add_period(size_t l, const datetime& from, const datetime& to, const day_count_convention& asset_convention);
  void load_piece(const datetime& from, const datetime& to);
  // Adds the piece's integrals to period l's moments, with the period's loadings and decays from the piece's end
  // to the period's end in rest_loading_ and rest_decay_, which it then carries over the piece.
  void add_piece(size_t l, double asset_tau);
  void check_finite(size_t l, const datetime& to) const;

  std::vector<ptr_const<parameter_markovian_hjm>> sets_;
  matrix<double> correlation_;
  size_t factors_ = 0;
  // Per period: f x f moments, row-major (V and M symmetric), and f values for the rest.
  matrix<double> state_covariance_;     // V
  matrix<double> cross_covariance_;     // X(a, b): I_a with S_b
  matrix<double> integral_covariance_;  // M
  matrix<double> asset_state_;          // Z
  matrix<double> asset_integral_;       // Y
  matrix<double> period_decay_;         // e(t_l) / e(t_{l-1})
  matrix<double> period_loading_;       // B(t_{l-1}, t_l)
  // Work space of the pieces.
  std::vector<factor_piece> piece_;
  std::vector<double> rest_loading_, rest_decay_, state_part_, integral_part_;
  std::vector<double> sum_ss_, sum_is_, sum_ii_, sum_s_, sum_i_;
};

}  // namespace qavrek

#pragma once

#include <cmath>

namespace qavrek::square_root_bond {

// E[exp(-integral of x)] from x0 = 0 to T for one factor of constant parameters: the square-root bond price of
// y = x + theta from y0 = theta, times exp(theta T), by the classical closed form.
double square_root_mean_discount_factor(double kappa, double sigma, double theta, double T) {
  const double gamma = std::sqrt(kappa * kappa + 2.0 * sigma * sigma);
  const double growth = std::expm1(gamma * T);
  const double denominator = (gamma + kappa) * growth + 2.0 * gamma;
  const double b = 2.0 * growth / denominator;
  const double log_a = 2.0 * kappa * theta / (sigma * sigma) *
                       std::log(2.0 * gamma * std::exp(0.5 * (kappa + gamma) * T) / denominator);
  return std::exp(log_a - b * theta + theta * T);
}

}  // namespace qavrek::square_root_bond

#include "Analytics/simulation/loading_integrals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qavrek {
namespace {

// The integral over [0, 1] of e^{x s}: expm1(x) / x, its short form below the rounding of x.
double exponential_mean(double x) {
  return std::abs(x) >= std::numeric_limits<double>::epsilon() ? std::expm1(x) / x : 1.0 + 0.5 * x;
}

}  // namespace

loading_integrals::loading_integrals(std::vector<ptr_const<diffusion>> assets) : assets_(std::move(assets)) {
  for (const auto& asset : assets_) {
    offsets_.push_back(n_);
    n_ += asset->number_of_factors();
  }
  at_start_.resize(n_);
  growth_.resize(n_);
  tau_.resize(n_);
}

void loading_integrals::integrate(const datetime& from, const datetime& to, const matrix<double>& weight,
                                  double* out) {
  cuts_.assign(1, from);
  for (const auto& asset : assets_) asset->loading_dates(from, to, cuts_);
  cuts_.push_back(to);
  std::sort(cuts_.begin(), cuts_.end());
  cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());

  std::fill(out, out + n_ * n_, 0.0);
  for (size_t c = 1; c < cuts_.size(); ++c) add_piece(cuts_[c - 1], cuts_[c], weight, out);
  for (size_t a = 0; a < n_; ++a)
    for (size_t b = 0; b < a; ++b) out[b * n_ + a] = out[a * n_ + b];
}

void loading_integrals::add_piece(const datetime& from, const datetime& to, const matrix<double>& weight,
                                  double* out) {
  for (size_t i = 0; i < assets_.size(); ++i) {
    const size_t first = offsets_[i];
    const double tau = assets_[i]->factor_loadings(from, to, at_start_.data() + first, growth_.data() + first);
    std::fill(tau_.begin() + first, tau_.begin() + first + assets_[i]->number_of_factors(), tau);
  }
  for (size_t a = 0; a < n_; ++a) {
    for (size_t b = 0; b <= a; ++b) {
      const double w = weight(a, b);
      if (w == 0.0 || at_start_[a] == 0.0 || at_start_[b] == 0.0) continue;
      const double length = tau_[a] == tau_[b] ? tau_[a] : std::sqrt(tau_[a] * tau_[b]);
      out[a * n_ + b] +=
          w * at_start_[a] * at_start_[b] * length * exponential_mean(growth_[a] * tau_[a] + growth_[b] * tau_[b]);
    }
  }
}

}  // namespace qavrek

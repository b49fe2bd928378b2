/*
 * Integrates products of factor loadings over an interval. The constructor numbers the factors
 * diffusion by diffusion. prepare cuts the interval at every diffusion's loading dates, and
 * integrate_prepared adds each piece's weighted products from the loadings at the piece's end,
 * their growths and the piece's length. It then mirrors the lower triangle. The buffers at_end_,
 * growth_ and tau_ hold one piece at a time and are overwritten piece by piece, so
 * integrate_prepared relies on the cuts of the last prepare.
 */
#include "Analytics/simulation/loading_integrals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qavrek {

loading_integrals::loading_integrals(std::vector<ptr_const<diffusion>> assets) : assets_(std::move(assets)) {
  for (const auto& asset : assets_) {
    // Two diffusions of 2 and 1 factors give offsets 0 and 2 and n_ = 3.
    offsets_.push_back(n_);
    n_ += asset->number_of_factors();
  }
  at_end_.resize(n_);
  growth_.resize(n_);
  tau_.resize(n_);
}

void loading_integrals::integrate(const datetime& from, const datetime& to, const matrix<double>& weight,
                                  double* out) {
  prepare(from, to);
  integrate_prepared(weight, out);
}

size_t loading_integrals::prepare(const datetime& from, const datetime& to) {
  cuts_.assign(1, from);
  for (const auto& asset : assets_) asset->loading_dates(from, to, cuts_);
  cuts_.push_back(to);
  std::sort(cuts_.begin(), cuts_.end());
  // Removes duplicates so that a loading date equal to `from` or `to` makes no empty piece.
  cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
  // Only a one-piece interval is loaded here; with more pieces, integrate_prepared loads each
  // piece itself.
  if (cuts_.size() == 2) load_piece(cuts_[0], cuts_[1]);
  return cuts_.size() - 1;
}

void loading_integrals::integrate_prepared(const matrix<double>& weight, double* out) {
  std::fill(out, out + n_ * n_, 0.0);
  if (cuts_.size() == 2) {
    add_piece(weight, out);  // the loadings of the one piece are those prepare read
  } else {
    for (size_t c = 1; c < cuts_.size(); ++c) {
      load_piece(cuts_[c - 1], cuts_[c]);
      add_piece(weight, out);
    }
  }
  // add_piece writes only on and below the diagonal.
  for (size_t a = 0; a < n_; ++a)
    for (size_t b = 0; b < a; ++b) out[b * n_ + a] = out[a * n_ + b];
}

void loading_integrals::load_piece(const datetime& from, const datetime& to) {
  for (size_t i = 0; i < assets_.size(); ++i) {
    const size_t first = offsets_[i];
    const double tau = assets_[i]->factor_loadings(from, to, at_end_.data() + first, growth_.data() + first);
    std::fill(tau_.begin() + first, tau_.begin() + first + assets_[i]->number_of_factors(), tau);
  }
}

// The piece's integral of w_ab l_a l_b from its end back, where the loadings are largest: bounded by
// |w_ab a_a a_b| tau for growths of either sign that the loadings' own bounds admit.
void loading_integrals::add_piece(const matrix<double>& weight, double* out) const {
  for (size_t a = 0; a < n_; ++a) {
    for (size_t b = 0; b <= a; ++b) {
      const double w = weight(a, b);
      if (w == 0.0 || at_end_[a] == 0.0 || at_end_[b] == 0.0) continue;
      // Equal lengths are taken as they are, not through a rounded square root.
      const double length = tau_[a] == tau_[b] ? tau_[a] : std::sqrt(tau_[a] * tau_[b]);
      out[a * n_ + b] +=
          w * at_end_[a] * at_end_[b] * length * exponential_mean(-(growth_[a] * tau_[a] + growth_[b] * tau_[b]));
    }
  }
}

}  // namespace qavrek

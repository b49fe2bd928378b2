#include "Analytics/simulation/step_correlations.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Analytics/models/draw_correlation.h"
#include "Core/check.h"
#include "Math/cholesky_decomposition.h"

namespace qavrek {
namespace {

// The integral over [0, 1] of e^{x s}: expm1(x) / x, its short form below the rounding of x.
double exponential_mean(double x) {
  return std::abs(x) >= std::numeric_limits<double>::epsilon() ? std::expm1(x) / x : 1.0 + 0.5 * x;
}

// The draws' increments over one step, piece by piece between the diffusions' loading dates.
class step_covariance {
 public:
  step_covariance(const std::vector<ptr_const<diffusion>>& assets, const matrix<double>& correlation)
      : assets_(assets), correlation_(correlation), n_(correlation.rows()) {
    size_t offset = 0;
    for (const auto& asset : assets_) {
      offsets_.push_back(offset);
      offset += asset->number_of_factors();
    }
    covariance_.resize(n_ * n_);
    signs_.resize(n_);
    at_start_.resize(n_);
    growth_.resize(n_);
    tau_.resize(n_);
  }

  // The covariance of step time_index, from `from` to `to`, and the signs of its scales.
  void compute(size_t time_index, const datetime& from, const datetime& to) {
    cuts_.assign(1, from);
    for (const auto& asset : assets_) asset->loading_dates(from, to, cuts_);
    cuts_.push_back(to);
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());

    std::fill(covariance_.begin(), covariance_.end(), 0.0);
    for (size_t c = 1; c < cuts_.size(); ++c) add_piece(cuts_[c - 1], cuts_[c]);
    for (size_t a = 0; a < n_; ++a)
      for (size_t b = 0; b < a; ++b) covariance_[b * n_ + a] = covariance_[a * n_ + b];
    for (size_t i = 0; i < assets_.size(); ++i) assets_[i]->step_scale_signs(time_index, signs_.data() + offsets_[i]);
  }

  const double* covariance() const noexcept { return covariance_.data(); }
  // False where a loading overflowed or was NaN: a NaN variance would otherwise pass for no variance at all.
  bool is_finite() const {
    return std::all_of(covariance_.begin(), covariance_.end(), [](double c) { return std::isfinite(c); });
  }
  const double* signs() const noexcept { return signs_.data(); }

 private:
  void add_piece(const datetime& from, const datetime& to) {
    for (size_t i = 0; i < assets_.size(); ++i) {
      const size_t first = offsets_[i];
      const double tau = assets_[i]->factor_loadings(from, to, at_start_.data() + first, growth_.data() + first);
      std::fill(tau_.begin() + first, tau_.begin() + first + assets_[i]->number_of_factors(), tau);
    }
    for (size_t a = 0; a < n_; ++a) {
      for (size_t b = 0; b <= a; ++b) {
        const double rho = correlation_(a, b);
        if (rho == 0.0 || at_start_[a] == 0.0 || at_start_[b] == 0.0) continue;
        const double length = tau_[a] == tau_[b] ? tau_[a] : std::sqrt(tau_[a] * tau_[b]);
        covariance_[a * n_ + b] += rho * at_start_[a] * at_start_[b] * length *
                                   exponential_mean(growth_[a] * tau_[a] + growth_[b] * tau_[b]);
      }
    }
  }

  const std::vector<ptr_const<diffusion>>& assets_;
  const matrix<double>& correlation_;
  size_t n_;
  std::vector<size_t> offsets_;
  std::vector<datetime> cuts_;
  std::vector<double> covariance_, signs_, at_start_, growth_, tau_;
};

bool same_values(const matrix<double>& a, const matrix<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

step_correlations::step_correlations(const std::vector<ptr_const<diffusion>>& assets,
                                     const matrix<double>& correlation, const matrix<double>& decomposed_correlation,
                                     const std::vector<datetime>& dates)
    : step_factor_(dates.size(), 0) {
  factors_.push_back(decomposed_correlation);
  const size_t n = correlation.rows();
  step_covariance covariance(assets, correlation);
  matrix<double> step(n, n);
  // The correlation whose factor was kept last.
  matrix<double> last = correlation;
  for (size_t t = 1; t < dates.size(); ++t) {
    covariance.compute(t, dates[t - 1], dates[t]);
    QAVREK_CHECK(covariance.is_finite(), "step ", t, " from ", dates[t - 1], " to ", dates[t],
                 ": the factors' loadings give the draws a covariance that is not finite");
    draw_correlation(covariance.covariance(), covariance.signs(), correlation, step);
    if (same_values(step, correlation)) continue;
    if (!same_values(step, last)) {
      last = step;
      matrix<double> factor = step;
      QAVREK_CHECK(semidefinite_cholesky_decomposition(factor.data(), static_cast<long long>(n)), "step ", t,
                   " from ", dates[t - 1], " to ", dates[t],
                   ": the correlation with the factors' loadings gives the draws an indefinite covariance");
      factors_.push_back(std::move(factor));
    }
    step_factor_[t] = factors_.size() - 1;
  }
}

const matrix<double>& step_correlations::factor(size_t time_index) const {
  QAVREK_CHECK(time_index >= 1 && time_index < step_factor_.size(), "time_index ", time_index,
               " is not a simulation step");
  return factors_[step_factor_[time_index]];
}

}  // namespace qavrek

#include "Analytics/simulation/step_correlations.h"

#include <algorithm>
#include <cmath>

#include "Analytics/models/draw_correlation.h"
#include "Analytics/simulation/loading_integrals.h"
#include "Core/check.h"
#include "Math/cholesky_decomposition.h"

namespace qavrek {
namespace {

// The draws' increments over one step and the signs of the scales that the diffusions multiply them by.
class step_covariance {
 public:
  step_covariance(const std::vector<ptr_const<diffusion>>& assets, const matrix<double>& correlation)
      : assets_(assets), correlation_(correlation), integrals_(assets), n_(correlation.rows()) {
    covariance_.resize(n_ * n_);
    signs_.resize(n_);
  }

  // The covariance of step time_index, from `from` to `to`, and the signs of its scales.
  void compute(size_t time_index, const datetime& from, const datetime& to) {
    integrals_.integrate(from, to, correlation_, covariance_.data());
    const auto& offsets = integrals_.offsets();
    for (size_t i = 0; i < assets_.size(); ++i) assets_[i]->step_scale_signs(time_index, signs_.data() + offsets[i]);
  }

  const double* covariance() const noexcept { return covariance_.data(); }
  // False where a loading overflowed or was NaN: a NaN variance would otherwise pass for no variance at all.
  bool is_finite() const {
    return std::all_of(covariance_.begin(), covariance_.end(), [](double c) { return std::isfinite(c); });
  }
  const double* signs() const noexcept { return signs_.data(); }

 private:
  const std::vector<ptr_const<diffusion>>& assets_;
  const matrix<double>& correlation_;
  loading_integrals integrals_;
  size_t n_;
  std::vector<double> covariance_, signs_;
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

#include "Analytics/simulation/step_correlations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

  // Step time_index, from `from` to `to`: its pieces, the signs of its scales and, when no loading date splits
  // it, its loadings' shape. The covariance waits for compute.
  void prepare(size_t time_index, const datetime& from, const datetime& to) {
    const size_t pieces = integrals_.prepare(from, to);
    const auto& offsets = integrals_.offsets();
    for (size_t i = 0; i < assets_.size(); ++i) assets_[i]->step_scale_signs(time_index, signs_.data() + offsets[i]);
    shape_.clear();
    if (pieces != 1) return;
    // Over one piece l_k(u) = a_k e^{-g_k (to - u)}, a_k the loading at its end, and the draws' correlation
    //   sign_a sign_b rho_ab E(-g_a tau_a - g_b tau_b) / sqrt(E(-2 g_a tau_a) E(-2 g_b tau_b)),
    // E(x) = (e^x - 1) / x, depends on g_k tau_k and on the signs alone, the sizes a_k cancelling: two steps of
    // one shape draw one correlation, whatever their rounding.
    const auto& at_end = integrals_.at_end();
    shape_.resize(2 * n_);
    for (size_t k = 0; k < n_; ++k) {
      shape_[2 * k] = integrals_.growth()[k] * integrals_.tau()[k];
      shape_[2 * k + 1] = signs_[k] * (at_end[k] > 0.0 ? 1.0 : at_end[k] < 0.0 ? -1.0 : 0.0);
    }
  }

  // The shape of a step that no loading date splits; empty for another.
  const std::vector<double>& shape() const noexcept { return shape_; }

  // False where a loading overflowed or was NaN: a NaN variance would otherwise pass for no variance at all.
  // For a step of one piece the variances tell, the covariances being bounded by them.
  bool has_finite_variances() const {
    if (shape_.empty()) return is_finite();
    const auto& at_end = integrals_.at_end();
    for (size_t k = 0; k < n_; ++k)
      if (!std::isfinite(at_end[k] * at_end[k] * integrals_.tau()[k] * exponential_mean(-2.0 * shape_[2 * k])))
        return false;
    return true;
  }

  // The covariance of the step prepared last.
  void compute() { integrals_.integrate_prepared(correlation_, covariance_.data()); }

  const double* covariance() const noexcept { return covariance_.data(); }
  bool is_finite() const {
    return std::all_of(covariance_.begin(), covariance_.end(), [](double c) { return std::isfinite(c); });
  }
  const double* signs() const noexcept { return signs_.data(); }

 private:
  const std::vector<ptr_const<diffusion>>& assets_;
  const matrix<double>& correlation_;
  loading_integrals integrals_;
  size_t n_;
  std::vector<double> covariance_, signs_, shape_;
};

// Whether two step correlations agree within rounding. Steps of one shape but split by loading dates, or
// whose shapes differ in the last bits of their growths, reach correlations equal in exact arithmetic through
// loadings rounded differently; a few hundred ulps of each entry stay far below anything that changes the
// draws (the test of this class holds L L' of a shared factor to every step's correlation).
constexpr double sharing_tolerance = 256.0 * std::numeric_limits<double>::epsilon();

bool agree_within_rounding(const matrix<double>& a, const matrix<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) {
    return std::abs(x - y) <= sharing_tolerance * std::max(std::abs(x), std::abs(y));
  });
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
  // For the construction alone: the correlation of each kept factor, and the shapes of the steps of one piece
  // already seen with the factor each took. A step takes the factor of its shape, else the first whose
  // correlation agrees with its own, each looked for from the one the step before took; the memory follows
  // the distinct correlations of the steps (their lengths, the parameter periods), not their number, and
  // only a new shape costs a covariance.
  std::vector<matrix<double>> kept_correlations{correlation};
  std::vector<std::pair<std::vector<double>, size_t>> shapes;
  size_t last = 0, last_shape = 0;
  for (size_t t = 1; t < dates.size(); ++t) {
    const auto refuse_unless = [&](bool condition, const char* why) {
      QAVREK_CHECK(condition, "step ", t, " from ", dates[t - 1], " to ", dates[t], ": ", why);
    };
    covariance.prepare(t, dates[t - 1], dates[t]);
    const std::vector<double>& shape = covariance.shape();
    if (!shape.empty()) {
      if (last_shape >= shapes.size() || shapes[last_shape].first != shape) {
        last_shape = 0;
        while (last_shape < shapes.size() && shapes[last_shape].first != shape) ++last_shape;
      }
      if (last_shape < shapes.size()) {
        refuse_unless(covariance.has_finite_variances(),
                      "the factors' loadings give the draws a covariance that is not finite");
        last = step_factor_[t] = shapes[last_shape].second;
        continue;
      }
    }
    covariance.compute();
    refuse_unless(covariance.is_finite(), "the factors' loadings give the draws a covariance that is not finite");
    draw_correlation(covariance.covariance(), covariance.signs(), correlation, step);
    size_t kept = last;
    if (!agree_within_rounding(step, kept_correlations[kept])) {
      kept = 0;
      while (kept < kept_correlations.size() && !agree_within_rounding(step, kept_correlations[kept])) ++kept;
    }
    if (kept == kept_correlations.size()) {
      matrix<double> factor = step;
      refuse_unless(semidefinite_cholesky_decomposition(factor.data(), static_cast<long long>(n)),
                    "the correlation with the factors' loadings gives the draws an indefinite covariance");
      factors_.push_back(std::move(factor));
      kept_correlations.push_back(step);
    }
    if (!shape.empty()) {
      shapes.emplace_back(shape, kept);
      last_shape = shapes.size() - 1;
    }
    last = step_factor_[t] = kept;
  }
}

const matrix<double>& step_correlations::factor(size_t time_index) const {
  QAVREK_CHECK(time_index >= 1 && time_index < step_factor_.size(), "time_index ", time_index,
               " is not a simulation step");
  return factors_[step_factor_[time_index]];
}

}  // namespace qavrek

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

// The draws' increments over one step and the signs of the scales that the diffusions multiply them by.
class step_correlations::step_covariance {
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

  bool is_finite() const {
    return std::all_of(covariance_.begin(), covariance_.end(), [](double c) { return std::isfinite(c); });
  }

  // The draws' correlation of the step computed last into `out` (n x n).
  void correlation(matrix<double>& out) const {
    draw_correlation(covariance_.data(), signs_.data(), correlation_, out);
  }

 private:
  std::vector<ptr_const<diffusion>> assets_;
  const matrix<double>& correlation_;
  loading_integrals integrals_;
  size_t n_;
  std::vector<double> covariance_, signs_, shape_;
};

namespace {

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

// Per row, the sum of the entries' magnitudes, into `sums`: two correlations that agree within rounding have sums
// within sharing_tolerance of each other, plus the sums' own rounding, at most n epsilon each (counted four times
// over).
void row_sums(const matrix<double>& correlation, std::vector<double>& sums) {
  sums.assign(correlation.rows(), 0.0);
  for (size_t r = 0; r < correlation.rows(); ++r)
    for (size_t c = 0; c < correlation.columns(); ++c) sums[r] += std::abs(correlation(r, c));
}

bool row_sums_may_agree(const std::vector<double>& a, const std::vector<double>& b) {
  const double tolerance =
      sharing_tolerance + 4.0 * static_cast<double>(a.size()) * std::numeric_limits<double>::epsilon();
  for (size_t r = 0; r < a.size(); ++r)
    if (std::abs(a[r] - b[r]) > tolerance * (a[r] + b[r])) return false;
  return true;
}

}  // namespace

// What only the construction needs: the correlations of the factors kept, the rows' sums of the others, and
// the shapes of the steps of one piece already seen with the correlation each took.
class step_correlations::builder {
 public:
  builder(step_correlations& owner, const std::vector<ptr_const<diffusion>>& assets, size_t memory_cap)
      : owner_(owner),
        n_(owner.correlation_.rows()),
        factor_bytes_(2 * n_ * n_ * sizeof(double)),
        memory_cap_(memory_cap),
        covariance_(std::make_unique<step_covariance>(assets, owner.correlation_)),
        recomputed_(assets, owner.correlation_),
        step_(n_, n_),
        other_(n_, n_),
        factor_(n_, n_),
        workspace_(n_, n_) {}

  // The correlation's own factor, kept whatever the cap.
  void keep_own(const matrix<double>& decomposed_correlation) {
    owner_.factors_.push_back(decomposed_correlation);
    owner_.classes_.push_back({0, 0});
    kept_correlations_.push_back(owner_.correlation_);
    sums_.emplace_back();
    memory_ += factor_bytes_;
  }

  // A step takes the correlation of its shape, else the first whose correlation agrees with its own, each looked
  // for from the one the step before took; only a new shape costs a covariance.
  void build_steps() {
    const std::vector<datetime>& dates = owner_.dates_;
    size_t last = 0, last_shape = 0;
    for (size_t t = 1; t < dates.size(); ++t) {
      covariance_->prepare(t, dates[t - 1], dates[t]);
      const std::vector<double>& shape = covariance_->shape();
      if (!shape.empty()) {
        if (last_shape >= shapes_.size() || shapes_[last_shape].first != shape) {
          last_shape = 0;
          while (last_shape < shapes_.size() && shapes_[last_shape].first != shape) ++last_shape;
        }
        if (last_shape < shapes_.size()) {
          refuse_unless(t, covariance_->has_finite_variances(),
                        "the factors' loadings give the draws a covariance that is not finite");
          last = owner_.step_class_[t] = shapes_[last_shape].second;
          continue;
        }
      }
      covariance_->compute();
      refuse_unless(t, covariance_->is_finite(),
                    "the factors' loadings give the draws a covariance that is not finite");
      covariance_->correlation(step_);
      step_sums_ready_ = false;
      size_t shared = agrees(last) ? last : find();
      if (shared == owner_.classes_.size()) shared = add(t);
      if (!shape.empty()) {
        shapes_.emplace_back(shape, shared);
        last_shape = shapes_.size() - 1;
      }
      last = owner_.step_class_[t] = shared;
    }
  }

  // What the steps whose factors are not kept need when they run: the covariance that has seen every step (its
  // memory sized for the longest), the step's correlation and the factorisation's memory.
  void hand_over_run_time_memory() {
    owner_.covariance_ = std::move(covariance_);
    owner_.step_ = std::move(step_);
    owner_.formed_ = matrix<double>(n_, n_);
    owner_.workspace_ = std::move(workspace_);
  }

 private:
  void refuse_unless(size_t t, bool condition, const char* why) const {
    const std::vector<datetime>& dates = owner_.dates_;
    QAVREK_CHECK(condition, "step ", t, " from ", dates[t - 1], " to ", dates[t], ": ", why);
  }

  // Whether step_ agrees with correlation c within rounding; one not kept is formed again where its rows' sums
  // allow it.
  bool agrees(size_t c) {
    const size_t kept = owner_.classes_[c].factor;
    if (kept != not_kept) return agree_within_rounding(step_, kept_correlations_[kept]);
    if (!step_sums_ready_) row_sums(step_, step_sums_);
    step_sums_ready_ = true;
    if (!row_sums_may_agree(step_sums_, sums_[c])) return false;
    owner_.step_correlation(owner_.classes_[c].first_step, recomputed_, other_);
    return agree_within_rounding(step_, other_);
  }

  size_t find() {
    size_t c = 0;
    while (c < owner_.classes_.size() && !agrees(c)) ++c;
    return c;
  }

  // Step t's correlation as a new one: factored now, so that an indefinite one is refused here, and kept while
  // the cap allows.
  size_t add(size_t t) {
    std::copy(step_.begin(), step_.end(), factor_.begin());
    refuse_unless(t, semidefinite_cholesky_decomposition(factor_.data(), static_cast<long long>(n_), workspace_.data()),
                  "the correlation with the factors' loadings gives the draws an indefinite covariance");
    size_t kept = not_kept;
    if (memory_ + factor_bytes_ <= memory_cap_) {
      kept = owner_.factors_.size();
      owner_.factors_.push_back(factor_);
      kept_correlations_.push_back(step_);
      sums_.emplace_back();
      memory_ += factor_bytes_;
    } else {
      if (!step_sums_ready_) row_sums(step_, step_sums_);
      sums_.push_back(step_sums_);
    }
    owner_.classes_.push_back({t, kept});
    return owner_.classes_.size() - 1;
  }

  step_correlations& owner_;
  size_t n_, factor_bytes_, memory_cap_, memory_ = 0;
  std::unique_ptr<step_covariance> covariance_;
  step_covariance recomputed_;
  matrix<double> step_, other_, factor_, workspace_;
  // The rows' sums of step_, once a comparison has needed them.
  std::vector<double> step_sums_;
  bool step_sums_ready_ = false;
  // Per kept factor its correlation; per correlation not kept its rows' sums (empty for one kept).
  std::vector<matrix<double>> kept_correlations_;
  std::vector<std::vector<double>> sums_;
  std::vector<std::pair<std::vector<double>, size_t>> shapes_;
};

step_correlations::step_correlations(const std::vector<ptr_const<diffusion>>& assets,
                                     const matrix<double>& correlation, const matrix<double>& decomposed_correlation,
                                     const std::vector<datetime>& dates, size_t memory_cap)
    : dates_(dates), correlation_(correlation), step_class_(dates.size(), 0) {
  builder steps(*this, assets, memory_cap);
  steps.keep_own(decomposed_correlation);
  steps.build_steps();
  if (factors_.size() < classes_.size()) steps.hand_over_run_time_memory();
}

step_correlations::~step_correlations() = default;

void step_correlations::step_correlation(size_t t, step_covariance& covariance, matrix<double>& out) const {
  covariance.prepare(t, dates_[t - 1], dates_[t]);
  covariance.compute();
  covariance.correlation(out);
}

const matrix<double>& step_correlations::factor(size_t time_index) const {
  QAVREK_CHECK(time_index >= 1 && time_index < step_class_.size(), "time_index ", time_index,
               " is not a simulation step");
  const size_t c = step_class_[time_index];
  const shared_correlation& shared = classes_[c];
  if (shared.factor != not_kept) return factors_[shared.factor];
  if (formed_class_ != c) {
    // The arithmetic of the construction, on memory sized there: the factor it would have kept.
    formed_class_ = not_kept;
    step_correlation(shared.first_step, *covariance_, step_);
    std::copy(step_.begin(), step_.end(), formed_.begin());
    const bool factored = semidefinite_cholesky_decomposition(formed_.data(), static_cast<long long>(formed_.rows()),
                                                              workspace_.data());
    QAVREK_CHECK(factored, "step ", shared.first_step, ": the correlation that was factored when the steps were "
                 "built is no longer factored");
    formed_class_ = c;
  }
  return formed_;
}

}  // namespace qavrek

#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Analytics/diffusion/common/diffusion.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace qavrek {

// The correlation of each simulation step's draws, as lower Cholesky factors, for diffusions whose factors are
// numbered diffusion by diffusion. Over a step the increments that the draws stand for (see diffusion's
// factor loadings) have the covariance
//   C_ab = rho_ab integral of l_a(u) l_b(u) du,
// summed piece by piece between the loading dates of every diffusion inside the step, so that two factors
// whose loadings differ in sign, in decay or in the dates where they change are drawn with their exact
// covariance. The step's draws take C's correlation, signed by the scales that the diffusions multiply them
// by. Where that is the correlation itself, up to rounding, the step shares its factor; steps whose loadings
// have one shape (no loading date inside, the same growths over the step and signs), or whose correlations
// agree within rounding, share one factor too, wherever they lie. A simulation of constant loadings keeps a
// single matrix and one on business days a matrix per step length: the factors follow the distinct
// correlations of the steps, not their number, and only a step of a new shape costs a covariance.
//
// Distinct correlations are kept as factors up to a memory cap. Beyond it a step's factor is formed when the
// step runs, from the same covariance by the same arithmetic, so that the draws are the same bit for bit
// whatever the cap: what the cap trades is the memory of n x n matrices for a covariance and a Cholesky
// factorisation (n^3 / 3) at each such step. While the steps are built, the correlations of the factors kept
// are held too (the cap counts both), and a correlation beyond the cap is compared through its rows' sums
// first and formed again only where those agree.
//
// Two diffusions that measure years differently meet in a piece of length sqrt(tau_a tau_b), which is exact
// for one day count.
class step_correlations {
 public:
  // 256 MiB, at 2 n^2 doubles a correlation kept: 67 distinct correlations of 500 factors, 1,677 of 100.
  static constexpr size_t default_memory_cap = size_t{256} << 20;

  // `decomposed_correlation` is the lower factor of `correlation` (N x N, N the factors of all diffusions);
  // every diffusion is built on `dates`. A step whose draws would have a covariance that is not finite (a
  // loading that overflows or is NaN) or indefinite is an Error that names it. `memory_cap` bounds the bytes of
  // the factors kept and, while the steps are built, of their correlations (two N x N matrices a factor); the
  // correlation's own factor is kept whatever the cap.
  step_correlations(const std::vector<ptr_const<diffusion>>& assets, const matrix<double>& correlation,
                    const matrix<double>& decomposed_correlation, const std::vector<datetime>& dates,
                    size_t memory_cap = default_memory_cap);
  ~step_correlations();
  step_correlations(const step_correlations&) = delete;
  step_correlations& operator=(const step_correlations&) = delete;

  // The lower factor of step time_index's correlation (1 <= time_index < dates.size()). A factor formed when its
  // step runs stays valid until the next call. Not for concurrent use.
  const matrix<double>& factor(size_t time_index) const;
  // How many distinct factors the steps share, the correlation's own included.
  size_t number_of_distinct_factors() const noexcept { return classes_.size(); }
  // How many of them are kept; the others are formed when their steps run.
  size_t number_of_factors_kept() const noexcept { return factors_.size(); }

 private:
  class step_covariance;
  class builder;

  // Steps that share one correlation: the first step that has it (0 for the correlation itself) and the
  // position of its factor in factors_, or not_kept.
  struct shared_correlation {
    size_t first_step;
    size_t factor;
  };
  static constexpr size_t not_kept = static_cast<size_t>(-1);

  // The correlation of the draws of step t into `out`, as the steps were built.
  void step_correlation(size_t t, step_covariance& covariance, matrix<double>& out) const;

  std::vector<datetime> dates_;
  matrix<double> correlation_;
  std::vector<matrix<double>> factors_;
  std::vector<shared_correlation> classes_;
  // Per date, the position of its step's correlation in classes_ (entry 0 unused).
  std::vector<size_t> step_class_;

  // For the factors formed when their steps run: the covariance of the steps' loadings, the step's correlation,
  // the factor and the factorisation's memory, all sized once; and the correlation in `formed_`.
  std::unique_ptr<step_covariance> covariance_;
  mutable matrix<double> step_, formed_, workspace_;
  mutable size_t formed_class_ = not_kept;
};

}  // namespace qavrek

#pragma once

#include <cstddef>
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
// single matrix and one on business days a matrix per step length: the factors kept follow the distinct
// correlations of the steps, not their number, and only a step of a new shape costs a covariance.
//
// Two diffusions that measure years differently meet in a piece of length sqrt(tau_a tau_b), which is exact
// for one day count.
class step_correlations {
 public:
  // `decomposed_correlation` is the lower factor of `correlation` (N x N, N the factors of all diffusions);
  // every diffusion is built on `dates`. A step whose draws would have a covariance that is not finite (a
  // loading that overflows or is NaN) or indefinite is an Error that names it.
  step_correlations(const std::vector<ptr_const<diffusion>>& assets, const matrix<double>& correlation,
                    const matrix<double>& decomposed_correlation, const std::vector<datetime>& dates);

  // The lower factor of step time_index's correlation (1 <= time_index < dates.size()).
  const matrix<double>& factor(size_t time_index) const;
  // How many distinct factors the steps share, the correlation's own included.
  size_t number_of_factors_kept() const noexcept { return factors_.size(); }

 private:
  std::vector<matrix<double>> factors_;
  // Per date, the position of its step's factor in factors_ (entry 0 unused).
  std::vector<size_t> step_factor_;
};

}  // namespace qavrek

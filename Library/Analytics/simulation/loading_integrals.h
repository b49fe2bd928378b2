#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "Analytics/diffusion/common/diffusion.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace qavrek {

// The integral over [0, 1] of e^{x s}: expm1(x) / x, its short form below the rounding of x.
inline double exponential_mean(double x) {
  return std::abs(x) >= std::numeric_limits<double>::epsilon() ? std::expm1(x) / x : 1.0 + 0.5 * x;
}

// The integrals over an interval of the products of factor loadings (diffusion's factor_loadings), for the
// factors of several diffusions numbered diffusion by diffusion. Each integral is summed piece by piece between
// the loading dates of every diffusion inside the interval, where each loading is an exponential, so it is exact
// whatever the signs, decays and dates of the loadings. Two diffusions that measure years differently meet in a
// piece of length sqrt(tau_a tau_b), which is exact for one day count.
class loading_integrals {
 public:
  explicit loading_integrals(std::vector<ptr_const<diffusion>> assets);

  size_t number_of_factors() const noexcept { return n_; }
  // Per diffusion, its first factor.
  const std::vector<size_t>& offsets() const noexcept { return offsets_; }

  // Into `out` (n x n, row-major, symmetric): weight(a, b) times the integral over [from, to] of l_a(u) l_b(u),
  // 0 where the weight is 0. `weight` is n x n and read on and below its diagonal.
  void integrate(const datetime& from, const datetime& to, const matrix<double>& weight, double* out);

  // integrate in two halves, for a caller that looks at an interval's loadings before it integrates: prepare
  // cuts [from, to] at the loading dates and returns the number of pieces; an interval of one piece has its
  // loadings read (at_end, growth and tau, n values each, as factor_loadings gives them), which
  // integrate_prepared then takes instead of reading them again.
  size_t prepare(const datetime& from, const datetime& to);
  void integrate_prepared(const matrix<double>& weight, double* out);
  const std::vector<double>& at_end() const noexcept { return at_end_; }
  const std::vector<double>& growth() const noexcept { return growth_; }
  const std::vector<double>& tau() const noexcept { return tau_; }

 private:
  void load_piece(const datetime& from, const datetime& to);
  void add_piece(const matrix<double>& weight, double* out) const;

  std::vector<ptr_const<diffusion>> assets_;
  size_t n_ = 0;
  std::vector<size_t> offsets_;
  std::vector<datetime> cuts_;
  std::vector<double> at_end_, growth_, tau_;
};

}  // namespace qavrek

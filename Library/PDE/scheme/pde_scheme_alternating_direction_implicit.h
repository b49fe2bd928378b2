#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "PDE/boundary/pde_boundary_indices.h"
#include "PDE/scheme/pde_scheme.h"
#include "Vectorization/matrix.h"
#include "Vectorization/vector.h"

namespace qavrek {

class pde_multi_discrete;
class pde_multi_explicit;
class pde_multi_implicit;

namespace details {
// The theta of the two-corrector scheme in d > 1 dimensions: d r / 2 with r the root in [0, 1/2] of
// 2 t ((d - t) / (d - 1))^(d - 1) = 1 (1 - 1/sqrt 2 in two dimensions).
double find_theta(size_t d);
}  // namespace details

// The operator-splitting step on any number of space dimensions. With F = F_0 + sum_d F_d the whole explicit
// operator (F_0 the cross and reaction terms, F_d = -A_d the part along d) and P the solves
// (1 - theta F_d)^-1 along every dimension in turn, a step from U is, in increments:
//   Z = P F U (the Douglas predictor; with the reaction averaged: U + Z + R Z / 2 for DOUGLAS), then
//   HUNDSDORFER_VERWER:   U + Z + P (F U + F Z / 2 - Z)
//   CRAIG_SNEYD:          U + P (F U + F_0 Z / 2)
//   MODIFIED_CRAIG_SNEYD: U + P (F U + F_0 Z / 2 + (1/2 - theta) sum_d F_d Z)
// theta is 1/2 but for HUNDSDORFER_VERWER (details::find_theta, 1/2 in one dimension) and MODIFIED_CRAIG_SNEYD
// (1/4 in one dimension, 1/3 in two, max(1/4, d / 2 / ((d / (d - 1))^(d - 1) + 1)) beyond).
//
// The cross term of a pair of dimensions (pde_multi_explicit::apply_mixed) is the product of the two axes'
// three-point first-derivative weights, exact on quadratics whatever the spacing, plus a damping part: the product
// of the axes' second differences scaled by h_- h_+ / (h_- + h_+), weighted by 1/d in F U (0 in the correctors)
// and taking the sign of the correlation times the signs of the two loadings (the coefficient sets' correlation
// tensors), so that reflecting an axis mirrors the stencil. The three-point weights are there for accuracy on
// stretched grids: against the closed form of the option to exchange two assets, on meshes concentrated at the
// spots, the error stays within 1.5 times that of QuantLib's two-asset engine (0.4 to 1.25 times, by
// correlation), where the two-point divided differences of the neighbours came out 2.3 times at a
// correlation of -0.5 and 3.3 times at -0.9; they were also the less accurate on smoothly stretched, concentrated
// and piecewise-uniform grids whose spacing jumps sixfold. A dimension's divided-difference flag still selects
// them, for grids where a large weight on the point itself is unwanted.
//
// Every key of the storage's boundary groups diffuses all the stored results with its own operators.
class pde_scheme_alternating_direction_implicit : public pde_scheme {
 public:
  pde_scheme_alternating_direction_implicit(const ptr_const<time_grid>& grid,
                                            const std::vector<ptr_const<space_grid>>& space_grids,
                                            const std::vector<ptr_const<pde_model_coefficients>>& coefficients,
                                            const std::vector<size_t>& sizes, const std::vector<bool>& flags,
                                            pde_scheme_type type, bool rescale, const matrix<double>& correlation);
  ~pde_scheme_alternating_direction_implicit() override;

  void diffuse(pde_storage& storage, const boundary_coefficients& data, double factor) override;

  // One split step on each row of `values` (rows of as many values as the tensor has nodes).
  void solve(matrix<double>& values);

  double theta() const noexcept { return theta_; }

 private:
  // The coefficient sets of the step cover the tensor, their reaction is finite and, with two dimensions or more,
  // the signs of their loadings lie in [-1, 1].
  void check_coefficients() const;
  // Names the first coefficient that is not finite, or the overflow, and the step.
  [[noreturn]] void refuse_non_finite() const;

  std::vector<ptr_const<space_grid>> space_grids_;
  vector<double> first_work_;
  vector<double> second_work_;
  pde_boundary_indices boundary_indices_;
  double theta_ = 0.5;
  std::shared_ptr<pde_multi_discrete> operator_;
  std::shared_ptr<pde_multi_implicit> implicit_;
  std::shared_ptr<pde_multi_explicit> explicit_;
  std::shared_ptr<pde_multi_explicit> corrector_;  // none for DOUGLAS
};

}  // namespace qavrek

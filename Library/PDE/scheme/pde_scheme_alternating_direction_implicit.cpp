/*
 * Advances every stored result by one operator-splitting step in any number of space dimensions.
 * The constructor builds one set of discrete operators and shares it among an explicit part, an
 * optional corrector and an implicit part; the scheme type picks theta and the corrector's
 * weights. diffuse checks the coefficients once, then for each boundary key rebuilds the
 * operators, refactors the implicit solves and runs solve on all rows. Any row of the operators
 * that is not finite ends in refuse_non_finite, which always throws with the first cause it can
 * name.
 */
#include "PDE/scheme/pde_scheme_alternating_direction_implicit.h"

#include <algorithm>
#include <cmath>

#include "Core/check.h"
#include "Math/root_finding_algorithms.h"
#include "PDE/scheme/pde_coefficient_checks.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "PDE/scheme/pde_multi_discrete.h"
#include "PDE/scheme/pde_multi_explicit.h"
#include "PDE/scheme/pde_multi_implicit.h"
#include "PDE/scheme/pde_storage.h"

namespace qavrek {
namespace {

constexpr const char* source_file = "Library/PDE/scheme/pde_scheme_alternating_direction_implicit";
// The double's machine epsilon, used as both tolerances of the root search in find_theta.
constexpr double epsilon = 2.220446049250313e-16;

// For d = 3: (3/2)^2 = 2.25, so 1.5 / 3.25 ≈ 0.4615, which beats the floor of 0.25.
double modified_craig_sneyd_theta(size_t d) {
  if (d == 1) return 0.25;
  if (d == 2) return 1.0 / 3.0;
  const double n = double(d);
  return std::max(0.25, n * 0.5 / (std::pow(n / (n - 1.0), n - 1.0) + 1.0));
}

}  // namespace

// d must exceed 1, or n - 1 in the base is zero. f(0) = -1, and f(1/2) = ((n - 1/2)/(n - 1))^(n-1)
// - 1 > 0, so [0, 1/2] brackets a sign change for Brent's 50 iterations. For d = 2 the root is t ≈
// 0.2929, and theta = 2 t / 2 ≈ 0.2929.
double details::find_theta(size_t d) {
  QAVREK_CHECK(d > 1, "theta of the two-corrector scheme asked for ", d, " dimensions");
  const double n = double(d);
  auto f = [n](double t) { return std::fma(2.0 * t, std::pow((n - t) / (n - 1.0), n - 1.0), -1.0); };
  double root = 0.5;
  const bool found = root_finding_algorithms::brent(f, 0.0, 0.5, root, 0.0, epsilon, epsilon, 50);
  QAVREK_CHECK(found, "no theta found for ", d, " dimensions");
  return n * root * 0.5;
}

pde_scheme_alternating_direction_implicit::pde_scheme_alternating_direction_implicit(
    const ptr_const<time_grid>& grid, const std::vector<ptr_const<space_grid>>& space_grids,
    const std::vector<ptr_const<pde_model_coefficients>>& coefficients, const std::vector<size_t>& sizes,
    const std::vector<bool>& flags, pde_scheme_type type, bool rescale, const matrix<double>& correlation)
    : pde_scheme(grid, coefficients, type, rescale),
      space_grids_(space_grids),
      boundary_indices_(space_grids.size()) {
  const size_t d = space_grids_.size();
  pde_coefficient_checks::check_correlation(correlation, d);
  operator_ = std::make_shared<pde_multi_discrete>(space_grids_, this->coefficients(), sizes, flags);
  // apply_explicit adds factor * sum A_d, so -1 yields sum F_d with F_d = -A_d.
  explicit_ = std::make_shared<pde_multi_explicit>(operator_, -1.0, 1.0, 1.0 / double(d), correlation);
  switch (type) {
    case pde_scheme_type::HUNDSDORFER_VERWER:
      theta_ = d == 1 ? 0.5 : details::find_theta(d);
      // Factor -0.5 and scale 0.5 make the corrector add F Z / 2, both the banded part and the
      // cross part.
      corrector_ = std::make_shared<pde_multi_explicit>(operator_, -0.5, 0.5, 0.0, correlation);
      break;
    case pde_scheme_type::DOUGLAS:
      theta_ = 0.5;
      break;
    case pde_scheme_type::CRAIG_SNEYD:
      theta_ = 0.5;
      // A factor of 0 makes apply_explicit add nothing, so this corrector contributes only the
      // cross term at half scale.
      corrector_ = std::make_shared<pde_multi_explicit>(operator_, 0.0, 0.5, 0.0, correlation);
      break;
    case pde_scheme_type::MODIFIED_CRAIG_SNEYD:
      theta_ = modified_craig_sneyd_theta(d);
      // (theta - 1/2) A_d = (1/2 - theta) F_d, which is the extra correction of the modified
      // scheme.
      corrector_ = std::make_shared<pde_multi_explicit>(operator_, theta_ - 0.5, 0.5, 0.0, correlation);
      break;
    default:
      // Unknown types fail here, before any implicit part or work vector exists.
      details::check_fail("initialize", source_file, 231, "");
  }
  // Built only after theta is known: it solves (theta A_d + 1)^-1 = (1 - theta F_d)^-1 along each
  // dimension.
  implicit_ = std::make_shared<pde_multi_implicit>(operator_, theta_, 1.0);
  first_work_ = vector<double>(operator_->total());
  // Only the corrector schemes touch the second work vector. DOUGLAS leaves it empty.
  if (corrector_ != nullptr) second_work_ = vector<double>(operator_->total());
}

pde_scheme_alternating_direction_implicit::~pde_scheme_alternating_direction_implicit() = default;

void pde_scheme_alternating_direction_implicit::diffuse(pde_storage& storage, const boundary_coefficients&,
                                                        double factor) {
  const size_t results = storage.number_of_results();
  // With no results, no operators are built and no coefficient is checked.
  if (results == 0) return;
  tensor<double>& stored = storage.result();
  const size_t total = operator_->total();
  QAVREK_CHECK(stored.size() == results * total, "stored values of ", stored.size(), " entries for ", results,
               " results on ", total, " grid nodes");
  matrix<double> values = matrix<double>::view(stored.data(), results, total);
  // Checked once for the whole call, not once per boundary group.
  check_coefficients();
  for (const auto& [key, group] : storage.boundary_configs()) {
    // The order matters. The indices feed the operators, and the implicit factors are prepared
    // from those operators, so they must follow each update and precede solve.
    boundary_indices_.assign(space_grids_, key);
    operator_->update_operators(key, boundary_indices_);
    if (!operator_->operators_finite()) refuse_non_finite();
    implicit_->prepare_implicit();
    solve(values);
    // The factor is applied after each boundary group.
    if (rescale()) values *= factor;
  }
}

void pde_scheme_alternating_direction_implicit::check_coefficients() const {
  const size_t total = operator_->total();
  for (size_t d = 0; d < coefficients().size(); ++d) {
    const pde_model_coefficients& c = *coefficients()[d];
    QAVREK_CHECK(pde_coefficient_checks::covers(c, total, true), "coefficient set ", d, " holds ",
                 pde_coefficient_checks::sizes_of(c), " for ", total, " grid nodes in ", step_name());
    // The reaction acts at every node and no operator reads it; the operators check the other coefficients as they
    // read them.
    if (!pde_coefficient_checks::all_finite(c.reaction().data(), c.reaction().size())) refuse_non_finite();
    // The signs of the loadings scale the cross terms, of which one dimension has none.
    if (coefficients().size() < 2) continue;
    // The correlation tensor is only read by the cross terms, so it is checked only with two or
    // more dimensions.
    QAVREK_CHECK(pde_coefficient_checks::covers_correlation(c, total), "coefficient set ", d,
                 " holds a correlation of ", c.correlation().size(), " values for ", total, " grid nodes in ",
                 step_name());
    if (!pde_coefficient_checks::all_within_unit(c.correlation().data(), c.correlation().size())) {
      QAVREK_FAIL(pde_coefficient_checks::first_correlation_outside_unit(c), " in coefficient set ", d, " for ",
                  step_name());
    }
  }
}

// Looks for causes from the most specific to the most general: a non-finite coefficient, a
// non-finite interior convection, a negative diffusion under cross terms. If none is found, it
// reports a generic overflow.
void pde_scheme_alternating_direction_implicit::refuse_non_finite() const {
  const size_t total = operator_->total();
  for (size_t d = 0; d < coefficients().size(); ++d) {
    const pde_model_coefficients& c = *coefficients()[d];
    const std::string found = pde_coefficient_checks::first_non_finite(c, 0, total, false);
    if (!found.empty()) QAVREK_FAIL(found, " in coefficient set ", d, " for ", step_name());
    // The end rows leave out a convection of 1e6 or more, infinite ones too: only the rows between count.
    const auto [outer, n, inner] = operator_->layout_of(d);
    for (size_t p = 0; p < total; ++p) {
      // m is the node's index along dimension d. For example, with inner = 3 and n = 4, p = 7
      // gives 7 / 3 = 2, and 2 % 4 = 2.
      const size_t m = p / inner % n;
      if (m > 0 && m + 1 < n && !std::isfinite(c.convection()[p])) {
        QAVREK_FAIL("the convection coefficient at node ", p, " is ", c.convection()[p], " in coefficient set ", d,
                    " for ", step_name());
      }
    }
  }
  // Under two dimensions or more the cross terms take the root of every pair's product of diffusions.
  if (coefficients().size() > 1) {
    for (size_t d = 0; d < coefficients().size(); ++d) {
      const double* diffusion = coefficients()[d]->diffusion().data();
      for (size_t p = 0; p < total; ++p) {
        if (diffusion[p] < 0.0) {
          QAVREK_FAIL("the diffusion coefficient at node ", p, " is ", diffusion[p], " in coefficient set ", d,
                      " for ", step_name(), ": a diffusion below zero has no cross term");
        }
      }
    }
  }
  QAVREK_FAIL("the operators of ", step_name(), " overflow: their coefficients are too large");
}

void pde_scheme_alternating_direction_implicit::solve(matrix<double>& values) {
  QAVREK_CHECK(values.columns() == operator_->total(), "rows of ", values.columns(), " values on ",
               operator_->total(), " grid nodes");
  vector<double>& y0 = first_work_;
  vector<double>& y1 = second_work_;
  for (size_t r = 0; r < values.rows(); ++r) {
    vector<double> u = values.row(r);
    // Reset because every apply adds into its output. y0 ends as F U.
    y0 = 0.0;
    explicit_->apply_explicit(y0, u);
    explicit_->apply_mixed(y0, u);
    explicit_->apply_reaction(y0, 1.0, u);
    switch (type()) {
      case pde_scheme_type::HUNDSDORFER_VERWER:
        // y1 keeps F U, while y0 is then solved into the predictor Z.
        y1 = y0;
        implicit_->solve_implicit(y0);
        corrector_->apply_explicit(y1, y0);
        corrector_->apply_mixed(y1, y0);
        // The reaction at half weight completes F Z / 2. Subtracting Z then gives F U + F Z / 2 -
        // Z before the second solve.
        explicit_->apply_reaction(y1, 0.5, y0);
        y1 -= y0;
        implicit_->solve_implicit(y1);
        y0 += y1;
        u += y0;
        break;
      case pde_scheme_type::DOUGLAS:
        implicit_->solve_implicit(y0);
        // The reaction's half of Z goes straight into u, unsolved.
        explicit_->apply_reaction(u, 0.5, y0);
        u += y0;
        break;
      case pde_scheme_type::CRAIG_SNEYD:
      case pde_scheme_type::MODIFIED_CRAIG_SNEYD:
        y1 = y0;
        implicit_->solve_implicit(y0);
        // Only the modified scheme adds the (1/2 - theta) sum F_d Z part. Both variants add the
        // halved cross and reaction terms F_0 Z / 2.
        if (type() == pde_scheme_type::MODIFIED_CRAIG_SNEYD) corrector_->apply_explicit(y1, y0);
        corrector_->apply_mixed(y1, y0);
        corrector_->apply_reaction(y1, 0.5, y0);
        implicit_->solve_implicit(y1);
        // Only the corrected increment is added; Z itself is not.
        u += y1;
        break;
      default:
        details::check_fail("solve", source_file, 188, "");
    }
  }
}

}  // namespace qavrek

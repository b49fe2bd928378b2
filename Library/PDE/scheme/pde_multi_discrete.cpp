/*
 * Builds the weights that depend only on the grids once, then rebuilds at every step the banded
 * operators and mixed coefficients that depend on the model's coefficients. The constructor checks
 * the grids, widths and coefficient sizes, and fixes the layout of each dimension. It stores the
 * derivative weights band-major and allocates one operator per dimension and one mixed vector per
 * pair. update_operators zeroes each operator, writes the interior rows, overwrites the rows next
 * to the ends for a DIRICHLET side, then writes the end rows. Last it rebuilds the mixed
 * coefficients and folds the non-finite words of the checked values into operators_finite_.
 */
#include "PDE/scheme/pde_multi_discrete.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "Core/check.h"
#include "Math/finite_difference.h"
#include "PDE/boundary/pde_boundary_indices.h"
#include "PDE/grid/space_grid.h"
#include "PDE/scheme/pde_coefficient_checks.h"
#include "PDE/scheme/pde_model_coefficients.h"

namespace qavrek {
namespace {

// Small stencils give their weights in five entries centred on the row's point.
using centred = std::array<double, 5>;
// Slot of the row's own point in a centred array: slot centre + k takes the weight of the point k
// places away, so a three-point stencil fills slots 1 to 3 and a five-point one slots 0 to 4.
constexpr size_t centre = 2;

// At the ends of the domain a convection this large stands for "no convection".
constexpr double unbounded_convection = 1e6;

// Second-derivative weights at points[index] of a stencil of `count` points, centred.
centred second_derivative(const double* points, size_t count, size_t index) {
  // Room for derivative orders 0 to 2 of up to five points; the second-derivative weights are read
  // at 2 * count + j, so the call lays the weights out order by order with stride count.
  std::array<double, 3 * 5> w{};
  finite_difference::weights(points[index], points, count, 2, w.data());
  centred second{};
  // Point j lands in slot centre + j - index, so index may be at most 2 and count - index at most
  // 3; for count 4 and index 1 the points fill slots 1 to 4 and slot 0 stays zero.
  for (size_t j = 0; j < count; ++j) second[centre + j - index] = w[2 * count + j];
  return second;
}

}  // namespace

pde_multi_discrete::pde_multi_discrete(const std::vector<ptr_const<space_grid>>& grids,
                                       const std::vector<ptr_const<pde_model_coefficients>>& coefficients,
                                       const std::vector<size_t>& widths, const std::vector<bool>& flags)
    : grids_(grids), coefficients_(coefficients), widths_(widths), flags_(flags) {
  const size_t d_count = grids_.size();
  QAVREK_CHECK(d_count > 0, "no space grid");
  QAVREK_CHECK(coefficients_.size() == d_count && widths_.size() == d_count && flags_.size() == d_count,
               d_count, " space grids with ", coefficients_.size(), " coefficient sets, ", widths_.size(),
               " stencil widths and ", flags_.size(), " flags");
  for (size_t d = 0; d < d_count; ++d) {
    QAVREK_CHECK(grids_[d] != nullptr && grids_[d]->size() >= 3, "space grid ", d, " needs at least 3 points");
    const std::vector<double>& x = grids_[d]->axis();
    for (size_t i = 1; i < x.size(); ++i) {
      // Strictly, since a zero spacing would divide by zero in the end rows and in the cross
      // weights.
      QAVREK_CHECK(x[i - 1] < x[i], "space grid ", d, " is not strictly ascending at point ", i);
    }
    QAVREK_CHECK(widths_[d] == 3 || widths_[d] == 5, "stencil width ", widths_[d], " of dimension ", d,
                 " is neither 3 nor 5");
    // A product that wraps would pass for a small tensor, and the operators would be written past its end.
    QAVREK_CHECK(x.size() <= std::numeric_limits<size_t>::max() / total_, "the nodes of ", d + 1,
                 " space grids are more than a size can count");
    // total_ starts at 1, so the first check always passes; after the loop it is the product of
    // the grid sizes.
    total_ *= x.size();
  }
  // outer is the product of the sizes before d and inner that of the sizes after it: grids of 4, 5
  // and 6 points give a total of 120 and the layouts {1, 4, 30}, {4, 5, 6} and {20, 6, 1}.
  size_t outer = 1;
  for (size_t d = 0; d < d_count; ++d) {
    const size_t n = grids_[d]->size();
    layouts_.push_back({outer, n, total_ / (outer * n)});
    outer *= n;
  }
  for (size_t d = 0; d < d_count; ++d) {
    const pde_model_coefficients* c = coefficients_[d].get();
    QAVREK_CHECK(c != nullptr, "coefficient set ", d, " is null");
    // Checked here and again at every update, since a model may resize or replace its tensors; the
    // reaction may be empty and the correlation empty or full.
    QAVREK_CHECK(c->diffusion().size() == total_ && c->convection().size() == total_ &&
                     (c->reaction().empty() || c->reaction().size() == total_) &&
                     pde_coefficient_checks::covers_correlation(*c, total_),
                 "coefficient set ", d, " does not cover the ", total_, " grid nodes");
  }

  // Weights per dimension, band-major (band k of grid point i at k * N + i), so that the rows of every line are
  // written in passes over contiguous memory.
  for (size_t d = 0; d < d_count; ++d) {
    const size_t n = layouts_[d].n, w = widths_[d];
    std::vector<double> first(w * n), second(w * n);
    // The call returns the weights point-major (band k of point i at i * w + k), and the loop
    // transposes them: with n = 4 and w = 3, band 1 of point 2 moves from entry 7 to entry 6.
    finite_difference::nonuniform_derivation(grids_[d]->axis().data(), n, first.data(), second.data(), flags_[d], w);
    first_weights_.emplace_back(w * n);
    second_weights_.emplace_back(w * n);
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < w; ++k) {
        first_weights_[d][k * n + i] = first[i * w + k];
        second_weights_[d][k * n + i] = second[i * w + k];
      }
    }
    // w bands of total_ entries, band k starting at k * total_, filled in place by every update.
    operators_.emplace_back(w * total_);
  }

  // Cross weights always use three points, whatever the width of the dimension's operator.
  for (size_t d = 0; d < d_count; ++d) add_cross_weights(d);
  // The loops visit the pairs in the same order as the map, so the mixed vector of a pair sits at
  // its number; a single dimension has no pair.
  for (size_t i = 0; i < d_count; ++i) {
    for (size_t j = i + 1; j < d_count; ++j) {
      pair_index_[{i, j}] = mixed_coefficients_.size();
      mixed_coefficients_.emplace_back(total_);
    }
  }
}

void pde_multi_discrete::add_cross_weights(size_t d) {
  const std::vector<double>& x = grids_[d]->axis();
  const size_t n = x.size();
  std::vector<double> first(3 * n), second(3 * n);
  finite_difference::nonuniform_derivation(x.data(), n, first.data(), second.data(), flags_[d], 3);
  std::vector<double> first_bands(3 * n, 0.0), damping_bands(3 * n, 0.0);
  // Only the grid points 1 to n - 2 get weights; both ends keep zeros, and the cross stencil runs
  // only over inner points anyway.
  for (size_t m = 1; m + 1 < n; ++m) {
    const double lower = x[m] - x[m - 1], upper = x[m + 1] - x[m];
    // Spacings 1 and 3 give a scale of 3/4; a uniform spacing h gives h / 2.
    const double scale = lower * upper / (lower + upper);
    for (size_t k = 0; k < 3; ++k) {
      first_bands[k * n + m] = first[m * 3 + k];
      damping_bands[k * n + m] = scale * second[m * 3 + k];
    }
  }
  cross_first_weights_.push_back(std::move(first_bands));
  cross_damping_weights_.push_back(std::move(damping_bands));
}

void pde_multi_discrete::update_operators(const std::vector<pde_boundary_config>& configs,
                                          const pde_boundary_indices& indices) {
  QAVREK_CHECK(configs.size() >= dimensions() && indices.lower_index.size() >= dimensions(), configs.size(),
               " boundary configurations for ", dimensions(), " dimensions");
  for (size_t d = 0; d < dimensions(); ++d) {
    // Passing true lets the reaction be empty.
    QAVREK_CHECK(pde_coefficient_checks::covers(*coefficients_[d], total_, true), "coefficient set ", d, " holds ",
                 pde_coefficient_checks::sizes_of(*coefficients_[d]), " for ", total_, " grid nodes");
    QAVREK_CHECK(pde_coefficient_checks::covers_correlation(*coefficients_[d], total_), "coefficient set ", d,
                 " holds a correlation of ", coefficients_[d]->correlation().size(), " values for ", total_,
                 " grid nodes");
  }
  using kind = pde_boundary_config::boundary_conditions_type;
  // One OR per checked value keeps the loops vectorisable; a single test of the top bit at the end
  // decides.
  std::uint64_t non_finite = 0;
  for (size_t d = 0; d < dimensions(); ++d) {
    const size_t w = widths_[d];
    const size_t lower = indices.lower_index[d];
    const size_t upper = indices.last_index(d, grids_[d]->axis());
    // Zeroed at every step, so the rows outside the domain, and every row of a skipped dimension,
    // leave their values unmoved.
    operators_[d].fill(0.0);
    // upper < lower is tested first so that upper - lower cannot wrap; lower 3 and upper 5 with
    // width 5 give 3 points, too few, and the operator stays zero. Past this test, the end
    // stencils below find all their points inside the domain.
    if (upper < lower || upper - lower + 1 < w) continue;
    non_finite |= update_interior_rows(d, lower, upper);
    // This runs after the interior pass, which has already written these two rows and checked
    // their coefficients, and overwrites them.
    if (configs[d].up_type() == kind::DIRICHLET || configs[d].down_type() == kind::DIRICHLET) {
      update_rows_next_to_ends(d, lower, upper, indices.lower_value[d], indices.upper_value[d]);
    }
    // Last, because no other pass writes the end rows; they read only the convection.
    update_end_rows(d, lower, upper);
  }
  non_finite |= update_mixed_coefficients();
  // An infinity or a NaN has all exponent bits set, and adding the lowest exponent bit carries
  // into the top bit. The largest finite exponent stops just below it, so any such value among the
  // ORed words clears the flag.
  operators_finite_ = !pde_coefficient_checks::any_non_finite(non_finite);
}

namespace {

// The entries of one band over the interior rows of dimension d; `check` ORs their non-finite words into the
// result (for the centre band, which every coefficient of the row reaches, with no extra pass over memory).
template <bool check>
std::uint64_t write_interior_band(double* band, const double* second, const double* first, const double* diffusion,
                                  const double* convection, const pde_multi_discrete::layout& l, size_t lower,
                                  size_t upper) {
  // The node of grid point i in block o, at offset c below inner, is p = (o n + i) inner + c; band
  // and coefficients share that index.
  const auto [outer, n, inner] = l;
  std::uint64_t non_finite = 0;
  for (size_t o = 0; o < outer; ++o) {
    const size_t block = o * n * inner;
    // With inner 1 the rows of a block are contiguous and the weight changes at every node.
    // Otherwise each grid point owns inner consecutive nodes that share one weight, held fixed by
    // the inner loop.
    if (inner == 1) {
      for (size_t i = lower + 1; i < upper; ++i) {
        const size_t p = block + i;
        band[p] = -(second[i] * diffusion[p] + first[i] * convection[p]);
        // The written entry carries both coefficients even where a weight is zero, since 0 times
        // an infinity or a NaN is NaN.
        if constexpr (check) non_finite |= pde_coefficient_checks::non_finite_word(band[p]);
      }
      continue;
    }
    for (size_t i = lower + 1; i < upper; ++i) {
      const double w2 = second[i], w1 = first[i];
      const size_t row = block + i * inner;
      for (size_t p = row; p < row + inner; ++p) {
        band[p] = -(w2 * diffusion[p] + w1 * convection[p]);
        if constexpr (check) non_finite |= pde_coefficient_checks::non_finite_word(band[p]);
      }
    }
  }
  return non_finite;
}

}  // namespace

std::uint64_t pde_multi_discrete::update_interior_rows(size_t d, size_t lower, size_t upper) {
  const size_t n = layouts_[d].n, w = widths_[d];
  const double* diffusion = coefficients_[d]->diffusion().data();
  const double* convection = coefficients_[d]->convection().data();
  std::uint64_t non_finite = 0;
  for (size_t k = 0; k < w; ++k) {
    // The band starts at k * total_ and its weights at k * n, as write_interior_band indexes them.
    double* band = operators_[d].data() + k * total_;
    const double* second = second_weights_[d].data() + k * n;
    const double* first = first_weights_[d].data() + k * n;
    // k == w / 2 is the centre band, 1 of 3 or 2 of 5, whose weights multiply both coefficients of
    // every row, so checking it alone covers the row.
    if (k == w / 2) {
      non_finite |= write_interior_band<true>(band, second, first, diffusion, convection, layouts_[d], lower, upper);
    } else {
      write_interior_band<false>(band, second, first, diffusion, convection, layouts_[d], lower, upper);
    }
  }
  return non_finite;
}

void pde_multi_discrete::write_rows(size_t d, size_t i, const double* second, const double* first,
                                    bool second_order) {
  const auto [outer, n, inner] = layouts_[d];
  const size_t w = widths_[d], half = w / 2;
  const double* diffusion = coefficients_[d]->diffusion().data();
  const double* convection = coefficients_[d]->convection().data();
  // second is read only when second_order is set, which lets the end rows pass null; band k takes
  // the centred slot centre + k - half.
  for (size_t k = 0; k < w; ++k) {
    double* band = operators_[d].data() + k * total_;
    const double w2 = second_order ? second[centre + k - half] : 0.0;  // end rows have no diffusion
    const double w1 = first[centre + k - half];
    for (size_t o = 0; o < outer; ++o) {
      // Grid row i of block o: the inner consecutive nodes from (o n + i) inner on.
      const size_t row = (o * n + i) * inner;
      if (second_order) {
        for (size_t p = row; p < row + inner; ++p) band[p] = -(w2 * diffusion[p] + w1 * convection[p]);
        continue;
      }
      for (size_t p = row; p < row + inner; ++p) {
        const double c = convection[p];
        // A NaN fails the comparison as well, so a NaN convection, like one of 1e6 or more, writes
        // zero and never reaches operators_finite_.
        band[p] = std::abs(c) < unbounded_convection ? -w1 * c : 0.0;
      }
    }
  }
}

void pde_multi_discrete::update_end_rows(size_t d, size_t lower, size_t upper) {
  const std::vector<double>& x = grids_[d]->axis();
  centred lower_first{}, upper_first{};
  // With h_lower = 0.5 the weights are -2 at the end and 2 at its neighbour; the flag asks for
  // this divided difference at width 5 too.
  if (widths_[d] == 3 || flags_[d]) {
    // Two points: the first derivative from the end spacing.
    const double h_lower = x[lower + 1] - x[lower], h_upper = x[upper] - x[upper - 1];
    lower_first[centre] = -1.0 / h_lower;
    lower_first[centre + 1] = 1.0 / h_lower;
    upper_first[centre - 1] = -1.0 / h_upper;
    upper_first[centre] = 1.0 / h_upper;
  } else {
    // Three points from each end inward: index 0 of those from x[lower], index 2 of those from
    // x[upper - 2].
    finite_difference::nonuniform_five_points_derivative_0(&x[lower], 0, lower_first.data());
    finite_difference::nonuniform_five_points_derivative_0(&x[upper - 2], 2, upper_first.data());
  }
  write_rows(d, lower, nullptr, lower_first.data(), false);
  write_rows(d, upper, nullptr, upper_first.data(), false);
}

void pde_multi_discrete::update_rows_next_to_ends(size_t d, size_t lower, size_t upper, double lower_value,
                                                  double upper_value) {
  const std::vector<double>& x = grids_[d]->axis();
  centred first{}, second{};
  if (widths_[d] == 3) {
    // The stencil's end point sits at lower_value instead of x[lower]; the row's own point is
    // index 1.
    const std::array<double, 3> low{lower_value, x[lower + 1], x[lower + 2]};
    finite_difference::nonuniform_three_points_derivative_mid(low.data(), 1, first.data(), second.data(), flags_[d]);
    write_rows(d, lower + 1, second.data(), first.data(), true);
    const std::array<double, 3> up{x[upper - 2], x[upper - 1], upper_value};
    finite_difference::nonuniform_three_points_derivative_mid(up.data(), 1, first.data(), second.data(), flags_[d]);
    write_rows(d, upper - 1, second.data(), first.data(), true);
    return;
  }
  // Width 5 uses four points, the end value and three grid points, and ignores the flag. Weights
  // at index 1 fill slots 1 to 4, so band 0 stays zero; at the upper end index 2 fills slots 0 to
  // 3, so band 4 stays zero.
  const std::array<double, 4> low{lower_value, x[lower + 1], x[lower + 2], x[lower + 3]};
  finite_difference::nonuniform_five_points_derivative_1(low.data(), 1, first.data());
  second = second_derivative(low.data(), 4, 1);
  write_rows(d, lower + 1, second.data(), first.data(), true);
  const std::array<double, 4> up{x[upper - 3], x[upper - 2], x[upper - 1], upper_value};
  finite_difference::nonuniform_five_points_derivative_1(up.data(), 2, first.data());
  second = second_derivative(up.data(), 4, 2);
  write_rows(d, upper - 1, second.data(), first.data(), true);
}

namespace {

// mixed = 2 sqrt(D_i D_j), times c_i c_j where both sets carry the signs of their loadings; returns the
// non-finite words of the products.
template <bool signed_i, bool signed_j>
std::uint64_t write_mixed(double* __restrict mixed, const double* d_i, const double* d_j, const double* c_i,
                          const double* c_j, size_t total) {
  std::uint64_t non_finite = 0;
  for (size_t p = 0; p < total; ++p) {
    // D_i = 0.02 and D_j = 0.045 give 2 × 0.03 = 0.06, or -0.06 where c_i is -1.
    double m = 2.0 * std::sqrt(d_i[p] * d_j[p]);
    if constexpr (signed_i) m *= c_i[p];
    if constexpr (signed_j) m *= c_j[p];
    mixed[p] = m;
    // An overflow, and a negative diffusion, whose root is NaN.
    non_finite |= pde_coefficient_checks::non_finite_word(m);
  }
  return non_finite;
}

}  // namespace

std::uint64_t pde_multi_discrete::update_mixed_coefficients() {
  std::uint64_t non_finite = 0;
  // Each pair writes only its own vector, so the passes do not depend on one another.
  for (const auto& [dimensions, pair] : pair_index_) {
    const pde_model_coefficients& set_i = *coefficients_[dimensions.first];
    const pde_model_coefficients& set_j = *coefficients_[dimensions.second];
    const double* d_i = set_i.diffusion().data();
    const double* d_j = set_j.diffusion().data();
    const double* c_i = set_i.correlation().data();
    const double* c_j = set_j.correlation().data();
    double* mixed = mixed_coefficients_[pair].data();
    // A set without correlation values counts as c = +1: its loop leaves the factor out.
    const bool signed_i = !set_i.correlation().empty(), signed_j = !set_j.correlation().empty();
    // Choosing the instantiation per pair keeps the branch out of the node loop; the pointer of an
    // empty correlation is passed but never read.
    if (signed_i && signed_j) {
      non_finite |= write_mixed<true, true>(mixed, d_i, d_j, c_i, c_j, total_);
    } else if (signed_i) {
      non_finite |= write_mixed<true, false>(mixed, d_i, d_j, c_i, c_j, total_);
    } else if (signed_j) {
      non_finite |= write_mixed<false, true>(mixed, d_i, d_j, c_i, c_j, total_);
    } else {
      non_finite |= write_mixed<false, false>(mixed, d_i, d_j, c_i, c_j, total_);
    }
  }
  return non_finite;
}

}  // namespace qavrek

/*
 * Holds one correlation matrix of simulated factors, split into consecutive blocks, one per
 * diffusion id, each as large as that id's factor count. Construction and loading both end in
 * validate. Ids are matched by value through find. blocks_of turns a list of ids into offsets
 * along one side of the matrix, and pair_correlation_matrix copies the crossing blocks into a new
 * matrix.
 */
#include "Analytics/common/correlation_manager.h"

#include <cmath>

#include "Analytics/parameters/parameter_checks.h"
#include "Core/check.h"
#include "Core/text_format.h"
#include "Serialization/common/matrix_form.h"
#include "Serialization/serialization_impl.h"

namespace qavrek {

namespace {
constexpr const char* source_file = "Library/Analytics/common/correlation_manager";
constexpr int find_line = 115;
constexpr int empty_ids_line = 139;
constexpr int empty_factors_line = 140;
constexpr int sizes_line = 146;
}  // namespace

correlation_manager::correlation_manager(const datetime& valuation_date,
                                         const std::vector<ptr_const<diffusion_id>>& ids,
                                         const std::vector<size_t>& factors, const matrix<double>& correlation)
    : market_data(valuation_date), ids_(ids), factors_(factors), correlation_(correlation) {
  validate();
}

correlation_manager::~correlation_manager() = default;

const ptr_const<diffusion_id>& correlation_manager::id(size_t i) const {
  // Checked before indexing, so a bad index gives an error naming both sizes rather than reading
  // past the vector.
  QAVREK_CHECK(i < ids_.size(), "id index ", i, " is out of range: the manager holds ", ids_.size(), " ids");
  return ids_[i];
}

// find fails for an unknown id, so factors_ is only indexed at a position that validate matched to
// ids_.
size_t correlation_manager::number_of_factors(const ptr_const<diffusion_id>& id) const { return factors_[find(id)]; }

// With factors {2, 3} for ids A and B, ids1 = [B] and ids2 = [A, B] give a 3 x 5 result: columns
// 0..1 come from matrix columns 0..1 and columns 2..4 from columns 2..4, all read from matrix rows
// 2..4.
matrix<double> correlation_manager::pair_correlation_matrix(const std::vector<ptr_const<diffusion_id>>& ids1,
                                                            const std::vector<ptr_const<diffusion_id>>& ids2) const {
  // Every block is located and bounds-checked before the result is sized, so an error leaves no
  // partly filled matrix.
  const std::vector<block> rows = blocks_of(ids1, correlation_.rows(), "rows");
  const std::vector<block> columns = blocks_of(ids2, correlation_.columns(), "columns");
  size_t row_count = 0;
  for (const block& b : rows) row_count += b.size;
  size_t column_count = 0;
  for (const block& b : columns) column_count += b.size;

  matrix<double> result(row_count, column_count);
  size_t r0 = 0;
  for (const block& a : rows) {
    size_t c0 = 0;
    for (const block& b : columns) {
      for (size_t r = 0; r < a.size; ++r)
        for (size_t c = 0; c < b.size; ++c) result(r0 + r, c0 + c) = correlation_(a.offset + r, b.offset + c);
      c0 += b.size;
    }
    r0 += a.size;
  }
  return result;
}

// Loaded and constructed managers go through the same checks.
void correlation_manager::initialize() const { validate(); }

void correlation_manager::validate() const {
  // The counts and ids are checked first, and the matrix last, so a mismatch in the lists is
  // reported before any entry.
  if (ids_.empty()) details::check_fail("validate", source_file, empty_ids_line, "ids_ are empty!");
  if (factors_.empty()) details::check_fail("validate", source_file, empty_factors_line, "factors are empty!");
  QAVREK_CHECK_AT("validate", source_file, sizes_line, ids_.size() == factors_.size(), "factors size ",
                  factors_.size(), " is different from ids size ", ids_.size());
  // Every entry is scanned for NaN or infinity first, so that the error names the first bad entry
  // by its row and column.
  for (size_t r = 0; r < correlation_.rows(); ++r)
    for (size_t c = 0; c < correlation_.columns(); ++c)
      if (!std::isfinite(correlation_(r, c)))
        QAVREK_FAIL("the correlation holds ", exact_text(correlation_(r, c)), " at (", r, ", ", c,
                    "): a correlation is a finite number");
  // What the lognormal calibrations ask of their correlation, so that a matrix no simulation could use is
  // refused where it enters. Definiteness is left to the code that factors a block: the whole matrix need
  // not be definite for the blocks a simulation takes to be.
  parameter_checks::check_correlation_entries(correlation_);
}

size_t correlation_manager::find(const ptr_const<diffusion_id>& id) const {
  // A null id, or a null entry in ids_, never matches; a null argument ends in the failure below.
  if (id)
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] && *ids_[i] == *id) return i;
  details::check_fail("find", source_file, find_line, " id not fount in the list");
}

// The matrix may be smaller than the factor counts say; a block that would run past it is refused
// rather than read.
std::vector<correlation_manager::block> correlation_manager::blocks_of(const std::vector<ptr_const<diffusion_id>>& ids,
                                                                       size_t extent, const char* side) const {
  std::vector<size_t> positions;
  positions.reserve(ids.size());
  for (const auto& id : ids) positions.push_back(find(id));

  std::vector<block> blocks;
  blocks.reserve(ids.size());
  for (const size_t position : positions) {
    // Summed only while inside the matrix, so that huge counts cannot wrap around into it.
    size_t offset = 0;
    bool inside = true;
    // With factors {2, 3, 1} and extent 6, position 2 sums 2 and then 3 to reach offset 5. Each
    // count is compared with the room left, extent - offset, which cannot underflow because offset
    // never passes extent.
    for (size_t k = 0; k < position && inside; ++k) {
      inside = factors_[k] <= extent - offset;
      if (inside) offset += factors_[k];
    }
    const size_t size = factors_[position];
    // A block with no factors reads nothing, so it is kept whatever its offset.
    if (size > 0)
      QAVREK_CHECK(inside && size <= extent - offset, "the ", size, " factors of id ", position,
                   " do not fit in the ", extent, " ", side, " of the correlation matrix");
    blocks.push_back({offset, size});
  }
  return blocks;
}

template class serialization::persistable<correlation_manager>;

QAVREK_REGISTER_PERSISTABLE(correlation_manager, market_data);

}  // namespace qavrek

/*
 * Readies outputs for operations that overwrite them. Each overload refuses an output that shares
 * storage with the input read later. It then resizes an owning output of the wrong shape, or
 * throws for a view of the wrong shape, and zero-fills the result so the operation can accumulate
 * into it.
 */
#include "Instrument/output_preparation.h"

#include "Core/check.h"
#include "Vectorization/shared_storage.h"

namespace qavrek {

void prepare_output(matrix<double>& output, size_t rows, size_t columns, const matrix<double>& input,
                    const char* input_name) {
  QAVREK_CHECK(!shares_storage(output, input), "output shares its storage with ", input_name,
               ", which the operation reads after writing output");
  if (output.rows() != rows || output.columns() != columns) {
    // A view cannot be resized, so only an owning output may change shape here.
    QAVREK_CHECK(output.owner(), "output is a ", output.rows(), " x ", output.columns(), " view, not ", rows, " x ",
                 columns);
    output.resize(rows, columns);
  }
  // Zeroing runs even when the shape already fits, so earlier contents never enter the accumulated
  // result.
  output.fill(0.0);
}

void prepare_output(vector<double>& output, size_t size, const matrix<double>& input, const char* input_name) {
  QAVREK_CHECK(!shares_storage(output, input), "output shares its storage with ", input_name,
               ", which the operation reads after writing output");
  if (output.size() != size) {
    QAVREK_CHECK(output.owner(), "output is a view of ", output.size(), " values, not ", size);
    output.resize(size);
  }
  output.fill(0.0);
}

}  // namespace qavrek

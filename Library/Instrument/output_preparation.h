#pragma once

#include <cstddef>

#include "Vectorization/matrix.h"
#include "Vectorization/vector.h"

namespace qavrek {

// Readies an output that an operation overwrites: zero-filled in the shape the operation needs, resized
// when it owns its storage (a view must have that shape already). The operation reads `input` (named
// `input_name` in errors) after this: an output that is that input, or shares its storage, is refused,
// since its resize or its zeros would change what the operation reads.
void prepare_output(matrix<double>& output, size_t rows, size_t columns, const matrix<double>& input,
                    const char* input_name);
void prepare_output(vector<double>& output, size_t size, const matrix<double>& input, const char* input_name);

}  // namespace qavrek

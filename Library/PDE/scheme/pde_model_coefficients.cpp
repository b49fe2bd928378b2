/*
 * Builds one coefficient set: three tensors of the given shape, and a correlation tensor of ones
 * or one without values.
 */
#include "PDE/scheme/pde_model_coefficients.h"

#include <utility>

namespace qavrek {

// dimensions is copied by the first three initialisers and moved only by the last, which runs last
// because correlation_ is declared last.
pde_model_coefficients::pde_model_coefficients(std::vector<size_t> dimensions, bool with_correlation)
    : diffusion_(dimensions),
      convection_(dimensions),
      reaction_(dimensions),
      correlation_(with_correlation ? tensor<double>(std::move(dimensions), 1.0)
                                    : tensor<double>(std::vector<size_t>{0})) {}

}  // namespace qavrek

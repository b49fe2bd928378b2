#pragma once

// Internal to the model: no public header includes it.

#include "Analytics/models/hull_white_kernel.h"
#include "Analytics/models/picewise_constant_kernel.h"
#include "Analytics/parameters/parameter_markovian_hjm_type.h"

namespace qavrek::markovian_hjm_details {

// The formulas of a piece of constant parameters live in one kernel per model type, hull_white_kernel and
// picewise_constant_kernel, with one interface. A computation that depends on the type is written once over that
// interface and chooses its kernel here, once per call: visitor(kernel) with the kernel of `type`.
template <class Visitor>
decltype(auto) visit_piece_kernel(parameter_markovian_hjm_type type, Visitor&& visitor) {
  if (type == parameter_markovian_hjm_type::HULL_WHITE) return visitor(hull_white_kernel{});
  return visitor(picewise_constant_kernel{});
}

}  // namespace qavrek::markovian_hjm_details

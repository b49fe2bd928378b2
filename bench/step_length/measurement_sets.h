#pragma once

#include <vector>

#include "measurement_set.h"

namespace qavrek::step_length {

// Every set the measurement knows, in the order of the README's table.
std::vector<measurement_set> all_sets();

}  // namespace qavrek::step_length

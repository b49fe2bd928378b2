#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Analytics/diffusion/common/diffusion.h"
#include "Core/pointers.h"
#include "Market/market_data.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace qavrek::step_length {

// One quantity that a set measures on each path at its horizon, with the means of its controls.
struct measure {
  std::string name;
  std::vector<double> control_means;
};

// The diffusions of a set on the given simulation dates.
using build_diffusions = std::function<std::vector<ptr_const<diffusion>>(const std::vector<datetime>&)>;
// Per measure, the values of every path at the horizon from the simulated views: row 0 the quantity, then one
// row per control; one column per path.
using observe_paths = std::function<void(const std::vector<ptr_const<market_data>>&, std::vector<matrix<double>>&)>;

struct measurement_set {
  std::string key;  // the name that picks it on the command line
  std::string description;
  std::vector<measure> measures;
  std::vector<double> references;  // per measure, the exact value; empty where none is known
  std::string reference_note;
  build_diffusions diffusions;
  matrix<double> correlation;
  observe_paths observe;
  datetime horizon;
  size_t paths = 1 << 20;
};

}  // namespace qavrek::step_length

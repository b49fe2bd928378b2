#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "controlled_mean.h"
#include "measurement_set.h"

namespace qavrek::step_length {

struct summary_line {
  std::string set, measure;
  std::vector<estimate> errors;  // per table grid, against the daily grid
  bool has_reference = false;
  estimate daily_error;  // the daily grid against the reference
};

// Runs `set` on every grid (its paths times paths_scale, whole batches) and prints each measure's table; adds
// the set's lines to `summary`.
void run(const measurement_set& set, double paths_scale, size_t seed, std::vector<summary_line>& summary);
// The summary as the README's table.
void print_summary(const std::vector<summary_line>& summary);

}  // namespace qavrek::step_length

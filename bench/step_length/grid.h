#pragma once

#include <string>
#include <vector>

#include "Util/datetime.h"

namespace qavrek::step_length {

// The valuation date of every set.
inline const datetime valuation(2024, 1, 15);

// `date` moved by a tenor ("5Y", "6M").
datetime after(const datetime& date, const std::string& period);

struct grid {
  std::string name;
  std::vector<datetime> dates;
};

// From the valuation date to `horizon` every `months` months, the horizon last; one step for months = 0.
grid monthly_grid(const std::string& name, const datetime& horizon, int months);
// From the valuation date to `horizon` every `days` days, the horizon last.
grid days_grid(const std::string& name, const datetime& horizon, int days);
// The grids of the table: one step, 6-month, quarterly, monthly and weekly steps.
std::vector<grid> table_grids(const datetime& horizon);
// Every grid of a run: the table's grids, then the daily grid that drives them all (last).
std::vector<grid> run_grids(const datetime& horizon);

}  // namespace qavrek::step_length

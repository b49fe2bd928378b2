/*
 * Builds the date grids of a run, each from the valuation date to its horizon: monthly_grid steps
 * by month tenors, days_grid by a fixed day count, and run_grids puts the daily grid last.
 */
#include "grid.h"

#include "Util/datetime_helper.h"
#include "Util/tenor.h"

namespace qavrek::step_length {

datetime after(const datetime& date, const std::string& period) {
  return datetime_helper::add_tenor(date, tenor(period));
}

grid monthly_grid(const std::string& name, const datetime& horizon, int months) {
  std::vector<datetime> dates{valuation};
  // With months = 0 the loop never runs, leaving {valuation, horizon}; date k is k * months months
  // from the valuation date, not from the previous date.
  for (int k = 1; months > 0; ++k) {
    const datetime date = after(valuation, std::to_string(k * months) + "M");
    if (!(date < horizon)) break;
    dates.push_back(date);
  }
  dates.push_back(horizon);
  return {name, dates};
}

grid days_grid(const std::string& name, const datetime& horizon, int days) {
  std::vector<datetime> dates;
  // Stops before the horizon, so it is not repeated: days = 7 over 30 days gives days 0, 7, 14,
  // 21, 28, then the horizon.
  for (double day = valuation.serial(); day < horizon.serial(); day += days) dates.emplace_back(day);
  dates.push_back(horizon);
  return {name, dates};
}

std::vector<grid> table_grids(const datetime& horizon) {
  return {monthly_grid("one step", horizon, 0), monthly_grid("6-month", horizon, 6),
          monthly_grid("quarterly", horizon, 3), monthly_grid("monthly", horizon, 1),
          days_grid("weekly", horizon, 7)};
}

std::vector<grid> run_grids(const datetime& horizon) {
  std::vector<grid> grids = table_grids(horizon);
  grids.push_back(days_grid("daily", horizon, 1));
  return grids;
}

}  // namespace qavrek::step_length

/*
 * Runs instruments through a finite-difference PDE over one or more space grids. The constructor
 * merges the diffusions' loading dates into the caller's time grid, checks the correlation, warns
 * of narrow grids, builds one coefficient set per space grid and creates the scheme over them. run
 * lays one result tensor, gives each instrument a view into it, and walks the time grid event by
 * event, forward or backward, through pde_step. Each step has the instruments value at its start,
 * the diffusions fill the shared coefficients, and the scheme diffuses with the caller's factor
 * for that step; the instruments then apply their events at its end. pv reads the results after a
 * run.
 */
#include "Analytics/pde_pricing/pde_manager.h"

#include <cmath>
#include <utility>

#include <algorithm>
#include <sstream>
#include <string>
#include <typeinfo>

#include "Analytics/parameters/parameter_checks.h"
#include "Core/Warning.h"
#include "Core/check.h"
#include "Core/demangle.h"
#include "Core/interruption.h"

namespace qavrek {

pde_manager::pde_manager(const std::vector<ptr_const<diffusion>>& diffusions, const ptr_const<time_grid>& time_grid,
                         const std::vector<size_t>& pv_indices, const std::vector<ptr_const<space_grid>>& space_grids,
                         const std::vector<size_t>& scheme_sizes, const std::vector<bool>& scheme_flags,
                         pde_scheme_type type, bool scheme_option, const matrix<double>& correlation)
    : diffusions_(diffusions),
      given_grid_(time_grid),
      time_grid_(time_grid),
      pv_indices_(pv_indices),
      space_grids_(space_grids),
      correlation_(correlation) {
  QAVREK_CHECK(time_grid_ != nullptr, "the PDE manager needs a time grid");
  QAVREK_CHECK(!space_grids_.empty(), "the PDE manager needs at least one space grid");
  for (size_t i = 0; i < diffusions_.size(); ++i) QAVREK_CHECK(diffusions_[i] != nullptr, "diffusion ", i, " is null");
  // Runs before warn_of_narrow_grids and create_scheme, which read time_grid_, because it may
  // replace that grid with one that also holds the loading dates.
  merge_loading_dates();
  for (size_t d = 0; d < space_grids_.size(); ++d) {
    QAVREK_CHECK(space_grids_[d] != nullptr, "space grid ", d, " is null");
    dimensions_.push_back(space_grids_[d]->size());
  }
  check_correlation();
  warn_of_narrow_grids();
  // The cross terms take the signs of the loadings from the sets' correlation tensors: one diffusion of several
  // factors has cross terms too.
  const bool with_correlation = diffusions_.size() >= 2 || space_grids_.size() >= 2;
  std::vector<ptr_const<pde_model_coefficients>> shared;
  for (size_t d = 0; d < space_grids_.size(); ++d) {
    // Each set spans every grid's dimensions; the scheme gets them as `shared`, and each pair in
    // coefficient_pairs_ holds the same set twice.
    coefficients_.push_back(std::make_shared<pde_model_coefficients>(dimensions_, with_correlation));
    shared.push_back(coefficients_.back());
    coefficient_pairs_.emplace_back(coefficients_.back(), coefficients_.back());
  }
  scheme_ = pde_scheme::create_scheme(time_grid_, space_grids_, shared, scheme_sizes, scheme_flags, type, scheme_option,
                                      correlation_);
}

void pde_manager::check_correlation() const {
  const size_t grids = space_grids_.size();
  QAVREK_CHECK(correlation_.empty() || (correlation_.rows() == grids && correlation_.columns() == grids),
               "the correlation must be ", grids, " x ", grids, " (one row and column per space grid) or empty, got ",
               correlation_.rows(), " x ", correlation_.columns());
  // The space grid of diffusion k's first factor: each diffusion takes the next
  // number_of_factors() grids, so a two-factor diffusion 0 takes grids 0 and 1 and diffusion 1
  // starts at grid 2. `first` advances past every diffusion, but only those that report their own
  // correlation are checked.
  size_t first = 0;
  for (size_t k = 0; k < diffusions_.size(); ++k) {
    const diffusion& item = *diffusions_[k];
    const size_t factors = item.number_of_factors();
    const std::string name = details::concat("diffusion ", k, " (", demangle(typeid(item).name()), ")");
    if (const matrix<double>* own = item.own_correlation()) {
      QAVREK_CHECK(own->rows() == factors && own->columns() == factors, name, " has ", factors,
                   " factors, but its model's correlation is ", own->rows(), " x ", own->columns());
      QAVREK_CHECK(first + factors <= grids, name, " takes grids ", first, " to ", first + factors - 1,
                   " for its factors, but the manager has ", grids, " space grids");
      const std::string fault = parameter_checks::own_correlation_fault(
          *own, correlation_, first, name, "the PDE manager's correlation",
          "the cross terms would not have the covariance that the model's coefficients take");
      if (!fault.empty()) QAVREK_FAIL(fault);
    }
    first += factors;
  }
}

void pde_manager::merge_loading_dates() {
  const std::vector<datetime>& given = given_grid_->dates();
  std::vector<datetime> loading;
  // Each diffusion appends its loading dates between the given first and last dates; without any,
  // time_grid_ stays the given grid.
  for (const auto& item : diffusions_) item->loading_dates(given.front(), given.back(), loading);
  if (!loading.empty()) time_grid_ = std::make_shared<const time_grid>(given_grid_->with_dates(loading));
  const std::vector<datetime>& steps = time_grid_->dates();
  caller_index_.assign(steps.size(), 0);
  step_share_.assign(steps.size(), 1.0);
  // K only grows, because both date lists are in order; caller_index_[j] ends up as the first
  // given date not before steps[j].
  size_t K = 0;
  for (size_t j = 0; j < steps.size(); ++j) {
    while (given[K] < steps[j]) ++K;
    caller_index_[j] = K;
    // A step that matches a whole given step keeps the share 1; a given step of 10 days split by a
    // loading date into 4 and 6 days gets the shares 0.4 and 0.6.
    if (j == 0 || K == 0 || (steps[j - 1] == given[K - 1] && steps[j] == given[K])) continue;
    step_share_[j] = (steps[j].serial() - steps[j - 1].serial()) / (given[K].serial() - given[K - 1].serial());
  }
}

void pde_manager::warn_of_narrow_grids() const {
  const std::vector<datetime>& dates = time_grid_->dates();
  std::vector<double> variances;
  for (const auto& item : diffusions_) item->pde_state_variances(dates.front(), dates.back(), variances);
  // Only diffusions that tell the variances of all the grids are checked; a NaN marks a grid without one.
  if (variances.size() != space_grids_.size()) return;
  for (size_t d = 0; d < space_grids_.size(); ++d) {
    const std::vector<double>& axis = space_grids_[d]->axis();
    const double deviation = std::sqrt(variances[d]);
    if (axis.empty() || !(deviation > 0.0) || !std::isfinite(deviation)) continue;
    // The narrower side sets the coverage: an axis from -4 to 5 at a deviation of 1 covers 4
    // deviations.
    const double covered = std::min(-axis.front(), axis.back()) / deviation;
    const double beyond = normal_tail(covered);
    if (beyond <= maximum_tail_probability) continue;
    std::ostringstream message;
    message << "space grid " << d << " reaches " << covered << " standard deviations of its state's widest variance "
            << "over the run (" << variances[d] << ") on its narrower side, beyond which the state goes with "
            << "probability " << beyond << ", more than " << maximum_tail_probability << ": widen it to "
            << minimum_deviations() << " deviations (" << minimum_deviations() * deviation
            << ") or more on either side, e.g. state_quantile_grid(" << variances[d] << ", points)";
    Warning::warn(SourceLocation{"pde_manager", __FILE__, __LINE__}, message.str());
  }
}

void pde_manager::check_transport_resolved(const datetime& earlier, const datetime& later) const {
  if (scheme_->type() != pde_scheme_type::HUNDSDORFER_VERWER || space_grids_.size() != 2) return;
  for (size_t d = 0; d < 2; ++d) {
    const pde_model_coefficients& set = *coefficients_[d];
    const pde_model_coefficients& other = *coefficients_[1 - d];
    const std::vector<double>& axis = space_grids_[d]->axis();
    const size_t points = axis.size();
    const size_t inner = d == 0 ? dimensions_[1] : 1;
    for (size_t node = 0; node < set.convection().size(); ++node) {
      // Only the nodes where this grid's state moves without diffusing along it, while the other
      // grid diffuses, are checked.
      if (set.diffusion()[node] != 0.0 || other.diffusion()[node] == 0.0 || set.convection()[node] == 0.0) continue;
      // The grid's point index from the flat node index, with grid 0 the outer dimension: for d =
      // 0 each point spans dimensions_[1] nodes, for d = 1 the point index is the node modulo the
      // points.
      const size_t i = (node / inner) % points;
      const double below = i > 0 ? axis[i] - axis[i - 1] : axis[1] - axis[0];
      const double above = i + 1 < points ? axis[i + 1] - axis[i] : below;
      const double spacing = std::min(below, above);
      // The move in spacings: a convection of 0.3 on a spacing of 0.1 moves the state 3 spacings
      // over the step.
      const double moved = std::abs(set.convection()[node]) / spacing;
      QAVREK_CHECK(moved <= maximum_transport_without_diffusion, "space grid ", d, " cannot hold the step from ",
                   earlier, " to ", later, ": at its point ", i, " (", axis[i], ") the state moves ", moved,
                   " of the grid's spacing (", spacing, ") without diffusing along it, beside the diffusion of grid ",
                   1 - d, ", where the HUNDSDORFER_VERWER scheme is stable up to ",
                   maximum_transport_without_diffusion, ": take steps ", moved / maximum_transport_without_diffusion,
                   " times shorter, fewer points on grid ", d, ", or the DOUGLAS scheme");
    }
  }
}

double pde_manager::normal_tail(double deviations) { return 0.5 * std::erfc(deviations / std::sqrt(2.0)); }

double pde_manager::minimum_deviations() {
  // The tail's quantile, by bisection on the tail, which falls with the deviations.
  double low = 0.0, high = 40.0;
  for (int k = 0; k < 60; ++k) {
    const double middle = 0.5 * (low + high);
    (normal_tail(middle) > maximum_tail_probability ? low : high) = middle;
  }
  return high;
}

double pde_manager::step_factor(const std::vector<double>& factors, size_t j) const {
  // factors is indexed by given-grid date. With a share, the power splits one given step's factor
  // over its sub-steps: f^0.4 times f^0.6 gives f back.
  const double factor = factors[caller_index_[j]];
  return step_share_[j] == 1.0 ? factor : std::pow(factor, step_share_[j]);
}

std::vector<size_t> pde_manager::values_shape(size_t count) const {
  if (count < 2) return dimensions_;
  std::vector<size_t> shape{count};
  shape.insert(shape.end(), dimensions_.begin(), dimensions_.end());
  return shape;
}

void pde_manager::run(const std::vector<ptr_const<instrument>>& instruments, const std::vector<double>& factors,
                      const std::vector<ptr_mutable<life_cycle_data>>& life_cycle) {
  const time_grid& grid = *time_grid_;
  // The factors are read through caller_index_, which points into the given grid, not the merged
  // one.
  QAVREK_CHECK(factors.size() >= given_grid_->size(), "the run reads one factor per time-grid date (",
               given_grid_->size(), "), not ", factors.size());
  QAVREK_CHECK(life_cycle.empty() || life_cycle.size() == instruments.size(), "the run has ", instruments.size(),
               " instruments and ", life_cycle.size(), " life-cycle entries: one per instrument, or none");
  size_t count = 0;
  for (size_t i = 0; i < instruments.size(); ++i) {
    QAVREK_CHECK(instruments[i] != nullptr, "instrument ", i, " is null");
    count += instruments[i]->size();
  }

  // One storage holds every instrument's values; with two or more values in all, a leading axis of
  // length count stacks them.
  storage_ = std::make_shared<pde_storage>(1, count, values_shape(count));
  size_ = count;
  run_state run{instruments, factors, life_cycle, {}, {}};
  tensor<double>& results = storage_->result();
  // The nodes of one value: the whole tensor when there are fewer than two values.
  const size_t nodes = results.size() / (count < 2 ? 1 : count);
  size_t first = 0;
  for (const auto& item : instruments) {
    std::vector<size_t> shape = values_shape(item->size());
    if (item->size() == 0) shape.insert(shape.begin(), 0);  // an instrument without values sees none
    run.values.push_back(tensor<double>::view(results.data() + first * nodes, std::move(shape)));
    first += item->size();
  }
  // The views over no states: the PDE gives the diffusions no paths.
  for (const auto& item : diffusions_)
    run.views.push_back(item->create_market_data(item, matrix<double>(1, 0), matrix<double>(1, 0), run.views, nullptr));

  const size_t events = grid.event_dates_size();
  if (grid.is_direction_forward()) {
    // Forward, step k runs from date k to date k + 1; backward, step k runs from date k - 1 to
    // date k. Either way k is the step's later grid index.
    for (size_t e = 1; e < events; ++e)
      for (size_t k = grid.event_dates_indexs(e - 1); k < grid.event_dates_indexs(e); ++k)
        pde_step(grid.date(k), grid.date(k + 1), k, run);
  } else {
    for (size_t e = events; e-- > 1;)
      for (size_t k = grid.event_dates_indexs(e); k > grid.event_dates_indexs(e - 1); --k)
        pde_step(grid.date(k - 1), grid.date(k), k, run);
  }
}

// A stop is heard before each step and, with many instruments, every 1024 of them (and results, in the
// scheme's solves).
void pde_manager::pde_step(const datetime& earlier, const datetime& later, size_t k, run_state& run) {
  constexpr size_t instruments_between_points = 1024;
  const auto look = [](size_t i) {
    // Fires on the 1024th, 2048th and later instrument of a loop.
    if (i % instruments_between_points == instruments_between_points - 1) interruption::point();
  };
  interruption::point();
  scheme_->initialize(k);
  for (size_t i = 0; i < run.instruments.size(); ++i) {
    look(i);
    run.instruments[i]->value(scheme_->from(), run.views, run.values[i]);
  }
  for (const auto& item : diffusions_) item->coefficients(coefficients_, earlier, later);
  check_transport_resolved(earlier, later);
  const bool forward = !(scheme_->to() < scheme_->from());
  // For both directions the factor is read at the step's later grid index, the one step_share_ was
  // laid for in merge_loading_dates.
  scheme_->diffuse(*storage_, coefficient_pairs_, step_factor(run.factors, forward ? k + 1 : k));
  for (size_t i = 0; i < run.instruments.size(); ++i) {
    look(i);
    life_cycle_data* life = run.life_cycle.empty() ? nullptr : run.life_cycle[i].get();
    run.instruments[i]->value_american_events(scheme_->to(), run.views, life, run.values[i]);
  }
}

void pde_manager::pv(double* output) const {
  QAVREK_CHECK(storage_ != nullptr, "pv reads the results of a run: run the manager first");
  const tensor<double>& results = storage_->result();
  const size_t count = storage_->number_of_results();
  if (count == 0) return;
  const size_t nodes = results.size() / count;
  const bool forward = time_grid_->is_direction_forward();
  // The position of the pv indices within one result, checked against the grid's shape.
  const size_t position =
      forward ? 0
              : tensor<double>::view(const_cast<double*>(results.data()), dimensions_).linearized_index(pv_indices_);
  for (size_t r = 0; r < count; ++r) {
    const double* result = results.data() + r * nodes;
    if (forward) {
      double sum = 0.0;
      for (size_t p = 0; p < nodes; ++p) sum += result[p];
      output[r] = sum;
    } else {
      output[r] = result[position];
    }
  }
}

}  // namespace qavrek

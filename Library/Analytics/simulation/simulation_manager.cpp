/*
 * Builds a Monte Carlo simulation of several diffusions on shared simulation dates and moves their
 * states one date at a time. The constructor checks the diffusions, their changes of measure, the
 * correlation and the random configuration against each other, factors the correlation, and sets
 * up the per-step correlation factors, a random_manager, the shared states and one market-data
 * view per diffusion. The factors of all diffusions sit side by side, those of diffusion i from
 * factor_offsets_[i]; that layout indexes the correlation matrix and the rows of each step's
 * correlated normals. Callers run states_initialize first, then propagate for steps 1, 2, … in
 * order, and date_reached_ enforces that order.
 */
#include "Analytics/simulation/simulation_manager.h"

#include <cmath>
#include <string>
#include <typeinfo>
#include <utility>

#include "Analytics/parameters/parameter_checks.h"
#include "Analytics/simulation/random_manager.h"
#include "Analytics/simulation/states_variables.h"
#include "Analytics/simulation/step_correlations.h"
#include "Core/check.h"
#include "Core/demangle.h"
#include "Core/interruption.h"
#include "Core/text_format.h"
#include "Math/cholesky_decomposition.h"
#include "Market/discount_curve.h"

namespace qavrek {

// Takes step_correlations' default memory cap for the per-step factors.
simulation_manager::simulation_manager(std::vector<ptr_const<diffusion>> assets,
                                       std::vector<ptr_const<change_of_measure>> change_of_measures,
                                       const matrix<double>& correlation, const ptr_const<random_config>& config,
                                       const std::vector<datetime>& simulation_dates)
    : simulation_manager(std::move(assets), std::move(change_of_measures), correlation, config, simulation_dates,
                         step_correlations::default_memory_cap) {}

simulation_manager::simulation_manager(std::vector<ptr_const<diffusion>> assets,
                                       std::vector<ptr_const<change_of_measure>> change_of_measures,
                                       const matrix<double>& correlation, const ptr_const<random_config>& config,
                                       const std::vector<datetime>& simulation_dates, size_t step_factors_memory_cap)
    : assets_(std::move(assets)), change_of_measures_(std::move(change_of_measures)), simulation_dates_(simulation_dates) {
  QAVREK_CHECK(!assets_.empty(), "a simulation needs at least one diffusion");
  QAVREK_CHECK(config != nullptr, "a simulation needs its random configuration");

  std::vector<size_t> state_sizes;
  state_sizes.reserve(assets_.size());
  factor_offsets_.reserve(assets_.size());
  // Each offset is the sum of the factor counts before it: diffusions of 1, 2 and 1 factors get
  // offsets 0, 1 and 3 and 4 factors in all.
  for (size_t i = 0; i < assets_.size(); ++i) {
    QAVREK_CHECK(assets_[i] != nullptr, "diffusion ", i, " is null");
    factor_offsets_.push_back(number_of_factors_);
    number_of_factors_ += assets_[i]->number_of_factors();
    state_sizes.push_back(assets_[i]->number_of_states());
  }
  // Runs after the loop because its checks use number_of_factors_ and factor_offsets_, and before
  // the factoring, which needs an n x n matrix.
  check_inputs(correlation, *config);
  decompose_correlation(correlation);
  // Gets both the correlation and its Cholesky factor, so decompose_correlation must come first.
  step_correlations_ = std::make_unique<step_correlations>(assets_, correlation, decomposed_correlation_,
                                                           simulation_dates_, step_factors_memory_cap);

  // The random manager does not throw here. Settings are known to be present after check_inputs,
  // so number_of_paths does not report its failures either; a failed draw or orthogonalisation
  // surfaces at the first propagate.
  random_manager_ = std::make_unique<random_manager>(config);
  number_of_paths_ = random_manager_->number_of_paths();
  states_ = std::make_shared<states_variables>(state_sizes, number_of_paths_);

  // Each view sees the views built before it: later families read the rates simulated first.
  data_.reserve(assets_.size());
  // At step i, data_ holds only views 0 to i - 1, so a diffusion can read those simulated before
  // it but not those after it.
  for (size_t i = 0; i < assets_.size(); ++i) {
    ptr_const<market_data> view =
        assets_[i]->create_market_data(assets_[i], states_->next_states(i), states_->current_states(i), data_, states_);
    QAVREK_CHECK(view != nullptr, "diffusion ", i, " built no market-data view");
    data_.push_back(std::move(view));
  }
  // Checked on the view of diffusion 0, so the domestic rate must come first in assets_.
  QAVREK_CHECK(diffusion::diffusion_discount_curve(data_.front()) != nullptr,
               "the first diffusion of a simulation must be the domestic interest rate, whose view is a discount "
               "curve");
  // Last, so that diffusions in another order are told so first.
  check_own_correlations(correlation);
  check_changes_of_measure(correlation);
}

simulation_manager::~simulation_manager() = default;

void simulation_manager::check_inputs(const matrix<double>& correlation, const random_config& config) const {
  QAVREK_CHECK(change_of_measures_.size() == assets_.size(), "there are ", change_of_measures_.size(),
               " changes of measure for ", assets_.size(), " diffusions");
  for (size_t i = 0; i < change_of_measures_.size(); ++i)
    QAVREK_CHECK(change_of_measures_[i] != nullptr, "the change of measure of diffusion ", i, " is null");
  // The dates must be equal, not merely cover the simulation's.
  for (size_t i = 0; i < assets_.size(); ++i)
    QAVREK_CHECK(assets_[i]->dates() == simulation_dates_, "diffusion ", i,
                 " was built on other dates than the simulation dates");

  const ptr_const<random_settings> settings = config.settings();
  QAVREK_CHECK(settings != nullptr, "the random configuration has no settings");
  // One brownian per factor of every diffusion, so the random rows line up with the factor layout.
  QAVREK_CHECK(settings->number_of_brownians() == number_of_factors_, "the random configuration draws ",
               settings->number_of_brownians(), " brownians, but the diffusions have ", number_of_factors_,
               " factors");
  QAVREK_CHECK(settings->number_of_simulation_dates() == simulation_dates_.size(), "the random configuration has ",
               settings->number_of_simulation_dates(), " simulation dates, but the simulation has ",
               simulation_dates_.size());

  const size_t n = number_of_factors_;
  QAVREK_CHECK(correlation.rows() == n && correlation.columns() == n, "the correlation must be ", n, " x ", n,
               " (the factors of all diffusions), got ", correlation.rows(), " x ", correlation.columns());
  // Correlations come from calibrations and files: allow their rounding, as everything else that takes a
  // correlation does, not a different matrix. Definiteness is left to the factoring.
  parameter_checks::check_correlation_entries(correlation, "simulation_manager");
  check_independent_factors(correlation);
}

std::string simulation_manager::diffusion_name(size_t i) const {
  const diffusion& asset = *assets_[i];
  return details::concat("diffusion ", i, " (", demangle(typeid(asset).name()), ")");
}

// Only the strictly lower part of each such block is read. For a diffusion at offset 1 with 2
// factors, that is the single entry (2, 1), which must be zero up to rounding.
void simulation_manager::check_independent_factors(const matrix<double>& correlation) const {
  for (size_t k = 0; k < assets_.size(); ++k) {
    if (!assets_[k]->needs_independent_factors()) continue;
    const size_t first = factor_offsets_[k];
    const size_t end = first + assets_[k]->number_of_factors();
    for (size_t i = first; i < end; ++i)
      for (size_t j = first; j < i; ++j)
        QAVREK_CHECK(parameter_checks::correlations_agree(correlation(i, j), 0.0), "the correlation (", i, ", ", j,
                     ") is ", exact_text(correlation(i, j)), ", between factors ", j - first, " and ", i - first,
                     " of diffusion ", k, ", whose prices hold for independent factors only (0 to the ",
                     parameter_checks::correlation_agreement_tolerance, " that rounding a correlation leaves)");
  }
}

// A model's drift and convexity take its own correlation, the draws the simulation's: they must be one.
void simulation_manager::check_own_correlations(const matrix<double>& correlation) const {
  // A null own_correlation means the model takes no correlation of its own, so there is nothing to
  // compare.
  for (size_t k = 0; k < assets_.size(); ++k) {
    const matrix<double>* own = assets_[k]->own_correlation();
    if (own == nullptr) continue;
    const size_t factors = assets_[k]->number_of_factors();
    QAVREK_CHECK(own->rows() == factors && own->columns() == factors, diffusion_name(k), " has ", factors,
                 " factors, but its model's correlation is ", own->rows(), " x ", own->columns());
    const std::string fault = parameter_checks::own_correlation_fault(
        *own, correlation, factor_offsets_[k], diffusion_name(k), "the simulation's correlation",
        "the draws would not have the covariance that the model's drift and prices take");
    if (!fault.empty()) QAVREK_FAIL(fault);
  }
}

// The shape rule admits an empty correlation or volatility, since the drift is then zero.
void simulation_manager::check_changes_of_measure(const matrix<double>& correlation) const {
  for (size_t i = 0; i < assets_.size(); ++i) {
    const change_of_measure& measure = *change_of_measures_[i];
    const matrix<double>& rho = measure.correlation();
    const matrix<double>& volatility = measure.volatility();
    // row_dot reads correlation row f for each factor f and volatility row t for each step t, over the
    // volatility's columns; with either matrix empty every drift is zero.
    const bool fits = rho.empty() || volatility.empty() ||
                      (rho.rows() == assets_[i]->number_of_factors() &&
                       volatility.rows() == simulation_dates_.size() && rho.columns() >= volatility.columns());
    QAVREK_CHECK(fits, "the change of measure of ", diffusion_name(i), " holds a ", rho.rows(), " x ",
                 rho.columns(), " correlation and a ", volatility.rows(), " x ", volatility.columns(),
                 " volatility, for factors numbering ", assets_[i]->number_of_factors(), " and simulation dates ",
                 simulation_dates_.size(),
                 ": it takes one correlation row per factor, one volatility row per simulation date and at least as "
                 "many correlation columns as volatility columns");
    // Only changes of measure built against a counterpart need their cross correlations compared.
    if (measure.counterpart() != nullptr) check_counterpart_correlation(i, correlation);
  }
}

// The drift of a change of measure built against another diffusion's factors (a quanto drift against the FX
// pair) holds for the correlation it was built with; where that diffusion is simulated too, its draws take the
// simulation's.
void simulation_manager::check_counterpart_correlation(size_t i, const matrix<double>& correlation) const {
  const change_of_measure& measure = *change_of_measures_[i];
  const matrix<double>& built_with = measure.counterpart_correlation();
  const size_t factors = assets_[i]->number_of_factors();
  for (size_t k = 0; k < assets_.size(); ++k) {
    // The counterpart is matched by pointer identity. If it is not one of the simulated
    // diffusions, nothing is compared; if it appears twice, each occurrence is checked.
    if (assets_[k] != measure.counterpart()) continue;
    const size_t other_factors = assets_[k]->number_of_factors();
    QAVREK_CHECK(built_with.rows() == factors && built_with.columns() == other_factors, "the change of measure of ",
                 diffusion_name(i), " was built with a ", built_with.rows(), " x ", built_with.columns(),
                 " correlation against ", diffusion_name(k), ", not ", factors, " x ", other_factors);
    // built_with(f, x) is compared with the cross block at row factor_offsets_[i] + f and column
    // factor_offsets_[k] + x. With offsets 1 and 3, built_with(0, 1) is compared with
    // correlation(1, 4).
    for (size_t f = 0; f < factors; ++f)
      for (size_t x = 0; x < other_factors; ++x) {
        const double simulated = correlation(factor_offsets_[i] + f, factor_offsets_[k] + x);
        if (!parameter_checks::correlations_agree(built_with(f, x), simulated))
          QAVREK_FAIL("the change of measure of ", diffusion_name(i), " was built with the correlation ",
                      exact_text(built_with(f, x)), " between its factor ", f, " and factor ", x, " of ",
                      diffusion_name(k), ", but the simulation's correlation holds ", exact_text(simulated), " at (",
                      factor_offsets_[i] + f, ", ", factor_offsets_[k] + x, "): ",
                      parameter_checks::disagreement_text(built_with(f, x), simulated),
                      ", so its drift would not match the draws; build the change of measure from the simulation's "
                      "block");
      }
  }
}

void simulation_manager::decompose_correlation(const matrix<double>& correlation) {
  // The matrix is copied and then factored in place; the 'L' asks for the lower factor that
  // correlate multiplies the draws by.
  decomposed_correlation_ = correlation;
  const bool decomposed =
      cholesky_decomposition(decomposed_correlation_.data(), static_cast<long long>(number_of_factors_), 'L');
  QAVREK_CHECK(decomposed, "the correlation of the ", number_of_factors_,
               " factors is not positive definite: it has no Cholesky factor");
}

void simulation_manager::states_initialize() {
  // Unset while it runs, so a diffusion that throws leaves propagate refusing steps until a new
  // initialisation succeeds.
  date_reached_ = not_initialized;
  for (size_t i = 0; i < assets_.size(); ++i) {
    matrix<double> next = states_->next_states(i);
    assets_[i]->states_initialize(next);
  }
  // The views are finalised only after every diffusion is set, because a view may read the states
  // of others.
  for (const auto& view : data_) view->finalize(simulation_dates_.front());
  date_reached_ = 0;
}

void simulation_manager::propagate(size_t time_index) {
  QAVREK_CHECK(time_index >= 1 && time_index < simulation_dates_.size(), "time_index ", time_index,
               " is not a simulation step: the steps run from 1 to ", simulation_dates_.size() - 1);
  // not_initialized is also what a failed or interrupted step leaves, so both cases are refused
  // here.
  QAVREK_CHECK(date_reached_ != not_initialized,
               "the states are not set: call states_initialize before the first step (and after a failed one)");
  // A step cannot be repeated or skipped: after date 3 only step 4 is taken.
  QAVREK_CHECK(time_index == date_reached_ + 1, "step ", time_index, " does not follow the date reached, ",
               date_reached_, ": the steps run in order from 1");

  // Stopped while it draws, the step leaves the states as they were; stopped or failing later, it leaves
  // some diffusions moved and others not.
  matrix<double> gaussians = random_manager_->correlate(time_index, step_correlations_->factor(time_index));
  // From here on the states may be partly moved. If anything below throws, date_reached_ stays
  // unset and the next propagate is refused.
  date_reached_ = not_initialized;
  for (size_t i = 0; i < assets_.size(); ++i) {
    // The run can be stopped between two diffusions; this leaves the states partly moved, as the
    // mark above records.
    interruption::point();
    const size_t factors = assets_[i]->number_of_factors();
    // The correlated normals hold B rows of P values, one row per factor. Diffusion i's rows start
    // at element factor_offsets_[i] * P, so with offset 3 and 1000 paths its view begins at
    // element 3000.
    const matrix<double> own_gaussians =
        matrix<double>::view(gaussians.data() + factor_offsets_[i] * number_of_paths_, factors, number_of_paths_);
    matrix<double> next = states_->next_states(i);
    matrix<double> current = states_->current_states(i);
    assets_[i]->propagate_state(next, current, time_index, own_gaussians, *change_of_measures_[i]);
  }
  // As in initialisation, the views are finalised only once all diffusions have moved to this
  // date.
  for (const auto& view : data_) view->finalize(simulation_dates_[time_index]);
  // Set only after every diffusion and view is done, so this step becomes the date reached.
  date_reached_ = time_index;
}

// The same per-step factor that propagate hands to correlate for this step.
const matrix<double>& simulation_manager::step_decomposed_correlation(size_t time_index) const {
  return step_correlations_->factor(time_index);
}

size_t simulation_manager::number_of_step_factors() const noexcept {
  return step_correlations_->number_of_distinct_factors();
}

size_t simulation_manager::number_of_step_factors_kept() const noexcept {
  return step_correlations_->number_of_factors_kept();
}

// Views are indexed like the diffusions, so view 0 is the domestic discount curve.
const ptr_const<market_data>& simulation_manager::data(size_t i) const {
  QAVREK_CHECK(i < data_.size(), "diffusion ", i, " is out of range: the simulation has ", data_.size(),
               " diffusions");
  return data_[i];
}

}  // namespace qavrek

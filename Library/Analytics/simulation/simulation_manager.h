#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/common/random_config.h"
#include "Analytics/diffusion/common/diffusion.h"
#include "Core/pointers.h"
#include "Market/market_data.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace qavrek {

class random_manager;
class states_variables;
class step_correlations;

// The Monte Carlo simulation of one batch of paths for a list of correlated diffusions. The caller drives
// it: states_initialize, then propagate(1), propagate(2), ... up to the last simulation date, reading the
// market-data views (`data`) after each step. Several batches are several managers, each built with the
// batch index of its random configuration.
//
// The Brownian factors are numbered diffusion by diffusion in list order, each diffusion's factors
// contiguous; the correlation matrix follows that numbering. Each step draws the factors' increments with
// their exact covariance over it, the correlation times the integral of the factors' signed loadings
// (step_correlations): the factor states of the Gaussian models (HJM rates and intensities, the
// Black-Karasinski factor) and the discounted lognormal spots have their exact law over long steps, steps
// across parameter dates and negative volatilities. What else holds on a given grid, model by model, is the
// README's "Step length". The first diffusion is the domestic interest
// rate, whose view the views of later families read as their discount curve.
//
// Single-threaded: every call mutates the states and the random buffer.
class simulation_manager {
 public:
  // One change of measure per diffusion, shaped for it (one correlation row per factor, one volatility row per
  // simulation date, or either matrix empty); a symmetric positive-definite correlation with unit diagonal over
  // all factors, zero between two factors of a diffusion that needs them independent, equal to a diffusion's
  // own correlation over its factors (diffusion::own_correlation) and to the correlation that a change of
  // measure was built with against a diffusion of this simulation (quanto_change_of_measure); a random
  // configuration with one Brownian per factor and one simulation date per date; and every diffusion built on
  // `simulation_dates`. Anything else is an Error. Two correlations of one pair of factors agree to
  // parameter_checks::correlation_agreement_tolerance (1e-6: files rounded to six decimals or float32 pass); the
  // steps draw with this correlation, each model's drift and prices take its own, and a quanto drift the
  // correlation it was built with.
  simulation_manager(std::vector<ptr_const<diffusion>> assets,
                     std::vector<ptr_const<change_of_measure>> change_of_measures, const matrix<double>& correlation,
                     const ptr_const<random_config>& config, const std::vector<datetime>& simulation_dates);
  // The same, with the memory that the steps' correlation factors may keep (step_correlations): beyond it a
  // step forms its factor when it runs, and draws the same numbers.
  simulation_manager(std::vector<ptr_const<diffusion>> assets,
                     std::vector<ptr_const<change_of_measure>> change_of_measures, const matrix<double>& correlation,
                     const ptr_const<random_config>& config, const std::vector<datetime>& simulation_dates,
                     size_t step_factors_memory_cap);
  ~simulation_manager();

  simulation_manager(const simulation_manager&) = delete;
  simulation_manager& operator=(const simulation_manager&) = delete;

  // Puts every diffusion at its start state; the views then answer for the first simulation date. May be
  // called again to restart the batch.
  void states_initialize();

  // Moves every diffusion from simulation date time_index - 1 to time_index, which must be the date after
  // the last one reached; the views then answer for date time_index.
  void propagate(size_t time_index);

  // The market-data view of diffusion i, the same object for the life of the manager.
  const ptr_const<market_data>& data(size_t i) const;

  size_t number_of_diffusions() const noexcept { return assets_.size(); }
  size_t number_of_factors() const noexcept { return number_of_factors_; }
  size_t number_of_paths() const noexcept { return number_of_paths_; }
  const std::vector<datetime>& simulation_dates() const noexcept { return simulation_dates_; }
  // The lower Cholesky factor of the correlation, zero above the diagonal.
  const matrix<double>& decomposed_correlation() const noexcept { return decomposed_correlation_; }
  // The lower factor of the correlation that step time_index draws with (1 <= time_index < dates); one formed
  // when its step runs stays valid until the next step or call.
  const matrix<double>& step_decomposed_correlation(size_t time_index) const;
  // The step factors: how many distinct ones the steps draw with, and how many of them are kept.
  size_t number_of_step_factors() const noexcept;
  size_t number_of_step_factors_kept() const noexcept;

 private:
  void check_inputs(const matrix<double>& correlation, const random_config& config) const;
  void check_independent_factors(const matrix<double>& correlation) const;
  void check_own_correlations(const matrix<double>& correlation) const;
  void check_changes_of_measure(const matrix<double>& correlation) const;
  void check_counterpart_correlation(size_t i, const matrix<double>& correlation) const;
  // "diffusion i (its class)", for messages.
  std::string diffusion_name(size_t i) const;
  void decompose_correlation(const matrix<double>& correlation);

  std::vector<ptr_const<diffusion>> assets_;
  std::vector<ptr_const<change_of_measure>> change_of_measures_;
  std::vector<datetime> simulation_dates_;
  std::vector<ptr_const<market_data>> data_;
  std::shared_ptr<states_variables> states_;
  std::unique_ptr<random_manager> random_manager_;
  matrix<double> decomposed_correlation_;
  std::unique_ptr<step_correlations> step_correlations_;
  // Per diffusion, its first factor.
  std::vector<size_t> factor_offsets_;
  size_t number_of_factors_ = 0;
  size_t number_of_paths_ = 0;
  // The simulation date that the states hold; none before states_initialize.
  static constexpr size_t not_initialized = static_cast<size_t>(-1);
  size_t date_reached_ = not_initialized;
};

}  // namespace qavrek

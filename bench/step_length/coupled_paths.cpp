#include "coupled_paths.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/simulation/random_manager.h"
#include "Analytics/simulation/states_variables.h"
#include "Analytics/simulation/step_correlations.h"
#include "Core/check.h"
#include "Core/parallel_for.h"
#include "Math/cholesky_decomposition.h"

namespace qavrek::step_length {
namespace {

// The set's diffusions on one grid for one batch of paths, stepped with draws that the caller gives, so that
// several grids can be driven by one set of Brownian paths (the simulation manager draws its own).
class driven_simulation {
 public:
  driven_simulation(std::vector<ptr_const<diffusion>> assets, size_t paths)
      : assets_(std::move(assets)), paths_(paths) {
    std::vector<size_t> sizes;
    for (const auto& asset : assets_) sizes.push_back(asset->number_of_states());
    storage_ = std::make_shared<states_variables>(sizes, paths_);
    // Later views read the rate's view, built first.
    for (size_t i = 0; i < assets_.size(); ++i)
      views_.push_back(assets_[i]->create_market_data(assets_[i], storage_->next_states(i), storage_->current_states(i),
                                                      views_, storage_));
    for (size_t i = 0; i < assets_.size(); ++i) {
      matrix<double> next = storage_->next_states(i);
      assets_[i]->states_initialize(next);
    }
    for (const auto& view : views_) view->finalize(dates().front());
  }

  // Moves every diffusion to dates()[t]; `draws` holds one row per factor, the diffusions' factors in order.
  void step(size_t t, matrix<double>& draws) {
    size_t row = 0;
    for (size_t i = 0; i < assets_.size(); ++i) {
      const size_t factors = assets_[i]->number_of_factors();
      const matrix<double> own = matrix<double>::view(draws.data() + row * paths_, factors, paths_);
      matrix<double> next = storage_->next_states(i);
      matrix<double> current = storage_->current_states(i);
      assets_[i]->propagate_state(next, current, t, own, no_change_);
      row += factors;
    }
    for (const auto& view : views_) view->finalize(dates()[t]);
  }

  const std::vector<ptr_const<market_data>>& views() const noexcept { return views_; }
  const std::vector<datetime>& dates() const noexcept { return assets_.front()->dates(); }

 private:
  std::vector<ptr_const<diffusion>> assets_;
  size_t paths_;
  std::shared_ptr<states_variables> storage_;
  std::vector<ptr_const<market_data>> views_;
  change_of_measure no_change_;
};

std::vector<grid_estimates> empty_estimates(const measurement_set& set, size_t grids) {
  std::vector<grid_estimates> estimates(grids);
  for (auto& e : estimates) {
    for (const measure& m : set.measures) {
      e.values.emplace_back(m.control_means);
      e.against_daily.emplace_back(std::vector<double>(m.control_means.size(), 0.0));
    }
  }
  return estimates;
}

// The diffusions of one grid, the scale of each factor's draw per step and the factor's decay over the step,
// shared by every batch.
struct grid_setup {
  std::vector<ptr_const<diffusion>> assets;
  matrix<double> scales;
  matrix<double> decays;
  size_t factors = 0;
};

// Per factor of `asset`, the decay of its state over [from, to]: the product over the pieces between its loading
// dates of e^{-growth tau}, the loadings l(u) = at_end e^{-growth (to - u)} being those of the state's noise
// measured at the step's end (1 for a factor without mean reversion).
void state_decays(const diffusion& asset, const datetime& from, const datetime& to, double* out) {
  const size_t n = asset.number_of_factors();
  std::vector<datetime> cuts{from};
  asset.loading_dates(from, to, cuts);
  cuts.push_back(to);
  std::vector<double> at_end(n), growth(n);
  std::fill(out, out + n, 1.0);
  for (size_t c = 1; c < cuts.size(); ++c) {
    const double tau = asset.factor_loadings(cuts[c - 1], cuts[c], at_end.data(), growth.data());
    for (size_t k = 0; k < n; ++k) out[k] *= std::exp(-growth[k] * tau);
  }
}

grid_setup set_up_grid(const measurement_set& set, const grid& g) {
  grid_setup setup{set.diffusions(g.dates), {}, {}, 0};
  for (const auto& asset : setup.assets) setup.factors += asset->number_of_factors();
  setup.scales = matrix<double>(g.dates.size(), setup.factors);
  setup.decays = matrix<double>(g.dates.size(), setup.factors);
  for (size_t t = 1; t < g.dates.size(); ++t) {
    size_t offset = 0;
    for (const auto& asset : setup.assets) {
      asset->step_scales(t, setup.scales[t] + offset);
      state_decays(*asset, g.dates[t - 1], g.dates[t], setup.decays[t] + offset);
      offset += asset->number_of_factors();
    }
  }
  return setup;
}

// A coarse grid driven by the daily draws: it adds up scale times draw over the days of its step, each day's sum
// so far carried by the states' decay over that day (the noise of the step, measured at its end, is the sum of
// the days' noises decayed to it) and, at the step's end, steps with the sums over its own scales.
class coarse_grid {
 public:
  coarse_grid(const grid& g, const grid_setup& setup, size_t paths)
      : grid_(g), setup_(setup), simulation_(setup.assets, paths), sums_(setup.factors, paths) {}

  void add_day(const datetime& day, const double* day_scales, const double* day_decays,
               const matrix<double>& day_draws) {
    for (size_t k = 0; k < sums_.rows(); ++k)
      for (size_t p = 0; p < sums_.columns(); ++p)
        sums_(k, p) = day_decays[k] * sums_(k, p) + day_scales[k] * day_draws(k, p);
    if (!(grid_.dates[next_] == day)) return;
    for (size_t k = 0; k < sums_.rows(); ++k) {
      const double scale = setup_.scales(next_, k);
      for (size_t p = 0; p < sums_.columns(); ++p) sums_(k, p) = scale != 0.0 ? sums_(k, p) / scale : 0.0;
    }
    simulation_.step(next_++, sums_);
    sums_.fill(0.0);
  }

  const driven_simulation& simulation() const noexcept { return simulation_; }

 private:
  const grid& grid_;
  const grid_setup& setup_;
  driven_simulation simulation_;
  matrix<double> sums_;
  size_t next_ = 1;
};

// One batch of paths on every grid, the daily grid (last) drawing them; per grid, what the set observes.
std::vector<std::vector<matrix<double>>> run_batch(const measurement_set& set, const std::vector<grid>& grids,
                                                   const std::vector<grid_setup>& setups,
                                                   const step_correlations& daily_factors, size_t seed, size_t batch) {
  const grid& daily = grids.back();
  const grid_setup& driver = setups.back();
  const random_manager draws(std::make_shared<const random_config>(random_type::MERSENNE_TWISTER, seed, batch_paths,
                                                                   daily.dates.size(), driver.factors, batch));
  driven_simulation fine(driver.assets, batch_paths);
  std::vector<std::unique_ptr<coarse_grid>> coarse;
  for (size_t g = 0; g + 1 < grids.size(); ++g)
    coarse.push_back(std::make_unique<coarse_grid>(grids[g], setups[g], batch_paths));
  for (size_t t = 1; t < daily.dates.size(); ++t) {
    matrix<double> day_draws = draws.correlate(t, daily_factors.factor(t));
    fine.step(t, day_draws);
    for (auto& c : coarse) c->add_day(daily.dates[t], driver.scales[t], driver.decays[t], day_draws);
  }
  std::vector<std::vector<matrix<double>>> observed(grids.size());
  for (size_t g = 0; g < grids.size(); ++g) {
    for (const measure& m : set.measures) observed[g].emplace_back(1 + m.control_means.size(), batch_paths);
    set.observe(g + 1 < grids.size() ? coarse[g]->simulation().views() : fine.views(), observed[g]);
  }
  return observed;
}

// Adds a batch's paths to the estimates of every grid, the daily grid's (last) being the paired reference.
void add_paths(const std::vector<std::vector<matrix<double>>>& observed, std::vector<grid_estimates>& estimates) {
  std::vector<double> controls, differences;
  for (size_t g = 0; g < observed.size(); ++g) {
    for (size_t m = 0; m < observed[g].size(); ++m) {
      const matrix<double>& own = observed[g][m];
      const matrix<double>& daily = observed.back()[m];
      for (size_t p = 0; p < own.columns(); ++p) {
        controls.clear();
        differences.clear();
        for (size_t r = 1; r < own.rows(); ++r) {
          controls.push_back(own(r, p));
          differences.push_back(own(r, p) - daily(r, p));
        }
        estimates[g].values[m].add(own(0, p), controls);
        estimates[g].against_daily[m].add(own(0, p) - daily(0, p), differences);
      }
    }
  }
}

}  // namespace

// Runs the paths of `set` in batches on the thread pool. Each batch draws the daily grid's steps (correlated as
// the simulation manager correlates them) and gives every coarser grid the sums of those draws over its steps,
// so that all grids see the same Brownian paths.
std::vector<grid_estimates> simulate(const measurement_set& set, const std::vector<grid>& grids, size_t paths,
                                     size_t seed) {
  std::vector<grid_setup> setups;
  for (const grid& g : grids) setups.push_back(set_up_grid(set, g));
  matrix<double> decomposed = set.correlation;
  QAVREK_CHECK(cholesky_decomposition(decomposed.data(), static_cast<long long>(setups.back().factors), 'L'), set.key,
               ": the correlation is not positive definite");
  const step_correlations daily_factors(setups.back().assets, set.correlation, decomposed, grids.back().dates);

  const size_t batches = std::max<size_t>(1, (paths + batch_paths / 2) / batch_paths);
  // Merged in batch order, so that the result does not depend on the threads.
  std::vector<std::vector<grid_estimates>> per_batch(batches);
  parallel_for(batches, [&](int first, int last) {
    for (int b = first; b < last; ++b) {
      const auto batch = static_cast<size_t>(b);
      per_batch[batch] = empty_estimates(set, grids.size());
      add_paths(run_batch(set, grids, setups, daily_factors, seed, batch), per_batch[batch]);
    }
  });
  std::vector<grid_estimates> total = empty_estimates(set, grids.size());
  for (const auto& batch : per_batch) {
    for (size_t g = 0; g < grids.size(); ++g) {
      for (size_t m = 0; m < set.measures.size(); ++m) {
        total[g].values[m].merge(batch[g].values[m]);
        total[g].against_daily[m].merge(batch[g].against_daily[m]);
      }
    }
  }
  return total;
}

}  // namespace qavrek::step_length

// Monte Carlo errors against the length of the simulation steps (the README's "Step length").
//
// Every step draws one number per factor with the factors' exact covariance over the step, so the factor states
// have their exact law on any grid. What one draw per factor and step cannot make exact is measured here: the
// discounting integral's variance and its covariance with the states and with other diffusions (an HJM
// intensity with a correlated rate, an equity with a correlated rate), the Cheyette local volatility held at its
// value at the step's start, and the Black-Karasinski and extended CIR steps. Each set is simulated on one step
// to its horizon, on 6-month, quarterly, monthly and weekly steps and on daily steps. Every grid is driven by
// the same Brownian paths: a step of a coarse grid draws the sum of the daily draws inside it, weighted by their
// scales, so its difference from the daily grid is measured path by path, to a small fraction of the noise of
// either.
// The daily grid itself is checked against an exact reference (a closed form, the semi-analytic swaption price,
// the model's own price) where there is one; for Cheyette it is the reference.
//
// A plain program rather than a Google Benchmark: it measures errors, not time. Each figure is a Monte Carlo
// estimate with its standard error from a million paths or more, which benchmark iterations would only repeat,
// and a table prints them better than counters.
//
//   step_length_errors [--paths-scale x] [--threads n] [--seed n] [set ...]
//
// Errors are relative to the reference value (to the daily grid's without one), in basis points of it (1e-4),
// with one standard error. The paths are fixed (Mersenne Twister, one seed per set, from --seed); --paths-scale
// multiplies their number, --threads sets the threads (4 by default) and set names (--help lists them) pick sets.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/calibration/ir/hjm/calibration_ir_hjm_swaption.h"
#include "Analytics/diffusion/credit/diffusion_credit_markovian_hjm.h"
#include "Analytics/diffusion/equity/diffusion_equity_lognormal.h"
#include "Analytics/diffusion/ir/diffusion_ir_black_karasinski.h"
#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/diffusion/ir/diffusion_ir_extended_cir.h"
#include "Analytics/diffusion/ir/diffusion_ir_markovian_hjm.h"
#include "Analytics/models/model_black_karasinski.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_black_karasinski.h"
#include "Analytics/parameters/parameter_cheyette.h"
#include "Analytics/parameters/parameter_extended_cir.h"
#include "Analytics/parameters/parameter_lognormal.h"
#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "Analytics/simulation/random_manager.h"
#include "Analytics/simulation/states_variables.h"
#include "Analytics/simulation/step_correlations.h"
#include "Core/check.h"
#include "Core/parallel_for.h"
#include "Core/smp_tools_api.h"
#include "Instrument/interest_rate_swap.h"
#include "Math/cholesky_decomposition.h"
#include "Market/equity_spot.h"
#include "Util/datetime_helper.h"
#include "Util/day_count_convention.h"

namespace qavrek {
namespace {

const datetime valuation(2024, 1, 15);
const auto act_365f = std::make_shared<const day_count_convention>();
// Parameter dates far beyond every horizon: the parameters are constant unless a set says otherwise.
const datetime far_date(2054, 1, 15);

datetime after(const datetime& date, const std::string& period) {
  return datetime_helper::add_tenor(date, tenor(period));
}

// ---------------------------------------------------------------------------------------------------------
// Grids

struct grid {
  std::string name;
  std::vector<datetime> dates;
};

// From the valuation date to `horizon` every `months` months, the horizon last; one step for months = 0.
grid monthly_grid(const std::string& name, const datetime& horizon, int months) {
  std::vector<datetime> dates{valuation};
  for (int k = 1; months > 0; ++k) {
    const datetime date = after(valuation, std::to_string(k * months) + "M");
    if (!(date < horizon)) break;
    dates.push_back(date);
  }
  dates.push_back(horizon);
  return {name, dates};
}

// From the valuation date to `horizon` every `days` days, the horizon last.
grid days_grid(const std::string& name, const datetime& horizon, int days) {
  std::vector<datetime> dates;
  for (double day = valuation.serial(); day < horizon.serial(); day += days) dates.emplace_back(day);
  dates.push_back(horizon);
  return {name, dates};
}

// The grids of the table: one step, 6-month, quarterly, monthly and weekly steps.
std::vector<grid> table_grids(const datetime& horizon) {
  return {monthly_grid("one step", horizon, 0), monthly_grid("6-month", horizon, 6),
          monthly_grid("quarterly", horizon, 3), monthly_grid("monthly", horizon, 1),
          days_grid("weekly", horizon, 7)};
}

// ---------------------------------------------------------------------------------------------------------
// Estimates

struct estimate {
  double mean = 0.0;
  double standard_error = 0.0;
};

// The mean of y over the paths with control variates: quantities x of the same paths whose means mu are known
// exactly. The estimate mean(y) - beta.(mean(x) - mu), beta the regression of y on x, has the variance of the
// regression's residual instead of y's. Without controls it is the plain sample mean.
class controlled_mean {
 public:
  explicit controlled_mean(std::vector<double> control_means = {})
      : means_(std::move(control_means)), size_(means_.size() + 1), sums_(size_), products_(size_ * size_) {}

  void add(double y, std::span<const double> x) {
    values_.assign(1, y);
    values_.insert(values_.end(), x.begin(), x.end());
    for (size_t i = 0; i < size_; ++i) {
      sums_[i] += values_[i];
      for (size_t j = 0; j < size_; ++j) products_[i * size_ + j] += values_[i] * values_[j];
    }
    count_ += 1.0;
  }

  void merge(const controlled_mean& other) {
    for (size_t i = 0; i < size_; ++i) sums_[i] += other.sums_[i];
    for (size_t i = 0; i < size_ * size_; ++i) products_[i] += other.products_[i];
    count_ += other.count_;
  }

  estimate result() const {
    // Centred sums of products: s(i, j) = sum (z_i - mean z_i)(z_j - mean z_j), z = (y, x).
    const auto centred = [&](size_t i, size_t j) {
      return products_[i * size_ + j] - sums_[i] * sums_[j] / count_;
    };
    // A control that differs from its mean by rounding alone (the same quantity on two grids that share their
    // paths) explains nothing and would make the regression singular: it is left out.
    std::vector<size_t> used;
    for (size_t i = 1; i < size_; ++i)
      if (centred(i, i) > 1e-12 * centred(0, 0)) used.push_back(i);
    const size_t k = used.size();
    std::vector<double> sxx(k * k), sxy(k), distance(k);
    for (size_t i = 0; i < k; ++i) {
      sxy[i] = centred(used[i], 0);
      distance[i] = sums_[used[i]] / count_ - means_[used[i] - 1];
      for (size_t j = 0; j < k; ++j) sxx[i * k + j] = centred(used[i], used[j]);
    }
    const std::vector<double> beta = solve(sxx, sxy);
    const std::vector<double> weighted_distance = solve(sxx, distance);
    double mean = sums_[0] / count_;
    double residual = centred(0, 0);
    double leverage = 0.0;
    for (size_t i = 0; i < k; ++i) {
      mean -= beta[i] * distance[i];
      residual -= beta[i] * sxy[i];
      leverage += distance[i] * weighted_distance[i];
    }
    const double residual_variance = std::max(0.0, residual) / (count_ - 1.0 - static_cast<double>(k));
    return {mean, std::sqrt(residual_variance * (1.0 / count_ + leverage))};
  }

 private:
  // a x = b for a small symmetric positive-definite a (k x k), by elimination.
  static std::vector<double> solve(std::vector<double> a, std::vector<double> b) {
    const size_t k = b.size();
    for (size_t p = 0; p < k; ++p) {
      for (size_t r = p + 1; r < k; ++r) {
        const double factor = a[r * k + p] / a[p * k + p];
        for (size_t c = p; c < k; ++c) a[r * k + c] -= factor * a[p * k + c];
        b[r] -= factor * b[p];
      }
    }
    for (size_t p = k; p-- > 0;) {
      for (size_t c = p + 1; c < k; ++c) b[p] -= a[p * k + c] * b[c];
      b[p] /= a[p * k + p];
    }
    return b;
  }

  std::vector<double> means_;
  size_t size_;
  std::vector<double> sums_;
  std::vector<double> products_;
  double count_ = 0.0;
  std::vector<double> values_;
};

// ---------------------------------------------------------------------------------------------------------
// Simulations that share their Brownian paths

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

// The scale s_k by which step `step` of `asset` multiplies draw k: the draw stands for the integral of the
// factor's loading against its Brownian motion over the step, divided by s_k (see diffusion::factor_loadings).
// So the draw of a long step is the sum of s_k times the draws of the short steps inside it, over its own s_k.
// The extended CIR step reads its draw as a standard normal of a moment-matched transition; any such coupling
// keeps each grid's law, and its variance increments weigh the short steps.
void draw_scales(const diffusion& asset, size_t step, double* out) {
  const auto row_of = [&](const matrix<double>& table) {
    std::copy(table[step], table[step] + asset.number_of_factors(), out);
  };
  if (const auto* rate = dynamic_cast<const diffusion_ir_markovian_hjm*>(&asset)) {
    row_of(rate->model()->incremental_volatility_sv());
  } else if (const auto* intensity = dynamic_cast<const diffusion_credit_markovian_hjm*>(&asset)) {
    row_of(intensity->model()->incremental_volatility_sv());
  } else if (const auto* cheyette = dynamic_cast<const diffusion_ir_cheyette*>(&asset)) {
    row_of(cheyette->model()->hjm_model()->incremental_volatility_sv());
  } else if (const auto* bk = dynamic_cast<const diffusion_ir_black_karasinski*>(&asset)) {
    row_of(bk->model()->hjm_model()->incremental_volatility_sv());
  } else if (const auto* equity = dynamic_cast<const diffusion_equity_lognormal*>(&asset)) {
    row_of(equity->model()->incremental_volatility());
  } else if (const auto* cir = dynamic_cast<const diffusion_ir_extended_cir*>(&asset)) {
    row_of(cir->model()->variance_increments());
    for (size_t k = 0; k < asset.number_of_factors(); ++k) out[k] = std::sqrt(out[k]);
  } else {
    QAVREK_FAIL("the measurement knows no draw scales for this diffusion");
  }
}

// ---------------------------------------------------------------------------------------------------------
// Sets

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

constexpr size_t batch_paths = 16384;

// Every grid of a run: the table's grids, then the daily grid that drives them all (last).
std::vector<grid> run_grids(const datetime& horizon) {
  std::vector<grid> grids = table_grids(horizon);
  grids.push_back(days_grid("daily", horizon, 1));
  return grids;
}

// Per grid and measure: the quantity with its controls, and its difference on each path from the daily grid's,
// with the differences of the controls (mean 0).
struct grid_estimates {
  std::vector<controlled_mean> values;
  std::vector<controlled_mean> against_daily;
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

// The diffusions of one grid and the scale of each factor's draw per step, shared by every batch.
struct grid_setup {
  std::vector<ptr_const<diffusion>> assets;
  matrix<double> scales;
  size_t factors = 0;
};

grid_setup set_up_grid(const measurement_set& set, const grid& g) {
  grid_setup setup{set.diffusions(g.dates), {}, 0};
  for (const auto& asset : setup.assets) setup.factors += asset->number_of_factors();
  setup.scales = matrix<double>(g.dates.size(), setup.factors);
  for (size_t t = 1; t < g.dates.size(); ++t) {
    size_t offset = 0;
    for (const auto& asset : setup.assets) {
      draw_scales(*asset, t, setup.scales[t] + offset);
      offset += asset->number_of_factors();
    }
  }
  return setup;
}

// A coarse grid driven by the daily draws: it adds up scale times draw over the days of its step and, at the
// step's end, steps with the sums over its own scales.
class coarse_grid {
 public:
  coarse_grid(const grid& g, const grid_setup& setup, size_t paths)
      : grid_(g), setup_(setup), simulation_(setup.assets, paths), sums_(setup.factors, paths) {}

  void add_day(const datetime& day, const double* day_scales, const matrix<double>& day_draws) {
    for (size_t k = 0; k < sums_.rows(); ++k)
      for (size_t p = 0; p < sums_.columns(); ++p) sums_(k, p) += day_scales[k] * day_draws(k, p);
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
    for (auto& c : coarse) c->add_day(daily.dates[t], driver.scales[t], day_draws);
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

// The discount factors from the expiry to each date of the swap's schedule give the floating leg and the
// annuity of every path; with the discounting to the expiry, a payer swaption at `strike` measures
// y = D max(F - K A, 0) with two controls, the discounted swap D (F - K A), whose mean is the swap's value on
// the curve (discounted bonds are martingales), and D itself.
measure swaption_measure(std::string name, const interest_rate_swap& swap, double strike) {
  const std::vector<double>& dfs = swap.dfs();
  return {std::move(name), {dfs.front() - dfs.back() - strike * swap.annuity(), dfs.front()}};
}

void observe_swaption(const discount_curve& curve, const interest_rate_swap& swap, double strike,
                      matrix<double>& out) {
  const size_t paths = out.columns();
  vector<double> discounting(paths), floating(paths), annuity(paths), log_df(paths);
  curve.discounting(discounting, swap.expiry());
  matrix<double> dfs(swap.all_dates().size(), paths);
  for (size_t i = 0; i < swap.all_dates().size(); ++i) {
    curve.log_df(log_df, swap.expiry(), swap.all_dates()[i]);
    for (size_t p = 0; p < paths; ++p) dfs(i, p) = std::exp(log_df[p]);
  }
  swap.path_values(dfs, floating, annuity);
  for (size_t p = 0; p < paths; ++p) {
    const double value = floating[p] - strike * annuity[p];
    out(0, p) = discounting[p] * std::max(value, 0.0);
    out(1, p) = discounting[p] * value;
    out(2, p) = discounting[p];
  }
}

void observe_discount_factor(const discount_curve& curve, const datetime& date, double scale, matrix<double>& out) {
  vector<double> discounting(out.columns());
  curve.discounting(discounting, date);
  for (size_t p = 0; p < out.columns(); ++p) out(0, p) = discounting[p] / scale;
}

ptr_const<parameter_markovian_hjm> hull_white(const matrix<double>& decays, const matrix<double>& volatilities,
                                              const matrix<double>& correlation) {
  return std::make_shared<const parameter_markovian_hjm>(decays, volatilities, correlation,
                                                         std::vector{far_date}, std::vector{far_date}, act_365f,
                                                         parameter_markovian_hjm_type::HULL_WHITE);
}

// The integral of f over [a, b] by Simpson's rule on `intervals` (even) intervals.
template <class F>
double simpson(const F& f, double a, double b, int intervals = 20000) {
  const double h = (b - a) / intervals;
  double sum = f(a) + f(b);
  for (int i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * f(a + i * h);
  return sum * h / 3.0;
}

// sigma (1 - e^{-kappa s}) / kappa: the loading of a Hull-White factor's integral over the s years to a horizon.
double bond_loading(double kappa, double sigma, double s) { return sigma * -std::expm1(-kappa * s) / kappa; }

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

const auto flat_curve = std::make_shared<const discount_curve>(valuation, 0.03);

ptr_const<discount_curve> rate_view(const std::vector<ptr_const<market_data>>& views) {
  return diffusion::diffusion_discount_curve(views.front());
}

// Two Hull-White factors with decays far apart and signed volatilities: a 5Y x 5Y swaption against the
// semi-analytic price, which is exact to 1.5e-8 for two factors, and the mean discount factor.
measurement_set hjm_rates_set() {
  const auto parameter = hull_white({{0.01, 1.0}}, {{0.008, -0.006}}, {{1.0, -0.7}, {-0.7, 1.0}});
  const datetime expiry = after(valuation, "5Y");
  const auto swap = std::make_shared<const interest_rate_swap>(flat_curve, expiry, after(expiry, "5Y"), tenor("1Y"),
                                                               act_365f);
  const double strike = swap->swap_rate();
  const model_markovian_hjm model(*parameter, valuation, {}, true);
  vector<double> root, gradient;
  const double price = calibration_ir_hjm_swaption(swap).value(strike, model, root, gradient, 50, 1e-12);
  measurement_set set;
  set.key = "hjm_rates";
  set.description = "HJM rates: two factors, decays 0.01 and 1.0, volatilities 0.008 and -0.006, correlation -0.7";
  set.measures = {swaption_measure("5Y x 5Y at-the-money payer swaption", *swap, strike),
                  {"mean discount factor to 5Y", {}}};
  set.references = {price, flat_curve->df(valuation, expiry)};
  set.reference_note = "the semi-analytic swaption price (exact to 1.5e-8 with two factors); the curve";
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve, parameter)};
  };
  set.correlation = parameter->correlation();
  set.observe = [swap, strike, expiry](const std::vector<ptr_const<market_data>>& views,
                                       std::vector<matrix<double>>& out) {
    observe_swaption(*rate_view(views), *swap, strike, out[0]);
    observe_discount_factor(*rate_view(views), expiry, 1.0, out[1]);
  };
  set.horizon = expiry;
  set.paths = 1 << 22;
  return set;
}

// An HJM intensity correlated 0.6 with an HJM rate: the risky zero-coupon bond E[D(T) Q(T)] = P Q exp(C), C the
// covariance of the two integrals, rho times the integral of a_r a_q, a the Hull-White loadings of the integrals.
measurement_set hjm_credit_set() {
  const double kappa_r = 0.05, sigma_r = 0.01, kappa_q = 0.1, sigma_q = 0.01, rho = 0.6;
  const auto rate = hull_white({{kappa_r}}, {{sigma_r}}, {{1.0}});
  const auto intensity = hull_white({{kappa_q}}, {{sigma_q}}, {{1.0}});
  const auto survival = std::make_shared<const survival_curve>(valuation, 0.02);
  const datetime horizon = after(valuation, "5Y");
  const double T = act_365f->fraction(valuation, horizon);
  const auto loadings = [&](double u) {
    return bond_loading(kappa_r, sigma_r, T - u) * bond_loading(kappa_q, sigma_q, T - u);
  };
  const double covariance = rho * simpson(loadings, 0.0, T);
  const double p = flat_curve->df(valuation, horizon);
  const double q = survival->survival_probability(valuation, horizon);
  measurement_set set;
  set.key = "hjm_credit";
  set.description = "HJM intensity (decay 0.1, volatility 0.01) correlated 0.6 with an HJM rate (0.05, 0.01)";
  set.measures = {{"5Y risky zero-coupon bond E[D Q]", {p, q}}, {"mean survival probability to 5Y", {}}};
  set.references = {p * q * std::exp(covariance), q};
  set.reference_note = "P Q exp(covariance of the two integrals), closed form; the curve";
  set.diffusions = [rate, intensity,
                    survival](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve, rate),
            std::make_shared<const diffusion_credit_markovian_hjm>(dates, survival, intensity)};
  };
  set.correlation = matrix<double>{{1.0, rho}, {rho, 1.0}};
  set.observe = [horizon](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    const size_t paths = out[0].columns();
    vector<double> d(paths), q(paths);
    rate_view(views)->discounting(d, horizon);
    diffusion::diffusion_survival_curve(views[1])->survival_probability(q, horizon);
    for (size_t i = 0; i < paths; ++i) {
      out[0](0, i) = d[i] * q[i];
      out[0](1, i) = d[i];
      out[0](2, i) = q[i];
      out[1](0, i) = q[i];
    }
  };
  set.horizon = horizon;
  return set;
}

// Cheyette: a 2Y x 5Y swaption, the local volatility held at the step's start.
measurement_set cheyette_set(std::string key, std::string description, const matrix<double>& decays,
                             const matrix<double>& volatilities, const matrix<double>& correlation,
                             const matrix<double>& skews) {
  const auto hjm = hull_white(decays, volatilities, correlation);
  const auto parameter = std::make_shared<const parameter_cheyette>(hjm, skews, std::vector{far_date}, 0.0);
  const datetime expiry = after(valuation, "2Y");
  const auto swap = std::make_shared<const interest_rate_swap>(flat_curve, expiry, after(expiry, "5Y"), tenor("1Y"),
                                                               act_365f);
  const double strike = swap->swap_rate();
  measurement_set set;
  set.key = std::move(key);
  set.description = std::move(description);
  set.measures = {swaption_measure("2Y x 5Y at-the-money payer swaption", *swap, strike)};
  set.reference_note = "none: the daily grid";
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_cheyette>(dates, flat_curve, parameter)};
  };
  set.correlation = correlation;
  set.observe = [swap, strike](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    observe_swaption(*rate_view(views), *swap, strike, out[0]);
  };
  set.horizon = expiry;
  set.paths = 1 << 21;
  return set;
}

// Black-Karasinski: the mean discount factor against the model's own price, from its expansion on 1-day steps
// with 16 roots (the note gives its distance to the default expansion's).
measurement_set black_karasinski_set(std::string key, std::string description, parameter_markovian_hjm_type type,
                                     const matrix<double>& decays, const std::vector<datetime>& decay_dates,
                                     const matrix<double>& volatilities, const std::vector<datetime>& volatility_dates,
                                     const std::vector<double>& levels, const std::vector<datetime>& level_dates,
                                     const datetime& horizon) {
  const auto hjm_of = [&] {
    return std::make_shared<parameter_markovian_hjm>(decays, volatilities, matrix<double>{{1.0}}, decay_dates,
                                                     volatility_dates, act_365f, type);
  };
  const auto parameter = std::make_shared<const parameter_black_karasinski>(hjm_of(), levels, level_dates);
  const auto fine_parameter = std::make_shared<const parameter_black_karasinski>(hjm_of(), levels, level_dates, 1, 16);
  const auto price = [&](const parameter_black_karasinski& p) {
    const model_black_karasinski model(p, valuation, {valuation, horizon}, false);
    vector<double> log_price(1);
    model.conditional_price(matrix<double>(2, 1), valuation, horizon, log_price);
    return std::exp(log_price[0]);
  };
  const double reference = price(*fine_parameter);
  measurement_set set;
  set.key = std::move(key);
  set.description = std::move(description);
  set.measures = {{"mean discount factor to the horizon", {}}};
  set.references = {reference};
  char note[160];
  std::snprintf(note, sizeof note, "the model's price (the default expansion's differs by %.1e)",
                price(*parameter) - reference);
  set.reference_note = note;
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_black_karasinski>(dates, flat_curve, parameter)};
  };
  set.correlation = matrix<double>{{1.0}};
  set.observe = [horizon](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    observe_discount_factor(*rate_view(views), horizon, 1.0, out[0]);
  };
  set.horizon = horizon;
  set.paths = 1 << 22;
  return set;
}

datetime day(int days) { return datetime(valuation.serial() + days); }

// The three sets of the model's own test of steps across parameter dates, and one without dates.
measurement_set black_karasinski_level_set() {
  return black_karasinski_set("bk_level",
                              "Black-Karasinski, 3Y: mean reversion 0.1, volatility 0.3, level from 2% to 4% at 18 "
                              "months",
                              parameter_markovian_hjm_type::HULL_WHITE, {{0.1}}, {far_date}, {{0.3}}, {far_date},
                              {std::log(0.02), std::log(0.04)}, {day(0), day(547)}, after(valuation, "3Y"));
}

measurement_set black_karasinski_loadings_set() {
  return black_karasinski_set("bk_loadings",
                              "Black-Karasinski, 2Y: loadings 1.0, 0.5, 1.4 to 213, 517 days and after, volatility "
                              "0.3, level 3%",
                              parameter_markovian_hjm_type::PICEWISE_CONSTANT, {{1.0}, {0.5}, {1.4}},
                              {day(213), day(517), day(3650)}, {{0.3}, {0.3}, {0.3}}, {day(213), day(517), day(3650)},
                              {std::log(0.03)}, {day(0)}, after(valuation, "2Y"));
}

measurement_set black_karasinski_piecewise_set() {
  return black_karasinski_set(
      "bk_piecewise",
      "Black-Karasinski, 3Y: levels 2%, 3.5%, 5% from 0, 300, 700 days; loadings 1.0, 0.5, 1.4 and volatilities "
      "0.2, 0.4, 0.3 to 213, 517 days and after",
      parameter_markovian_hjm_type::PICEWISE_CONSTANT, {{1.0}, {0.5}, {1.4}}, {day(213), day(517), day(3650)},
      {{0.2}, {0.4}, {0.3}}, {day(213), day(517), day(3650)}, {std::log(0.02), std::log(0.035), std::log(0.05)},
      {day(0), day(300), day(700)}, after(valuation, "3Y"));
}

measurement_set black_karasinski_constant_set() {
  return black_karasinski_set("bk_constant",
                              "Black-Karasinski, 5Y: mean reversion 0.1, volatility 0.3, level 3%, no dates inside",
                              parameter_markovian_hjm_type::HULL_WHITE, {{0.1}}, {far_date}, {{0.3}}, {far_date},
                              {std::log(0.03)}, {valuation}, after(valuation, "5Y"));
}

// Extended CIR: the mean discount factor over the curve's, whose exact value is 1 (the model's prices are
// normalised by its own forward prices).
measurement_set extended_cir_set(std::string key, std::string description, double kappa, double sigma, double theta) {
  const auto parameter = std::make_shared<const parameter_extended_cir>(
      matrix<double>{{kappa}}, matrix<double>{{sigma}}, matrix<double>{{theta}}, matrix<double>{{1.0}},
      std::vector{far_date}, std::vector{far_date}, std::vector{far_date}, act_365f);
  const datetime horizon = after(valuation, "5Y");
  const double p = flat_curve->df(valuation, horizon);
  measurement_set set;
  set.key = std::move(key);
  set.description = std::move(description);
  set.measures = {{"mean discount factor to 5Y over the curve's", {}}};
  set.references = {1.0};
  set.reference_note = "1: the model's price is the curve's";
  set.diffusions = [parameter](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_extended_cir>(dates, flat_curve, parameter)};
  };
  set.correlation = matrix<double>{{1.0}};
  set.observe = [horizon, p](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    observe_discount_factor(*rate_view(views), horizon, p, out[0]);
  };
  set.horizon = horizon;
  set.paths = 1 << 22;
  return set;
}

// A lognormal equity (volatility 0.2) with a Hull-White rate (decay 0.03, volatility 0.01) correlated 0.8: the
// 5Y call struck at the forward against Black's formula on the forward to 5Y, whose log-variance is
//   V = integral of sigma_S^2 - 2 rho sigma_S a(u) + a(u)^2 du,
// a(u) the loading of the rate's integral from u to 5Y (the rate's state moves against its Brownian motion, so
// the integral of the rate loads on it with -a). Controls: the discounted spot (mean the spot, 1) and the
// discount factor.
measurement_set hybrid_set() {
  const double kappa = 0.03, sigma_r = 0.01, sigma_s = 0.2, rho = 0.8;
  const auto rate = hull_white({{kappa}}, {{sigma_r}}, {{1.0}});
  const auto equity = std::make_shared<const parameter_lognormal>(matrix<double>{{sigma_s}}, matrix<double>{{1.0}},
                                                                  std::vector{far_date}, act_365f);
  const datetime horizon = after(valuation, "5Y");
  const double T = act_365f->fraction(valuation, horizon);
  const double p = flat_curve->df(valuation, horizon);
  const double strike = 1.0 / p;
  const double variance = simpson(
      [&](double u) {
        const double a = bond_loading(kappa, sigma_r, T - u);
        return sigma_s * sigma_s - 2.0 * rho * sigma_s * a + a * a;
      },
      0.0, T);
  // At the forward d1 = -d2 = sqrt(V) / 2, and the spot is 1.
  const double call = normal_cdf(0.5 * std::sqrt(variance)) - strike * p * normal_cdf(-0.5 * std::sqrt(variance));
  measurement_set set;
  set.key = "hybrid";
  set.description = "lognormal equity (volatility 0.2) with a Hull-White rate (0.03, 0.01) correlated 0.8";
  set.measures = {{"5Y call struck at the forward", {1.0, p}}, {"mean discounted spot at 5Y", {}}};
  set.references = {call, 1.0};
  char note[160];
  std::snprintf(note, sizeof note, "Black on the forward, log-variance %.6f (the equity's alone %.2f); the spot",
                variance, sigma_s * sigma_s * T);
  set.reference_note = note;
  set.diffusions = [rate, equity](const std::vector<datetime>& dates) -> std::vector<ptr_const<diffusion>> {
    return {std::make_shared<const diffusion_ir_markovian_hjm>(dates, flat_curve, rate),
            std::make_shared<const diffusion_equity_lognormal>(dates, 1.0, flat_curve, equity)};
  };
  set.correlation = matrix<double>{{1.0, rho}, {rho, 1.0}};
  set.observe = [horizon, strike](const std::vector<ptr_const<market_data>>& views, std::vector<matrix<double>>& out) {
    const size_t paths = out[0].columns();
    vector<double> d(paths);
    rate_view(views)->discounting(d, horizon);
    const vector<double> spots = std::dynamic_pointer_cast<const equity_spot>(views[1])->spots();
    for (size_t i = 0; i < paths; ++i) {
      out[0](0, i) = d[i] * std::max(spots[i] - strike, 0.0);
      out[0](1, i) = d[i] * spots[i];
      out[0](2, i) = d[i];
      out[1](0, i) = d[i] * spots[i];
    }
  };
  set.horizon = horizon;
  set.paths = 1 << 22;
  return set;
}

std::vector<measurement_set> all_sets() {
  std::vector<measurement_set> sets;
  sets.push_back(hjm_rates_set());
  sets.push_back(hjm_credit_set());
  sets.push_back(cheyette_set("cheyette_mild",
                              "Cheyette, two factors (decays 0.05, 0.5; volatilities 0.01, 0.008; correlation 0.3), "
                              "skews 0.5 and -1",
                              {{0.05, 0.5}}, {{0.01, 0.008}}, {{1.0, 0.3}, {0.3, 1.0}}, {{0.5, -1.0}}));
  sets.push_back(cheyette_set("cheyette_strong",
                              "Cheyette, one factor (decay 0.05, volatility 0.01), skew 10: a move of the state by 1% "
                              "moves the volatility by 10%",
                              {{0.05}}, {{0.01}}, {{1.0}}, {{10.0}}));
  sets.push_back(black_karasinski_level_set());
  sets.push_back(black_karasinski_loadings_set());
  sets.push_back(black_karasinski_piecewise_set());
  sets.push_back(black_karasinski_constant_set());
  sets.push_back(extended_cir_set("cir_feller", "extended CIR, speed 0.3, volatility 0.1, shift 0.03 (Feller holds)",
                                  0.3, 0.1, 0.03));
  sets.push_back(extended_cir_set("cir_strong", "extended CIR, speed 0.5, volatility 0.2, shift 0.02 (Feller fails)",
                                  0.5, 0.2, 0.02));
  sets.push_back(hybrid_set());
  return sets;
}

// ---------------------------------------------------------------------------------------------------------
// Report

// An amount relative to `base` in basis points, with its standard error.
estimate in_basis_points(const estimate& amount, double base) {
  return {1e4 * amount.mean / base, 1e4 * amount.standard_error / std::abs(base)};
}

// "+x ± s" with two decimals, more when the standard error needs them to show two significant digits; "0" for
// what is the same on every path to rounding.
std::string plus_minus(const estimate& e) {
  if (std::abs(e.mean) < 1e-9 && e.standard_error < 1e-9) return "0";
  int decimals = 2;
  while (decimals < 6 && e.standard_error > 0.0 && e.standard_error < std::pow(10.0, 1 - decimals)) ++decimals;
  char text[64];
  std::snprintf(text, sizeof text, "%+.*f ± %.*f", decimals, e.mean, decimals, e.standard_error);
  return text;
}

struct summary_line {
  std::string set, measure;
  std::vector<estimate> errors;  // per table grid, against the daily grid
  bool has_reference = false;
  estimate daily_error;  // the daily grid against the reference
};

// Prints measure m of every grid: its estimate, its error against the reference and, paired, against the daily
// grid (the last). Returns its line of the summary.
summary_line print_measure(const measurement_set& set, size_t m, const std::vector<grid>& grids,
                           const std::vector<grid_estimates>& estimates) {
  const bool has_reference = !set.references.empty();
  const double base = has_reference ? set.references[m] : estimates.back().values[m].result().mean;
  std::printf("  %s: %s %.8f\n", set.measures[m].name.c_str(), has_reference ? "reference" : "daily grid", base);
  std::printf("    %-10s %6s %12s %9s %22s %22s\n", "grid", "steps", "estimate", "SE", "- reference (bp)",
              "- daily, paired (bp)");
  summary_line line{set.key, set.measures[m].name, {}, has_reference, {}};
  for (size_t g = 0; g < grids.size(); ++g) {
    const bool is_daily = g + 1 == grids.size();
    const estimate value = estimates[g].values[m].result();
    const estimate against_reference = in_basis_points({value.mean - base, value.standard_error}, base);
    const estimate against_daily = in_basis_points(estimates[g].against_daily[m].result(), base);
    std::printf("    %-10s %6zu %12.8f %9.2e %22s %22s\n", grids[g].name.c_str(), grids[g].dates.size() - 1,
                value.mean, value.standard_error, has_reference ? plus_minus(against_reference).c_str() : "",
                is_daily ? "" : plus_minus(against_daily).c_str());
    if (is_daily)
      line.daily_error = against_reference;
    else
      line.errors.push_back(against_daily);
  }
  return line;
}

void run(const measurement_set& set, double paths_scale, size_t seed, std::vector<summary_line>& summary) {
  const auto started = std::chrono::steady_clock::now();
  const auto scaled = static_cast<size_t>(paths_scale * static_cast<double>(set.paths));
  const size_t wanted = std::max(batch_paths, scaled);
  const size_t paths = (wanted + batch_paths / 2) / batch_paths * batch_paths;
  const std::vector<grid> grids = run_grids(set.horizon);
  const std::vector<grid_estimates> estimates = simulate(set, grids, paths, seed);
  std::printf("\n%s  [%s]\n  reference: %s\n  %zu paths, every grid on the daily grid's Brownian paths\n",
              set.description.c_str(), set.key.c_str(), set.reference_note.c_str(), paths);
  for (size_t m = 0; m < set.measures.size(); ++m) summary.push_back(print_measure(set, m, grids, estimates));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("  %.1f s\n", seconds);
}

void print_summary(const std::vector<summary_line>& summary) {
  std::printf("\nErrors against the daily grid on the same paths, in basis points of the value (1e-4 relative), "
              "± one standard error;\nthe daily grid against the reference where there is one\n\n");
  std::printf("| set | measure | one step | 6-month | quarterly | monthly | weekly | daily - reference |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& line : summary) {
    std::printf("| %s | %s |", line.set.c_str(), line.measure.c_str());
    for (const auto& e : line.errors) std::printf(" %s |", plus_minus(e).c_str());
    std::printf(" %s |\n", line.has_reference ? plus_minus(line.daily_error).c_str() : "");
  }
}

}  // namespace
}  // namespace qavrek

int main(int argc, char** argv) {
  using namespace qavrek;
  double paths_scale = 1.0;
  size_t threads = 4;
  size_t seed = 20240115;
  std::vector<std::string> picked;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--paths-scale" && i + 1 < argc) {
      paths_scale = std::atof(argv[++i]);
    } else if (argument == "--seed" && i + 1 < argc) {
      seed = static_cast<size_t>(std::atoll(argv[++i]));
    } else if (argument == "--threads" && i + 1 < argc) {
      threads = static_cast<size_t>(std::atoi(argv[++i]));
    } else if (argument == "--help") {
      std::printf("step_length_errors [--paths-scale x] [--threads n] [--seed n] [set ...]\nsets:");
      for (const auto& set : all_sets()) std::printf(" %s", set.key.c_str());
      std::printf("\n");
      return 0;
    } else {
      picked.push_back(argument);
    }
  }
  const std::vector<measurement_set> sets = all_sets();
  for (const std::string& name : picked) {
    if (std::none_of(sets.begin(), sets.end(), [&](const measurement_set& set) { return set.key == name; })) {
      std::fprintf(stderr, "no set %s (--help lists them)\n", name.c_str());
      return 1;
    }
  }
  smp_tools_api::GetInstance().set_backend(smp_tools_api::THREAD_POOL, std::max<size_t>(1, threads));
  std::vector<summary_line> summary;
  for (const auto& set : sets) {
    ++seed;
    if (!picked.empty() && std::find(picked.begin(), picked.end(), set.key) == picked.end()) continue;
    run(set, paths_scale, seed, summary);
  }
  print_summary(summary);
  return 0;
}

// The Cheyette simulation's discounted bonds against the market curve, set by set: the measurement behind the
// README's "Cheyette skews", where the simulating model's limits on its steps were placed.
//
// Each set is a Cheyette factor (a skew b, a Hull-White decay, a normal volatility, a skew level L), with further
// factors of constant skew, decay and volatility correlated to it where a set has them, simulated to a horizon on a grid of equal steps around a flat 3% curve. At every whole year and at the horizon it takes the
// sample means of the discounted bonds against the curve,
//   mean D(t)               -> P(0, t)
//   mean D(t) P(t, t + 7Y)  -> P(0, t + 7Y),
// in basis points of the value (1e-4 relative) and in standard errors of the sample mean, and prints the worst of
// each over the dates. Beside them, what the model measures of its steps (cheyette_skewed_steps): the largest step
// deviation q = |b| e^{integral of kappa} s, and at the horizon the clamp's bound on the bonds' loss, the skewed
// variance, the bound on the share of paths whose multiplier runs away to the cap and the log-variance of a bond on a
// path held there. A set whose simulation step refuses prints the refusal's first words instead of the means; built against
// the code before the refusals (e512541), which refused only a skewed variance past 50, the same program measures
// the refused sets' means.
//
//   cheyette_bond_means [--paths n] [--threads n] [--seed n] [--dates] [set ...]
//   cheyette_bond_means --set skew,decay,volatility,level,months,step [--factor skew,decay,volatility ...]
//                       [--correlations c01,c02,...,c12,...] [...]
//
// step is a tenor ("1W", "1M", "1Y", "10Y"); --paths (default 262144) is rounded up to batches of 16384 paths, each
// batch a Mersenne twister of its own seed from --seed (default 20240521); --threads (default 2) runs batches at
// once; --dates prints every checked date; set names (--help lists them) pick sets of the table.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Analytics/common/random_config.h"
#include "Analytics/diffusion/ir/diffusion_ir_cheyette.h"
#include "Analytics/diffusion/ir/discount_curve_diffusion.h"
#include "Analytics/simulation/simulation_manager.h"
#include "Core/error.h"
#include "Util/datetime.h"
#include "Util/datetime_helper.h"
#include "Util/day_count_convention.h"
#include "Util/tenor.h"

namespace {

using namespace qavrek;

const datetime start(2024, 1, 15);
constexpr double rate = 0.03;
constexpr size_t batch = 16384;

// A factor beside the first: its skew, decay and volatility, constant.
struct other_factor {
  double skew;
  double decay;
  double volatility;
};

struct bond_set {
  std::string key;
  double skew;
  double decay;
  double volatility;
  double level;
  int months;        // horizon
  std::string step;  // tenor of a step
  // Rows that change over time, in place of the constant skew and volatility: each row up to its date, the last one
  // after it.
  std::vector<datetime> volatility_dates = {};
  std::vector<double> volatilities = {};
  std::vector<datetime> skew_dates = {};
  std::vector<double> skews = {};
  // Further factors beside factor 0, and the correlations of every pair (0, 1), (0, 2), (1, 2), ...
  std::vector<other_factor> others = {};
  std::vector<double> correlations = {};
};

// The volatility rows of the Cheyette martingale tests (to 2025-07-20, 2029-05-05, 2033-08-08) and their skew dates.
const std::vector<datetime> test_volatility_dates{datetime(2025, 7, 20), datetime(2029, 5, 5), datetime(2033, 8, 8)};
const std::vector<datetime> test_skew_dates{datetime(2028, 1, 15), datetime(2034, 1, 15)};

// The reported sets, the tests' sets and their neighbours across each of the model's limits.
std::vector<bond_set> all_sets() {
  return {
      // Reported: far off while the model took them.
      {"neg0.5_decay1", -0.5, 1.0, 0.01, 0.0, 88, "1M"},
      {"neg0.1_decay1", -0.1, 1.0, 0.01, 0.0, 108, "1M"},
      {"neg100_1pc_decay0.05", -100.0, 0.05, 0.01, 0.0, 120, "1M"},
      {"neg150_1pc_decay0", -150.0, 0.0, 0.01, 0.0, 120, "1M"},
      {"pos175_decay0.05", 175.0, 0.05, 0.0097, 0.0, 120, "1M"},
      {"neg175_decay0.05", -175.0, 0.05, 0.0097, 0.0, 120, "1M"},
      {"pos0.002_decay1_one_step", 0.002, 1.0, 0.012, 0.0, 120, "10Y"},
      {"pos0.002_decay1_yearly", 0.002, 1.0, 0.012, 0.0, 120, "1Y"},
      {"pos0.002_decay1_monthly", 0.002, 1.0, 0.012, 0.0, 120, "1M"},
      {"neg0.002_decay1_monthly", -0.002, 1.0, 0.012, 0.0, 120, "1M"},
      {"zero_decay20_40y", 0.0, 20.0, 0.01, 0.0, 480, "1M"},
      // The clamp's limit: positive skews, no feedback.
      {"pos1000_8.7bp_decay0", 1000.0, 0.0, 0.000866, 0.0, 120, "1M"},
      {"pos1000_10.4bp_decay0", 1000.0, 0.0, 0.00104, 0.0, 120, "1M"},
      {"pos1000_12.1bp_decay0", 1000.0, 0.0, 0.00121, 0.0, 120, "1M"},
      {"pos100_50bp_decay0.05", 100.0, 0.05, 0.005, 0.0, 120, "1M"},
      {"pos100_70bp_decay0.05", 100.0, 0.05, 0.007, 0.0, 120, "1M"},
      {"pos100_1pc_decay0.05", 100.0, 0.05, 0.01, 0.0, 120, "1M"},
      {"pos700_10bp_decay0.03", 700.0, 0.03, 0.001, 0.0, 120, "1M"},
      {"pos1500_10bp_decay0.03", 1500.0, 0.03, 0.001, 0.0, 120, "1M"},
      {"pos0.004_decay1", 0.004, 1.0, 0.01, 0.0, 120, "1M"},
      // The runaway's limit: negative skews below the level.
      {"neg100_20bp_decay0.05", -100.0, 0.05, 0.002, 0.0, 120, "1M"},
      {"neg100_22.5bp_decay0.05", -100.0, 0.05, 0.00225, 0.0, 120, "1M"},
      {"neg100_25bp_decay0.05", -100.0, 0.05, 0.0025, 0.0, 120, "1M"},
      {"neg100_27.5bp_decay0.05", -100.0, 0.05, 0.00275, 0.0, 120, "1M"},
      {"neg100_30bp_decay0.05", -100.0, 0.05, 0.003, 0.0, 120, "1M"},
      {"neg100_30bp_level2", -100.0, 0.05, 0.003, 2.0, 120, "1M"},
      {"neg1000_4bp_decay0", -1000.0, 0.0, 0.0004, 0.0, 120, "1M"},
      {"neg1000_5bp_decay0", -1000.0, 0.0, 0.0005, 0.0, 120, "1M"},
      {"neg10_1pc_decay0.05", -10.0, 0.05, 0.01, 0.0, 120, "1M"},
      {"neg10_2pc_decay0.05", -10.0, 0.05, 0.02, 0.0, 120, "1M"},
      {"neg500_5bp_decay0.03", -500.0, 0.03, 0.0005, 0.0, 120, "1M"},
      {"neg0.004_decay1", -0.004, 1.0, 0.01, 0.0, 120, "1M"},
      // The cap's reach: a decay of 0.5 keeps the bonds' loadings short.
      {"neg1_1pc_decay0.5", -1.0, 0.5, 0.01, 0.0, 120, "1M"},
      {"neg1_1.5pc_decay0.5", -1.0, 0.5, 0.015, 0.0, 120, "1M"},
      {"neg2_1pc_decay0.5", -2.0, 0.5, 0.01, 0.0, 120, "1M"},
      // The Cheyette martingale tests' largest skews.
      {"test_neg100", 0.0, 0.05, 0.0, 0.0, 120, "1M", test_volatility_dates, {0.0024, 0.003, 0.002}, test_skew_dates,
       {-100.0, -100.0}},
      {"test_neg100_level2", 0.0, 0.05, 0.0, 2.0, 120, "1M", test_volatility_dates, {0.0024, 0.003, 0.002},
       test_skew_dates, {-100.0, -100.0}},
      {"test_pos100", 0.0, 0.03, 0.0, 0.0, 120, "1M", test_volatility_dates, {0.003, 0.0024, 0.0028}, test_skew_dates,
       {100.0, 100.0}},
      // A tame cap: the runaway's paths are ordinary paths of a higher volatility.
      {"neg0.2_2pc_decay0.1_30y", -0.2, 0.1, 0.02, 0.0, 360, "1M"},
      {"neg0.2_2pc_decay0.1_30y_daily", -0.2, 0.1, 0.02, 0.0, 360, "1D"},
      // Several factors: a skewed factor beside faster zero-skew ones, whose integrated decays and unscaled
      // deviations carry its drift through the correlation.
      {"two_pos0.5_decay2_20y", 0.5, 0.05, 0.01, 0.0, 240, "1M", {}, {}, {}, {}, {{0.0, 2.0, 0.008}}, {0.3}},
      {"two_pos0.1_decay2_20y", 0.1, 0.05, 0.01, 0.0, 240, "1M", {}, {}, {}, {}, {{0.0, 2.0, 0.008}}, {0.3}},
      {"two_pos0.5_decay2_10y", 0.5, 0.05, 0.01, 0.0, 120, "1M", {}, {}, {}, {}, {{0.0, 2.0, 0.008}}, {0.3}},
      {"two_neg0.5_decay1_30y", -0.5, 0.05, 0.01, 0.0, 360, "1M", {}, {}, {}, {}, {{0.0, 1.0, 0.008}}, {-0.3}},
      {"two_neg0.5_decay1_20y", -0.5, 0.05, 0.01, 0.0, 240, "1M", {}, {}, {}, {}, {{0.0, 1.0, 0.008}}, {-0.3}},
      {"two_neg0.5_decay2_30y", -0.5, 0.05, 0.01, 0.0, 360, "1M", {}, {}, {}, {}, {{0.0, 2.0, 0.008}}, {-0.3}},
      {"three_pos0.3_20y", 0.3, 0.03, 0.01, 0.0, 240, "1M", {}, {}, {}, {}, {{0.0, 0.5, 0.007}, {0.0, 1.5, 0.005}},
       {0.4, 0.2, 0.3}},
      {"three_pos0.3_30y", 0.3, 0.03, 0.01, 0.0, 360, "1M", {}, {}, {}, {}, {{0.0, 0.5, 0.007}, {0.0, 1.5, 0.005}},
       {0.4, 0.2, 0.3}},
      // Ordinary sets of two and three factors.
      {"two_pos0.5_beside_decay0.3", 0.5, 0.03, 0.01, 0.0, 240, "1M", {}, {}, {}, {}, {{0.0, 0.3, 0.008}}, {-0.5}},
      {"two_neg0.5_beside_pos0.2", -0.5, 0.05, 0.01, 0.0, 240, "1M", {}, {}, {}, {}, {{0.2, 0.2, 0.008}}, {0.3}},
      {"three_skews_20y", 0.5, 0.03, 0.01, 0.0, 240, "1M", {}, {}, {}, {}, {{-0.3, 0.1, 0.007}, {0.0, 0.3, 0.005}},
       {0.4, -0.2, 0.3}},
      {"three_pos0.3_10y", 0.3, 0.03, 0.01, 0.0, 120, "1M", {}, {}, {}, {}, {{0.0, 0.5, 0.007}, {0.0, 1.5, 0.005}},
       {0.4, 0.2, 0.3}},
  };
}

std::vector<datetime> grid(const bond_set& set) {
  const tenor step(set.step);
  const datetime horizon = datetime_helper::add_tenor(start, tenor(set.months, tenor::unit::MONTHS));
  std::vector<datetime> dates{start};
  for (int k = 1;; ++k) {
    const datetime next = datetime_helper::add_tenor(start, step, k);
    if (!(next < horizon)) {
      dates.push_back(horizon);
      return dates;
    }
    dates.push_back(next);
  }
}

ptr_const<parameter_cheyette> parameter_of(const bond_set& set, const datetime& last) {
  const size_t n = 1 + set.others.size();
  std::vector<datetime> volatility_dates{last}, skew_dates{last};
  matrix<double> volatilities(1, n), skews(1, n), decays(1, n), correlation(n, n, 0.0);
  volatilities(0, 0) = set.volatility;
  skews(0, 0) = set.skew;
  decays(0, 0) = set.decay;
  for (size_t f = 1; f < n; ++f) {
    volatilities(0, f) = set.others[f - 1].volatility;
    skews(0, f) = set.others[f - 1].skew;
    decays(0, f) = set.others[f - 1].decay;
  }
  for (size_t f = 0, k = 0; f < n; ++f) {
    correlation(f, f) = 1.0;
    for (size_t g = f + 1; g < n; ++g, ++k) correlation(f, g) = correlation(g, f) = set.correlations.at(k);
  }
  if (!set.volatilities.empty()) {
    volatility_dates = set.volatility_dates;
    volatilities = matrix<double>(set.volatilities.size(), 1);
    for (size_t r = 0; r < set.volatilities.size(); ++r) volatilities(r, 0) = set.volatilities[r];
  }
  if (!set.skews.empty()) {
    skew_dates = set.skew_dates;
    skews = matrix<double>(set.skews.size(), 1);
    for (size_t r = 0; r < set.skews.size(); ++r) skews(r, 0) = set.skews[r];
  }
  const auto hjm = std::make_shared<const parameter_markovian_hjm>(
      decays, volatilities, correlation, std::vector{last}, volatility_dates,
      std::make_shared<const day_count_convention>(), parameter_markovian_hjm_type::HULL_WHITE);
  return std::make_shared<const parameter_cheyette>(hjm, skews, skew_dates, set.level);
}

struct moments {
  double sum = 0.0, squares = 0.0;
  size_t count = 0;
  void add(double x) {
    sum += x;
    squares += x * x;
    ++count;
  }
  void merge(const moments& other) {
    sum += other.sum;
    squares += other.squares;
    count += other.count;
  }
  double mean() const { return sum / double(count); }
  double error() const {
    const double n = double(count);
    return std::sqrt(std::max(squares / n - mean() * mean(), 0.0) / (n - 1.0));
  }
};

// Per checked date (the steps that end at a whole year, and the last): the discount factor, the bond seven years on,
// the paths whose multiplier passed 10 over the step and those held at the cap; over every step, the largest
// multiplier of factor 0.
struct checked {
  std::vector<size_t> steps;
  std::vector<moments> discount, bond;
  std::vector<size_t> large, capped;
  double largest = 0.0;
  explicit checked(std::vector<size_t> at)
      : steps(std::move(at)), discount(steps.size()), bond(steps.size()), large(steps.size(), 0),
        capped(steps.size(), 0) {}
  void merge(const checked& other) {
    for (size_t k = 0; k < steps.size(); ++k) {
      discount[k].merge(other.discount[k]);
      bond[k].merge(other.bond[k]);
      large[k] += other.large[k];
      capped[k] += other.capped[k];
    }
    largest = std::max(largest, other.largest);
  }
};

// The cap of factor 0's multiplier over step t: that of the step's largest skew and the model variance at its end.
double cap_of(const model_cheyette& model, const std::vector<datetime>& dates, size_t t) {
  const auto& skews = model.parameter().skew_parameter();
  double largest = 0.0;
  for (size_t r = 0; r < skews.rows(); ++r)
    for (size_t f = 0; f < skews.columns(); ++f) largest = std::max(largest, std::abs(skews(r, f)));
  return model_cheyette::local_volatility_cap(largest, model.variance(dates[t]));
}

void simulate_batch(const std::vector<datetime>& dates, const ptr_const<diffusion_ir_cheyette>& rate_diffusion,
                    size_t seed, checked& out) {
  const auto& model = *rate_diffusion->model();
  const size_t n = model.number_of_factors();
  simulation_manager manager({rate_diffusion}, {std::make_shared<const change_of_measure>()},
                             model.parameter().parameters()->correlation(),
                             std::make_shared<const random_config>(random_type::MERSENNE_TWISTER, seed, batch,
                                                                   dates.size(), n),
                             dates);
  const auto view = std::dynamic_pointer_cast<const discount_curve_diffusion>(manager.data(0));
  const matrix<double>& sv = rate_diffusion->model()->hjm_model()->incremental_volatility_sv();
  vector<double> discount(batch), log_bond(batch);
  manager.states_initialize();
  size_t next = 0;
  for (size_t t = 1; t < dates.size() && next < out.steps.size(); ++t) {
    manager.propagate(t);
    const matrix<double>& stepped = view->next_states();
    for (size_t p = 0; p < batch && sv(t, 0) > 0.0; ++p)
      out.largest = std::max(out.largest, std::abs(stepped(model.local_volatility_state_index(), p)) / sv(t, 0));
    if (out.steps[next] != t) continue;
    // Held at the cap: within rounding of it (the constant-skew sets the map measures).
    const double cap = cap_of(model, dates, t);
    view->discounting(discount, dates[t]);
    view->log_df(log_bond, dates[t], datetime_helper::add_tenor(dates[t], tenor(7, tenor::unit::YEARS)));
    const matrix<double>& states = view->next_states();
    for (size_t p = 0; p < batch; ++p) {
      // Row n (n + 1) holds factor 0's sv M, the step's deviation of its bounded state.
      const double multiplier = std::abs(states(model.local_volatility_state_index(), p)) / sv(t, 0);
      if (multiplier > 10.0) ++out.large[next];
      if (multiplier >= cap * (1.0 - 1e-12)) ++out.capped[next];
      out.discount[next].add(discount[p]);
      out.bond[next].add(discount[p] * std::exp(log_bond[p]));
    }
    ++next;
  }
}

// The model's measures of its steps, where it has them (the code before the refusals has none).
template <class Model>
void print_measures(const Model& model) {
  if constexpr (requires { model.skewed_steps(); }) {
    const auto& steps = model.skewed_steps();
    for (size_t f = 0; f < steps.number_of_factors(); ++f) {
      double deviation = 0.0;
      for (size_t i = 1; i < steps.number_of_steps(); ++i) deviation = std::max(deviation, steps.at(i, f).deviation);
      if (deviation == 0.0) continue;
      const auto& last = steps.at(steps.number_of_steps() - 1, f);
      std::printf("  factor %zu: largest q %.3g; at the horizon: clamp %.3g bp, skewed variance %.3g, feedback %.3g, "
                  "runaway share %.3g, cap log-variance %.3g\n",
                  f, deviation, 1e4 * last.clamp_bias, last.skewed_variance, last.feedback, last.runaway_share,
                  last.cap_log_variance);
    }
  }
}

checked simulate(const std::vector<datetime>& dates, const ptr_const<diffusion_ir_cheyette>& rate_diffusion,
                 size_t paths, size_t threads, size_t seed, std::string& refusal) {
  std::vector<size_t> at;
  for (size_t t = 1; t < dates.size(); ++t)
    if (t + 1 == dates.size() || (dates[t].month() == start.month() && dates[t].day() == start.day()))
      at.push_back(t);
  checked total(at);
  const size_t batches = (paths + batch - 1) / batch;
  std::mutex lock;
  size_t next_batch = 0;
  std::vector<std::thread> workers;
  for (size_t w = 0; w < threads; ++w) {
    workers.emplace_back([&] {
      for (;;) {
        size_t b;
        {
          std::lock_guard guard(lock);
          if (next_batch == batches) return;
          b = next_batch++;
        }
        checked mine(at);
        try {
          simulate_batch(dates, rate_diffusion, seed * 65536 + b, mine);
        } catch (const Error& e) {
          // The simulation step refuses a set on its grid: the rest of the batches are not run.
          std::lock_guard guard(lock);
          if (refusal.empty()) refusal = e.what();
          next_batch = batches;
          return;
        }
        std::lock_guard guard(lock);
        total.merge(mine);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return total;
}

void run(const bond_set& set, size_t paths, size_t threads, size_t seed, bool every_date) {
  std::printf("%s: skew %g, decay %g, volatility %g, level %g, %d months in steps of %s\n", set.key.c_str(),
              set.skews.empty() ? set.skew : set.skews.front(), set.decay,
              set.volatilities.empty() ? set.volatility : set.volatilities.front(), set.level, set.months,
              set.step.c_str());
  const std::vector<datetime> dates = grid(set);
  const auto curve = std::make_shared<const discount_curve>(start, rate);
  ptr_const<diffusion_ir_cheyette> rate_diffusion;
  try {
    rate_diffusion = std::make_shared<const diffusion_ir_cheyette>(dates, curve, parameter_of(set, dates.back()));
  } catch (const Error& e) {
    std::printf("  refused: %.420s\n\n", e.what());
    return;
  }
  print_measures(*rate_diffusion->model());
  std::string refusal;
  const checked total = simulate(dates, rate_diffusion, paths, threads, seed, refusal);
  if (!refusal.empty()) {
    std::printf("  refused: %.420s\n\n", refusal.c_str());
    return;
  }
  double worst[2] = {0.0, 0.0}, worst_error[2] = {0.0, 0.0}, worst_se[2] = {0.0, 0.0};
  for (size_t k = 0; k < total.steps.size(); ++k) {
    const datetime& t = dates[total.steps[k]];
    const double values[2] = {curve->df(start, t),
                              curve->df(start, datetime_helper::add_tenor(t, tenor(7, tenor::unit::YEARS)))};
    const moments* samples[2] = {&total.discount[k], &total.bond[k]};
    for (size_t j = 0; j < 2; ++j) {
      const double error = 1e4 * (samples[j]->mean() / values[j] - 1.0);
      const double se = 1e4 * samples[j]->error() / values[j];
      if (every_date)
        std::printf("  %s %s %+9.2f +- %6.2f bp (%+7.1f SE)%s", t.to_string().c_str(), j == 0 ? "D" : "D P(.,+7Y)",
                    error, se, error / se, j == 0 ? "  " : "\n");
      if (std::abs(error / se) >= worst[j]) {
        worst[j] = std::abs(error / se);
        worst_error[j] = error;
        worst_se[j] = se;
      }
    }
  }
  std::printf("  on %zu paths, the worst over the years: D %+.2f +- %.2f bp (%.1f SE), D P(., + 7Y) %+.2f +- %.2f bp "
              "(%.1f SE); multiplier past 10 on %.2g of the paths at the horizon, largest %.4g, at the cap on %.2g at most\n\n",
              (paths + batch - 1) / batch * batch, worst_error[0], worst_se[0], worst[0], worst_error[1], worst_se[1],
              worst[1], double(total.large.back()) / double(total.discount.back().count), total.largest,
              double(*std::max_element(total.capped.begin(), total.capped.end())) /
                  double(total.discount.back().count));
}

}  // namespace

int main(int argc, char** argv) {
  size_t paths = 262144, threads = 2, seed = 20240521;
  bool every_date = false;
  std::vector<std::string> picked;
  std::vector<bond_set> custom;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--paths" && i + 1 < argc) {
      paths = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--threads" && i + 1 < argc) {
      threads = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (argument == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--dates") {
      every_date = true;
    } else if (argument == "--set" && i + 1 < argc) {
      bond_set set;
      char step[16] = {};
      if (std::sscanf(argv[++i], "%lf,%lf,%lf,%lf,%d,%15s", &set.skew, &set.decay, &set.volatility, &set.level,
                      &set.months, step) != 6) {
        std::fprintf(stderr, "--set skew,decay,volatility,level,months,step\n");
        return 1;
      }
      set.step = step;
      set.key = std::string("set ") + argv[i];
      custom.push_back(set);
    } else if (argument == "--factor" && i + 1 < argc && !custom.empty()) {
      other_factor factor{};
      if (std::sscanf(argv[++i], "%lf,%lf,%lf", &factor.skew, &factor.decay, &factor.volatility) != 3) {
        std::fprintf(stderr, "--factor skew,decay,volatility\n");
        return 1;
      }
      custom.back().others.push_back(factor);
      custom.back().key += std::string(" + ") + argv[i];
    } else if (argument == "--correlations" && i + 1 < argc && !custom.empty()) {
      custom.back().correlations.clear();
      for (const char* c = argv[++i]; *c != '\0';) {
        char* end = nullptr;
        custom.back().correlations.push_back(std::strtod(c, &end));
        c = *end == ',' ? end + 1 : end;
        if (end == c && *c != '\0') break;
      }
      custom.back().key += std::string(" correlations ") + argv[i];
    } else if (argument == "--help") {
      std::printf("cheyette_bond_means [--paths n] [--threads n] [--seed n] [--dates] "
                  "[--set skew,decay,volatility,level,months,step [--factor skew,decay,volatility ...] "
                  "[--correlations c01,c02,c12,...]] [set ...]\nsets:");
      for (const auto& set : all_sets()) std::printf(" %s", set.key.c_str());
      std::printf("\n");
      return 0;
    } else {
      picked.push_back(argument);
    }
  }
  std::vector<bond_set> sets = custom;
  for (const auto& set : all_sets())
    if ((picked.empty() && custom.empty()) || std::find(picked.begin(), picked.end(), set.key) != picked.end())
      sets.push_back(set);
  for (const auto& set : sets) run(set, paths, threads, seed, every_date);
  return 0;
}

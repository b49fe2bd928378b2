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
//
// The estimator (controlled_mean.h), the grids (grid.h), the paths that every grid shares (coupled_paths.h),
// the sets (measurement_sets.h) and the report (report.h) live beside this file.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/smp_tools_api.h"
#include "step_length/measurement_sets.h"
#include "step_length/report.h"

int main(int argc, char** argv) {
  using namespace qavrek;
  using namespace qavrek::step_length;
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

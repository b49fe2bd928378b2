/*
 * Runs one measurement set on every grid and prints a table for each of its measures. The same
 * call also gathers one summary line per measure, and print_summary later prints those lines as a
 * single table. run turns the path count into whole batches, simulates every grid on shared paths,
 * then hands each measure to print_measure. Errors are given in basis points of the reference, or
 * of the daily grid's value when the set has no reference.
 */
#include "report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "coupled_paths.h"
#include "grid.h"

namespace qavrek::step_length {
namespace {

// An amount relative to `base` in basis points, with its standard error.
estimate in_basis_points(const estimate& amount, double base) {
  // The mean keeps its sign, but the error is divided by |base| so it stays non-negative when the
  // base is negative. For example, a mean of 0.0002 on a base of 0.05 gives 40 bp.
  return {1e4 * amount.mean / base, 1e4 * amount.standard_error / std::abs(base)};
}

// "+x ± s" with two decimals, more when the standard error needs them to show two significant digits; "0" for
// what is the same on every path to rounding.
std::string plus_minus(const estimate& e) {
  if (std::abs(e.mean) < 1e-9 && e.standard_error < 1e-9) return "0";
  // Adds decimals until the error shows two significant digits, up to six. For example, 0.004
  // fails 0.1 and 0.01 but passes 0.001, so it prints with four decimals as 0.0040.
  int decimals = 2;
  while (decimals < 6 && e.standard_error > 0.0 && e.standard_error < std::pow(10.0, 1 - decimals)) ++decimals;
  char text[64];
  std::snprintf(text, sizeof text, "%+.*f ± %.*f", decimals, e.mean, decimals, e.standard_error);
  return text;
}

// Prints measure m of every grid: its estimate, its error against the reference and, paired, against the daily
// grid (the last). Returns its line of the summary.
summary_line print_measure(const measurement_set& set, size_t m, const std::vector<grid>& grids,
                           const std::vector<grid_estimates>& estimates) {
  const bool has_reference = !set.references.empty();
  // Without a reference, the last grid (daily) is the base, and the reference column is left
  // blank.
  const double base = has_reference ? set.references[m] : estimates.back().values[m].result().mean;
  std::printf("  %s: %s %.8f\n", set.measures[m].name.c_str(), has_reference ? "reference" : "daily grid", base);
  std::printf("    %-10s %6s %12s %9s %22s %22s\n", "grid", "steps", "estimate", "SE", "- reference (bp)",
              "- daily, paired (bp)");
  summary_line line{set.key, set.measures[m].name, {}, has_reference, {}};
  for (size_t g = 0; g < grids.size(); ++g) {
    const bool is_daily = g + 1 == grids.size();
    const estimate value = estimates[g].values[m].result();
    // This is unpaired, so it carries the grid's own standard error, whereas against_daily comes
    // from the per-path differences.
    const estimate against_reference = in_basis_points({value.mean - base, value.standard_error}, base);
    const estimate against_daily = in_basis_points(estimates[g].against_daily[m].result(), base);
    std::printf("    %-10s %6zu %12.8f %9.2e %22s %22s\n", grids[g].name.c_str(), grids[g].dates.size() - 1,
                value.mean, value.standard_error, has_reference ? plus_minus(against_reference).c_str() : "",
                is_daily ? "" : plus_minus(against_daily).c_str());
    // Non-daily errors are pushed in grid order, which gives the summary's column order.
    if (is_daily)
      line.daily_error = against_reference;
    else
      line.errors.push_back(against_daily);
  }
  return line;
}

}  // namespace

void run(const measurement_set& set, double paths_scale, size_t seed, std::vector<summary_line>& summary) {
  const auto started = std::chrono::steady_clock::now();
  const auto scaled = static_cast<size_t>(paths_scale * static_cast<double>(set.paths));
  // The max keeps at least one batch even when the scale is zero or tiny.
  const size_t wanted = std::max(batch_paths, scaled);
  // Rounds to the nearest whole batch. With a batch of 1000, 2400 gives 2000 and 2500 gives 3000.
  const size_t paths = (wanted + batch_paths / 2) / batch_paths * batch_paths;
  const std::vector<grid> grids = run_grids(set.horizon);
  const std::vector<grid_estimates> estimates = simulate(set, grids, paths, seed);
  std::printf("\n%s  [%s]\n  reference: %s\n  %zu paths, every grid on the daily grid's Brownian paths\n",
              set.description.c_str(), set.key.c_str(), set.reference_note.c_str(), paths);
  // The summary grows across calls, one line per measure, in set order.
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

}  // namespace qavrek::step_length

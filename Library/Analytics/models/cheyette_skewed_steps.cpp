#include "Analytics/models/cheyette_skewed_steps.h"

#include <algorithm>
#include <cmath>

#include "Analytics/models/factor_scratch.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_cheyette.h"
#include "Math/normal_distribution.h"
#include "Util/datetime_helper.h"
#include "Util/tenor.h"

namespace qavrek {
namespace {

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// psi(d) = E[max(-d - Z, 0)], the mean shortfall of a standard normal below -d: phi(d) - d Phi(-d). Where it is
// far below anything the measures compare (d past 30) it is 0.
double normal_loss(double d) {
  if (d > 30.0) return 0.0;
  const double density = std::exp(-0.5 * d * d) / std::sqrt(2.0 * M_PI);
  return std::max(density - d * normal_cdf(-d), 0.0);
}

// ln Phi(x), by its asymptotic series where Phi(x) underflows.
double log_normal_cdf(double x) {
  if (x > -30.0) return std::log(normal_cdf(x));
  const double inverse_square = 1.0 / (x * x);
  return -0.5 * x * x - std::log(-x) - 0.5 * std::log(2.0 * M_PI) +
         std::log1p(-inverse_square + 3.0 * inverse_square * inverse_square);
}

// The share of paths on which the maximum of a lognormal martingale of variance `variance` (its log a Brownian
// motion with drift -1/2 in variance time) passes 1 / feedback, by reflection; NaN for NaN input.
double runaway_bound(double feedback, double variance) {
  if (std::isnan(feedback) || std::isnan(variance)) return std::numeric_limits<double>::quiet_NaN();
  if (!(feedback > 0.0)) return 0.0;
  if (feedback >= 1.0) return 1.0;
  if (!(variance > 0.0)) return 0.0;  // without draws the skeleton 1 / (1 - H) stays finite
  const double h = -std::log(feedback);
  const double deviation = std::sqrt(variance);
  return std::min(1.0, normal_cdf((-h - 0.5 * variance) / deviation) +
                           feedback * normal_cdf((-h + 0.5 * variance) / deviation));
}

// What one step reads of the HJM model, per factor: the bounded state's standard deviation s, the unscaled one
// s e^{integral of kappa} (0 where s is 0, however large the scale), the integrated decay at the step's end and
// the skew level, the loading of the bond twenty years past the last date, and the draws' correlation.
struct step_inputs {
  explicit step_inputs(size_t n)
      : bounded(n), unscaled(n), integrated_decay(n), level(n), loading(n), log_scale(n) {}
  vector<double> bounded, unscaled, integrated_decay, level, loading, log_scale;
  // A view of the model's shared row (read, not copied, each step).
  matrix<double> correlation;
};

// What the steps read of the scales and loadings, formed in one pass each over the simulation dates rather than
// looked up date by date: per date i and factor f, ln e(t_i) (the scale relative to the first model date) and
// B(t_i, U), U the bond's maturity, from the one at the last date backwards,
//   B(t_{i-1}, U) = B(t_{i-1}, t_i) + e(t_i) / e(t_{i-1}) B(t_i, U),
// a sum of terms of one sign, B(t_{i-1}, t_i) the step's loading; and G(t_i) from the first date forwards,
//   G(t_i) = G(t_{i-1}) + e(t_{i-1}) B(t_{i-1}, t_i).
struct date_tables {
  date_tables(const model_markovian_hjm& hjm, const datetime& maturity)
      : n(hjm.number_of_factors()),
        dates(hjm.simulation_dates().size()),
        log_scales(dates * n),
        loadings(dates * n),
        integrated_decay(n) {
    const std::vector<datetime>& simulation_dates = hjm.simulation_dates();
    for (size_t i = 0; i < dates; ++i) {
      vector<double> log_scale = vector<double>::view(&log_scales[i * n], n);
      hjm.log_scale_ratio(simulation_dates[i], 0, log_scale);
    }
    vector<double> last = vector<double>::view(&loadings[(dates - 1) * n], n);
    hjm.relative_integral_decay(simulation_dates.back(), maturity, last);
    const matrix<double>& step_loading = hjm.step_loading();
    for (size_t i = dates - 1; i > 0; --i)
      for (size_t f = 0; f < n; ++f)
        loadings[(i - 1) * n + f] =
            step_loading(i, f) + std::exp(log_scales[i * n + f] - log_scales[(i - 1) * n + f]) * loadings[i * n + f];
    hjm.integral_decay(simulation_dates.front(), integrated_decay);
  }

  // Moves G from date i - 1 to date i.
  void advance(const model_markovian_hjm& hjm, size_t i) {
    for (size_t f = 0; f < n; ++f)
      integrated_decay[f] += std::exp(log_scales[(i - 1) * n + f]) * hjm.step_loading()(i, f);
  }

  size_t n, dates;
  std::vector<double> log_scales, loadings;
  vector<double> integrated_decay;  // G at the date reached
};

void read_step(const model_markovian_hjm& hjm, const parameter_cheyette& parameter, size_t i, bool decay_skew_level,
               date_tables& tables, step_inputs& in) {
  const size_t n = in.bounded.size();
  // The level with the decay-skew-level flag is G at the step's start.
  if (decay_skew_level) {
    for (size_t f = 0; f < n; ++f) in.level[f] = tables.integrated_decay[f];
  } else {
    for (size_t f = 0; f < n; ++f) in.level[f] = parameter.long_term_skew_level();
  }
  tables.advance(hjm, i);
  const double* sv = hjm.incremental_volatility_sv()[i];
  for (size_t f = 0; f < n; ++f) {
    in.log_scale[f] = tables.log_scales[i * n + f];
    in.integrated_decay[f] = tables.integrated_decay[f];
    in.loading[f] = tables.loadings[i * n + f];
    in.bounded[f] = sv[f];
    in.unscaled[f] = sv[f] == 0.0 ? 0.0 : sv[f] * std::exp(-in.log_scale[f]);
  }
  const matrix<double> shared = hjm.step_correlation(i);
  in.correlation.rebind(const_cast<double*>(shared.data()), n, n);
}

// The drift of factor f's x + L y over the step on multipliers `multipliers`: L v_ff M_f^2 - sum_g G_g v_fg M_f M_g.
double skeleton_drift(const step_inputs& in, const double* multipliers, size_t f) {
  const size_t n = in.bounded.size();
  const double u = in.unscaled[f];
  double drift = in.level[f] * u * u * multipliers[f] * multipliers[f];
  for (size_t g = 0; g < n; ++g)
    drift -= in.integrated_decay[g] * in.correlation(f, g) * u * in.unscaled[g] * multipliers[f] * multipliers[g];
  return drift;
}

// The part of the drift of factor f's x + L y that the other factors carry, per unit of its own multiplier:
// -sum_{g != f} G_g v_fg M_g. It moves the argument in proportion to itself, A' = A (1 + b times it), from any
// start: a path near zero overshoots it where that falls below -1, however near.
double cross_drift(const step_inputs& in, const double* multipliers, size_t f) {
  const size_t n = in.bounded.size();
  double drift = 0.0;
  for (size_t g = 0; g < n; ++g)
    if (g != f) drift -= in.integrated_decay[g] * in.correlation(f, g) * in.unscaled[f] * in.unscaled[g] * multipliers[g];
  return drift;
}

// Adds the step's covariance of the unscaled states v_fg = R_fg u_f u_g to their Gaussian covariance y (n x n).
void add_step_covariance(const step_inputs& in, double* covariance) {
  const size_t n = in.bounded.size();
  for (size_t f = 0; f < n; ++f)
    for (size_t g = 0; g < n; ++g) covariance[f * n + g] += in.correlation(f, g) * in.unscaled[f] * in.unscaled[g];
}

// The nearest that the step's arithmetic holds factor f's argument 1 + b (x + L y) to zero: it is formed as a sum
// of n + 2 terms, the largest of which are b (G_g - L delta_fg) y_fg, y the Gaussian covariance of the unscaled
// states; its rounding is within n + 2 units of the last place of their sum of sizes. A path the drift carries to
// zero keeps that much of its argument on every step.
double rounding_floor(const step_inputs& in, const double* covariance, double skew, size_t f) {
  const size_t n = in.bounded.size();
  double size = 0.0;
  for (size_t g = 0; g < n; ++g)
    size += std::abs(in.integrated_decay[g] - (g == f ? in.level[f] : 0.0)) * std::abs(covariance[f * n + g]);
  return static_cast<double>(n + 2) * std::numeric_limits<double>::epsilon() * std::abs(skew) * size;
}

// A share of a run's paths whose bond (mean 1 on them) is lognormal of log-variance `log_variance`, in a run of
// `paths`: the relative mean it carries beyond the largest of the share's paths, share Phi(sqrt(Lambda) - z),
// z = Phi^-1(1 - 1 / (1 + share paths)), and the mean square of the paths it draws, share e^Lambda Phi(z -
// 2 sqrt(Lambda)) (formed in logarithms: e^Lambda overflows where the product does not).
struct lognormal_sample {
  lognormal_sample(double share, double log_variance, double paths) {
    if (!(share > 0.0)) return;
    const double largest = -normal_distribution::quantile(1.0 / (1.0 + share * paths));
    const double deviation = std::sqrt(log_variance);
    missed = share * normal_cdf(deviation - largest);
    drawn_square = share * std::exp(log_variance + log_normal_cdf(largest - 2.0 * deviation));
  }
  double missed = 0.0;
  double drawn_square = 0.0;
};

}  // namespace

double cheyette_skewed_steps::runaway_excess(const measures& m) {
  const double share = m.runaway_share;
  if (std::isnan(share) || std::isnan(m.cap_log_variance) || std::isnan(m.bond_log_variance))
    return std::numeric_limits<double>::quiet_NaN();
  if (!(share > 0.0)) return -std::numeric_limits<double>::infinity();
  if (!std::isfinite(m.cap_log_variance)) return std::numeric_limits<double>::infinity();
  double excess = -std::numeric_limits<double>::infinity();
  for (double paths = runaway_min_paths; paths <= 0x1p60; paths *= 2.0) {
    const lognormal_sample runaway(share, m.cap_log_variance, paths);
    const lognormal_sample ordinary(1.0 - share, m.bond_log_variance, paths);
    const double drawn = 1.0 - runaway.missed - ordinary.missed;
    const double variance = std::max(runaway.drawn_square + ordinary.drawn_square - drawn * drawn, 0.0) / paths;
    excess = std::max(excess, runaway.missed - runaway_standard_errors * std::sqrt(variance));
  }
  return excess;
}

cheyette_skewed_steps::cheyette_skewed_steps(const model_markovian_hjm& hjm, const parameter_cheyette& parameter,
                                             const std::vector<size_t>& step_rows, const std::vector<double>& caps,
                                             bool decay_skew_level)
    : steps_(hjm.simulation_dates().size()), factors_(parameter.number_of_factors()), measures_(steps_ * factors_) {
  measure_steps(hjm, parameter, step_rows, caps, decay_skew_level, [this](size_t i, const measures* row) {
    std::copy(row, row + factors_, measures_.begin() + static_cast<std::ptrdiff_t>(i * factors_));
  });
}

void cheyette_skewed_steps::measure_steps(const model_markovian_hjm& hjm, const parameter_cheyette& parameter,
                                          const std::vector<size_t>& step_rows, const std::vector<double>& caps,
                                          bool decay_skew_level, const step_visitor& visit) {
  const size_t steps = hjm.simulation_dates().size();
  const size_t n = parameter.number_of_factors();
  if (steps < 2) return;
  const datetime last_maturity =
      datetime_helper::add_tenor(hjm.simulation_dates().back(), tenor(int(bond_years_past_the_last_date),
                                                                        tenor::unit::YEARS));
  const matrix<double>& skews = parameter.skew_parameter();
  step_inputs in(n);
  date_tables tables(hjm, last_maturity);
  // The skeleton's x + L y per factor (unscaled), its multipliers, the unit multipliers of c and the Gaussian
  // covariance of the unscaled states.
  factor_scratch scratch(3 * n + n * n);
  double* skeleton = scratch.block(0);
  double* multipliers = scratch.block(n);
  double* units = scratch.block(2 * n);
  double* covariance = scratch.block(3 * n);
  std::fill(units, units + n, 1.0);
  // The measures through the step before (zeros before the first) and through this one.
  std::vector<measures> previous(n), current(n);
  for (size_t i = 1; i < steps; ++i) {
    read_step(hjm, parameter, i, decay_skew_level, tables, in);
    add_step_covariance(in, covariance);
    const double* b = skews[step_rows[i]];
    for (size_t f = 0; f < n; ++f)
      multipliers[f] = b[f] == 0.0 ? 1.0 : std::min(std::abs(1.0 + b[f] * skeleton[f]), caps[i]);
    for (size_t f = 0; f < n; ++f) {
      measures& m = current[f];
      m = previous[f];
      if (b[f] == 0.0) {
        m.deviation = m.drift = m.reference = 0.0;
        m.distance = std::numeric_limits<double>::infinity();
        continue;
      }
      const double argument = 1.0 + b[f] * skeleton[f];
      m.deviation = std::abs(b[f]) * in.unscaled[f];
      m.drift = b[f] * skeleton_drift(in, units, f);
      // The skeleton's argument, never nearer zero than the step's arithmetic holds a path.
      m.reference = std::max(std::clamp(argument, -1.0, 1.0), rounding_floor(in, covariance, b[f], f));
      // Of the drift, the own part goes with the square of the multiplier, the others' with the multiplier:
      // a path at a moves by a (1 + cross + own a) + q a Z.
      const double cross = b[f] * cross_drift(in, multipliers, f);
      const double own = m.drift - b[f] * cross_drift(in, units, f);
      const double size = std::abs(m.reference);
      // A path at zero, or a step without draws, does not move.
      const bool moves = size > 0.0 && m.deviation > 0.0;
      m.distance = moves ? (1.0 + cross + own * size) / m.deviation : std::numeric_limits<double>::infinity();
      if (moves) m.clamp_bias += in.loading[f] * in.bounded[f] * size * normal_loss(m.distance);
      m.skewed_variance += m.deviation * m.deviation;
      m.feedback += std::max(m.drift, 0.0);
      m.runaway_share = runaway_bound(m.feedback, m.skewed_variance);
      const double reach = caps[i] * in.bounded[f] * in.loading[f];
      m.cap_log_variance += reach * reach;
      const double ordinary = in.bounded[f] * in.loading[f];
      m.bond_log_variance += ordinary * ordinary;
    }
    // The skeleton moves with its multipliers held; the clamp keeps a skewed argument at zero or above.
    for (size_t f = 0; f < n; ++f) {
      skeleton[f] += skeleton_drift(in, multipliers, f);
      if (b[f] != 0.0 && 1.0 + b[f] * skeleton[f] < 0.0) skeleton[f] = -1.0 / b[f];
    }
    visit(i, current.data());
    previous.swap(current);
  }
}

}  // namespace qavrek

#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qavrek {

class model_markovian_hjm;
class parameter_cheyette;

// What the Cheyette simulation step does to each factor's skewed state, step by step over the simulation dates,
// measured in the quantities from which the simulating model decides whether a step keeps the discounted bonds'
// means (model_cheyette's max_clamp_bias, max_runaway_share and max_cap_log_variance).
//
// The local volatility of factor f is its HJM one times M = min(|A|, cap), A = 1 + b (x + L y) the skewed state
// in the unscaled states x and y. In continuous time
//   dA = b u M dW + b (L u^2 M^2 - sum_g G_g rho_fg u u_g M M_g) dt,
// u the factor's unscaled volatility (the bounded one times e^{integral of kappa}) and G the integrated decays.
// Over a step, with the multipliers held, A moves by
//   q M (a draw),   q = |b| e^{integral of kappa} s,  s the step's standard deviation of the bounded state,
//   c M^2 (drift),  c = b (L v_ff - sum_g G_g v_fg),  v the step's covariance of the unscaled states,
// and the step keeps every discounted bond a martingale but where the clamp holds A at zero. Of the drift, the own
// term b (L - G_f) v_ff goes with M_f^2 and the other factors' terms, r = -b sum_{g != f} G_g v_fg M_g, with M_f
// alone: a path at a moves by a (1 + r + c_own a) + q a Z, so that where r falls below -1 (a fast factor g, whose
// unscaled deviation grows as e^{integral of kappa_g}, correlated with f) it overshoots zero from any start, however
// near. Three measures follow:
// - the clamp: on a path whose argument starts at a > 0, the clamp lifts A by q a psi(d) on average, d = (1 + r +
//   c_own a) / q its distance from zero in the step's standard deviations and psi(d) = phi(d) - d Phi(-d) the
//   normal loss; in the bounded state that is s a psi(d), and a bond maturing at U loses B(t, U) times it. The
//   measure sums B s a psi(d) over the steps for U twenty years past the last simulation date, a on the reference
//   path: the skeleton (the paths' centre without draws) while it lies below 1, else 1, and never below the
//   rounding of the step's arithmetic, which forms A as a sum whose largest terms are b (G_g - L) y_fg (y the
//   Gaussian covariance of the unscaled states): (n + 2) eps |b| sum_g |G_g - L delta_fg| |y_fg|. A path that the
//   drift carries to zero keeps that much, which an r of -1e6 turns into a lift on every step;
// - the feedback: where c > 0 (a negative skew whose level L lies below the integrated decay G, or a positive one
//   whose level lies above it) the drift feeds the multiplier into itself: A = E / (1 - integral of c E), E the
//   lognormal martingale of the draws (variance V, the sum of q^2), runs away to the cap once the integral reaches
//   1, so on no more paths than those where the maximum of E passes 1 / H, H the sum of the positive c:
//   P = Phi((-h - V/2) / sqrt(V)) + e^{-h} Phi((-h + V/2) / sqrt(V)), h = -ln H;
// - the cap's reach: the log-variance Lambda that a bond twenty years past the last date gathers on a path held at
//   the cap, the sum of (cap s B)^2: where it is small, a path that runs away keeps a tame law;
// - the runaway's tail: a path held at the cap is an ordinary path of a higher volatility, whose bond keeps its mean;
//   what moves a run's sample means is the part of that mean beyond the paths it draws. Of a run of N paths, P of
//   them run away, and the share of the bonds' mean that their lognormal law (log-variance Lambda) carries beyond
//   the largest of them is at most P Phi(sqrt(Lambda) - z), z = Phi^-1(1 - 1 / (1 + P N)); the run's standard
//   error is what its drawn paths show of both laws, the runaway one and the ordinary one (multiplier 1,
//   log-variance Lambda_0, the sum of (s B)^2). runaway_excess is the most, over runs of runaway_min_paths paths
//   or more, by which that missed tail exceeds runaway_standard_errors of the run's standard errors: a runaway
//   whose excess stays below 1 bp moves no run's sample means by more than 1 bp beyond their error.
// c takes every multiplier at 1; the skeleton moves x + L y on its own multipliers (min(|a|, cap) for a factor with
// a skew, 1 without), and a skewed argument that it would take below zero stays at zero, as the clamp keeps it.
class cheyette_skewed_steps {
 public:
  // Per simulation step and factor, the measures through that step (the sums from the first step on).
  struct measures {
    double deviation = 0.0;        // q
    double drift = 0.0;            // c
    double reference = 0.0;        // a, the reference path's argument at the step's start (at least its rounding)
    double distance = std::numeric_limits<double>::infinity();  // d = (1 + r + c_own a) / q of the reference path
    double clamp_bias = 0.0;       // sum of B s |a| psi(d): the bonds' relative loss to the clamp
    double skewed_variance = 0.0;  // V, the sum of q^2
    double feedback = 0.0;         // H, the sum of max(c, 0)
    double runaway_share = 0.0;    // the bound P on the share of paths that run away to the cap
    double cap_log_variance = 0.0; // the sum of (cap s B)^2
    double bond_log_variance = 0.0; // the sum of (s B)^2, the same bond's on a path at multiplier 1
  };

  cheyette_skewed_steps() = default;
  // The measures of every step of `hjm`'s simulation dates: step i reads the skew row step_rows[i] and the cap
  // caps[i] (entry 0 of either unused); the skew level is the parameter set's, or the integrated decay at the
  // step's start with `decay_skew_level`.
  cheyette_skewed_steps(const model_markovian_hjm& hjm, const parameter_cheyette& parameter,
                        const std::vector<size_t>& step_rows, const std::vector<double>& caps, bool decay_skew_level);

  // The same measures step by step, without the table: visit(i, row) for i = 1, 2, ... with the n measures of step i
  // (factor by factor), valid during the call. A model that only decides on them keeps none of the table's
  // steps x factors values, whose fresh memory costs more to set up than the measures themselves.
  using step_visitor = std::function<void(size_t step, const measures* row)>;
  static void measure_steps(const model_markovian_hjm& hjm, const parameter_cheyette& parameter,
                            const std::vector<size_t>& step_rows, const std::vector<double>& caps,
                            bool decay_skew_level, const step_visitor& visit);

  size_t number_of_steps() const noexcept { return steps_; }
  size_t number_of_factors() const noexcept { return factors_; }
  // Step i (1 <= i < simulation dates; step 0 holds zeros), factor f.
  const measures& at(size_t i, size_t f) const { return measures_.at(i * factors_ + f); }

  // The year fraction that a bond's maturity lies past the last simulation date, for the clamp's measure and the
  // cap's reach.
  static constexpr double bond_years_past_the_last_date = 20.0;
  // The runs over which runaway_excess looks (from this many paths up, by factors of 2, to 2^60), and the standard
  // errors of a run within which its sample means are read.
  static constexpr double runaway_min_paths = 262144.0;
  static constexpr double runaway_standard_errors = 4.0;
  // Over runs of runaway_min_paths paths or more, the most by which the bonds' relative mean that the run misses in
  // the runaway paths' tail, P Phi(sqrt(Lambda) - z), exceeds runaway_standard_errors standard errors of the run's
  // sample mean (formed where it is asked, not for every step); +infinity where Lambda is beyond the doubles.
  static double runaway_excess(const measures& m);

 private:
  size_t steps_ = 0;
  size_t factors_ = 0;
  std::vector<measures> measures_;
};

}  // namespace qavrek

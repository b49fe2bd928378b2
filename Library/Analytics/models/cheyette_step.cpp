// The Cheyette step over the paths runs on the widest vector instructions of the machine, chosen at run time;
// this file is compiled once per instruction set, without contraction, so that every set rounds alike.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Analytics/models/cheyette_step.cpp"
#include <hwy/foreach_target.h>  // re-includes this file once per instruction set
#include <hwy/highway.h>

#ifndef QAVREK_ANALYTICS_CHEYETTE_STEP_SHARED
#define QAVREK_ANALYTICS_CHEYETTE_STEP_SHARED

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Analytics/models/cheyette_step.h"

namespace qavrek::cheyette_step_layout {

// Paths per block: a block's multipliers and rows stay in the first-level cache between the passes.
constexpr size_t block = 256;

// Where a block's rows start, from path `begin` on, n factors.
struct block_rows {
  double* states;
  double* previous;
  const double* draws;
  size_t paths;
  size_t begin;
  size_t n;
  double* state(size_t r) const { return states + r * paths + begin; }
  double* old(size_t r) const { return previous + r * paths + begin; }
  const double* draw(size_t f) const { return draws + f * paths + begin; }
  size_t w(size_t f, size_t g) const { return n * (1 + f) + g; }
  size_t volatility(size_t f) const { return n * (n + 1) + f; }
  size_t integral() const { return n * (n + 2); }
};

}  // namespace qavrek::cheyette_step_layout

#endif  // QAVREK_ANALYTICS_CHEYETTE_STEP_SHARED

#include "Vectorization/over_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace qavrek {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace cheyette_step_layout;

// s (z + k + sum_g a_g w_g) for the entry states (`old`) or the moved ones, one vector of paths.
template <class D, class Rows>
HWY_INLINE hn::Vec<D> skewed_state(D d, const block_rows& rows, const Rows& row, size_t f, size_t i, double skew,
                                   double offset, const double* weights) {
  auto sum = hn::Add(hn::LoadU(d, row(f) + i), hn::Set(d, offset));
  for (size_t g = 0; g < rows.n; ++g) sum = hn::Add(sum, hn::Mul(hn::Set(d, weights[g]), hn::LoadU(d, row(rows.w(f, g)) + i)));
  return hn::Mul(hn::Set(d, skew), sum);
}

// M_f M_g - 1 for one vector of paths.
template <class D>
HWY_INLINE hn::Vec<D> excess(D d, const double* multipliers, size_t f, size_t g, size_t i) {
  return hn::Sub(hn::Mul(hn::LoadU(d, multipliers + f * block + i), hn::LoadU(d, multipliers + g * block + i)),
                 hn::Set(d, 1.0));
}

void step_block(const cheyette_step_coefficients& c, const block_rows& rows, size_t count, double* multipliers) {
  const size_t n = c.factors;
  const auto old = [&](size_t r) { return static_cast<const double*>(rows.old(r)); };
  const auto moved = [&](size_t r) { return static_cast<const double*>(rows.state(r)); };
  // The entry states, read from `previous` from here on.
  for (size_t r = 0; r <= rows.integral(); ++r)
    if (r < rows.volatility(0) || r == rows.integral()) std::copy(rows.state(r), rows.state(r) + count, rows.old(r));

  for (size_t f = 0; f < n; ++f) {
    double* m = multipliers + f * block;
    if (c.skews_start[f] == 0.0) {
      std::fill(m, m + count, 1.0);
    } else {
      over_lanes(count, [&](auto d, size_t i) {
        const auto argument = hn::Abs(hn::Add(hn::Set(d, 1.0), skewed_state(d, rows, old, f, i, c.skews_start[f],
                                                                             c.offsets_start[f],
                                                                             c.weights_start + f * n)));
        const auto cap = hn::Set(d, c.cap);
        hn::StoreU(hn::IfThenElse(hn::Lt(cap, argument), cap, argument), d, m + i);  // std::min(argument, cap)
      });
    }
    over_lanes(count, [&](auto d, size_t i) {
      const auto multiplier = hn::LoadU(d, m + i);
      hn::StoreU(hn::Mul(hn::Set(d, c.volatilities[f]), multiplier), d, rows.state(rows.volatility(f)) + i);
      hn::StoreU(hn::Mul(hn::Set(d, c.integral_loadings[f]), multiplier), d, rows.old(rows.volatility(f)) + i);
    });
  }

  for (size_t f = 0; f < n; ++f) {
    over_lanes(count, [&](auto d, size_t i) {
      const auto draw = hn::Sub(hn::LoadU(d, rows.draw(f) + i), hn::Set(d, c.shifts[f]));
      const auto eta = hn::Mul(hn::Set(d, c.volatilities[f]), hn::LoadU(d, multipliers + f * block + i));
      const auto gaussian = hn::Sub(hn::Mul(hn::Set(d, c.decays[f]), hn::LoadU(d, old(f) + i)),
                                    hn::Add(hn::Set(d, c.drifts[f]), hn::Mul(eta, draw)));
      // y's excess over the Gaussian covariance feeds the drift, and so does the convexity the multipliers add.
      auto carried = hn::Zero(d);
      auto convexity = hn::Zero(d);
      for (size_t g = 0; g < n; ++g) {
        carried = hn::Add(carried, hn::Mul(hn::Set(d, c.loadings[g]), hn::LoadU(d, old(rows.w(f, g)) + i)));
        convexity = hn::Add(convexity, hn::Mul(hn::Set(d, c.correlations[f * n + g] * c.integral_loadings[g]),
                                               excess(d, multipliers, f, g, i)));
      }
      const auto extra = hn::Sub(hn::Mul(hn::Set(d, c.decays[f]), carried),
                                 hn::Mul(hn::Set(d, c.volatilities[f]), convexity));
      hn::StoreU(hn::Add(gaussian, extra), d, rows.state(f) + i);
    });
  }

  for (size_t f = 0; f < n; ++f) {
    for (size_t g = 0; g < n; ++g) {
      const double decay = c.decays[f] * c.decays[g];
      const double covariance = c.correlations[f * n + g] * c.volatilities[f] * c.volatilities[g];
      over_lanes(count, [&](auto d, size_t i) {
        hn::StoreU(hn::Add(hn::Mul(hn::Set(d, decay), hn::LoadU(d, old(rows.w(f, g)) + i)),
                           hn::Mul(hn::Set(d, covariance), excess(d, multipliers, f, g, i))),
                   d, rows.state(rows.w(f, g)) + i);
      });
    }
  }

  over_lanes(count, [&](auto d, size_t i) {
    // 1/2 beta' w beta + 1/2 the variance the multipliers add to the integral's draws.
    auto extra = hn::Zero(d);
    for (size_t f = 0; f < n; ++f)
      for (size_t g = 0; g < n; ++g) {
        extra = hn::Add(extra, hn::Mul(hn::Set(d, 0.5 * c.loadings[f] * c.loadings[g]), hn::LoadU(d, old(rows.w(f, g)) + i)));
        extra = hn::Add(extra, hn::Mul(hn::Set(d, 0.5 * c.integral_loadings[f] * c.correlations[f * n + g] *
                                                      c.integral_loadings[g]),
                                       excess(d, multipliers, f, g, i)));
      }
    auto sum = hn::LoadU(d, old(rows.integral()) + i);
    for (size_t f = 0; f < n; ++f) {
      const auto draw = hn::Sub(hn::LoadU(d, rows.draw(f) + i), hn::Set(d, c.shifts[f]));
      const auto phi = hn::LoadU(d, old(rows.volatility(f)) + i);
      const auto carried = hn::Add(hn::Set(d, f == 0 ? c.constant : 0.0),
                                   hn::Mul(hn::Set(d, c.loadings[f]), hn::LoadU(d, old(f) + i)));
      auto term = hn::Add(carried, hn::Mul(phi, draw));
      if (f == 0) term = hn::Add(term, extra);
      sum = hn::Add(sum, term);
    }
    hn::StoreU(sum, d, rows.state(rows.integral()) + i);
  });

  // The clamp keeps the multiplier's argument at the step's end from turning negative.
  for (size_t f = 0; f < n; ++f) {
    const double skew = c.skews_end[f];
    if (skew == 0.0) continue;
    over_lanes(count, [&](auto d, size_t i) {
      auto bound = hn::Set(d, -1.0 / skew - c.offsets_end[f]);
      for (size_t g = 0; g < n; ++g)
        bound = hn::Sub(bound, hn::Mul(hn::Set(d, c.weights_end[f * n + g]), hn::LoadU(d, moved(rows.w(f, g)) + i)));
      const auto z = hn::LoadU(d, moved(f) + i);
      const auto kept = skew > 0.0 ? hn::IfThenElse(hn::Lt(z, bound), bound, z) : hn::IfThenElse(hn::Lt(bound, z), bound, z);
      hn::StoreU(kept, d, rows.state(f) + i);
    });
  }
}

void step_cheyette_paths(const cheyette_step_coefficients& step, const double* draws, double* previous,
                         double* states, size_t paths) {
  std::vector<double> multipliers(step.factors * block);
  for (size_t begin = 0; begin < paths; begin += block) {
    const block_rows rows{states, previous, draws, paths, begin, step.factors};
    step_block(step, rows, std::min(block, paths - begin), multipliers.data());
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace qavrek
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qavrek {

HWY_EXPORT(step_cheyette_paths);

void cheyette_step(const cheyette_step_coefficients& step, const double* draws, double* previous, double* states,
                   size_t paths) {
  HWY_DYNAMIC_DISPATCH(step_cheyette_paths)(step, draws, previous, states, paths);
}

}  // namespace qavrek
#endif  // HWY_ONCE

// The Cheyette step over the paths runs on the widest vector instructions of the machine, chosen at run time;
// this file is compiled once per instruction set, without contraction, so that every set rounds alike.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Analytics/models/cheyette_step.cpp"
#include <hwy/foreach_target.h>  // re-includes this file once per instruction set
#include <hwy/highway.h>

#ifndef QAVREK_ANALYTICS_CHEYETTE_STEP_SHARED
#define QAVREK_ANALYTICS_CHEYETTE_STEP_SHARED

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "Analytics/models/cheyette_step.h"

namespace qavrek::cheyette_step_layout {

// The single pass over the paths holds a cache line of every row it touches at once: the rows of the states
// and of `previous` through the integral and the rows of the draws. Rows whose starts lie within a line of
// each other modulo 4 KB (a row length near a multiple of 4 KB, as with a power-of-two path count) fall into
// the same set of the first-level cache; when more of them share a set than it has ways (8, and a little
// slack), they evict each other's lines before the pass is done with them; and a store to `previous` lies a
// multiple of 4 KB from the next loads of the states, which the processor takes for a dependence and waits on.
// The single pass (2 or 3 factors; one factor never crowds) then runs over blocks of paths and writes `previous`
// into a padded scratch.
inline bool rows_crowd_cache_sets(size_t factors, size_t paths) {
  constexpr size_t page = 4096;
  constexpr size_t line = 64;
  const size_t row_length = paths * sizeof(double) % page;
  const auto sharing_a_set = [&](size_t rows) {
    size_t count = 0;
    for (size_t r = 0; r < rows; ++r) {
      const size_t offset = r * row_length % page;
      if (offset < line || offset > page - line) ++count;
    }
    return count;
  };
  const size_t state_rows = factors * (factors + 2) + 1;
  return 2 * sharing_a_set(state_rows) + sharing_a_set(factors) > 10;
}

// Paths per block: a block's multipliers and rows stay in the first-level cache between the passes.
constexpr size_t block = 256;

// A row of the scratch for `previous` of the single pass over rows that crowd the cache sets: a line longer than
// a block, an odd number of lines, so that the rows' starts spread over the sets.
constexpr size_t staged_row = block + 8;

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

// The products of the coefficients that the formulas take, formed once per step, the same for both ways through
// the paths. The pairs' covariance and the integral's weight of M_f M_g - 1 are formed so that the pair in either
// order is one number.
inline double centre_start(const cheyette_step_coefficients& c, size_t f) {
  return 1.0 + c.skews_start[f] * c.offsets_start[f];
}
inline double skewed_weight_start(const cheyette_step_coefficients& c, size_t f, size_t g) {
  return c.skews_start[f] * c.weights_start[f * c.factors + g];
}
inline double bound_end(const cheyette_step_coefficients& c, size_t f) {
  return -1.0 / c.skews_end[f] - c.offsets_end[f];
}
inline double carried_weight(const cheyette_step_coefficients& c, size_t f, size_t g) {
  return c.decays[f] * c.loadings[g];
}
inline double convexity_weight(const cheyette_step_coefficients& c, size_t f, size_t g) {
  return -(c.volatilities[f] * (c.correlations[f * c.factors + g] * c.integral_loadings[g]));
}
inline double covariance_decay(const cheyette_step_coefficients& c, size_t f, size_t g) {
  return c.decays[f] * c.decays[g];
}
inline double covariance(const cheyette_step_coefficients& c, size_t f, size_t g) {
  const size_t i = std::min(f, g);
  const size_t j = std::max(f, g);
  return c.correlations[i * c.factors + j] * c.volatilities[i] * c.volatilities[j];
}
inline double half_loadings(const cheyette_step_coefficients& c, size_t f, size_t g) {
  return 0.5 * c.loadings[f] * c.loadings[g];
}
// For f <= g: both orders of the pair at once.
inline double half_variance(const cheyette_step_coefficients& c, size_t f, size_t g) {
  const auto one = [&](size_t i, size_t j) {
    return 0.5 * c.integral_loadings[i] * c.correlations[i * c.factors + j] * c.integral_loadings[j];
  };
  return f == g ? one(f, f) : one(f, g) + one(g, f);
}

// The coefficients of the single pass over kFactors factors and their products, copied into the step's own
// frame, where no store to the states can reach them; and the rows' starts.
template <size_t kFactors>
struct single_pass_tables {
  static constexpr size_t n = kFactors;
  static constexpr size_t rows = n * (n + 2) + 1;  // through the integral

  single_pass_tables(const cheyette_step_coefficients& c, const block_rows& at) : constant(c.constant), cap(c.cap) {
    for (size_t f = 0; f < n; ++f) {
      decay[f] = c.decays[f];
      loading[f] = c.loadings[f];
      drift[f] = c.drifts[f];
      volatility[f] = c.volatilities[f];
      integral_loading[f] = c.integral_loadings[f];
      shift[f] = c.shifts[f];
      skew_start[f] = c.skews_start[f];
      centre[f] = centre_start(c, f);
      skew_end[f] = c.skews_end[f];
      bound[f] = skew_end[f] != 0.0 ? bound_end(c, f) : 0.0;
      for (size_t g = 0; g < n; ++g) {
        const size_t k = f * n + g;
        skewed_weight[k] = skewed_weight_start(c, f, g);
        weight_end[k] = c.weights_end[k];
        carried[k] = carried_weight(c, f, g);
        convexity[k] = convexity_weight(c, f, g);
        decays[k] = covariance_decay(c, f, g);
        covariances[k] = covariance(c, f, g);
        loadings[k] = half_loadings(c, f, g);
        variances[k] = f <= g ? half_variance(c, f, g) : 0.0;
      }
      draws[f] = at.draw(f);
    }
    for (size_t r = 0; r < rows; ++r) {
      states[r] = at.state(r);
      previous[r] = at.old(r);
    }
  }

  // Per factor: E, beta, d, sv, f, mu, s and 1 + s k at the start, s and -1/s - k at the end (0 without skew).
  std::array<double, n> decay, loading, drift, volatility, integral_loading, shift, skew_start, centre, skew_end,
      bound;
  // Per pair: s_f a_fg at the start, a_fg at the end, E_f beta_g, -sv_f R_fg f_g, E_f E_g, R_fg sv_f sv_g,
  // 1/2 beta_f beta_g, and for f <= g the integral's weight of M_f M_g - 1.
  std::array<double, n * n> skewed_weight, weight_end, carried, convexity, decays, covariances, loadings, variances;
  double constant;
  double cap;
  std::array<double*, rows> states, previous;
  std::array<const double*, n> draws;
};

}  // namespace qavrek::cheyette_step_layout

#endif  // QAVREK_ANALYTICS_CHEYETTE_STEP_SHARED

#include "Vectorization/over_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace qavrek {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace cheyette_step_layout;

// M_f M_g - 1 for one vector of paths, the smaller index first, so that the pair in either order is one number.
template <class D>
HWY_INLINE hn::Vec<D> excess(D d, const double* multipliers, size_t f, size_t g, size_t i) {
  return hn::Sub(hn::Mul(hn::LoadU(d, multipliers + std::min(f, g) * block + i),
                         hn::LoadU(d, multipliers + std::max(f, g) * block + i)),
                 hn::Set(d, 1.0));
}

// The passes over a block of paths, a few rows each, for any number of factors; the multipliers go through a
// scratch that stays in the first-level cache.
void step_block(const cheyette_step_coefficients& c, const block_rows& rows, size_t count, double* multipliers) {
  const size_t n = c.factors;
  const auto old = [&](size_t r) { return static_cast<const double*>(rows.old(r)); };
  // The entry states, read from `previous` from here on.
  for (size_t r = 0; r <= rows.integral(); ++r)
    if (r < rows.volatility(0) || r == rows.integral()) std::copy(rows.state(r), rows.state(r) + count, rows.old(r));

  for (size_t f = 0; f < n; ++f) {
    double* m = multipliers + f * block;
    if (c.skews_start[f] == 0.0) {
      std::fill(m, m + count, 1.0);
    } else {
      over_lanes(count, [&](auto d, size_t i) {
        const auto centred = hn::Add(hn::Mul(hn::Set(d, c.skews_start[f]), hn::LoadU(d, old(f) + i)),
                                     hn::Set(d, centre_start(c, f)));
        auto weighted = hn::Mul(hn::Set(d, skewed_weight_start(c, f, 0)), hn::LoadU(d, old(rows.w(f, 0)) + i));
        for (size_t g = 1; g < n; ++g)
          weighted = hn::Add(weighted, hn::Mul(hn::Set(d, skewed_weight_start(c, f, g)),
                                               hn::LoadU(d, old(rows.w(f, g)) + i)));
        const auto argument = hn::Abs(hn::Add(centred, weighted));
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
      auto carried = hn::Mul(hn::Set(d, carried_weight(c, f, 0)), hn::LoadU(d, old(rows.w(f, 0)) + i));
      auto convexity = hn::Mul(hn::Set(d, convexity_weight(c, f, 0)), excess(d, multipliers, f, 0, i));
      for (size_t g = 1; g < n; ++g) {
        carried = hn::Add(carried, hn::Mul(hn::Set(d, carried_weight(c, f, g)), hn::LoadU(d, old(rows.w(f, g)) + i)));
        convexity = hn::Add(convexity, hn::Mul(hn::Set(d, convexity_weight(c, f, g)), excess(d, multipliers, f, g, i)));
      }
      hn::StoreU(hn::Add(gaussian, hn::Add(carried, convexity)), d, rows.state(f) + i);
    });
  }

  for (size_t f = 0; f < n; ++f) {
    for (size_t g = 0; g < n; ++g) {
      const double decay = covariance_decay(c, f, g);
      const double pair_covariance = covariance(c, f, g);
      over_lanes(count, [&](auto d, size_t i) {
        hn::StoreU(hn::Add(hn::Mul(hn::Set(d, decay), hn::LoadU(d, old(rows.w(f, g)) + i)),
                           hn::Mul(hn::Set(d, pair_covariance), excess(d, multipliers, f, g, i))),
                   d, rows.state(rows.w(f, g)) + i);
      });
    }
  }

  over_lanes(count, [&](auto d, size_t i) {
    // 1/2 beta' w beta + 1/2 the variance the multipliers add to the integral's draws.
    auto extra = hn::Mul(hn::Set(d, half_loadings(c, 0, 0)), hn::LoadU(d, old(rows.w(0, 0)) + i));
    auto variance = hn::Mul(hn::Set(d, half_variance(c, 0, 0)), excess(d, multipliers, 0, 0, i));
    for (size_t f = 0; f < n; ++f)
      for (size_t g = 0; g < n; ++g) {
        if (f + g == 0) continue;
        extra = hn::Add(extra, hn::Mul(hn::Set(d, half_loadings(c, f, g)), hn::LoadU(d, old(rows.w(f, g)) + i)));
        if (f <= g)
          variance = hn::Add(variance, hn::Mul(hn::Set(d, half_variance(c, f, g)), excess(d, multipliers, f, g, i)));
      }
    extra = hn::Add(extra, variance);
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
      auto bound = hn::Set(d, bound_end(c, f));
      for (size_t g = 0; g < n; ++g)
        bound = hn::Sub(bound, hn::Mul(hn::Set(d, c.weights_end[f * n + g]),
                                       hn::LoadU(d, rows.state(rows.w(f, g)) + i)));
      const auto z = hn::LoadU(d, rows.state(f) + i);
      const auto kept = skew > 0.0 ? hn::IfThenElse(hn::Lt(z, bound), bound, z)
                                   : hn::IfThenElse(hn::Lt(bound, z), bound, z);
      hn::StoreU(kept, d, rows.state(f) + i);
    });
  }
}

// ---------------------------------------------------------------------------------------------------------
// The single pass for 1 to 3 factors: each vector of paths reads its entry states once, copies them to
// `previous` as it reads them, and keeps the multipliers and the moved states in registers; the formulas and
// their order are those of the passes over blocks above, so both give the same bits.

#if !HWY_HAVE_SCALABLE  // the states of a vector of paths are held in arrays of vectors, which need a known size

// body(k) for the constants k = 0 .. kCount - 1, unrolled, so that every index into the arrays of vectors is
// known at compile time and they stay in registers.
template <size_t kCount, class Body>
HWY_INLINE void unrolled(const Body& body) {
  [&]<size_t... k>(std::index_sequence<k...>) { (body(std::integral_constant<size_t, k>()), ...); }
  (std::make_index_sequence<kCount>());
}

// The tables as the compiler sees them in one vector of paths: for one factor, where they fit in the registers,
// as they are; beyond, as at an address it cannot follow, so that it reads them again in every vector as operands
// of the instructions (broadcast from memory) instead of holding them all broadcast in registers, which would
// spill and cost more than the reads.
template <size_t kFactors>
HWY_INLINE const single_pass_tables<kFactors>& read_in_every_vector(const single_pass_tables<kFactors>& tables) {
  if constexpr (kFactors == 1) {
    return tables;
  } else {
    const single_pass_tables<kFactors>* address = &tables;
    asm("" : "+r"(address));
    return *address;
  }
}

// One vector of paths; kEverySkewed when every factor has a skew at both ends, kShifted when a draw is shifted
// by other than +0 (the subtraction of +0 leaves every draw as it is and is skipped).
template <size_t kFactors, bool kEverySkewed, bool kShifted>
struct single_pass {
  static constexpr size_t n = kFactors;
  static constexpr size_t volatility_row = n * (n + 1);
  static constexpr size_t integral_row = n * (n + 2);
  const single_pass_tables<kFactors>& tables;

  template <class D>
  HWY_INLINE void operator()(D d, size_t p) const {
    const single_pass_tables<kFactors>& t = read_in_every_vector(tables);
    using V = hn::Vec<D>;
    const auto entry = [&](size_t r) {
      const V value = hn::LoadU(d, t.states[r] + p);
      hn::StoreU(value, d, t.previous[r] + p);
      return value;
    };
    V z[n], w[n * n], multiplier[n], lambda[n], phi[n], excess[n * n], draw[n];
    unrolled<n>([&](auto f) { z[f] = entry(f); });
    unrolled<n * n>([&](auto k) { w[k] = entry(n + k); });
    V integral = entry(integral_row);

    unrolled<n>([&](auto f) {
      multiplier[f] = hn::Set(d, 1.0);
      if (kEverySkewed || t.skew_start[f] != 0.0) {
        const V centred = hn::Add(hn::Mul(hn::Set(d, t.skew_start[f]), z[f]), hn::Set(d, t.centre[f]));
        V weighted = hn::Mul(hn::Set(d, t.skewed_weight[f * n]), w[f * n]);
        unrolled<n - 1>([&](auto h) {
          constexpr size_t g = decltype(h)::value + 1;
          weighted = hn::Add(weighted, hn::Mul(hn::Set(d, t.skewed_weight[f * n + g]), w[f * n + g]));
        });
        const V argument = hn::Abs(hn::Add(centred, weighted));
        const V cap = hn::Set(d, t.cap);
        multiplier[f] = hn::IfThenElse(hn::Lt(cap, argument), cap, argument);  // std::min(argument, cap)
      }
      lambda[f] = hn::Mul(hn::Set(d, t.volatility[f]), multiplier[f]);
      phi[f] = hn::Mul(hn::Set(d, t.integral_loading[f]), multiplier[f]);
      hn::StoreU(lambda[f], d, t.states[volatility_row + f] + p);
      hn::StoreU(phi[f], d, t.previous[volatility_row + f] + p);
      draw[f] = hn::LoadU(d, t.draws[f] + p);
      if constexpr (kShifted) draw[f] = hn::Sub(draw[f], hn::Set(d, t.shift[f]));
    });
    unrolled<n * n>([&](auto k) {
      constexpr size_t f = decltype(k)::value / n;
      constexpr size_t g = decltype(k)::value % n;
      if constexpr (f <= g) {
        excess[k] = hn::Sub(hn::Mul(multiplier[f], multiplier[g]), hn::Set(d, 1.0));
      } else {
        excess[k] = excess[g * n + f];
      }
    });

    V moved[n];
    unrolled<n>([&](auto f) {
      const V gaussian = hn::Sub(hn::Mul(hn::Set(d, t.decay[f]), z[f]),
                                 hn::Add(hn::Set(d, t.drift[f]), hn::Mul(lambda[f], draw[f])));
      // y's excess over the Gaussian covariance feeds the drift, and so does the convexity the multipliers add.
      V carried = hn::Mul(hn::Set(d, t.carried[f * n]), w[f * n]);
      V convexity = hn::Mul(hn::Set(d, t.convexity[f * n]), excess[f * n]);
      unrolled<n - 1>([&](auto h) {
        constexpr size_t g = decltype(h)::value + 1;
        carried = hn::Add(carried, hn::Mul(hn::Set(d, t.carried[f * n + g]), w[f * n + g]));
        convexity = hn::Add(convexity, hn::Mul(hn::Set(d, t.convexity[f * n + g]), excess[f * n + g]));
      });
      moved[f] = hn::Add(gaussian, hn::Add(carried, convexity));
    });

    // The pair in either order takes one increment.
    V moved_w[n * n], increments[n * n];
    unrolled<n * n>([&](auto k) {
      constexpr size_t f = decltype(k)::value / n;
      constexpr size_t g = decltype(k)::value % n;
      if constexpr (f <= g) {
        increments[k] = hn::Mul(hn::Set(d, t.covariances[k]), excess[k]);
      } else {
        increments[k] = increments[g * n + f];
      }
      moved_w[k] = hn::Add(hn::Mul(hn::Set(d, t.decays[k]), w[k]), increments[k]);
      hn::StoreU(moved_w[k], d, t.states[n + k] + p);
    });

    // 1/2 beta' w beta + 1/2 the variance the multipliers add to the integral's draws.
    V extra = hn::Mul(hn::Set(d, t.loadings[0]), w[0]);
    V variance = hn::Mul(hn::Set(d, t.variances[0]), excess[0]);
    unrolled<n * n - 1>([&](auto h) {
      constexpr size_t k = decltype(h)::value + 1;
      extra = hn::Add(extra, hn::Mul(hn::Set(d, t.loadings[k]), w[k]));
      if constexpr (k / n <= k % n) variance = hn::Add(variance, hn::Mul(hn::Set(d, t.variances[k]), excess[k]));
    });
    extra = hn::Add(extra, variance);
    unrolled<n>([&](auto f) {
      const V carried = hn::Add(hn::Set(d, f == 0 ? t.constant : 0.0), hn::Mul(hn::Set(d, t.loading[f]), z[f]));
      V term = hn::Add(carried, hn::Mul(phi[f], draw[f]));
      if constexpr (decltype(f)::value == 0) term = hn::Add(term, extra);
      integral = hn::Add(integral, term);
    });
    hn::StoreU(integral, d, t.states[integral_row] + p);

    // The clamp keeps the multiplier's argument at the step's end from turning negative.
    unrolled<n>([&](auto f) {
      const double skew = t.skew_end[f];
      if (kEverySkewed || skew != 0.0) {
        V bound = hn::Set(d, t.bound[f]);
        unrolled<n>([&](auto g) {
          bound = hn::Sub(bound, hn::Mul(hn::Set(d, t.weight_end[f * n + g]), moved_w[f * n + g]));
        });
        const V z_end = moved[f];
        moved[f] = skew > 0.0 ? hn::IfThenElse(hn::Lt(z_end, bound), bound, z_end)
                              : hn::IfThenElse(hn::Lt(bound, z_end), bound, z_end);
      }
      hn::StoreU(moved[f], d, t.states[f] + p);
    });
  }
};

// The single pass over the first `count` paths of the tables' rows, for the kinds of coefficients of the step.
template <size_t kFactors>
HWY_INLINE void single_pass_over(const single_pass_tables<kFactors>& tables, bool every_skewed, bool shifted,
                                 size_t count) {
  if (every_skewed) {
    if (shifted) return over_lanes(count, single_pass<kFactors, true, true>{tables});
    return over_lanes(count, single_pass<kFactors, true, false>{tables});
  }
  if (shifted) return over_lanes(count, single_pass<kFactors, false, true>{tables});
  over_lanes(count, single_pass<kFactors, false, false>{tables});
}

template <size_t kFactors>
bool every_factor_skewed(const cheyette_step_coefficients& step) {
  for (size_t f = 0; f < kFactors; ++f)
    if (step.skews_start[f] == 0.0 || step.skews_end[f] == 0.0) return false;
  return true;
}

// x - (+0) is x, bit for bit.
template <size_t kFactors>
bool any_draw_shifted(const cheyette_step_coefficients& step) {
  for (size_t f = 0; f < kFactors; ++f)
    if (step.shifts[f] != 0.0 || std::signbit(step.shifts[f])) return true;
  return false;
}

// Flattened: every call within, down to the loops over the factors, is inlined into the loop over the paths.
template <size_t kFactors>
HWY_FLATTEN void step_in_one_pass(const cheyette_step_coefficients& step, const block_rows& rows) {
  const single_pass_tables<kFactors> tables(step, rows);
  single_pass_over(tables, every_factor_skewed<kFactors>(step), any_draw_shifted<kFactors>(step), rows.paths);
}

// Rows that crowd the cache sets: the single pass over blocks of paths writes `previous` into a scratch whose rows
// are padded apart, copied into place after each block, so that its stores neither stall the loads of the states
// nor share their sets. The states and the draws stay in place: staging them too cost more in copies than it saved.
template <size_t kFactors>
HWY_FLATTEN void step_with_previous_staged(const cheyette_step_coefficients& step, const block_rows& rows) {
  constexpr size_t count = single_pass_tables<kFactors>::rows;
  std::vector<double> staged(count * staged_row);
  single_pass_tables<kFactors> tables(step, rows);
  const bool every_skewed = every_factor_skewed<kFactors>(step);
  const bool shifted = any_draw_shifted<kFactors>(step);
  for (size_t begin = 0; begin < rows.paths; begin += block) {
    const block_rows at{rows.states, rows.previous, rows.draws, rows.paths, begin, kFactors};
    for (size_t r = 0; r < count; ++r) {
      tables.states[r] = at.state(r);
      tables.previous[r] = staged.data() + r * staged_row;
    }
    for (size_t f = 0; f < kFactors; ++f) tables.draws[f] = at.draw(f);
    const size_t paths = std::min(block, rows.paths - begin);
    single_pass_over(tables, every_skewed, shifted, paths);
    for (size_t r = 0; r < count; ++r) std::copy(tables.previous[r], tables.previous[r] + paths, at.old(r));
  }
}

#endif  // !HWY_HAVE_SCALABLE

void step_cheyette_paths(const cheyette_step_coefficients& step, const double* draws, double* previous,
                         double* states, size_t paths) {
#if !HWY_HAVE_SCALABLE
  const block_rows rows{states, previous, draws, paths, 0, step.factors};
  const bool crowded = rows_crowd_cache_sets(step.factors, paths);
  switch (step.factors) {
    case 1:  // its few rows never crowd the sets
      return step_in_one_pass<1>(step, rows);
    case 2:
      return crowded ? step_with_previous_staged<2>(step, rows) : step_in_one_pass<2>(step, rows);
    case 3:
      return crowded ? step_with_previous_staged<3>(step, rows) : step_in_one_pass<3>(step, rows);
    default:
      break;
  }
#endif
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

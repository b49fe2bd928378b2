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
#include <type_traits>
#include <utility>
#include <vector>

#include "Analytics/models/cheyette_step.h"

namespace qavrek::cheyette_step_layout {

// The single pass over the paths holds a cache line of every row it touches at once: the rows of the states
// and of `previous` through the integral and the rows of the draws. Rows whose starts lie within a line of
// each other modulo 4 KB (a row length near a multiple of 4 KB, as with a power-of-two path count) fall into
// the same set of the first-level cache; when more of them share a set than it has ways (8, and a little
// slack), they evict each other's lines before the pass is done with them. The step then runs in passes over
// blocks of paths, each over the rows of one factor (2 or 3 factors; one factor never crowds).
// Of `rows` rows of `paths` values one after the other, those whose start lies within a line of the first's
// modulo 4 KB.
inline size_t rows_sharing_a_set(size_t rows, size_t paths) {
  constexpr size_t page = 4096;
  constexpr size_t line = 64;
  const size_t row_length = paths * sizeof(double) % page;
  size_t count = 0;
  for (size_t r = 0; r < rows; ++r) {
    const size_t offset = r * row_length % page;
    if (offset < line || offset > page - line) ++count;
  }
  return count;
}

inline bool rows_crowd_cache_sets(size_t factors, size_t paths) {
  const size_t state_rows = factors * (factors + 2) + 1;
  return 2 * rows_sharing_a_set(state_rows, paths) + rows_sharing_a_set(factors, paths) > 10;
}

// Paths per block of the passes: a block's multipliers and partial sums stay in the first-level cache.
constexpr size_t block = 128;

// A row of the passes' scratch: a line longer than a block, an odd number of lines, so that the rows' starts
// spread over the cache sets.
constexpr size_t scratch_row = block + 8;

// A table per factor, per pair or per row: of fixed size where the number of factors is known when compiled, else
// sized when the tables are made (kSize 0).
template <class T, size_t kSize>
using fixed_or_sized = std::conditional_t<kSize == 0, std::vector<T>, std::array<T, kSize>>;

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
inline double correlated_integral_loading(const cheyette_step_coefficients& c, size_t f, size_t g) {
  return c.correlations[f * c.factors + g] * c.integral_loadings[g];
}
inline double covariance_decay(const cheyette_step_coefficients& c, size_t f, size_t g) {
  return c.decays[f] * c.decays[g];
}
inline double covariance(const cheyette_step_coefficients& c, size_t f, size_t g) {
  const size_t i = std::min(f, g);
  const size_t j = std::max(f, g);
  return c.correlations[i * c.factors + j] * c.volatilities[i] * c.volatilities[j];
}
// The coefficients of the step over kFactors factors (0: any number, known at run time) and their products,
// copied into the step's own frame, where no store to the states can reach them; and the rows' starts.
template <size_t kFactors>
struct step_tables {
  static constexpr size_t pairs = kFactors * kFactors;
  static constexpr size_t fixed_rows = kFactors == 0 ? 0 : kFactors * (kFactors + 2) + 1;  // through the integral

  step_tables(const cheyette_step_coefficients& c, double* states_start, double* previous_start,
              const double* draws_start, size_t path_count)
      : n(c.factors),
        rows(n * (n + 2) + 1),
        paths(path_count),
        states_start(states_start),
        previous_start(previous_start),
        draws_start(draws_start),
        constant(c.constant),
        cap(c.cap) {
    if constexpr (kFactors == 0) {
      for (auto* table : {&decay, &loading, &half_loading, &drift, &volatility, &integral_loading,
                          &half_integral_loading, &shift, &skew_start, &centre, &skew_end, &bound})
        table->resize(n);
      for (auto* table : {&skewed_weight, &weight_end, &correlated, &decays, &covariances}) table->resize(n * n);
    }
    for (size_t f = 0; f < n; ++f) {
      decay[f] = c.decays[f];
      loading[f] = c.loadings[f];
      half_loading[f] = 0.5 * c.loadings[f];
      drift[f] = c.drifts[f];
      volatility[f] = c.volatilities[f];
      integral_loading[f] = c.integral_loadings[f];
      half_integral_loading[f] = 0.5 * c.integral_loadings[f];
      shift[f] = c.shifts[f];
      skew_start[f] = c.skews_start[f];
      centre[f] = centre_start(c, f);
      skew_end[f] = c.skews_end[f];
      bound[f] = skew_end[f] != 0.0 ? bound_end(c, f) : 0.0;
      for (size_t g = 0; g < n; ++g) {
        const size_t k = f * n + g;
        skewed_weight[k] = skewed_weight_start(c, f, g);
        weight_end[k] = c.weights_end[k];
        correlated[k] = correlated_integral_loading(c, f, g);
        decays[k] = covariance_decay(c, f, g);
        covariances[k] = covariance(c, f, g);
      }
    }
    if constexpr (kFactors != 0) {
      for (size_t f = 0; f < n; ++f) draws[f] = draws_start + f * paths;
      for (size_t r = 0; r < rows; ++r) {
        states[r] = states_start + r * paths;
        previous[r] = previous_start + r * paths;
      }
    }
  }

  size_t n;
  size_t rows;
  // The rows, `paths` values each, one after the other.
  size_t paths;
  double* states_start;
  double* previous_start;
  const double* draws_start;
  // Per factor: E, beta, beta/2, d, sv, f, f/2, mu, s and 1 + s k at the start, s and -1/s - k at the end (0
  // without skew).
  fixed_or_sized<double, kFactors> decay, loading, half_loading, drift, volatility, integral_loading,
      half_integral_loading, shift, skew_start, centre, skew_end, bound;
  // Per pair: s_f a_fg at the start, a_fg at the end, R_fg f_g, E_f E_g, R_fg sv_f sv_g.
  fixed_or_sized<double, pairs> skewed_weight, weight_end, correlated, decays, covariances;
  double constant;
  double cap;
  // Each row's start, for the single pass over a known number of factors (empty for any number).
  fixed_or_sized<double*, fixed_rows> states, previous;
  fixed_or_sized<const double*, kFactors> draws;
};

}  // namespace qavrek::cheyette_step_layout

#endif  // QAVREK_ANALYTICS_CHEYETTE_STEP_SHARED

#include "Vectorization/over_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace qavrek {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace cheyette_step_layout;

// Three passes a factor over the block of paths [begin, begin + count), each over the rows of one factor: rows
// that crowd the cache sets (as with a power-of-two path count) do not evict each other within a pass, and with any
// number of factors a pass holds few values. What a later pass needs goes through a scratch that stays in the
// first-level cache: per factor the multiplier, the drift's sums and the clamp's bound, and the integral's partial
// sums. The formulas and their order are those of the single pass below, so both give the same bits.
template <size_t kFactors>
HWY_INLINE void step_block(const step_tables<kFactors>& t, size_t begin, size_t count, size_t rows_per_pass,
                           double* scratch) {
  const size_t n = kFactors != 0 ? kFactors : t.n;
  const size_t volatility_row = n * (n + 1);
  const size_t integral_row = n * (n + 2);
  const auto w = [n](size_t f, size_t g) { return n * (1 + f) + g; };
  double* const states = t.states_start + begin;
  double* const previous = t.previous_start + begin;
  const double* const draws = t.draws_start + begin;
  const size_t paths = t.paths;
  const auto state = [=](size_t r) { return states + r * paths; };
  const auto old = [=](size_t r) { return previous + r * paths; };
  const auto multiplier = [=](size_t f) { return scratch + f * scratch_row; };
  // s_f (partial sums too), then the drift's sums.
  const auto drift_sums = [=](size_t f) { return scratch + (n + f) * scratch_row; };
  // The skewed weights' partial sums, then the clamp's bound.
  const auto bound = [=](size_t f) { return scratch + (2 * n + f) * scratch_row; };
  double* const extra = scratch + 3 * n * scratch_row;
  double* const variance = extra + scratch_row;
  double* const sum = variance + scratch_row;
  double* const partial = sum + scratch_row;  // U_f's partial sums
  // The pairs' tables through pointers of the function's own, which no store to the rows can move.
  const double* const skewed_weight = t.skewed_weight.data();
  const double* const loadings = t.loading.data();
  const double* const decays = t.decays.data();
  const double* const covariances = t.covariances.data();
  const double* const correlated = t.correlated.data();
  const double* const weight_end = t.weight_end.data();

  // With a number of factors known when compiled, a pass loads its rows of a vector of paths before it stores any:
  // when the rows crowd the cache sets, a store lies a multiple of 4 KB from the loads of the other rows, and a
  // load issued after it waits for it. With any number, a row of y at a time, which keeps the values in registers,
  // and `rows_per_pass` rows of y a pass, their partial sums through the scratch: on rows that crowd the cache
  // sets, a pass over all n rows of a factor would evict its own lines (twice the time at 12 and 24 factors).
  constexpr size_t group = kFactors != 0 ? kFactors : 1;
  const size_t per_pass = kFactors != 0 ? kFactors : rows_per_pass;

  // The multipliers from the entry states, which go to `previous`; s_f = beta' y_f. and the integral's sum
  // of (beta_f / 2) s_f.
  for (size_t f = 0; f < n; ++f) {
    const bool skewed = t.skew_start[f] != 0.0;
    const double skew = t.skew_start[f];
    const double centre = t.centre[f];
    const double cap = t.cap;
    const double half_loading = t.half_loading[f];
    for (size_t first = 0; first < n; first += per_pass) {
      const size_t last = std::min(n, first + per_pass);
      over_lanes(count, [&](auto d, size_t i) {
        using V = hn::Vec<decltype(d)>;
        // z is copied with the first rows of y and read again by the last pass only.
        const V z = first == 0 || last == n ? hn::LoadU(d, state(f) + i) : hn::Zero(d);
        V weighted = hn::Zero(d), loaded = hn::Zero(d);
        if (first != 0) {
          weighted = hn::LoadU(d, bound(f) + i);
          loaded = hn::LoadU(d, drift_sums(f) + i);
        }
        for (size_t from = first; from < last; from += group) {
          const size_t rows = std::min(group, last - from);
          V held[group];
          for (size_t k = 0; k < rows; ++k) held[k] = hn::LoadU(d, state(w(f, from + k)) + i);
          if (from == 0) hn::StoreU(z, d, old(f) + i);
          for (size_t k = 0; k < rows; ++k) {
            const size_t g = from + k;
            if (skewed) {  // a factor without skew takes no multiplier from y
              const V skewed_term = hn::Mul(hn::Set(d, skewed_weight[f * n + g]), held[k]);
              weighted = g == 0 ? skewed_term : hn::Add(weighted, skewed_term);
            }
            const V loaded_term = hn::Mul(hn::Set(d, loadings[g]), held[k]);
            loaded = g == 0 ? loaded_term : hn::Add(loaded, loaded_term);
            hn::StoreU(held[k], d, old(w(f, g)) + i);
          }
        }
        if (last < n) {
          hn::StoreU(weighted, d, bound(f) + i);
          hn::StoreU(loaded, d, drift_sums(f) + i);
          return;
        }
        auto m = hn::Set(d, 1.0);
        if (skewed) {
          const auto argument =
              hn::Abs(hn::Add(hn::Add(hn::Mul(hn::Set(d, skew), z), hn::Set(d, centre)), weighted));
          m = hn::IfThenElse(hn::Lt(hn::Set(d, cap), argument), hn::Set(d, cap), argument);  // min(argument, cap)
        }
        const auto extra_term = hn::Mul(hn::Set(d, half_loading), loaded);
        hn::StoreU(m, d, multiplier(f) + i);
        hn::StoreU(loaded, d, drift_sums(f) + i);
        hn::StoreU(f == 0 ? extra_term : hn::Add(hn::LoadU(d, extra + i), extra_term), d, extra + i);
      });
    }
  }

  // y moves; u_f = sum_g (R_fg f_g) X_fg, the drift's sums E_f s_f - sv_f u_f and the integral's sum of
  // (f_f / 2) u_f; the clamp's bound on the moved y. The pair in either order takes one increment: X_fg =
  // M_f M_g - 1 is one number either way, and so is its weight.
  for (size_t f = 0; f < n; ++f) {
    const bool clamped = t.skew_end[f] != 0.0;
    const double bound_start = t.bound[f];
    const double decay = t.decay[f];
    const double volatility = t.volatility[f];
    const double half_integral_loading = t.half_integral_loading[f];
    for (size_t first = 0; first < n; first += per_pass) {
      const size_t last = std::min(n, first + per_pass);
      over_lanes(count, [&](auto d, size_t i) {
        using V = hn::Vec<decltype(d)>;
        const V m_f = hn::LoadU(d, multiplier(f) + i);
        V kept = hn::Set(d, bound_start), convexity = hn::Zero(d);
        if (first != 0) {
          kept = hn::LoadU(d, bound(f) + i);
          convexity = hn::LoadU(d, partial + i);
        }
        for (size_t from = first; from < last; from += group) {
          const size_t rows = std::min(group, last - from);
          V moved[group];
          for (size_t k = 0; k < rows; ++k) moved[k] = hn::LoadU(d, state(w(f, from + k)) + i);
          for (size_t k = 0; k < rows; ++k) {
            const size_t g = from + k;
            const V excess = hn::Sub(hn::Mul(m_f, hn::LoadU(d, multiplier(g) + i)), hn::Set(d, 1.0));
            moved[k] = hn::Add(hn::Mul(hn::Set(d, decays[f * n + g]), moved[k]),
                               hn::Mul(hn::Set(d, covariances[f * n + g]), excess));
            kept = hn::Sub(kept, hn::Mul(hn::Set(d, weight_end[f * n + g]), moved[k]));
            const V term = hn::Mul(hn::Set(d, correlated[f * n + g]), excess);
            convexity = g == 0 ? term : hn::Add(convexity, term);
          }
          for (size_t k = 0; k < rows; ++k) hn::StoreU(moved[k], d, state(w(f, from + k)) + i);
        }
        if (last < n) {
          hn::StoreU(kept, d, bound(f) + i);
          hn::StoreU(convexity, d, partial + i);
          return;
        }
        const V loaded = hn::LoadU(d, drift_sums(f) + i);
        hn::StoreU(hn::Sub(hn::Mul(hn::Set(d, decay), loaded), hn::Mul(hn::Set(d, volatility), convexity)), d,
                   drift_sums(f) + i);
        const auto variance_term = hn::Mul(hn::Set(d, half_integral_loading), convexity);
        hn::StoreU(f == 0 ? variance_term : hn::Add(hn::LoadU(d, variance + i), variance_term), d, variance + i);
        if (clamped) hn::StoreU(kept, d, bound(f) + i);
      });
    }
  }

  // z moves and is kept at its bound; the local volatilities; the integral's terms one after the other.
  for (size_t f = 0; f < n; ++f) {
    const double skew = t.skew_end[f];
    const double volatility = t.volatility[f];
    const double integral_loading = t.integral_loading[f];
    const double shift = t.shift[f];
    const double decay = t.decay[f];
    const double drift = t.drift[f];
    const double constant = f == 0 ? t.constant : 0.0;
    const double loading = t.loading[f];
    double* const to = f + 1 == n ? state(integral_row) : sum;
    over_lanes(count, [&](auto d, size_t i) {
      // Every load before the stores: a store lies a multiple of 4 KB from the loads of the other rows when the
      // rows crowd the cache sets, and a load issued after it waits for it.
      const auto m = hn::LoadU(d, multiplier(f) + i);
      const auto draw = hn::Sub(hn::LoadU(d, draws + f * paths + i), hn::Set(d, shift));
      const auto z = hn::LoadU(d, state(f) + i);
      const auto sums = hn::LoadU(d, drift_sums(f) + i);
      const auto kept = skew != 0.0 ? hn::LoadU(d, bound(f) + i) : hn::Zero(d);
      const auto before = hn::LoadU(d, (f == 0 ? state(integral_row) : sum) + i);
      const auto extra_total = f == 0 ? hn::Add(hn::LoadU(d, extra + i), hn::LoadU(d, variance + i)) : hn::Zero(d);

      const auto lambda = hn::Mul(hn::Set(d, volatility), m);
      const auto phi = hn::Mul(hn::Set(d, integral_loading), m);
      const auto gaussian = hn::Sub(hn::Mul(hn::Set(d, decay), z), hn::Add(hn::Set(d, drift), hn::Mul(lambda, draw)));
      auto moved = hn::Add(gaussian, sums);
      if (skew != 0.0)
        moved = skew > 0.0 ? hn::IfThenElse(hn::Lt(moved, kept), kept, moved)
                           : hn::IfThenElse(hn::Lt(kept, moved), kept, moved);
      auto term = hn::Add(hn::Add(hn::Set(d, constant), hn::Mul(hn::Set(d, loading), z)), hn::Mul(phi, draw));
      if (f == 0) term = hn::Add(term, extra_total);

      hn::StoreU(lambda, d, state(volatility_row + f) + i);
      hn::StoreU(phi, d, old(volatility_row + f) + i);
      hn::StoreU(moved, d, state(f) + i);
      if (f == 0) hn::StoreU(before, d, old(integral_row) + i);
      hn::StoreU(hn::Add(before, term), d, to + i);
    });
  }
}

// The passes block by block, flattened, on tables of the function's own: with a number of factors known when
// compiled, the compiler keeps a pass's coefficients and rows in registers.
template <size_t kFactors>
HWY_FLATTEN void step_in_blocks(const cheyette_step_coefficients& step, const double* draws, double* previous,
                                double* states, size_t paths) {
  const step_tables<kFactors> tables(step, states, previous, draws, paths);
  const size_t n = tables.n;
  // A pass over a factor's rows of y holds them and as many rows of `previous`: four of each a pass where more
  // than nine share a cache set (with fewer, the partial sums cost more than the evictions they spare).
  const size_t rows_per_pass = kFactors == 0 && rows_sharing_a_set(n + 1, paths) > 9 ? 4 : n;
  std::vector<double> scratch((3 * n + 4) * scratch_row);
  for (size_t begin = 0; begin < paths; begin += block)
    step_block(tables, begin, std::min(block, paths - begin), rows_per_pass, scratch.data());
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
HWY_INLINE const step_tables<kFactors>& read_in_every_vector(const step_tables<kFactors>& tables) {
  if constexpr (kFactors == 1) {
    return tables;
  } else {
    const step_tables<kFactors>* address = &tables;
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
  const step_tables<kFactors>& tables;

  template <class D>
  HWY_INLINE void operator()(D d, size_t p) const {
    const step_tables<kFactors>& t = read_in_every_vector(tables);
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

    // And 1/2 beta' w beta + 1/2 the variance the multipliers add to the integral's draws, as (beta_f / 2) s_f and
    // (f_f / 2) u_f summed over the factors.
    V moved[n], extra, variance;
    unrolled<n>([&](auto f) {
      const V gaussian = hn::Sub(hn::Mul(hn::Set(d, t.decay[f]), z[f]),
                                 hn::Add(hn::Set(d, t.drift[f]), hn::Mul(lambda[f], draw[f])));
      // y's excess over the Gaussian covariance feeds the drift, and so does the convexity the multipliers add.
      V loaded = hn::Mul(hn::Set(d, t.loading[0]), w[f * n]);
      V convexity = hn::Mul(hn::Set(d, t.correlated[f * n]), excess[f * n]);
      unrolled<n - 1>([&](auto h) {
        constexpr size_t g = decltype(h)::value + 1;
        loaded = hn::Add(loaded, hn::Mul(hn::Set(d, t.loading[g]), w[f * n + g]));
        convexity = hn::Add(convexity, hn::Mul(hn::Set(d, t.correlated[f * n + g]), excess[f * n + g]));
      });
      moved[f] = hn::Add(gaussian, hn::Sub(hn::Mul(hn::Set(d, t.decay[f]), loaded),
                                           hn::Mul(hn::Set(d, t.volatility[f]), convexity)));
      const V extra_term = hn::Mul(hn::Set(d, t.half_loading[f]), loaded);
      const V variance_term = hn::Mul(hn::Set(d, t.half_integral_loading[f]), convexity);
      if constexpr (decltype(f)::value == 0) {
        extra = extra_term;
        variance = variance_term;
      } else {
        extra = hn::Add(extra, extra_term);
        variance = hn::Add(variance, variance_term);
      }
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
HWY_INLINE void single_pass_over(const step_tables<kFactors>& tables, bool every_skewed, bool shifted,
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

// Flattened: every call within, down to the loops over the factors, is inlined into the loop over the paths; the
// tables are the function's own, which the compiler can keep in registers.
template <size_t kFactors>
HWY_FLATTEN void step_in_one_pass(const cheyette_step_coefficients& step, const double* draws, double* previous,
                                  double* states, size_t paths) {
  const step_tables<kFactors> tables(step, states, previous, draws, paths);
  single_pass_over(tables, every_factor_skewed<kFactors>(step), any_draw_shifted<kFactors>(step), paths);
}

// One pass unless the rows crowd the cache sets.
template <size_t kFactors>
void step_fixed_factors(const cheyette_step_coefficients& step, const double* draws, double* previous,
                        double* states, size_t paths) {
  if constexpr (kFactors > 1) {  // one factor's few rows never crowd the sets
    if (rows_crowd_cache_sets(kFactors, paths)) return step_in_blocks<kFactors>(step, draws, previous, states, paths);
  }
  step_in_one_pass<kFactors>(step, draws, previous, states, paths);
}

#endif  // !HWY_HAVE_SCALABLE

void step_cheyette_paths(const cheyette_step_coefficients& step, const double* draws, double* previous,
                         double* states, size_t paths) {
#if !HWY_HAVE_SCALABLE
  switch (step.factors) {
    case 1:
      return step_fixed_factors<1>(step, draws, previous, states, paths);
    case 2:
      return step_fixed_factors<2>(step, draws, previous, states, paths);
    case 3:
      return step_fixed_factors<3>(step, draws, previous, states, paths);
    case 4:  // the passes over blocks, unrolled
      return step_in_blocks<4>(step, draws, previous, states, paths);
    default:
      break;
  }
#endif
  step_in_blocks<0>(step, draws, previous, states, paths);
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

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

// The formulas of the step on a vector of paths, each in one place for every way through the paths.

// M = min(|(s z + (1 + s k)) + sum_g (s a_g) w_g|, cap), `weighted` the sum.
template <class V>
HWY_INLINE V capped_multiplier(V z, V weighted, double skew, double centre, double cap) {
  const hn::DFromV<V> d;
  const V argument = hn::Abs(hn::Add(hn::Add(hn::Mul(hn::Set(d, skew), z), hn::Set(d, centre)), weighted));
  return hn::IfThenElse(hn::Lt(hn::Set(d, cap), argument), hn::Set(d, cap), argument);  // std::min(argument, cap)
}

// X = M_f M_g - 1, the pair's excess of the multipliers.
template <class V>
HWY_INLINE V pair_excess(V multiplier_f, V multiplier_g) {
  return hn::Sub(hn::Mul(multiplier_f, multiplier_g), hn::Set(hn::DFromV<V>(), 1.0));
}

// w <- E_f E_g w + C_fg X.
template <class V>
HWY_INLINE V moved_pair(V w, V excess, double decays, double covariance) {
  const hn::DFromV<V> d;
  return hn::Add(hn::Mul(hn::Set(d, decays), w), hn::Mul(hn::Set(d, covariance), excess));
}

// E_f S_f - sv_f U_f: y's excess and the multipliers' convexity in the drift.
template <class V>
HWY_INLINE V drift_sums(V loaded, V convexity, double decay, double volatility) {
  const hn::DFromV<V> d;
  return hn::Sub(hn::Mul(hn::Set(d, decay), loaded), hn::Mul(hn::Set(d, volatility), convexity));
}

// E_f z - (d_f + lambda_f e_f), the Markovian HJM step's move of z.
template <class V>
HWY_INLINE V gaussian_move(V z, V lambda, V draw, double decay, double drift) {
  const hn::DFromV<V> d;
  return hn::Sub(hn::Mul(hn::Set(d, decay), z), hn::Add(hn::Set(d, drift), hn::Mul(lambda, draw)));
}

// (c_f + beta_f z) + phi_f e_f, a factor's term of the integral.
template <class V>
HWY_INLINE V integral_term(V z, V phi, V draw, double constant, double loading) {
  const hn::DFromV<V> d;
  return hn::Add(hn::Add(hn::Set(d, constant), hn::Mul(hn::Set(d, loading), z)), hn::Mul(phi, draw));
}

// The moved z kept on the side of `bound` where the multiplier's argument is not negative; NaN on either side
// keeps the moved z.
template <class V>
HWY_INLINE V clamped(V moved, V bound, double skew) {
  return skew > 0.0 ? hn::IfThenElse(hn::Lt(moved, bound), bound, moved)
                    : hn::IfThenElse(hn::Lt(bound, moved), bound, moved);
}

// ---------------------------------------------------------------------------------------------------------
// The passes over a block of paths.

// The rows of a block of paths, `paths` values apart, and the scratch its passes share: per factor the multiplier,
// the drift's sums (first S_f's partial sums) and the clamp's bound (first the skewed weights' partial sums), then
// the integral's two extra sums, its running sum and U_f's partial sums, a scratch row each.
struct block_rows {
  size_t n;
  size_t paths;
  double* states;
  double* previous;
  const double* draws;
  double* scratch;

  double* state(size_t r) const { return states + r * paths; }
  double* old(size_t r) const { return previous + r * paths; }
  const double* draw(size_t f) const { return draws + f * paths; }
  size_t w(size_t f, size_t g) const { return n * (1 + f) + g; }
  double* multiplier(size_t f) const { return scratch + f * scratch_row; }
  double* drift_sums(size_t f) const { return scratch + (n + f) * scratch_row; }
  double* bound(size_t f) const { return scratch + (2 * n + f) * scratch_row; }
  double* extra() const { return scratch + 3 * n * scratch_row; }
  double* variance() const { return extra() + scratch_row; }
  double* sum() const { return variance() + scratch_row; }
  double* partial() const { return sum() + scratch_row; }
};

// With a number of factors known when compiled, a pass loads its rows of a vector of paths before it stores any:
// when the rows crowd the cache sets, a store lies a multiple of 4 KB from the loads of the other rows, and a load
// issued after it waits for it. With any number, a row of y at a time, which keeps the values in registers, and
// `rows_per_pass` rows of y a pass, their partial sums through the scratch: on rows that crowd the cache sets, a
// pass over all n rows of a factor would evict its own lines (twice the time at 12 and 24 factors).
template <size_t kFactors>
constexpr size_t rows_held = kFactors != 0 ? kFactors : 1;

// The multipliers from the entry states, which go to `previous`; S_f = beta' w_f. and the integral's sum of
// (beta_f / 2) S_f.
template <size_t kFactors>
HWY_INLINE void form_multipliers(const step_tables<kFactors>& t, const block_rows& b, size_t count,
                                 size_t per_pass) {
  constexpr size_t group = rows_held<kFactors>;
  const size_t n = b.n;
  const double* const skewed_weight = t.skewed_weight.data();
  const double* const loadings = t.loading.data();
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
        const V z = first == 0 || last == n ? hn::LoadU(d, b.state(f) + i) : hn::Zero(d);
        V weighted = hn::Zero(d), loaded = hn::Zero(d);
        if (first != 0) {
          weighted = hn::LoadU(d, b.bound(f) + i);
          loaded = hn::LoadU(d, b.drift_sums(f) + i);
        }
        for (size_t from = first; from < last; from += group) {
          const size_t rows = std::min(group, last - from);
          V held[group];
          for (size_t k = 0; k < rows; ++k) held[k] = hn::LoadU(d, b.state(b.w(f, from + k)) + i);
          if (from == 0) hn::StoreU(z, d, b.old(f) + i);
          for (size_t k = 0; k < rows; ++k) {
            const size_t g = from + k;
            if (skewed) {  // a factor without skew takes no multiplier from y
              const V skewed_term = hn::Mul(hn::Set(d, skewed_weight[f * n + g]), held[k]);
              weighted = g == 0 ? skewed_term : hn::Add(weighted, skewed_term);
            }
            const V loaded_term = hn::Mul(hn::Set(d, loadings[g]), held[k]);
            loaded = g == 0 ? loaded_term : hn::Add(loaded, loaded_term);
            hn::StoreU(held[k], d, b.old(b.w(f, g)) + i);
          }
        }
        if (last < n) {
          hn::StoreU(weighted, d, b.bound(f) + i);
          hn::StoreU(loaded, d, b.drift_sums(f) + i);
          return;
        }
        const V m = skewed ? capped_multiplier(z, weighted, skew, centre, cap) : hn::Set(d, 1.0);
        const auto extra_term = hn::Mul(hn::Set(d, half_loading), loaded);
        hn::StoreU(m, d, b.multiplier(f) + i);
        hn::StoreU(loaded, d, b.drift_sums(f) + i);
        hn::StoreU(f == 0 ? extra_term : hn::Add(hn::LoadU(d, b.extra() + i), extra_term), d, b.extra() + i);
      });
    }
  }
}

// y moves; U_f = sum_g (R_fg f_g) X_fg, the drift's sums E_f S_f - sv_f U_f and the integral's sum of (f_f / 2)
// U_f; the clamp's bound on the moved y. The pair in either order takes one increment: X_fg = M_f M_g - 1 is one
// number either way, and so is its weight.
template <size_t kFactors>
HWY_INLINE void move_pairs(const step_tables<kFactors>& t, const block_rows& b, size_t count, size_t per_pass) {
  constexpr size_t group = rows_held<kFactors>;
  const size_t n = b.n;
  const double* const decays = t.decays.data();
  const double* const covariances = t.covariances.data();
  const double* const correlated = t.correlated.data();
  const double* const weight_end = t.weight_end.data();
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
        const V m_f = hn::LoadU(d, b.multiplier(f) + i);
        V kept = hn::Set(d, bound_start), convexity = hn::Zero(d);
        if (first != 0) {
          kept = hn::LoadU(d, b.bound(f) + i);
          convexity = hn::LoadU(d, b.partial() + i);
        }
        for (size_t from = first; from < last; from += group) {
          const size_t rows = std::min(group, last - from);
          V moved[group];
          for (size_t k = 0; k < rows; ++k) moved[k] = hn::LoadU(d, b.state(b.w(f, from + k)) + i);
          for (size_t k = 0; k < rows; ++k) {
            const size_t g = from + k;
            const V excess = pair_excess(m_f, hn::LoadU(d, b.multiplier(g) + i));
            moved[k] = moved_pair(moved[k], excess, decays[f * n + g], covariances[f * n + g]);
            kept = hn::Sub(kept, hn::Mul(hn::Set(d, weight_end[f * n + g]), moved[k]));
            const V term = hn::Mul(hn::Set(d, correlated[f * n + g]), excess);
            convexity = g == 0 ? term : hn::Add(convexity, term);
          }
          for (size_t k = 0; k < rows; ++k) hn::StoreU(moved[k], d, b.state(b.w(f, from + k)) + i);
        }
        if (last < n) {
          hn::StoreU(kept, d, b.bound(f) + i);
          hn::StoreU(convexity, d, b.partial() + i);
          return;
        }
        const V loaded = hn::LoadU(d, b.drift_sums(f) + i);
        hn::StoreU(drift_sums(loaded, convexity, decay, volatility), d, b.drift_sums(f) + i);
        const auto variance_term = hn::Mul(hn::Set(d, half_integral_loading), convexity);
        hn::StoreU(f == 0 ? variance_term : hn::Add(hn::LoadU(d, b.variance() + i), variance_term), d,
                   b.variance() + i);
        if (clamped) hn::StoreU(kept, d, b.bound(f) + i);
      });
    }
  }
}

// z moves and is kept at its bound; the local volatilities; the integral's terms one after the other.
template <size_t kFactors>
HWY_INLINE void move_short_rates(const step_tables<kFactors>& t, const block_rows& b, size_t count) {
  const size_t n = b.n;
  const size_t volatility_row = n * (n + 1);
  const size_t integral_row = n * (n + 2);
  for (size_t f = 0; f < n; ++f) {
    const double skew = t.skew_end[f];
    const double volatility = t.volatility[f];
    const double integral_loading = t.integral_loading[f];
    const double shift = t.shift[f];
    const double decay = t.decay[f];
    const double drift = t.drift[f];
    const double constant = f == 0 ? t.constant : 0.0;
    const double loading = t.loading[f];
    double* const to = f + 1 == n ? b.state(integral_row) : b.sum();
    over_lanes(count, [&](auto d, size_t i) {
      // Every load before the stores: a store lies a multiple of 4 KB from the loads of the other rows when the
      // rows crowd the cache sets, and a load issued after it waits for it.
      const auto m = hn::LoadU(d, b.multiplier(f) + i);
      const auto draw = hn::Sub(hn::LoadU(d, b.draw(f) + i), hn::Set(d, shift));
      const auto z = hn::LoadU(d, b.state(f) + i);
      const auto sums = hn::LoadU(d, b.drift_sums(f) + i);
      const auto kept = skew != 0.0 ? hn::LoadU(d, b.bound(f) + i) : hn::Zero(d);
      const auto before = hn::LoadU(d, (f == 0 ? b.state(integral_row) : b.sum()) + i);
      const auto extra_total =
          f == 0 ? hn::Add(hn::LoadU(d, b.extra() + i), hn::LoadU(d, b.variance() + i)) : hn::Zero(d);

      const auto lambda = hn::Mul(hn::Set(d, volatility), m);
      const auto phi = hn::Mul(hn::Set(d, integral_loading), m);
      auto moved = hn::Add(gaussian_move(z, lambda, draw, decay, drift), sums);
      if (skew != 0.0) moved = clamped(moved, kept, skew);
      auto term = integral_term(z, phi, draw, constant, loading);
      if (f == 0) term = hn::Add(term, extra_total);

      hn::StoreU(lambda, d, b.state(volatility_row + f) + i);
      hn::StoreU(phi, d, b.old(volatility_row + f) + i);
      hn::StoreU(moved, d, b.state(f) + i);
      if (f == 0) hn::StoreU(before, d, b.old(integral_row) + i);
      hn::StoreU(hn::Add(before, term), d, to + i);
    });
  }
}

// Three passes a factor over the block of paths [begin, begin + count), each over the rows of one factor: rows
// that crowd the cache sets (as with a power-of-two path count) do not evict each other within a pass, and with any
// number of factors a pass holds few values. What a later pass needs goes through a scratch that stays in the
// first-level cache: per factor the multiplier, the drift's sums and the clamp's bound, and the integral's partial
// sums.
template <size_t kFactors>
HWY_INLINE void step_block(const step_tables<kFactors>& t, size_t begin, size_t count, size_t rows_per_pass,
                           double* scratch) {
  const block_rows b{kFactors != 0 ? kFactors : t.n, t.paths,         t.states_start + begin,
                     t.previous_start + begin,         t.draws_start + begin, scratch};
  const size_t per_pass = kFactors != 0 ? kFactors : rows_per_pass;
  form_multipliers(t, b, count, per_pass);
  move_pairs(t, b, count, per_pass);
  move_short_rates(t, b, count);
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

// One vector of paths through the step, held in registers: the entry states, the multipliers and what they give,
// and the moved states.
template <class V, size_t n>
struct path_vectors {
  V z[n], w[n * n], integral;
  V multiplier[n], lambda[n], phi[n], excess[n * n], draw[n];
  V moved[n], moved_w[n * n], extra, variance;
};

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
    path_vectors<hn::Vec<D>, n> v;
    read_entries(d, p, t, v);
    form_multipliers(d, p, t, v);
    move_short_rates(d, t, v);
    move_pairs(d, p, t, v);
    move_integral(d, p, t, v);
    clamp_short_rates(d, p, t, v);
  }

  // The entry states, copied to `previous` as they are read.
  template <class D, class Vectors>
  static HWY_INLINE void read_entries(D d, size_t p, const step_tables<kFactors>& t, Vectors& v) {
    const auto entry = [&](size_t r) {
      const auto value = hn::LoadU(d, t.states[r] + p);
      hn::StoreU(value, d, t.previous[r] + p);
      return value;
    };
    unrolled<n>([&](auto f) { v.z[f] = entry(f); });
    unrolled<n * n>([&](auto k) { v.w[k] = entry(n + k); });
    v.integral = entry(integral_row);
  }

  // The multipliers from the entry states, the local volatilities, the shifted draws and X_fg = M_f M_g - 1.
  template <class D, class Vectors>
  static HWY_INLINE void form_multipliers(D d, size_t p, const step_tables<kFactors>& t, Vectors& v) {
    unrolled<n>([&](auto f) {
      v.multiplier[f] = hn::Set(d, 1.0);
      if (kEverySkewed || t.skew_start[f] != 0.0) {
        auto weighted = hn::Mul(hn::Set(d, t.skewed_weight[f * n]), v.w[f * n]);
        unrolled<n - 1>([&](auto h) {
          constexpr size_t g = decltype(h)::value + 1;
          weighted = hn::Add(weighted, hn::Mul(hn::Set(d, t.skewed_weight[f * n + g]), v.w[f * n + g]));
        });
        v.multiplier[f] = capped_multiplier(v.z[f], weighted, t.skew_start[f], t.centre[f], t.cap);
      }
      v.lambda[f] = hn::Mul(hn::Set(d, t.volatility[f]), v.multiplier[f]);
      v.phi[f] = hn::Mul(hn::Set(d, t.integral_loading[f]), v.multiplier[f]);
      hn::StoreU(v.lambda[f], d, t.states[volatility_row + f] + p);
      hn::StoreU(v.phi[f], d, t.previous[volatility_row + f] + p);
      v.draw[f] = hn::LoadU(d, t.draws[f] + p);
      if constexpr (kShifted) v.draw[f] = hn::Sub(v.draw[f], hn::Set(d, t.shift[f]));
    });
    unrolled<n * n>([&](auto k) {
      constexpr size_t f = decltype(k)::value / n;
      constexpr size_t g = decltype(k)::value % n;
      if constexpr (f <= g) {
        v.excess[k] = pair_excess(v.multiplier[f], v.multiplier[g]);
      } else {
        v.excess[k] = v.excess[g * n + f];
      }
    });
  }

  // z moves, before the clamp; and 1/2 beta' w beta + 1/2 the variance the multipliers add to the integral's
  // draws, as (beta_f / 2) S_f and (f_f / 2) U_f summed over the factors.
  template <class D, class Vectors>
  static HWY_INLINE void move_short_rates(D d, const step_tables<kFactors>& t, Vectors& v) {
    unrolled<n>([&](auto f) {
      const auto gaussian = gaussian_move(v.z[f], v.lambda[f], v.draw[f], t.decay[f], t.drift[f]);
      // y's excess over the Gaussian covariance feeds the drift, and so does the convexity the multipliers add.
      auto loaded = hn::Mul(hn::Set(d, t.loading[0]), v.w[f * n]);
      auto convexity = hn::Mul(hn::Set(d, t.correlated[f * n]), v.excess[f * n]);
      unrolled<n - 1>([&](auto h) {
        constexpr size_t g = decltype(h)::value + 1;
        loaded = hn::Add(loaded, hn::Mul(hn::Set(d, t.loading[g]), v.w[f * n + g]));
        convexity = hn::Add(convexity, hn::Mul(hn::Set(d, t.correlated[f * n + g]), v.excess[f * n + g]));
      });
      v.moved[f] = hn::Add(gaussian, drift_sums(loaded, convexity, t.decay[f], t.volatility[f]));
      const auto extra_term = hn::Mul(hn::Set(d, t.half_loading[f]), loaded);
      const auto variance_term = hn::Mul(hn::Set(d, t.half_integral_loading[f]), convexity);
      if constexpr (decltype(f)::value == 0) {
        v.extra = extra_term;
        v.variance = variance_term;
      } else {
        v.extra = hn::Add(v.extra, extra_term);
        v.variance = hn::Add(v.variance, variance_term);
      }
    });
  }

  // y moves; the pair in either order takes one increment.
  template <class D, class Vectors>
  static HWY_INLINE void move_pairs(D d, size_t p, const step_tables<kFactors>& t, Vectors& v) {
    decltype(v.integral) increments[n * n];
    unrolled<n * n>([&](auto k) {
      constexpr size_t f = decltype(k)::value / n;
      constexpr size_t g = decltype(k)::value % n;
      if constexpr (f <= g) {
        increments[k] = hn::Mul(hn::Set(d, t.covariances[k]), v.excess[k]);
      } else {
        increments[k] = increments[g * n + f];
      }
      v.moved_w[k] = hn::Add(hn::Mul(hn::Set(d, t.decays[k]), v.w[k]), increments[k]);
      hn::StoreU(v.moved_w[k], d, t.states[n + k] + p);
    });
  }

  // The integral's terms one after the other, the extra sums with the first.
  template <class D, class Vectors>
  static HWY_INLINE void move_integral(D d, size_t p, const step_tables<kFactors>& t, Vectors& v) {
    const auto extra = hn::Add(v.extra, v.variance);
    unrolled<n>([&](auto f) {
      auto term = integral_term(v.z[f], v.phi[f], v.draw[f], f == 0 ? t.constant : 0.0, t.loading[f]);
      if constexpr (decltype(f)::value == 0) term = hn::Add(term, extra);
      v.integral = hn::Add(v.integral, term);
    });
    hn::StoreU(v.integral, d, t.states[integral_row] + p);
  }

  // The clamp keeps the multiplier's argument at the step's end from turning negative.
  template <class D, class Vectors>
  static HWY_INLINE void clamp_short_rates(D d, size_t p, const step_tables<kFactors>& t, Vectors& v) {
    unrolled<n>([&](auto f) {
      const double skew = t.skew_end[f];
      if (kEverySkewed || skew != 0.0) {
        auto bound = hn::Set(d, t.bound[f]);
        unrolled<n>([&](auto g) {
          bound = hn::Sub(bound, hn::Mul(hn::Set(d, t.weight_end[f * n + g]), v.moved_w[f * n + g]));
        });
        v.moved[f] = clamped(v.moved[f], bound, skew);
      }
      hn::StoreU(v.moved[f], d, t.states[f] + p);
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

#include "Analytics/models/model_markovian_hjm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/models/bilinear_form.h"
#include "Analytics/models/factor_scratch.h"
#include "Analytics/models/markovian_hjm_kernel.h"
#include "Core/check.h"
#include "Math/finite_difference.h"
#include "PDE/grid/space_grid.h"
#include "PDE/scheme/pde_model_coefficients.h"

namespace qavrek {
namespace {


// Read-only vector view over a grid axis, so that the element-wise evaluator checks its size.
const vector<double> axis_view(const std::vector<double>& axis) {
  return vector<double>::view(const_cast<double*>(axis.data()), axis.size());
}

// Where a factor's points sit in a tensor of `count` values: one value per point of its grid (count equals its
// size), or one per node of the product of the grids, grid 0 outermost, where each point of grid i is repeated
// over `inner` nodes and the block of its points over `outer` blocks. size_of(j) is the size of grid j.
struct factor_layout {
  size_t outer = 1;
  size_t inner = 1;
};

template <class Size>
factor_layout layout_on_grids(size_t count, size_t factors, size_t i, const Size& size_of) {
  const size_t points = size_of(i);
  if (count == points) return {};
  factor_layout layout;
  for (size_t j = 0; j < i; ++j) layout.outer *= size_of(j);
  for (size_t j = i + 1; j < factors; ++j) layout.inner *= size_of(j);
  QAVREK_CHECK(count == layout.outer * points * layout.inner, "a coefficient tensor of ", count,
               " values holds neither the ", points, " points of factor ", i, "'s grid nor the ",
               layout.outer * points * layout.inner, " nodes of the product of the grids");
  return layout;
}

// What one factor's coefficients over the step read: the integral of its variance, the convection's slope in the
// grid point, the reaction's level and slope, and the sign of its loading.
struct factor_step_terms {
  double variance = 0.0;
  double drift = 0.0;
  double level = 0.0;
  double slope = 0.0;
  double sign = 0.0;
};

// The coefficients of one factor over the step: diffusion 1/2 variance, the convection drift x at every node of
// the factor's point x, and the reaction level + slope x.
template <class Size>
void write_factor_coefficients(tensor<double>& diffusion, tensor<double>& convection, tensor<double>& reaction,
                               const std::vector<double>& axis, size_t factors, size_t i, const Size& size_of,
                               const factor_step_terms& terms) {
  const size_t count = reaction.size();
  QAVREK_CHECK(diffusion.size() == count && convection.size() == count, "the coefficient tensors of factor ", i,
               " hold ", diffusion.size(), ", ", convection.size(), " and ", count, " values");
  const factor_layout layout = layout_on_grids(count, factors, i, size_of);
  const size_t points = axis.size();
  const auto write_affine = [&](tensor<double>& values, double constant, double factor) {
    double* data = values.data();
    for (size_t block = 0; block < layout.outer; ++block) {
      for (size_t p = 0; p < points; ++p) {
        double* nodes = data + (block * points + p) * layout.inner;
        std::fill(nodes, nodes + layout.inner, constant + factor * axis[p]);
      }
    }
  };
  write_affine(reaction, terms.level, terms.slope);
  write_affine(convection, 0.0, terms.drift);
  diffusion.fill(0.5 * terms.variance);
}

// Where the caller's cross terms take c_i = +1 for every factor, the cross term of factors i and j,
// rho_ij c_i c_j 2 sqrt(D_i D_j), is wrong only where the signs differ and the correlation is not zero: refused,
// naming the pair. Factors of one sign, either, or uncorrelated, are served as they are.
void check_cross_terms_without_signs(const double* signs, const matrix<double>& correlation, const datetime& t) {
  const size_t n = correlation.rows();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      if (!(signs[i] * signs[j] < 0.0) || correlation(i, j) == 0.0) continue;
      const size_t negative = signs[i] < 0.0 ? i : j;
      const size_t positive = negative == i ? j : i;
      QAVREK_FAIL("factor ", negative, " has a negative loading from ", t, " and factor ", positive,
                  " a positive one at correlation ", correlation(i, j),
                  ": their cross term needs the signs, which only coefficients with correlation tensors receive");
    }
}

// Every overload's work: the step's terms, `terms_into(work, signs)` writing them as pde_step_terms and
// loading_signs do (work of `work_size` values), then `write(i, terms)` for each factor i. Where the caller's
// cross terms take c_i = +1 (`unsigned_correlation` is then the correlation they take, else null), a pair of
// factors whose signs change their cross term is refused before any coefficient is written.
template <class TermsInto, class WriteFactor>
void write_step_coefficients(size_t n, size_t work_size, const TermsInto& terms_into,
                             const matrix<double>* unsigned_correlation, const datetime& t, const WriteFactor& write) {
  factor_scratch work(work_size + n);
  double* signs = work.block(work_size);
  terms_into(work.data(), signs);
  if (unsigned_correlation != nullptr) check_cross_terms_without_signs(signs, *unsigned_correlation, t);
  for (size_t i = 0; i < n; ++i)
    write(i, factor_step_terms{work.block(0)[i], work.block(n)[i], work.block(2 * n)[i], work.block(3 * n)[i],
                               signs[i]});
}

// The factor's sign into a set's correlation tensor, when it holds values.
void write_factor_sign(tensor<double>& correlation, size_t count, size_t i, double sign) {
  if (correlation.empty()) return;
  QAVREK_CHECK(correlation.size() == count, "the correlation tensor of factor ", i, " holds ", correlation.size(),
               " values for the ", count, " values of its other coefficients");
  correlation.fill(sign);
}

// The largest distance of a grid's points from 0.
double half_width(const std::vector<double>& axis) {
  return axis.empty() ? 0.0 : std::max(std::abs(axis.front()), std::abs(axis.back()));
}

}  // namespace

// The grid, built for the widest variance of the run, is as wide at t as at H, while B(t, H) grows like
// e^{|kappa| (H - t)} at a negative decay (and like H - t without reversion): the grid's cells and the schemes'
// end rows then miss a solution that varies by e^{B R}, by factors up to 1e25 or a NaN. At a positive decay and
// a high volatility B stays small but the bond's measure carries the state into the grid's coarse tail cells
// (decay 0.1 at 5% over 20 years on the default quantile grid: 9.5e-3 off on 61 points, 1.0e-3 on 241), where
// the error the cells leave is estimated from the grid's points. Refused before any coefficient is written.
template <class Axis>
void model_markovian_hjm::check_grids_hold_bonds(const datetime& t, const Axis& axis_of) const {
  check_step_date(t, "the PDE coefficients");
  const datetime from = clamped(t);
  const datetime& horizon = pde_horizon();
  if (!(from < horizon)) return;
  const size_t n = number_of_factors();
  factor_scratch scratch(3 * n);
  double* loadings = scratch.block(0);
  double* shift = scratch.block(n);
  double* widest = scratch.block(2 * n);
  relative_integral_decay_into(from, horizon, loadings, false);
  short_rate_convexity_into(from, date_offset(from), shift);
  matrix<double> covariance(n, n);
  states_variable_covariance(from, covariance);
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < n; ++j) shift[k] += covariance(k, j) * loadings[j];
  const auto moved_by = [&](size_t k, double variance) {
    return variance > 0.0 ? std::abs(shift[k]) / std::sqrt(variance) : 0.0;
  };
  // The variances at t and at H bound the widest from below, so a factor they keep central holds on its span
  // alone: the scan of every model date for the widest is left to the factors they do not.
  matrix<double> at_horizon(n, n);
  states_variable_covariance(horizon, at_horizon);
  bool scanned = false;
  for (size_t k = 0; k < n; ++k) {
    const std::vector<double>& axis = axis_of(k);
    const double width = half_width(axis);
    const double span = loadings[k] * width;
    const bool spanned = span <= pde_grid_widest_log_price_span;
    if (spanned && moved_by(k, std::max(covariance(k, k), at_horizon(k, k))) <= pde_grid_measured_shift) continue;
    if (!scanned) widest_states_variances(model_dates_.front(), horizon, widest);
    scanned = true;
    const double moved = moved_by(k, widest[k]);
    if (spanned && moved <= pde_grid_measured_shift) continue;
    const bool measured = (span <= pde_grid_log_price_span && moved <= pde_grid_bond_shift) ||
                          (spanned && moved <= pde_grid_centred_bond_shift);
    const double allowed = pde_grid_declared_error(axis.size());
    const double estimate =
        measured ? bond_error_estimate(k, from, loadings[k], -shift[k], covariance(k, k), axis) : 0.0;
    if (measured && pde_grid_estimate_margin * estimate <= allowed) continue;
    const std::string error =
        measured ? details::concat("; the grid's ", axis.size(), " points leave an error of about ", estimate,
                                   " in the bond, ", pde_grid_estimate_margin * estimate, " with the estimate's margin",
                                   ", more than the ", allowed, " declared for them")
                 : std::string();
    QAVREK_FAIL("factor ", k, " at decay ", parameter_->decays()[decays_row_after(date_offset(from))][k], " from ",
                t, ": the bond to ", horizon, " spans e^{+-", span, "} over the factor's grid (loading ", loadings[k],
                " times the grid's half-width ", width, ") and its measure moves the state's mean by ", -shift[k],
                ", ", moved, " of the state's widest deviation ", std::sqrt(widest[k]), error,
                "; a grid resolves the bond within e^{+-", pde_grid_widest_log_price_span,
                "} where the mean moves by at most ", pde_grid_measured_shift, " deviations, and where it moves by at most ",
                pde_grid_centred_bond_shift, " (within e^{+-", pde_grid_log_price_span, "}: ", pde_grid_bond_shift,
                ") where its points leave the bond within their declared error; price over a shorter horizon, at a "
                "lower volatility or on finer cells where the state moves");
  }
}

double model_markovian_hjm::bond_error_estimate(size_t k, const datetime& t, double loading, double mean,
                                                double variance, const std::vector<double>& axis) const {
  const size_t points = axis.size();
  if (points < 3) return std::numeric_limits<double>::infinity();
  std::vector<double> first(5 * points);
  std::vector<double> second(5 * points);
  finite_difference::nonuniform_derivation(axis.data(), points, first.data(), second.data(), false, 5);
  const size_t row = date_offset(t);
  const double sigma = parameter_->volatilities()[volatilities_row_after(row)][k];
  const double kappa = parameter_->decays()[decays_row_after(row)][k];
  double drift_rate = 0.0;  // the convection's slope in z per unit time
  markovian_hjm_details::visit_piece_kernel(parameter_->model_type(),
                                            [&](auto kernel) { drift_rate = kernel.log_scale_change(kappa, 1.0); });
  const double deviation = std::sqrt(variance);
  const auto below = [&](double z) {
    if (!(deviation > 0.0)) return z < mean ? 0.0 : 1.0;
    return 0.5 * std::erfc((mean - z) / (deviation * std::sqrt(2.0)));
  };
  // Per row, the scheme's generator on e^{-B (z - z_p)} less the exact one, weighted by the law's mass in the
  // row's cell (between the midpoints to its neighbours; the end rows take the tails).
  double rate = 0.0;
  double lower = 0.0;
  for (size_t p = 0; p < points; ++p) {
    const double upper = p + 1 < points ? below(0.5 * (axis[p] + axis[p + 1])) : 1.0;
    const bool end_row = p == 0 || p + 1 == points;
    double slope = 0.0;
    double curvature = 0.0;
    for (size_t j = 0; j < 5; ++j) {
      if (p + j < 2 || p + j - 2 >= points) continue;
      const double value = std::exp(-loading * (axis[p + j - 2] - axis[p]));
      slope += first[5 * p + j] * value;
      curvature += second[5 * p + j] * value;
    }
    const double diffusion = end_row ? -loading * loading : curvature - loading * loading;
    const double local = 0.5 * sigma * sigma * diffusion + drift_rate * axis[p] * (slope + loading);
    rate += (upper - lower) * std::abs(local);
    lower = upper;
  }
  return rate * year_fraction(model_dates_.front(), pde_horizon());
}

double model_markovian_hjm::pde_grid_declared_error(size_t points) {
  const double coarse = 2e-3;  // on 61 points
  const double fine = 1e-4;    // on 241 points
  const double power = std::log(coarse / fine) / std::log(240.0 / 60.0);
  return coarse * std::pow(60.0 / (std::max<size_t>(points, 2) - 1.0), power);
}

// A pay-off reading P(t, T) on the grid at t: once the run carries its values back, at s they span
// e^{+-B(s, T) R}, widest at the first model date.
template <class HalfWidth>
void model_markovian_hjm::check_grids_hold_read_bond(const datetime& t, const datetime& T,
                                                     const HalfWidth& half_width_of) const {
  const datetime& horizon = pde_horizon();
  if (!(horizon < T)) return;
  const datetime& first = model_dates_.front();
  const size_t n = number_of_factors();
  factor_scratch scratch(n);
  double* loadings = scratch.block(0);
  relative_integral_decay_into(first, T, loadings, false);
  for (size_t k = 0; k < n; ++k) {
    const double width = half_width_of(k);
    const double span = loadings[k] * width;
    if (span <= pde_grid_widest_log_price_span) continue;
    QAVREK_FAIL("factor ", k, " at decay ", parameter_->decays()[decays_row_after(0)][k], ": the grid price at ", t,
                " of the bond to ", T, ", past the run's end ", horizon, ", spans e^{+-", span, "} over the factor's grid from ",
                first, " (loading ", loadings[k], " times the grid's half-width ", width, "), more than the e^{+-",
                pde_grid_widest_log_price_span, "} a grid resolves; end the run at ", T, " or read a shorter bond");
  }
}

void model_markovian_hjm::check_step_date(const datetime& t, const char* operation) const {
  QAVREK_CHECK(t.is_valid(), operation, " needs a date, not an unset one");
}

void model_markovian_hjm::loading_signs(const datetime& t, double* out) const {
  last_fill_.check();
  check_step_date(t, "the signs of the loadings");
  const double* sigma = parameter_->volatilities()[volatilities_row_after(date_offset(t))];
  for (size_t k = 0; k < number_of_factors(); ++k) out[k] = sigma[k] > 0.0 ? 1.0 : sigma[k] < 0.0 ? -1.0 : 0.0;
}

// The generator of the states integrated over the step, piece by piece between model dates: its diffusion, its
// convection (the mean reversion) and the factor's share of the short rate less the forward rate, d (z + y). A
// scheme of second order in the generator then prices at second order; the exact moments over the step (the
// variance the state gains, its decay e^{-kappa dt}) would differ from the generator by terms of order dt^2 per
// step, which add up to an error of first order. The convexity y, smooth, is taken by the trapezoid over each run
// of pieces where d keeps its value, so that model dates where nothing the reaction reads changes do not move it.
void model_markovian_hjm::pde_step_terms(const datetime& t, const datetime& T, double* work) const {
  check_step_date(t, "the PDE coefficients");
  check_step_date(T, "the PDE coefficients");
  QAVREK_CHECK(!(T < t), "the PDE coefficients need the step's dates in time order, not ", t, " then ", T);
  const size_t n = number_of_factors();
  const datetime from = clamped(t);
  const datetime to = clamped(T);
  double* variance = work;
  double* drift = work + n;
  double* level = work + 2 * n;
  double* slope = work + 3 * n;
  double* run_convexity = work + 4 * n;  // y where the factor's current run of d starts
  double* run_length = work + 5 * n;
  double* run_weight = work + 6 * n;
  double* convexity = work + 7 * n;  // y at the end of the current piece
  std::fill(work, work + 4 * n, 0.0);
  std::fill(run_length, run_length + n, 0.0);
  // The trapezoid of d y over factor i's run, which ends where y is `end`.
  const auto close_run = [&](size_t i, const double* end) {
    level[i] -= 0.5 * run_length[i] * run_weight[i] * (run_convexity[i] + end[i]);
    slope[i] -= run_weight[i] * run_length[i];
    run_length[i] = 0.0;
    run_convexity[i] = end[i];
  };
  datetime at = from;
  short_rate_convexity_into(at, date_offset(at), run_convexity);
  std::copy(run_convexity, run_convexity + n, convexity);
  for (size_t m = date_offset(at); at < to; ++m) {
    const datetime end = m + 1 < model_dates_.size() && model_dates_[m + 1] < to ? model_dates_[m + 1] : to;
    const interval_piece p = piece(m, at, end);
    markovian_hjm_details::visit_piece_kernel(parameter_->model_type(), [&](auto kernel) {
      for (size_t i = 0; i < n; ++i) {
        variance[i] += p.sigma[i] * p.sigma[i] * p.tau;
        drift[i] += kernel.log_scale_change(p.kappa[i], p.tau);
        // The state's weight in the short rate: 1 under HULL_WHITE, the decay under PICEWISE_CONSTANT.
        const double weight = kernel.short_rate_weight(p.kappa[i]);
        if (run_length[i] > 0.0 && weight != run_weight[i]) close_run(i, convexity);
        run_weight[i] = weight;
        run_length[i] += p.tau;
      }
    });
    short_rate_convexity_into(end, date_offset(end), convexity);
    at = end;
  }
  for (size_t i = 0; i < n; ++i)
    if (run_length[i] > 0.0) close_run(i, convexity);
}

void model_markovian_hjm::coefficients(std::span<tensor<double>> diffusions, std::span<tensor<double>> convections,
                                       std::span<tensor<double>> reactions, std::span<tensor<double>> correlations,
                                       std::span<const std::vector<double>> axes, const datetime& t,
                                       const datetime& T) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(diffusions.size() == n && convections.size() == n && reactions.size() == n &&
                   correlations.size() == n && axes.size() == n,
               "the PDE coefficients need one grid and four coefficient tensors per factor (", n, ")");
  write_tensor_coefficients(diffusions, convections, reactions, correlations.data(), axes, t, T);
}

void model_markovian_hjm::coefficients(std::span<tensor<double>> diffusions, std::span<tensor<double>> convections,
                                       std::span<tensor<double>> reactions, std::span<const std::vector<double>> axes,
                                       const datetime& t, const datetime& T) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(diffusions.size() == n && convections.size() == n && reactions.size() == n && axes.size() == n,
               "the PDE coefficients need one grid and three coefficient tensors per factor (", n, ")");
  write_tensor_coefficients(diffusions, convections, reactions, nullptr, axes, t, T);
}

// Without correlation tensors the caller's cross terms take c_i = +1: right unless two correlated factors' signs
// differ.
void model_markovian_hjm::write_tensor_coefficients(std::span<tensor<double>> diffusions,
                                                    std::span<tensor<double>> convections,
                                                    std::span<tensor<double>> reactions, tensor<double>* correlations,
                                                    std::span<const std::vector<double>> axes, const datetime& t,
                                                    const datetime& T) const {
  const auto terms_into = [&](double* work, double* signs) {
    pde_step_terms(t, T, work);
    loading_signs(t, signs);
  };
  check_grids_hold_bonds(t, [&axes](size_t k) -> const std::vector<double>& { return axes[k]; });
  const auto size_of = [&axes](size_t j) { return axes[j].size(); };
  write_step_coefficients(number_of_factors(), pde_step_work_size(number_of_factors()), terms_into,
                          correlations != nullptr ? nullptr : &parameter_->correlation(), t,
                          [&](size_t i, const factor_step_terms& terms) {
                            write_factor_coefficients(diffusions[i], convections[i], reactions[i], axes[i],
                                                      number_of_factors(), i, size_of, terms);
                            if (correlations != nullptr)
                              write_factor_sign(correlations[i], reactions[i].size(), i, terms.sign);
                          });
}

void model_markovian_hjm::coefficients(std::span<const std::shared_ptr<pde_model_coefficients>> coefficients,
                                       std::span<const ptr_const<space_grid>> grids, const datetime& t,
                                       const datetime& T) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(coefficients.size() >= n && grids.size() >= n,
               "the PDE coefficients need one grid and one coefficient set per factor (", n, "), not ", grids.size(),
               " and ", coefficients.size());
  for (size_t i = 0; i < n; ++i)
    QAVREK_CHECK(coefficients[i] != nullptr && grids[i] != nullptr, "factor ", i, " has no grid or coefficient set");
  const auto terms_into = [&](double* work, double* signs) {
    pde_step_terms(t, T, work);
    loading_signs(t, signs);
  };
  check_grids_hold_bonds(t, [&grids](size_t k) -> const std::vector<double>& { return grids[k]->axis(); });
  const auto size_of = [&grids](size_t j) { return grids[j]->size(); };
  write_step_coefficients(n, pde_step_work_size(n), terms_into, nullptr, t,
                          [&](size_t i, const factor_step_terms& terms) {
                            pde_model_coefficients& set = *coefficients[i];
                            write_factor_coefficients(set.diffusion(), set.convection(), set.reaction(),
                                                      grids[i]->axis(), n, i, size_of, terms);
                            write_factor_sign(set.correlation(), set.reaction().size(), i, terms.sign);
                          });
}

void model_markovian_hjm::widest_states_variances(const datetime& from, const datetime& to, double* out) const {
  last_fill_.check();
  check_step_date(from, "the widest variances");
  check_step_date(to, "the widest variances");
  QAVREK_CHECK(!(to < from), "the widest variances need their dates in time order, not ", from, " then ", to);
  const size_t n = number_of_factors();
  std::fill(out, out + n, 0.0);
  matrix<double> covariance(n, n);
  const auto widen = [&](const datetime& t) {
    states_variable_covariance(t, covariance);
    for (size_t k = 0; k < n; ++k) out[k] = std::max(out[k], covariance(k, k));
  };
  widen(from);
  for (size_t m = date_offset(from) + 1; m < model_dates_.size() && model_dates_[m] < to; ++m) widen(model_dates_[m]);
  widen(to);
}

template <class Axis>
void model_markovian_hjm::grid_conditional_price(double* out, size_t size, const Axis& axis, const datetime& t,
                                                 const datetime& T) const {
  check_step_date(t, "the grid price");
  check_step_date(T, "the grid price");
  check_grids_hold_read_bond(t, T, [&axis](size_t k) { return half_width(axis(k)); });
  const size_t n = number_of_factors();
  factor_scratch scratch(n);
  double* loadings = scratch.block(0);
  vector<double> values = vector<double>::view(out, size);
  values = -price_loadings(t, T, loadings);
  for (size_t k = 0; k < n; ++k) values -= loadings[k] * axis_view(axis(k));
}

void model_markovian_hjm::conditional_price(double* out, std::span<const std::vector<double>> axes,
                                            const datetime& t, const datetime& T) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(axes.size() == n, "the grid price needs one grid per factor (", n, "), not ", axes.size());
  grid_conditional_price(out, axes[0].size(), [&axes](size_t i) -> const std::vector<double>& { return axes[i]; },
                         t, T);
}

void model_markovian_hjm::conditional_price(double* out, std::span<const ptr_const<space_grid>> grids,
                                            const datetime& t, const datetime& T) const {
  last_fill_.check();
  const size_t n = number_of_factors();
  QAVREK_CHECK(grids.size() >= n, "the grid price needs one grid per factor (", n, "), not ", grids.size());
  for (size_t i = 0; i < n; ++i) QAVREK_CHECK(grids[i] != nullptr, "factor ", i, " has no grid");
  grid_conditional_price(out, grids[0]->size(),
                         [&grids](size_t i) -> const std::vector<double>& { return grids[i]->axis(); }, t, T);
}

}  // namespace qavrek

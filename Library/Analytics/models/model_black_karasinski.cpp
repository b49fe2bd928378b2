#include "Analytics/models/model_black_karasinski.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "Analytics/models/black_karasinski_step.h"
#include "Analytics/models/markovian_hjm_kernel.h"
#include "Analytics/models/step_previous.h"
#include "Core/check.h"
#include "Math/gaussian_quadrature.h"
#include "Math/karhunen_loeve_expansion.h"
#include "PDE/grid/space_grid.h"
#include "PDE/scheme/pde_model_coefficients.h"
#include "Util/datetime_helper.h"
#include "Util/day_count_convention.h"
#include "Vectorization/exp_batch.h"

namespace qavrek {
namespace {

// The Gauss-Hermite roots are refined until a Newton step is below machine precision, 20 steps at most.
constexpr double root_tolerance = 2.220446049250313e-16;
constexpr size_t root_iterations = 20;

using markovian_hjm_details::visit_piece_kernel;

// The row of a piecewise-constant parameter on the interval that ends at t: (d_{k-1}, d_k], the last after them.
size_t row_ending_at(const std::vector<datetime>& dates, const datetime& t) {
  const auto at = std::lower_bound(dates.begin(), dates.end(), t);
  return std::min(size_t(at - dates.begin()), dates.size() - 1);
}

// The log rate reads the driver's state with the short rate's weight d = D / e: 1 where the state is measured in
// the decay's own scale (e = D), D itself (from `decay`, read only then) where that scale stays 1.
template <class Decay>
double rate_weight(parameter_markovian_hjm_type type, Decay decay) {
  return visit_piece_kernel(type, [&](auto kernel) { return decltype(kernel)::scale_moves ? 1.0 : decay(); });
}

bool decay_is_row(parameter_markovian_hjm_type type) {
  return visit_piece_kernel(type, [](auto kernel) { return decltype(kernel)::decay_is_row; });
}

}  // namespace

model_black_karasinski::model_black_karasinski(const parameter_black_karasinski& parameter,
                                               const datetime& valuation_date, const std::vector<datetime>& dates,
                                               bool flag)
    : parameter_(&parameter), valuation_date_(valuation_date), model_flag_(flag) {
  QAVREK_CHECK(parameter.parameters() != nullptr, "the Black-Karasinski parameter set has no Markovian HJM set");
  QAVREK_CHECK(parameter.time_step_in_days() >= 1, "the Black-Karasinski time step is at least one day, not ",
               parameter.time_step_in_days());
  QAVREK_CHECK(!parameter.levels_parameter().empty(), "the Black-Karasinski model needs at least one level");
  const parameter_markovian_hjm& hjm = *parameter.parameters();

  time_step_ = year_fraction(valuation_date_, datetime(valuation_date_.serial() + parameter.time_step_in_days()));

  // A rule for the weight exp(-x^2), turned into one for a standard normal variable.
  const auto roots_count = static_cast<size_t>(std::max<short>(parameter.number_of_roots(), 0));
  roots_ = vector<double>(roots_count);
  weights_ = vector<double>(roots_count);
  gaussian_quadrature::gauss_hermite_coefficients(roots_count, roots_, weights_, true, root_tolerance, root_iterations);
  roots_ *= std::numbers::sqrt2;
  weights_ *= 1.0 / std::sqrt(std::numbers::pi);

  hjm_model_ = std::make_unique<model_markovian_hjm>(hjm, valuation_date_, dates, false);

  for (const datetime& date : parameter.levels_parameter_dates())
    levels_times_.push_back(year_fraction(valuation_date_, date));
  for (const datetime& date : hjm.volatilities_dates())
    volatilities_times_.push_back(year_fraction(valuation_date_, date));
  for (double sigma : hjm.volatilities()) squared_volatilities_.push_back(sigma * sigma);
  for (const datetime& date : hjm.decays_dates()) decays_times_.push_back(year_fraction(valuation_date_, date));
  decays_.assign(hjm.decays().begin(), hjm.decays().end());

  levels_offset_ = state_parameters_size() + hjm_model_->state_parameters_size();
  set_state_parameters_size(levels_offset_ + levels_times_.size());
  set_initialized(true);

  datetime_helper::interpolate_from_subset_dates(hjm_model_->model_dates(), parameter.levels_parameter_dates(),
                                                 levels_indices_);

  step_cuts_offsets_.push_back(0);
  for (size_t i = 1; i < dates.size(); ++i) {
    const size_t first = step_cuts_.size();
    for (const auto* cuts : {&parameter.levels_parameter_dates(), &hjm.volatilities_dates(), &hjm.decays_dates()})
      for (const datetime& date : *cuts)
        if (dates[i - 1] < date && date < dates[i]) step_cuts_.push_back(date);
    std::sort(step_cuts_.begin() + first, step_cuts_.end());
    step_cuts_.erase(std::unique(step_cuts_.begin() + first, step_cuts_.end()), step_cuts_.end());
    step_cuts_offsets_.push_back(step_cuts_.size());
  }
}

model_black_karasinski::~model_black_karasinski() = default;

double model_black_karasinski::year_fraction(const datetime& from, const datetime& to) const {
  return parameter_->parameters()->day_convention()->fraction(from, to);
}

double model_black_karasinski::factor_decay(const datetime& t) const {
  hjm_model_->last_fill().check();
  double decay = 0.0;
  vector<double> out = vector<double>::view(&decay, 1);
  hjm_model_->decay(t, hjm_model_->date_offset(t), out);
  return decay;
}

double model_black_karasinski::rate_loading(const datetime& t) const {
  return rate_weight(parameter_->parameters()->model_type(), [&] { return factor_decay(t); });
}

double model_black_karasinski::rate_loading_after(const datetime& t) const {
  return rate_weight(parameter_->parameters()->model_type(), [&] { return factor_decay_after(t); });
}

double model_black_karasinski::factor_log_decay_between(const datetime& from, const datetime& to) const {
  hjm_model_->last_fill().check();
  // Both logs of the scale relative to one model date: bounded, whatever the horizon.
  const size_t m = hjm_model_->date_offset(from);
  double logs[2] = {0.0, 0.0};
  vector<double> at_from = vector<double>::view(logs, 1);
  vector<double> at_to = vector<double>::view(logs + 1, 1);
  hjm_model_->log_scale_ratio(from, m, at_from);
  hjm_model_->log_scale_ratio(to, m, at_to);
  return logs[1] - logs[0];
}

double model_black_karasinski::brownian_variance(const datetime& from, const datetime& to) const {
  hjm_model_->last_fill().check();
  const parameter_markovian_hjm& hjm = *parameter_->parameters();
  const std::vector<datetime>& dates = hjm.volatilities_dates();
  double sum = 0.0;
  datetime start = from;
  // Row r applies on (d_{r-1}, d_r], the last row after the last date.
  for (auto r = size_t(std::upper_bound(dates.begin(), dates.end(), from) - dates.begin()); start < to; ++r) {
    const datetime end = r + 1 < dates.size() && dates[r] < to ? dates[r] : to;
    const double sigma = hjm.volatilities()(std::min(r, dates.size() - 1), 0);
    sum += sigma * sigma * year_fraction(start, end);
    start = end;
  }
  return sum;
}

double model_black_karasinski::factor_decay_between(const datetime& from, const datetime& to) const {
  return std::exp(factor_log_decay_between(from, to));
}

double model_black_karasinski::factor_decay_after(const datetime& t) const {
  hjm_model_->last_fill().check();
  const parameter_markovian_hjm& hjm = *parameter_->parameters();
  const std::vector<datetime>& dates = hjm.decays_dates();
  const auto after = std::upper_bound(dates.begin(), dates.end(), t);
  // Only a decay that is the decays row itself jumps at the row's dates.
  if (!decay_is_row(hjm.model_type()) || after == dates.begin() || after == dates.end() || !(*(after - 1) == t))
    return factor_decay(t);
  return hjm.decays()(size_t(after - dates.begin()), 0);
}

size_t model_black_karasinski::number_of_step_segments(size_t i) const {
  hjm_model_->last_fill().check();
  QAVREK_CHECK(i >= 1 && i < step_cuts_offsets_.size(), "step ", i, " does not move between two of the ",
               step_cuts_offsets_.size(), " simulation dates");
  return step_cuts_offsets_[i] - step_cuts_offsets_[i - 1] + 1;
}

black_karasinski_step_segment model_black_karasinski::step_segment(size_t i, size_t piece) const {
  const size_t count = number_of_step_segments(i);
  QAVREK_CHECK(piece < count, "step ", i, " has ", count, " pieces, not a piece ", piece);
  const std::vector<datetime>& simulation_dates = dates();
  const datetime* cuts = step_cuts_.data() + step_cuts_offsets_[i - 1];
  black_karasinski_step_segment out;
  out.start = piece == 0 ? simulation_dates[i - 1] : cuts[piece - 1];
  out.end = piece + 1 == count ? simulation_dates[i] : cuts[piece];
  out.length = year_fraction(out.start, out.end);
  out.level = parameter_->levels_parameter()[parameter_->levels_parameter_offset(out.start)];
  out.start_decay = rate_loading_after(out.start);
  out.end_decay = rate_loading(out.end);
  const parameter_markovian_hjm& hjm = *parameter_->parameters();
  out.loading = hjm.volatilities()(row_ending_at(hjm.volatilities_dates(), out.end), 0);
  // The factor moves as dy = -g y dt + sigma dW, g the rate at which its loadings' scale grows (0 where it stays 1).
  const double kappa = hjm.decays()(row_ending_at(hjm.decays_dates(), out.end), 0);
  visit_piece_kernel(hjm.model_type(), [&](auto kernel) {
    out.loading_growth = kernel.scale_growth(kappa);
    out.factor_decay = kernel.decay(kappa, out.length);
    out.variance = out.loading * out.loading * kernel.covariance_length(kappa, kappa, out.length);
  });
  return out;
}

bool model_black_karasinski::level_or_loading_jumps_inside(size_t i) const {
  const std::vector<double>& levels = parameter_->levels_parameter();
  const double level = levels[parameter_->levels_parameter_offset(dates()[i - 1])];
  for (size_t k = step_cuts_offsets_[i - 1]; k < step_cuts_offsets_[i]; ++k) {
    const datetime& cut = step_cuts_[k];
    if (levels[parameter_->levels_parameter_offset(cut)] != level || rate_loading_after(cut) != rate_loading(cut))
      return true;
  }
  return false;
}

namespace {

// The rate's share of a point of a cut step: from the part that ends there and from the part that starts there.
struct part_side {
  double weight = 0.0;  // half the part's year fraction; 0 where no part ends (or starts) at the point
  double level = 0.0;
  double decay = 0.0;
};

// The factor at a point inside a step given its values x0 and x1 at the step's ends: its mean start x0 + end x1
// and the variance left to it.
struct bridge_point {
  double start = 1.0;
  double end = 0.0;
  double variance = 0.0;
};

// The bridge at a point u that the factor reaches from the step's start with the log decay `log_reached` (of its
// scale, e(u) / e(t0)) and the variance `reached` (gained since t0, measured at u), in a step of log decay
// `log_total` and variance `total`. With w = reached (e(t1) / e(u))^2 / total, the share of the step's variance
// measured at its end, the mean is e(u)/e(t0) (1 - w) x0 + reached e(t1)/e(u) / total x1 and the variance
// reached (1 - w): every factor a ratio of decays towards later dates, at most 1, so that no product of a large
// and a small number is formed however fast the mean reversion. Without variance the factor is carried.
bridge_point bridge(double log_reached, double reached, double log_total, double total) {
  const double carried = std::exp(log_reached);
  if (!(total > 0.0)) return {carried, 0.0, 0.0};
  const double ahead = std::exp(log_total - log_reached);
  const double share = std::min(reached * ahead * ahead / total, 1.0);
  return {carried * (1.0 - share), reached * ahead / total, reached * (1.0 - share)};
}

// The terms of the integral at a point where the factor is its bridge mean with the bridge's variance left: one
// per side, or one for both when they share the decay (the larger level kept in the exponent, so that the weight
// stays finite).
template <class Add>
void add_point(const part_side& ending, const part_side& starting, const bridge_point& at, Add add) {
  const auto term = [&](double weight, double level, double decay) {
    add(black_karasinski_integral_term{weight, level + 0.5 * decay * decay * at.variance, decay * at.start,
                                       decay * at.end});
  };
  if (ending.weight > 0.0 && starting.weight > 0.0 && ending.decay == starting.decay) {
    const double level = std::max(ending.level, starting.level);
    term(ending.weight * std::exp(ending.level - level) + starting.weight * std::exp(starting.level - level), level,
         ending.decay);
    return;
  }
  if (ending.weight > 0.0) term(ending.weight, ending.level, ending.decay);
  if (starting.weight > 0.0) term(starting.weight, starting.level, starting.decay);
}

}  // namespace

void model_black_karasinski::cut_step(size_t i, const black_karasinski_step_coefficients& step, const double* draws,
                                      double* previous, double* states, size_t paths) const {
  const size_t count = number_of_step_segments(i);
  // The step's variance and log decay, carried segment by segment to its end.
  double total = 0.0, log_total = 0.0;
  for (size_t p = 0; p < count; ++p) {
    const black_karasinski_step_segment piece = step_segment(i, p);
    total = total * piece.factor_decay * piece.factor_decay + piece.variance;
    log_total -= piece.loading_growth * piece.length;
  }

  // Terms go to the step in batches of a fixed size, so that the step allocates nothing.
  std::array<black_karasinski_integral_term, 32> terms;
  size_t held = 0;
  bool moved = false;
  const auto flush = [&] {
    if (moved)
      black_karasinski_add_rates(terms.data(), held, previous, states, states + paths, paths);
    else
      black_karasinski_step(step, terms.data(), held, draws, previous, states, paths);
    moved = true;
    held = 0;
  };
  const auto add = [&](const black_karasinski_integral_term& term) {
    if (held == terms.size()) flush();
    terms[held++] = term;
  };

  // Inside the step the factor, given its ends, is its bridge (see `bridge`). A rate e^{c x} there has the mean
  // e^{c mean + c^2 variance / 2}. Each part of the step between jumps of the level or the loading adds its
  // trapezoid: its point of start waits for the part's length.
  part_side ending;
  bridge_point point;
  double reached = 0.0, log_reached = 0.0, part_length = 0.0;
  black_karasinski_step_segment piece = step_segment(i, 0);
  double part_start_decay = piece.start_decay;
  for (size_t p = 0; p < count; ++p) {
    part_length += piece.length;
    reached = reached * piece.factor_decay * piece.factor_decay + piece.variance;
    log_reached -= piece.loading_growth * piece.length;
    const black_karasinski_step_segment next = p + 1 < count ? step_segment(i, p + 1) : piece;
    if (p + 1 < count && next.level == piece.level && next.start_decay == piece.end_decay) {
      piece = next;
      continue;
    }
    add_point(ending, part_side{0.5 * part_length, piece.level, part_start_decay}, point, add);
    ending = part_side{0.5 * part_length, piece.level, piece.end_decay};
    point = p + 1 == count ? bridge_point{0.0, 1.0, 0.0} : bridge(log_reached, reached, log_total, total);
    part_start_decay = next.start_decay;
    part_length = 0.0;
    piece = next;
  }
  add_point(ending, part_side{}, point, add);
  flush();
}

void model_black_karasinski::evolve(const change_of_measure& measure_change, size_t i,
                                    const matrix<double>& gaussians, matrix<double>& previous,
                                    matrix<double>& states) const {
  hjm_model_->last_fill().check();
  const std::vector<datetime>& simulation_dates = dates();
  QAVREK_CHECK(i >= 1 && i < simulation_dates.size(), "step ", i, " does not move between two of the ",
               simulation_dates.size(), " simulation dates");
  const size_t n = number_of_factors();
  QAVREK_CHECK(states.rows() >= n + 1, "the states have ", states.rows(), " rows, the model ", n + 1);
  QAVREK_CHECK(gaussians.rows() >= n, "the draws have ", gaussians.rows(), " rows for ", n, " factor");
  QAVREK_CHECK(gaussians.columns() == states.columns(), "the draws have ", gaussians.columns(), " paths, the states ",
               states.columns());
  const size_t paths = states.columns();
  const double volatility = hjm_model_->incremental_volatility_sv()(i, 0);
  const double drift = volatility * measure_change.row_dot(i, 0);
  copy_rows_the_step_skips(states, n + 1, previous);
  const datetime& start = simulation_dates[i - 1];
  const datetime& end = simulation_dates[i];
  black_karasinski_step_coefficients step;
  step.factor_decay = factor_decay_between(start, end);
  step.volatility = volatility;
  step.drift = drift;
  if (level_or_loading_jumps_inside(i)) {
    cut_step(i, step, gaussians[0], previous.data(), states.data(), paths);
    return;
  }
  step.level = parameter_->levels_parameter()[parameter_->levels_parameter_offset(start)];
  step.start_decay = rate_loading_after(start);
  step.end_decay = rate_loading(end);
  step.half_step = 0.5 * year_fraction(start, end);
  black_karasinski_step(step, gaussians[0], previous.data(), states.data(), paths);
}

void model_black_karasinski::discount_factors(const vector<double>& x, double decay, const datetime& t,
                                              const datetime& T, vector<double>& out) const {
  hjm_model_->last_fill().check();
  if (t == T) {
    out.fill(1.0);
    return;
  }
  // The expansion reads the decays rows as the factor's loadings where D is the row itself, else as mean reversions.
  const auto type = decay_is_row(parameter_->parameters()->model_type())
                        ? karhunen_loeve_expansion::decay_type::loading
                        : karhunen_loeve_expansion::decay_type::mean_reversion;
  const karhunen_loeve_expansion expansion(year_fraction(valuation_date_, t), year_fraction(valuation_date_, T), type,
                                           decays_, decays_times_, parameter_->levels_parameter(), levels_times_,
                                           squared_volatilities_, volatilities_times_, time_step_);
  expansion.survival_probability(x, decay, roots_, weights_, out);
}

void model_black_karasinski::log_prices(const vector<double>& x, const datetime& t, const datetime& T,
                                        vector<double>& out) const {
  discount_factors(x, rate_loading_after(t), t, T, out);
  for (double& price : out) price = std::log(price);
}

void model_black_karasinski::conditional_price(const matrix<double>& states, const datetime& t, const datetime& T,
                                               vector<double>& out) const {
  hjm_model_->last_fill().check();
  QAVREK_CHECK(states.rows() >= 1, "the states hold no factor row");
  log_prices(states.row(0), t, T, out);
}

void model_black_karasinski::conditional_price(double* out, std::span<const ptr_const<space_grid>> grids,
                                               const datetime& t, const datetime& T) const {
  hjm_model_->last_fill().check();
  QAVREK_CHECK(!grids.empty() && grids[0] != nullptr, "the grid price needs the factor's grid");
  const std::vector<double>& axis = grids[0]->axis();
  const vector<double> x = vector<double>::view(const_cast<double*>(axis.data()), axis.size());
  vector<double> prices = vector<double>::view(out, axis.size());
  log_prices(x, t, T, prices);
}

void model_black_karasinski::coefficients(std::span<const std::shared_ptr<pde_model_coefficients>> coefficients,
                                          std::span<const ptr_const<space_grid>> grids, const datetime& t,
                                          const datetime& T) const {
  hjm_model_->last_fill().check();
  QAVREK_CHECK(!coefficients.empty() && coefficients[0] != nullptr && !grids.empty() && grids[0] != nullptr,
               "the PDE coefficients need the factor's grid and coefficient set");
  for (const datetime* date : {&t, &T})
    QAVREK_CHECK(date->is_valid(), "the PDE coefficients need the step's dates, not an unset one");
  QAVREK_CHECK(!(T < t), "the PDE coefficients need the step's dates in time order, not ", t, " then ", T);
  const std::vector<double>& x = grids[0]->axis();
  pde_model_coefficients& set = *coefficients[0];
  tensor<double>& diffusion = set.diffusion();
  tensor<double>& convection = set.convection();
  tensor<double>& reaction = set.reaction();
  const size_t points = x.size();
  QAVREK_CHECK(reaction.size() == points && convection.size() == points && diffusion.size() == points,
               "the coefficient tensors hold ", diffusion.size(), ", ", convection.size(), " and ", reaction.size(),
               " values for a grid of ", points, " points");
  // The cross terms with other dimensions take the sign of the factor's loading.
  tensor<double>& sign = set.correlation();
  QAVREK_CHECK(sign.empty() || sign.size() == points, "the correlation tensor holds ", sign.size(),
               " values for a grid of ", points, " points");
  if (!sign.empty()) {
    double loading_sign = 0.0;
    hjm_model_->loading_signs(t, &loading_sign);
    sign.fill(loading_sign);
  }

  // The generator's coefficients over the step, so that the scheme solves the Ornstein-Uhlenbeck equation itself:
  // the integral of sigma^2 and the drift -kappa y dt, kappa averaged over the step (its decay's log).
  const double log_carried = factor_log_decay_between(t, T);
  diffusion.fill(0.5 * brownian_variance(t, T));
  if (t == T) {
    convection.fill(0.0);
    reaction.fill(0.0);
    return;
  }
  // (dt/2) e^{level + a x} = e^{a x + c}: the two ends' rates, the convection tensor holding the second until
  // it is zeroed.
  const double level = parameter_->levels_parameter()[parameter_->levels_parameter_offset(t)];
  const double c = std::log(0.5 * year_fraction(t, T)) + level;
  const double decay_t = rate_loading_after(t);
  const double decay_end = rate_loading(T);
  double* start_rates = reaction.data();
  double* end_rates = convection.data();
  for (size_t j = 0; j < points; ++j) {
    start_rates[j] = decay_t * x[j] + c;
    end_rates[j] = decay_end * x[j] + c;
  }
  exp_batch_saturated(start_rates, start_rates, points);
  exp_batch_saturated(end_rates, end_rates, points);
  for (size_t j = 0; j < points; ++j) start_rates[j] = -(start_rates[j] + end_rates[j]);
  // The factor's mean reversion over the step (none under PICEWISE_CONSTANT).
  for (size_t j = 0; j < points; ++j) end_rates[j] = x[j] * log_carried;
}

double model_black_karasinski::variance(const datetime& t) const {
  hjm_model_->last_fill().check();
  double covariance = 0.0;
  matrix<double> out = matrix<double>::view(&covariance, 1, 1);
  hjm_model_->states_variable_covariance(t, out);
  const double loading = rate_loading(t);
  return loading * loading * covariance;
}

void model_black_karasinski::finalize_aad(double*) const {}

size_t model_black_karasinski::get_state_parameters(double* out) const {
  const size_t n = hjm_model_->get_state_parameters(out);
  std::copy(levels_times_.begin(), levels_times_.end(), out + n);
  return n + levels_times_.size();
}

size_t model_black_karasinski::set_state_parameters(const double* in) {
  const size_t n = hjm_model_->set_state_parameters(in);
  std::copy(in + n, in + n + levels_times_.size(), levels_times_.begin());
  return n + levels_times_.size();
}

}  // namespace qavrek

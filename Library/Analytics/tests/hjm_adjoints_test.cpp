// Adjoints of the Markovian HJM model against central finite differences. A scalar is made of random
// multiples of every table entry, of the loadings of two decompositions and of the look-ups between
// model dates (decay, integrated decay, covariance, incremental volatilities of other dates); its
// gradient with respect to the parameter set's state, as the adjoint calls and fill_aad leave it in the
// parameter's part of the adjoint array, must equal bumping each state parameter and refilling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/tests/hjm_adjoint_test_support.h"
#include "Analytics/tests/hjm_model_test_support.h"
#include "Core/error.h"
#include "Util/day_count_convention.h"

namespace qavrek {
namespace {

using hjm_type = parameter_markovian_hjm_type;

datetime valuation() { return datetime(2024, 1, 2); }
datetime day(int offset) { return datetime(valuation().serial() + offset); }
std::vector<datetime> days(std::initializer_list<int> offsets) {
  std::vector<datetime> dates;
  for (int offset : offsets) dates.push_back(day(offset));
  return dates;
}

struct adjoint_case {
  hjm_type type;
  bool full_covariance;
  size_t factors;
  // A first-factor decay of 1e-9. HULL_WHITE: every mean reversion of the factor, so that its divided
  // differences run on their series from the first date on. PICEWISE_CONSTANT: the decay of the second
  // period, the decay itself; on the first period it would leave no G-weighted variance to the first
  // step, whose square root then has a kink (|decay|) at zero that no finite difference across it sees.
  bool near_zero_decay;
  // Every factor without volatility up to the first volatility date: zero incremental variances.
  bool zero_first_volatility = false;
  // HULL_WHITE decays ten times those of the set (0.3 to 7): kappa T up to 80 over the model's dates, where the
  // states' scale has fallen far below DBL_EPSILON.
  bool fast = false;
  // HULL_WHITE decays of both signs, row by row, so that each factor's scale rises and falls in runs (its log at
  // most about 4 above where it starts) and the loadings are summed across them.
  bool negative = false;
};

std::string describe(const adjoint_case& c) {
  return std::string(c.type == hjm_type::HULL_WHITE ? "HullWhite" : "PiecewiseConstant") +
         (c.full_covariance ? "FullCovariance" : "Simulation") + std::to_string(c.factors) + "Factors" +
         (c.near_zero_decay ? "NearZeroDecay" : "") + (c.zero_first_volatility ? "ZeroFirstVolatility" : "") +
         (c.fast ? "FastDecays" : "") + (c.negative ? "NegativeDecays" : "");
}

std::string case_name(const ::testing::TestParamInfo<adjoint_case>& info) { return describe(info.param); }

void PrintTo(const adjoint_case& c, std::ostream* out) { *out << describe(c); }

std::vector<adjoint_case> adjoint_cases() {
  std::vector<adjoint_case> cases;
  for (const hjm_type type : {hjm_type::HULL_WHITE, hjm_type::PICEWISE_CONSTANT})
    for (const bool full : {true, false})
      for (const size_t factors : {1, 2, 3})
        for (const bool near_zero : {false, true}) cases.push_back({type, full, factors, near_zero});
  for (const bool full : {true, false}) cases.push_back({hjm_type::HULL_WHITE, full, 2, false, true});
  for (const bool full : {true, false})
    for (const size_t factors : {1, 3}) cases.push_back({hjm_type::HULL_WHITE, full, factors, false, false, true});
  for (const size_t factors : {1, 2, 3})
    cases.push_back({hjm_type::HULL_WHITE, true, factors, false, false, false, true});
  cases.push_back({hjm_type::HULL_WHITE, false, 3, false, false, false, true});
  return cases;
}

parameter_markovian_hjm make_parameter(const adjoint_case& c) {
  parameter_markovian_hjm parameter =
      hjm_test::varying_parameter(c.type, c.factors, c.near_zero_decay, c.zero_first_volatility);
  if (c.fast) {
    std::vector<double> state(parameter.state_parameters_size());
    parameter.get_state_parameters(state.data());
    for (size_t j = 0; j < parameter.decays().size(); ++j) state[j] *= 10.0;
    parameter.set_state_parameters(state.data());
  }
  if (c.negative) {
    // Rows to days 365 and 1095, then to 2555 and after, per factor.
    const matrix<double> signed_decays{{-0.6, 0.3, -0.3}, {-0.3, -0.4, 0.6}, {0.5, -0.25, -0.5}};
    std::vector<double> state(parameter.state_parameters_size());
    parameter.get_state_parameters(state.data());
    const size_t n = c.factors;
    for (size_t r = 0; r < parameter.decays().rows(); ++r)
      for (size_t k = 0; k < n; ++k) state[r * n + k] = signed_decays(r, k);
    parameter.set_state_parameters(state.data());
  }
  return parameter;
}

// Simulation models start at the valuation date, except those with a near-zero decay, whose first step
// then starts at the valuation date added as a model date. Full-covariance models get the same dates as
// extra dates, so that every model has the dates the queries below name.
std::vector<datetime> model_input_dates(const adjoint_case& c) {
  if (c.near_zero_decay) return days({30, 91, 365, 500, 1095, 2000, 3000});
  return days({0, 30, 91, 365, 500, 1095, 2000, 3000});
}

model_markovian_hjm make_model(const adjoint_case& c, const parameter_markovian_hjm& parameter) {
  if (c.full_covariance) return model_markovian_hjm(parameter, valuation(), {}, true, model_input_dates(c));
  return model_markovian_hjm(parameter, valuation(), model_input_dates(c), false);
}

// What the scalar reads beyond the tables. t = 700 and 1200 lie between model dates (500 and 730, 1095
// and 1460), 500 and 2000 are model dates (and simulation dates); 4200 lies after the last model date.
const datetime relative_expiry = day(700);
const std::vector<datetime> relative_maturities = days({700, 800, 1095, 2000, 4200});
const datetime absolute_expiry = day(500);
const std::vector<datetime> absolute_maturities = days({500, 1460, 3000});
const datetime between_dates = day(1200);
const datetime on_a_date = day(2000);
const std::vector<datetime> volatility_dates = days({91, 500, 2000});
// Loadings from t = 1200 back to 400 and to before the valuation date (minus the loadings the other way,
// rescaled to t), to itself, and on past the last model date.
const datetime loading_start = day(1200);
const std::vector<datetime> loading_ends = days({-30, 400, 1200, 1300, 4200});

// Every output of the model that the scalar weighs, in one fixed order.
std::vector<double> outputs(const model_markovian_hjm& model) {
  const size_t n = model.number_of_factors();
  std::vector<double> values(model.state_parameters_size());
  model.get_state_parameters(values.data());
  const auto append = [&values](const auto& block) { values.insert(values.end(), block.begin(), block.end()); };
  matrix<double> loadings(relative_maturities.size(), n);
  model.decompose(loadings, relative_expiry, relative_maturities, true);
  append(loadings);
  loadings = matrix<double>(absolute_maturities.size(), n);
  model.decompose(loadings, absolute_expiry, absolute_maturities, false);
  append(loadings);
  vector<double> look_up;
  model.decay(between_dates, model.date_offset(between_dates), look_up);
  append(look_up);
  model.integral_decay(between_dates, look_up);
  append(look_up);
  matrix<double> covariance;
  model.states_variable_covariance(between_dates, covariance);
  append(covariance);
  model.states_variable_covariance(on_a_date, covariance);
  append(covariance);
  matrix<double> volatility(volatility_dates.size(), n);
  model.incremental_volatility_sv(volatility_dates, volatility);
  append(volatility);
  model.incremental_volatility_mm(volatility_dates, volatility);
  append(volatility);
  for (const datetime& end : loading_ends) {
    model.relative_integral_decay(loading_start, end, look_up);
    append(look_up);
  }
  return values;
}

// The same outputs' adjoints: seeds[e] = dF/d outputs[e]. Adds the whole gradient into `adjoints`.
void add_adjoints(const model_markovian_hjm& model, const std::vector<double>& seeds, double* adjoints) {
  const size_t n = model.number_of_factors();
  const size_t tables = model.state_parameters_size();
  double* model_adjoints = adjoints + model.adjoint_offset();
  // The tables' seeds are their entries' own adjoints (of ln D for HULL_WHITE's decay table, which holds ln D).
  std::copy(seeds.begin(), seeds.begin() + static_cast<std::ptrdiff_t>(tables), model_adjoints);

  size_t next = tables;
  const auto take_matrix = [&](size_t rows, size_t columns) {
    matrix<double> block(rows, columns);
    std::copy(seeds.begin() + static_cast<std::ptrdiff_t>(next),
              seeds.begin() + static_cast<std::ptrdiff_t>(next + rows * columns), block.begin());
    next += rows * columns;
    return block;
  };
  const auto take_vector = [&]() {
    vector<double> block(n);
    std::copy(seeds.begin() + static_cast<std::ptrdiff_t>(next), seeds.begin() + static_cast<std::ptrdiff_t>(next + n),
              block.begin());
    next += n;
    return block;
  };
  model.decompose_aad(take_matrix(relative_maturities.size(), n), relative_expiry, relative_maturities, adjoints, true);
  model.decompose_aad(take_matrix(absolute_maturities.size(), n), absolute_expiry, absolute_maturities, adjoints,
                      false);
  const size_t i = model.date_offset(between_dates);
  vector<double> decay;
  model.decay(between_dates, i, decay);
  model.decay_aad(take_vector(), decay, between_dates, i, adjoints);
  model.integral_decay_aad(take_vector(), between_dates, adjoints);
  model.states_variable_covariance_aad(take_matrix(n, n), between_dates, adjoints);
  model.states_variable_covariance_aad(take_matrix(n, n), on_a_date, adjoints);
  matrix<double> values(volatility_dates.size(), n);
  model.incremental_volatility_sv(volatility_dates, values);
  model.incremental_volatility_sv_aad(take_matrix(volatility_dates.size(), n), values, volatility_dates, adjoints);
  model.incremental_volatility_mm(volatility_dates, values);
  model.incremental_volatility_mm_aad(take_matrix(volatility_dates.size(), n), values, volatility_dates, adjoints);
  for (const datetime& end : loading_ends) model.relative_integral_decay_aad(take_vector(), loading_start, end, adjoints);
  ASSERT_EQ(next, seeds.size());

  model.fill_aad(adjoints);
  model.finalize_aad(adjoints);
  model.parameter().finalize_aad(adjoints);
}

std::vector<double> random_seeds(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> seeds(size);
  for (double& value : seeds) value = uniform(generator);
  return seeds;
}

// The step of state parameter j of value x: 1e-6 of its size, floored by the size of its kind.
double ordinary_step(size_t j, double x, const parameter_markovian_hjm& parameter) {
  const size_t decays = parameter.decays().size();
  const double floor = j < decays ? 1e-2 : j < decays + parameter.volatilities().size() ? 1e-3 : 1e-1;
  return 1e-6 * std::max(std::abs(x), floor);
}

// Central differences of the weighed outputs in each state parameter, stepped by step(j, value, parameter).
template <class Step>
std::vector<double> weighed_differences(parameter_markovian_hjm& parameter, model_markovian_hjm& model,
                                        const std::vector<double>& seeds, const Step& step_of) {
  std::vector<double> state(parameter.state_parameters_size());
  parameter.get_state_parameters(state.data());
  std::vector<double> differences(state.size());
  for (size_t j = 0; j < state.size(); ++j) {
    const double step = step_of(j, state[j], parameter);
    std::vector<double> bumped = state;
    bumped[j] = state[j] + step;
    parameter.set_state_parameters(bumped.data());
    model.fill();
    const std::vector<double> up = outputs(model);
    bumped[j] = state[j] - step;
    parameter.set_state_parameters(bumped.data());
    model.fill();
    const std::vector<double> down = outputs(model);
    double sum = 0.0;
    for (size_t e = 0; e < seeds.size(); ++e) sum += seeds[e] * (up[e] - down[e]);
    differences[j] = sum / (2.0 * step);
  }
  parameter.set_state_parameters(state.data());
  model.fill();
  return differences;
}

class HjmAdjoints : public ::testing::TestWithParam<adjoint_case> {
 protected:
  HjmAdjoints() : parameter_(make_parameter(GetParam())), model_(make_model(GetParam(), parameter_)) {
    // The adjoint array: the parameter set's state from 0, the model's tables after it.
    parameter_.register_at(0);
    model_.register_at(parameter_.state_parameters_size());
  }

  size_t array_size() const { return parameter_.state_parameters_size() + model_.state_parameters_size(); }

  parameter_markovian_hjm parameter_;
  model_markovian_hjm model_;
};

// Central differences with a step of 1e-6 of each parameter's size (floored by the size of its kind, so
// that a near-zero decay is stepped by 1e-8 and its derivative taken across zero): the truncation error,
// of order step^2 times the third derivative, is ~1e-12 relative. The outputs are differenced entry by
// entry before they are weighed, so that the rounding of outputs that a parameter does not move cancels
// exactly; what remains is the rounding of the outputs that do move (a few ulps of tables accumulated
// over a dozen dates) over a step of 1e-6: 1e-10 to 1e-7 relative on these cases, below the 1e-6 asked.
// The mean reversions stay moderate (1/D at most ~e^7) so that no table entry's rounding swamps the
// small derivatives of the same parameter.
TEST_P(HjmAdjoints, GradientMatchesCentralFiniteDifferences) {
  std::vector<double> seeds = random_seeds(outputs(model_).size(), 20240102u);
  if (GetParam().type == hjm_type::PICEWISE_CONSTANT && GetParam().near_zero_decay && !GetParam().full_covariance) {
    // The discounting integral's variance over a step inside the near-zero decay's period is proportional to
    // the decay squared (the loadings are the decay times the time to go), so mm is |decay| times a constant
    // there: a kink at zero that the difference across it cannot see. mm weighs nothing here; the test below
    // differences it on the decay's side.
    const size_t n = model_.number_of_factors();
    const size_t mm_size = model_.incremental_volatility_mm().size();
    std::fill_n(seeds.begin() + static_cast<std::ptrdiff_t>(model_.incremental_volatility_mm_offset()), mm_size, 0.0);
    const auto mm_look_up = seeds.end() - static_cast<std::ptrdiff_t>((volatility_dates.size() + loading_ends.size()) * n);
    std::fill_n(mm_look_up, volatility_dates.size() * n, 0.0);
  }

  std::vector<double> adjoints(array_size(), 0.0);
  add_adjoints(model_, seeds, adjoints.data());
  const std::vector<double> differences = weighed_differences(parameter_, model_, seeds, ordinary_step);
  // Relative to each derivative, and to 1e-3 of the largest one for derivatives that are (nearly) zero,
  // where the differences carry only their absolute noise.
  hjm_test::expect_adjoints_match_differences(adjoints, differences, parameter_, 1e-6);
}

TEST_P(HjmAdjoints, StateParametersRoundTripInTableOrder) {
  const size_t n = model_.number_of_factors();
  std::vector<double> values(model_.state_parameters_size());
  ASSERT_EQ(model_.get_state_parameters(values.data()), values.size());
  // decay, integrated decay, sv and mm (simulation models only), covariance slices.
  EXPECT_EQ(values[model_.integral_decay_offset() + n + n - 1], model_.integral_decay()(1, n - 1));
  EXPECT_EQ(values[model_.decay_offset() + n], model_.decay()(1, 0));
  EXPECT_EQ(values[model_.states_covariance_offset() + n * n + n - 1], model_.states_covariance()(1, 0, n - 1));
  if (!GetParam().full_covariance) {
    EXPECT_EQ(values[model_.incremental_volatility_mm_offset() + n], model_.incremental_volatility_mm()(1, 0));
  }
  EXPECT_EQ(model_.states_covariance_offset() + model_.states_covariance().size(), values.size());

  std::vector<double> written = values;
  for (size_t e = 0; e < written.size(); ++e) written[e] += 0.5 + static_cast<double>(e);
  ASSERT_EQ(model_.set_state_parameters(written.data()), written.size());
  std::vector<double> read(written.size());
  ASSERT_EQ(model_.get_state_parameters(read.data()), read.size());
  EXPECT_EQ(read, written);
  // The written tables stay until the next fill, which restores the parameter set's.
  model_.fill();
  model_.get_state_parameters(read.data());
  EXPECT_EQ(read, values);
}

// The factor that decompose leaves serves decompose_aad exactly as a fresh factorisation does.
TEST_P(HjmAdjoints, DecompositionAdjointTakesTheFactorItIsGiven) {
  const size_t n = model_.number_of_factors();
  const auto& dates = model_.model_dates();
  const datetime t = dates[dates.size() / 2];
  const std::vector<datetime> maturities(dates.begin() + static_cast<std::ptrdiff_t>(dates.size() / 2), dates.end());
  matrix<double> loadings(maturities.size(), n);
  matrix<double> factor(n, n);
  model_.decompose(loadings, factor, t, maturities, true);
  matrix<double> seed(maturities.size(), n);
  const std::vector<double> values = random_seeds(seed.size(), 7u);
  std::copy(values.begin(), values.end(), seed.data());
  std::vector<double> fresh(array_size(), 0.0);
  std::vector<double> reused(array_size(), 0.0);
  model_.decompose_aad(seed, t, maturities, fresh.data(), true);
  model_.decompose_aad(seed, factor, t, maturities, reused.data(), true);
  EXPECT_EQ(fresh, reused);
}

INSTANTIATE_TEST_SUITE_P(ModelMarkovianHjm, HjmAdjoints, ::testing::ValuesIn(adjoint_cases()), case_name);

// The case the gradient test leaves mm out of: PICEWISE_CONSTANT with the near-zero decay 1e-9 on its second period,
// where mm over a step is |decay| times a constant. mm alone (its table and its look-ups), every parameter stepped as
// there but the near-zero decay, stepped by half its size so as to stay on its side: mm is linear in it there, and
// the difference exact but for the rounding of mm over that step (1e-16 of mm / 5e-10), far below the 1e-6 asked.
TEST(HjmAdjointsNearZeroDecay, DiscountingIntegralVolatilityMatchesDifferencesOnTheDecaysSide) {
  const adjoint_case c{hjm_type::PICEWISE_CONSTANT, false, 2, true};
  parameter_markovian_hjm parameter = make_parameter(c);
  model_markovian_hjm model = make_model(c, parameter);
  parameter.register_at(0);
  model.register_at(parameter.state_parameters_size());
  const size_t n = model.number_of_factors();
  const std::vector<double> all = random_seeds(outputs(model).size(), 20240102u);
  std::vector<double> seeds(all.size(), 0.0);
  const auto keep = [&](size_t first, size_t count) {
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(first), count,
                seeds.begin() + static_cast<std::ptrdiff_t>(first));
  };
  keep(model.incremental_volatility_mm_offset(), model.incremental_volatility_mm().size());
  keep(all.size() - (volatility_dates.size() + loading_ends.size()) * n, volatility_dates.size() * n);
  std::vector<double> adjoints(parameter.state_parameters_size() + model.state_parameters_size(), 0.0);
  add_adjoints(model, seeds, adjoints.data());
  const size_t decays = parameter.decays().size();
  const std::vector<double> differences =
      weighed_differences(parameter, model, seeds, [&](size_t j, double x, const parameter_markovian_hjm& p) {
        return j < decays && std::abs(x) < 1e-6 ? 0.5 * std::abs(x) : ordinary_step(j, x, p);
      });
  hjm_test::expect_adjoints_match_differences(adjoints, differences, parameter, 1e-6);
}

// Seeds that are all zero add nothing anywhere in the array; seeds however small are carried whole: scaled by
// 2^-60 (all of them below DBL_EPSILON), every adjoint is the unscaled seeds' scaled by 2^-60, bit for bit, as a
// power of two changes no rounding (the guards are relative to the seeds' own scale).
TEST(HjmAdjointsContract, ZeroSeedsAddNothingAndTinySeedsAreCarried) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full covariance" : "simulation");
    const adjoint_case c{hjm_type::HULL_WHITE, full, 3, false};
    const parameter_markovian_hjm parameter = make_parameter(c);
    const model_markovian_hjm model = make_model(c, parameter);
    model.register_at(parameter.state_parameters_size());
    const size_t n = model.number_of_factors();
    const size_t size = parameter.state_parameters_size() + model.state_parameters_size();
    // The parameter's part holds earlier adjoints; the model's part is empty, as before fill_aad.
    std::vector<double> adjoints(size, 0.0);
    for (size_t j = 0; j < parameter.state_parameters_size(); ++j) adjoints[j] = 0.25 + static_cast<double>(j);
    const std::vector<double> before = adjoints;
    add_adjoints(model, std::vector<double>(outputs(model).size(), 0.0), adjoints.data());
    EXPECT_EQ(adjoints, before);
    matrix<double> factor;
    model.states_variable_covariance_cholesky(between_dates, factor);
    model.states_variable_covariance_cholesky_aad(matrix<double>(n, n, 0.0), factor, between_dates, adjoints.data());
    model.continue_states_variable_covariance_aad(matrix<double>(n, n, 0.0), between_dates, 1, adjoints.data());
    EXPECT_EQ(adjoints, before);

    const double tiny = std::ldexp(1.0, -60);
    const std::vector<double> seeds = random_seeds(outputs(model).size(), 11u);
    std::vector<double> scaled_seeds = seeds;
    for (double& seed : scaled_seeds) seed *= tiny;
    std::vector<double> plain(size, 0.0);
    std::vector<double> scaled(size, 0.0);
    add_adjoints(model, seeds, plain.data());
    add_adjoints(model, scaled_seeds, scaled.data());
    ASSERT_TRUE(std::any_of(plain.begin(), plain.end(), [](double value) { return value != 0.0; }));
    for (size_t j = 0; j < parameter.state_parameters_size(); ++j)
      EXPECT_EQ(scaled[j], plain[j] * tiny) << "state parameter " << j;

    // So do the covariance factor's adjoints, seeded alone and carried to the parameters.
    const std::vector<double> factor_seeds = random_seeds(n * n, 13u);
    const auto factor_adjoints = [&](double scale) {
      matrix<double> seed(n, n);
      for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b) seed(a, b) = scale * factor_seeds[a * n + b];
      std::vector<double> out(size, 0.0);
      model.states_variable_covariance_cholesky_aad(seed, factor, between_dates, out.data());
      model.continue_states_variable_covariance_aad(seed, between_dates, 1, out.data());
      model.fill_aad(out.data());
      return out;
    };
    const std::vector<double> plain_factor = factor_adjoints(1.0);
    const std::vector<double> scaled_factor = factor_adjoints(tiny);
    ASSERT_TRUE(std::any_of(plain_factor.begin(), plain_factor.begin() + static_cast<std::ptrdiff_t>(
                                                                            parameter.state_parameters_size()),
                            [](double value) { return value != 0.0; }));
    for (size_t j = 0; j < size; ++j) EXPECT_EQ(scaled_factor[j], plain_factor[j] * tiny) << "entry " << j;
  }
}

// At the valuation date the covariance is zero whatever the parameters, so are the loadings, and so is
// their gradient: the factor's adjoint must not divide by the zero factor.
TEST(HjmAdjointsContract, LoadingsOfAZeroCovarianceHaveNoGradient) {
  for (const size_t factors : {1, 2}) {
    SCOPED_TRACE(std::to_string(factors) + " factors");
    const adjoint_case c{hjm_type::HULL_WHITE, true, factors, false};
    const parameter_markovian_hjm parameter = make_parameter(c);
    const model_markovian_hjm model = make_model(c, parameter);
    model.register_at(parameter.state_parameters_size());
    std::vector<double> adjoints(parameter.state_parameters_size() + model.state_parameters_size(), 0.0);
    model.decompose_aad(matrix<double>(relative_maturities.size(), factors, 1.0), valuation(), relative_maturities,
                        adjoints.data(), false);
    model.fill_aad(adjoints.data());
    EXPECT_TRUE(std::all_of(adjoints.begin(), adjoints.end(), [](double value) { return value == 0.0; }));
  }
}

// The model's adjoints sit after its parameter set's: an unplaced or overlapping model is refused rather
// than writing over the parameter's adjoints.
TEST(HjmAdjointsContract, TheModelMustBePlacedAfterItsParameterSet) {
  const adjoint_case c{hjm_type::HULL_WHITE, true, 2, false};
  const parameter_markovian_hjm parameter = make_parameter(c);
  const model_markovian_hjm model = make_model(c, parameter);
  std::vector<double> adjoints(parameter.state_parameters_size() + model.state_parameters_size(), 0.0);
  matrix<double> seed(relative_maturities.size(), 2, 1.0);
  EXPECT_THROW(model.fill_aad(adjoints.data()), Error);
  EXPECT_THROW(model.decompose_aad(seed, relative_expiry, relative_maturities, adjoints.data(), true), Error);
  model.register_at(parameter.state_parameters_size() - 1);
  EXPECT_THROW(model.decompose_aad(seed, relative_expiry, relative_maturities, adjoints.data(), true), Error);
  EXPECT_TRUE(std::all_of(adjoints.begin(), adjoints.end(), [](double value) { return value == 0.0; }));
  model.register_at(parameter.state_parameters_size());
  EXPECT_NO_THROW(model.decompose_aad(seed, relative_expiry, relative_maturities, adjoints.data(), true));
  matrix<double> wrong_columns(relative_maturities.size(), 3, 1.0);
  EXPECT_THROW(model.decompose_aad(wrong_columns, relative_expiry, relative_maturities, adjoints.data(), true), Error);
}

}  // namespace
}  // namespace qavrek

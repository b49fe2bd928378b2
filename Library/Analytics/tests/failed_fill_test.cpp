// A model whose last fill threw holds tables part old, part new. Every computation on it must then refuse, naming
// the failure, until a fill succeeds; the model is then exactly a fresh one. Each model fills from a set that the
// set itself accepts but the model cannot fill from (a growth that outruns the doubles, a skew whose clamp would
// move the bonds), written through the set's state or into its matrices in place.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/model_black_karasinski.h"
#include "Analytics/models/model_cheyette.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Analytics/parameters/parameter_black_karasinski.h"
#include "Analytics/parameters/parameter_cheyette.h"
#include "black_karasinski_test_support.h"
#include "hjm_model_test_support.h"
#include "simulation_test_support.h"

namespace qavrek {
namespace {

using hjm_test::day;
using hjm_test::days;
using hjm_test::valuation;
using simulation_test::error_message;

// A computation's results, flattened, so that a refilled model and a fresh one compare bit for bit.
template <class Model>
struct computation {
  const char* name;
  std::function<std::vector<double>(const Model&)> results;
};

// A change of the parameter set that the model's fill refuses.
struct breaking {
  const char* route;
  std::function<void()> apply;
};

template <class Model>
struct fill_case {
  const char* name;
  std::function<std::unique_ptr<Model>()> build;  // a fresh model on the set's current values
  std::function<void(Model&)> fill;
  std::vector<breaking> breakings;
  std::function<void()> restore;  // the set's first values
  std::vector<computation<Model>> computations;
};

std::vector<uint64_t> bits(const std::vector<double>& values) {
  std::vector<uint64_t> out;
  for (double value : values) out.push_back(std::bit_cast<uint64_t>(value));
  return out;
}

template <class Model>
void expect_refused_until_a_fill_succeeds(const fill_case<Model>& c) {
  for (const breaking& b : c.breakings) {
    SCOPED_TRACE(std::string(c.name) + ", " + b.route);
    const std::unique_ptr<Model> model = c.build();
    b.apply();
    const std::string failure = error_message([&] { c.fill(*model); });
    ASSERT_NE(failure, "") << "the fill took the set";
    const std::string refusal = "model's last fill failed (" + failure + "): fill it again with parameters it accepts";
    for (const computation<Model>& computation : c.computations) {
      const std::string message = error_message([&] { computation.results(*model); });
      EXPECT_NE(message.find(refusal), std::string::npos) << computation.name << ": " << message;
    }
    c.restore();
    c.fill(*model);
    const std::unique_ptr<Model> fresh = c.build();
    for (const computation<Model>& computation : c.computations)
      EXPECT_EQ(bits(computation.results(*model)), bits(computation.results(*fresh))) << computation.name;
  }
}

// Writes the state of `from` into `to` (of equal shapes), through the set's own checks.
template <class Set>
void copy_state(const Set& from, Set& to) {
  std::vector<double> state(from.state_parameters_size());
  from.get_state_parameters(state.data());
  to.set_state_parameters(state.data());
}

void copy_values(const matrix<double>& from, matrix<double> to) {
  for (size_t k = 0; k < from.size(); ++k) to.data()[k] = from.data()[k];
}

matrix<double> filled(size_t rows, size_t columns, double value) { return matrix<double>(rows, columns, value); }

std::vector<double> values_of(const matrix<double>& m) { return std::vector<double>(m.begin(), m.end()); }

template <class Model>
std::vector<double> state_parameters_of(const Model& model) {
  std::vector<double> out(model.state_parameters_size());
  model.get_state_parameters(out.data());
  return out;
}

// Small states of a few paths: z, y and sv rows of the size the models simulate.
matrix<double> states_of(size_t rows, size_t paths) {
  matrix<double> states(rows, paths);
  for (size_t r = 0; r < rows; ++r)
    for (size_t p = 0; p < paths; ++p) states(r, p) = 1e-3 * (1.0 + r) * (p % 2 == 0 ? 1.0 : -0.5);
  return states;
}

matrix<double> draws_of(size_t rows, size_t paths) {
  matrix<double> draws(rows, paths);
  for (size_t r = 0; r < rows; ++r)
    for (size_t p = 0; p < paths; ++p) draws(r, p) = 0.3 * (1.0 + p) - 0.2 * r;
  return draws;
}

// Two Hull-White factors simulated to 30 years; a decay of -30 grows the states' scale by e^{900}.
TEST(FailedFill, MarkovianHjmRefusesEveryComputationUntilAFillSucceeds) {
  using hjm_type = parameter_markovian_hjm_type;
  auto set = std::make_shared<parameter_markovian_hjm>(hjm_test::varying_parameter(hjm_type::HULL_WHITE, 2, false));
  const parameter_markovian_hjm first = *set;
  parameter_markovian_hjm growing = first;
  copy_values(filled(first.decays().rows(), 2, -30.0), growing.writable_decays());
  const std::vector<datetime> dates = days({0, 365, 1825, 3650, 7300, 10950});

  fill_case<model_markovian_hjm> c;
  c.name = "Markovian HJM";
  c.build = [&] { return std::make_unique<model_markovian_hjm>(*set, valuation(), dates, false); };
  c.fill = [](model_markovian_hjm& model) { model.fill(); };
  c.breakings = {{"through the set's state", [&] { copy_state(growing, *set); }},
                 {"in place", [&] { copy_values(growing.decays(), set->writable_decays()); }}};
  c.restore = [&] { copy_state(first, *set); };
  c.computations = {
      {"conditional price",
       [](const model_markovian_hjm& model) {
         vector<double> out(3);
         model.conditional_price(states_of(2, 3), day(365), day(3650), out);
         return std::vector<double>(out.begin(), out.end());
       }},
      {"step",
       [](const model_markovian_hjm& model) {
         matrix<double> current = states_of(3, 3), next = states_of(3, 3);
         model.evolve(change_of_measure(), 2, draws_of(2, 3), current, next);
         return values_of(next);
       }},
      {"decomposition",
       [](const model_markovian_hjm& model) {
         matrix<double> out(2, 2);
         model.decompose(out, day(365), days({1825, 3650}), true);
         return values_of(out);
       }},
      {"covariance",
       [](const model_markovian_hjm& model) {
         matrix<double> out(2, 2);
         model.states_variable_covariance(day(1000), out);
         return values_of(out);
       }},
      {"state drift",
       [](const model_markovian_hjm& model) {
         vector<double> out(2);
         model.state_drift(day(1000), out);
         return std::vector<double>(out.begin(), out.end());
       }},
      {"PDE coefficients",
       [](const model_markovian_hjm& model) {
         const std::vector<std::vector<double>> axes(2, std::vector<double>{-0.01, 0.0, 0.02});
         std::vector<tensor<double>> diffusions(2, tensor<double>({3})), convections = diffusions,
                                                  reactions = diffusions;
         model.coefficients(diffusions, convections, reactions, axes, day(400), day(500));
         std::vector<double> out;
         for (const auto* set : {&diffusions, &convections, &reactions})
           for (const tensor<double>& t : *set) out.insert(out.end(), t.begin(), t.end());
         return out;
       }},
      {"adjoints of the tables",
       [&](const model_markovian_hjm& model) {
         model.register_at(set->state_parameters_size());
         std::vector<double> adjoints(set->state_parameters_size() + model.state_parameters_size(), 1.0);
         model.fill_aad(adjoints.data());
         return adjoints;
       }},
      {"state parameters", state_parameters_of<model_markovian_hjm>},
  };
  expect_refused_until_a_fill_succeeds(c);
}

// One Hull-White factor under the log rate, simulated to 30 years; its HJM driver fills from the nested set, where
// a decay of -40 grows the factor's scale by e^{1200}.
TEST(FailedFill, BlackKarasinskiRefusesEveryComputationUntilItsDriverFills) {
  namespace bk = black_karasinski_test;
  const bk::set_up first_set = bk::piecewise_rate();
  bk::set_up growing_set = first_set;
  growing_set.mean_reversion = -40.0;
  const auto set = first_set.parameter(), first = first_set.parameter(), growing = growing_set.parameter();
  const std::vector<datetime> dates = {bk::day(0), bk::day(365), bk::day(3650), bk::day(10950)};

  fill_case<model_black_karasinski> c;
  c.name = "Black-Karasinski";
  c.build = [&] { return std::make_unique<model_black_karasinski>(*set, bk::valuation(), dates, false); };
  c.fill = [](model_black_karasinski& model) { model.hjm_model()->fill(); };
  c.breakings = {
      {"through the set's state", [&] { copy_state(*growing, *set); }},
      {"in place", [&] { copy_values(growing->parameters()->decays(), set->parameters()->writable_decays()); }}};
  c.restore = [&] { copy_state(*first, *set); };
  c.computations = {
      {"conditional price",
       [&](const model_black_karasinski& model) {
         vector<double> out(3);
         model.conditional_price(states_of(2, 3), bk::day(365), bk::day(3650), out);
         return std::vector<double>(out.begin(), out.end());
       }},
      {"step",
       [](const model_black_karasinski& model) {
         matrix<double> previous = states_of(2, 3), states = states_of(2, 3);
         model.evolve(change_of_measure(), 2, draws_of(1, 3), previous, states);
         return values_of(states);
       }},
      {"variance", [&](const model_black_karasinski& model) { return std::vector{model.variance(bk::day(1000))}; }},
      {"discount factors",
       [&](const model_black_karasinski& model) {
         const vector<double> x{-0.2, 0.0, 0.3};
         vector<double> out(3);
         model.discount_factors(x, 1.0, bk::day(365), bk::day(730), out);
         return std::vector<double>(out.begin(), out.end());
       }},
      {"factor decay",
       [&](const model_black_karasinski& model) {
         return std::vector{model.factor_decay_between(bk::day(100), bk::day(5000))};
       }},
      {"state parameters", state_parameters_of<model_black_karasinski>},
  };
  expect_refused_until_a_fill_succeeds(c);
}

// One Hull-White factor with a skew of 2, simulated yearly to 10 years. Its fill fails in the HJM model (a decay of
// -80 grows the scale by e^{800}) or in its own values (a skew written in place that is no number). A skew of -100,
// whose clamp would move the bonds' means, is no failure of the fill: the fill takes it, its analytic quantities are
// read, and the simulation step refuses it.
TEST(FailedFill, CheyetteRefusesEveryComputationUntilAFillSucceeds) {
  using hjm_type = parameter_markovian_hjm_type;
  const parameter_markovian_hjm hjm = hjm_test::varying_parameter(hjm_type::HULL_WHITE, 1, false);
  parameter_markovian_hjm growing_hjm = hjm;
  copy_values(filled(hjm.decays().rows(), 1, -80.0), growing_hjm.writable_decays());
  const auto cheyette = [](const parameter_markovian_hjm& nested, double skew) {
    return std::make_shared<parameter_cheyette>(std::make_shared<const parameter_markovian_hjm>(nested),
                                                matrix<double>{{skew}}, days({730}), 0.0);
  };
  const auto set = cheyette(hjm, 2.0), first = cheyette(hjm, 2.0), growing = cheyette(growing_hjm, 2.0),
             skewed = cheyette(hjm, -100.0), unreadable = cheyette(hjm, 1.0);
  unreadable->writable_skew_parameter()(0, 0) = std::numeric_limits<double>::quiet_NaN();
  const std::vector<datetime> dates = days({0, 365, 730, 1095, 1461, 1826, 2191, 2556, 2922, 3287, 3652});

  fill_case<model_cheyette> c;
  c.name = "Cheyette";
  c.build = [&] { return std::make_unique<model_cheyette>(*set, valuation(), dates, false, false); };
  c.fill = [](model_cheyette& model) { model.fill(); };
  c.breakings = {
      {"a decay through the set's state", [&] { copy_state(*growing, *set); }},
      {"a decay in place",
       [&] { copy_values(growing->parameters()->decays(), set->parameters()->writable_decays()); }},
      {"a skew in place", [&] { copy_values(unreadable->skew_parameter(), set->writable_skew_parameter()); }}};
  c.restore = [&] { copy_state(*first, *set); };
  c.computations = {
      {"conditional price",
       [](const model_cheyette& model) {
         vector<double> out(3);
         model.conditional_price(states_of(model.number_of_states(), 3), day(365), day(3650), out);
         return std::vector<double>(out.begin(), out.end());
       }},
      {"step",
       [](const model_cheyette& model) {
         matrix<double> previous = states_of(model.number_of_states(), 3), states = previous;
         model.evolve(change_of_measure(), 3, draws_of(1, 3), previous, states);
         return values_of(states);
       }},
      {"variance", [](const model_cheyette& model) { return std::vector{model.variance(day(1461))}; }},
      {"average skew", [](const model_cheyette& model) { return std::vector{model.average_skew(day(1461))}; }},
      {"local volatility",
       [](const model_cheyette& model) {
         matrix<double> out(3, 2);
         model.volatility(2, vector<double>{-0.01, 0.0, 0.02}, vector<double>{0.0, 1e-4}, out);
         return values_of(out);
       }},
      {"state parameters", state_parameters_of<model_cheyette>},
  };
  expect_refused_until_a_fill_succeeds(c);

  for (const breaking& b : std::vector<breaking>{
           {"a skew of -100 through the set's state", [&] { copy_state(*skewed, *set); }},
           {"a skew of -100 in place",
            [&] { copy_values(skewed->skew_parameter(), set->writable_skew_parameter()); }}}) {
    SCOPED_TRACE(b.route);
    const std::unique_ptr<model_cheyette> model = c.build();
    b.apply();
    EXPECT_EQ(error_message([&] { model->fill(); }), "");
    EXPECT_GT(model->variance(day(1461)), 0.0);
    const std::string refusal = error_message([&] { c.computations[1].results(*model); });
    EXPECT_NE(refusal.find("clamp_bias <= max_clamp_bias"), std::string::npos) << refusal;
    c.restore();
  }
}

}  // namespace
}  // namespace qavrek

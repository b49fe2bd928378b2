/*
 * Tests a Cheyette parameter set built from a const-shared two-factor Markovian HJM set, a skew
 * matrix with one row per skew date and one column per factor, and a long-term skew level.
 * cheyette_inputs holds a valid default that each test alters before build(). The tests cover the
 * order of validation, the state layout (nested state, skews row by row, then the level),
 * adjoints, writing skews through a const pointer, round trips and the skew bounds.
 * set_state_parameters writes into the nested set even though it was passed as const.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/parameters/parameter_cheyette.h"
#include "parameters_test_support.h"

namespace qavrek::parameters_test {
namespace {

// File that a failing fixed check reports, compared when a case has a nonzero line.
constexpr const char* cheyette_file = "Library/Analytics/parameters/parameter_cheyette";

// Created const, as the models and calibrations share it.
ptr_const<parameter_markovian_hjm> two_factor_hjm() {
  // The nested state has five values: two decays, two volatilities and the single off-diagonal
  // correlation 0.3.
  return std::make_shared<const parameter_markovian_hjm>(
      matrix<double>{{0.01, 0.02}}, matrix<double>{{0.007, 0.008}}, matrix<double>{{1.0, 0.3}, {0.3, 1.0}},
      dates({43831.0}), dates({43831.0}), act_365(), parameter_markovian_hjm_type::HULL_WHITE);
}

// Two skew rows match the two skew dates, and two columns match the two factors.
struct cheyette_inputs {
  ptr_const<parameter_markovian_hjm> parameters = two_factor_hjm();
  matrix<double> skew{{-0.1, -0.2}, {-0.3, -0.4}};
  std::vector<datetime> skew_dates = dates({43831.0, 44196.0});
  double level = -5.0;

  std::shared_ptr<parameter_cheyette> build() const {
    return std::make_shared<parameter_cheyette>(parameters, skew, skew_dates, level);
  }
};

// A nonzero line compares file, line and exact message, while zero looks for a fragment only.
struct validation_case {
  const char* name;
  std::function<void(cheyette_inputs&)> change;
  int line;  // 0: one of the checks beyond the fixed one
  std::string message;
};

TEST(ParameterCheyette, ValidationChecksInOrderAndStopsAtTheFirstFailure) {
  const std::vector<validation_case> cases = {
      // The fixed check gives the two counts one after the other.
      {"skew rows against dates, before the nested set is looked at",
       [](cheyette_inputs& in) {
         // With both the date count and the nested set broken, the count message wins, so the
         // counts are compared before the nested set is checked.
         in.skew_dates.pop_back();
         in.parameters = nullptr;
       },
       149, "Expected skew_parameter_.rows() == skew_parameter_dates_.size() to be true, but got false.  21"},
      {"a nested set present", [](cheyette_inputs& in) { in.parameters = nullptr; }, 0,
       "the Cheyette parameter set needs its Markovian HJM parameter set"},
      {"skews as wide as the factor count", [](cheyette_inputs& in) { in.skew = matrix<double>(2, 3); }, 0,
       "the skews have 3 columns for 2 factors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cheyette_inputs in;
    c.change(in);
    const auto failed = failure_of([&] { in.build(); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->function, "validate");
    if (c.line != 0) {
      EXPECT_EQ(failed->file, cheyette_file);
      EXPECT_EQ(failed->line, c.line);
      EXPECT_EQ(failed->message, c.message);
    } else {
      EXPECT_NE(failed->message.find(c.message), std::string::npos) << failed->message;
    }
  }
}

TEST(ParameterCheyette, StateIsTheNestedStateThenTheSkewsThenTheLevel) {
  cheyette_inputs in;
  auto set = in.build();
  // Ten values: five nested, the four skews in row-major order, then the level.
  EXPECT_EQ(state_of(*set), std::vector<double>({0.01, 0.02, 0.007, 0.008, 0.3, -0.1, -0.2, -0.3, -0.4, -5.0}));
  EXPECT_EQ(set->number_of_factors(), 2u);
  EXPECT_EQ(&set->correlation(), &in.parameters->correlation());

  const std::vector<double> written = {0.03, 0.04, 0.005, 0.006, -0.2, 0.1, 0.2, 0.3, 0.4, -4.0};
  // Returns the count consumed, 5 + 4 + 1.
  EXPECT_EQ(set->set_state_parameters(written.data()), 10u);
  // The nested set is shared as const, yet receives the values; its correlation comes back symmetric
  // with a unit diagonal.
  EXPECT_EQ(values_of(in.parameters->decays()), std::vector<double>({0.03, 0.04}));
  EXPECT_EQ(values_of(in.parameters->volatilities()), std::vector<double>({0.005, 0.006}));
  // The single written correlation -0.2 fills both off-diagonals.
  EXPECT_EQ(values_of(in.parameters->correlation()), std::vector<double>({1.0, -0.2, -0.2, 1.0}));
  EXPECT_EQ(values_of(set->skew_parameter()), std::vector<double>({0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(set->long_term_skew_level(), -4.0);
  EXPECT_EQ(state_of(*set), written);
}

TEST(ParameterCheyette, TheLevelIsAStateParameterEvenWithoutSkews) {
  cheyette_inputs in;
  // An empty skew matrix with no dates validates, and the level still takes one state slot.
  in.skew = matrix<double>();
  in.skew_dates.clear();
  const auto set = in.build();
  EXPECT_EQ(set->state_parameters_size(), in.parameters->state_parameters_size() + 1);
  EXPECT_EQ(state_of(*set).back(), -5.0);
}

TEST(ParameterCheyette, AdjointsLandOnTheSkewsAndTheLevel) {
  const auto set = cheyette_inputs().build();
  const std::vector<double> state = state_of(*set);
  const auto position_of = [&](double value) {
    return static_cast<size_t>(std::find(state.begin(), state.end(), value) - state.begin());
  };
  std::vector<double> adjoints(state.size(), 0.5);
  // Row 1 receives the vector, so 1.0 goes to skew (1, 0) = -0.3 and 10.0 to skew (1, 1) = -0.4.
  // The level adjoint adds 100 to the last slot, and every other slot stays 0.5.
  set->skew_parameter_aad({1.0, 10.0}, 1, adjoints.data());
  set->long_term_skew_level_aad(100.0, adjoints.data());
  std::vector<double> expected(state.size(), 0.5);
  expected[position_of(-0.3)] += 1.0;
  expected[position_of(-0.4)] += 10.0;
  expected[position_of(-5.0)] += 100.0;
  EXPECT_EQ(adjoints, expected);
}

TEST(ParameterCheyette, SkewsAreWritableInPlaceThroughAConstSet) {
  const ptr_const<parameter_cheyette> set = cheyette_inputs().build();
  // writable_skew_parameter is callable on a const set and changes the stored skews.
  set->writable_skew_parameter()(1, 0) = 0.75;
  EXPECT_EQ(set->skew_parameter()(1, 0), 0.75);
  const parameter_cheyette copy(*set);
  // The copy keeps 0.75 after the original resets it, so skews are copied while the nested pointer
  // is shared.
  set->writable_skew_parameter()(1, 0) = 0.0;
  EXPECT_EQ(copy.skew_parameter()(1, 0), 0.75);
  EXPECT_EQ(copy.parameters(), set->parameters());
}

class CheyetteFiles : public scratch_files {};

TEST_F(CheyetteFiles, RoundTripsWithAFreshNestedSet) {
  const ptr_const<parameter_cheyette> saved = cheyette_inputs().build();
  parameter_cheyette::write_to_json(path("cheyette.json"), saved);
  parameter_cheyette::write_to_binary(path("cheyette.bin"), saved);
  for (const auto& read :
       {parameter_cheyette::read_from_json(path("cheyette.json")), parameter_cheyette::read_from_binary(path("cheyette.bin"))}) {
    EXPECT_TRUE(read->is_initialized());
    ASSERT_NE(read->parameters(), nullptr);
    // Reading builds a fresh nested set; only the values must match.
    EXPECT_NE(read->parameters(), saved->parameters());
    EXPECT_TRUE(same_values(read->skew_parameter(), saved->skew_parameter()));
    EXPECT_EQ(read->skew_parameter_dates(), saved->skew_parameter_dates());
    EXPECT_EQ(read->long_term_skew_level(), -5.0);
    EXPECT_EQ(state_of(*read), state_of(*saved));
  }
}

// A set refuses only skews no model can use: values that are not finite or beyond the bound of every
// parameter value (max_skew, under which the model's cap stays finite). Large skews on small volatilities
// (150 at 5 bp: |b| sigma^2 = 3.7e-5 a year) are sound sets, built, set, and written and read back alike; a
// refused value is refused built, set and loaded, the set then left as it was.
TEST_F(CheyetteFiles, SkewsAreRefusedOnlyWhereNoModelCanUseThem) {
  // Both m and -m are accepted while 1.5 m is refused, so the bound is inclusive.
  const double m = parameter_cheyette::max_skew;
  struct skew_case {
    double skew;
    bool accepted;
  };
  const std::vector<skew_case> cases = {
      {150.0, true},  {-100.0, true}, {1e3, true},   {-1e4, true},   {m, true},
      {-m, true},     {1.5 * m, false}, {-1e7, false},
      {std::numeric_limits<double>::quiet_NaN(), false}, {std::numeric_limits<double>::infinity(), false},
  };
  const std::string skew_message = "the skews hold ";
  for (const skew_case& c : cases) {
    SCOPED_TRACE(c.skew);
    cheyette_inputs in;
    in.skew(1, 0) = c.skew;
    cheyette_inputs valid;
    const auto reference = valid.build();
    std::vector<double> state = state_of(*reference);
    const std::vector<double> before = state;
    state[5 + 2] = c.skew;  // the nested state's five values, then skew (1, 0)

    // A JSON file of the valid set with the skew written in, where JSON can hold it.
    auto j = ordered_json::parse(parameter_cheyette::json_to_string(reference));
    // NaN and infinity cannot be written as JSON numbers, so for them the file keeps the valid
    // skew and is not read.
    const bool in_json = std::isfinite(c.skew);
    // In the JSON data array, skew (1, 0) is addressed as [0][1].
    if (in_json) j["skew_parameter"]["data"][0][1] = c.skew;
    write_json_root(path("skewed.json"), j);

    if (c.accepted) {
      const auto built = in.build();
      EXPECT_EQ(built->skew_parameter()(1, 0), c.skew);
      // The binary file comes from the built set, so both formats carry the accepted skew back.
      parameter_cheyette::write_to_binary(path("skewed.bin"), built);
      for (const auto& read : {parameter_cheyette::read_from_json(path("skewed.json")),
                               parameter_cheyette::read_from_binary(path("skewed.bin"))})
        EXPECT_EQ(read->skew_parameter()(1, 0), c.skew);
      auto target = valid.build();
      // An accepted value must also pass through a state write.
      target->set_state_parameters(state.data());
      EXPECT_EQ(target->skew_parameter()(1, 0), c.skew);
    } else {
      const auto failed = failure_of([&] { in.build(); });
      ASSERT_TRUE(failed.has_value());
      EXPECT_NE(failed->message.find(skew_message), std::string::npos) << failed->message;
      if (in_json) {
        const auto loaded = failure_of([&] { parameter_cheyette::read_from_json(path("skewed.json")); });
        ASSERT_TRUE(loaded.has_value());
        EXPECT_NE(loaded->message.find(skew_message), std::string::npos) << loaded->message;
      }
      auto target = valid.build();
      // A refused state write fails as a whole, leaving every value, nested ones included, as
      // before.
      EXPECT_TRUE(failure_of([&] { target->set_state_parameters(state.data()); }).has_value());
      EXPECT_EQ(state_of(*target), before);
    }
  }
}

TEST_F(CheyetteFiles, JsonKeysAndBinaryFieldsComeInOrder) {
  const ptr_const<parameter_cheyette> saved = cheyette_inputs().build();
  const auto j = ordered_json::parse(parameter_cheyette::json_to_string(saved));
  EXPECT_EQ(keys_of(j), std::vector<std::string>(
                            {"Class", "parameters", "skew_parameter", "skew_parameter_dates", "long_term_skew_level"}));
  EXPECT_EQ(j["Class"], "qavrek::parameter_cheyette");
  EXPECT_EQ(j["parameters"]["Class"], "qavrek::parameter_markovian_hjm");
  // The level is written as a float number even though -5.0 is integral.
  EXPECT_TRUE(j["long_term_skew_level"].is_number_float());

  parameter_cheyette::write_to_binary(path("cheyette.bin"), saved);
  const parameter_markovian_hjm& nested = *saved->parameters();
  multi_process_stream expected;
  expected << std::string("qavrek::parameter_cheyette") << std::string("qavrek::parameter_markovian_hjm");
  matrix_bytes(expected, nested.decays());
  matrix_bytes(expected, nested.volatilities());
  matrix_bytes(expected, nested.correlation());
  date_bytes(expected, nested.decays_dates());
  date_bytes(expected, nested.volatilities_dates());
  convention_bytes(expected, nested.day_convention().get());
  // The same zero int32 follows the nested convention, then the skews, their dates and the level
  // as a double.
  expected << std::int32_t{0};
  matrix_bytes(expected, saved->skew_parameter());
  date_bytes(expected, saved->skew_parameter_dates());
  expected << -5.0;
  EXPECT_EQ(bytes_of(path("cheyette.bin")), expected.GetRawData());
}

TEST_F(CheyetteFiles, ANullSetReadsBackEmptyAndANullNestedSetIsRefused) {
  // A null set written to JSON reads back as an uninitialised object with level 0. Counting
  // factors and reading its state both fail.
  parameter_cheyette::write_to_json(path("null.json"), nullptr);
  const auto read = parameter_cheyette::read_from_json(path("null.json"));
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->is_initialized());
  EXPECT_EQ(read->parameters(), nullptr);
  EXPECT_EQ(read->long_term_skew_level(), 0.0);
  EXPECT_TRUE(failure_of([&] { read->number_of_factors(); }).has_value());
  std::vector<double> none(1);
  EXPECT_TRUE(failure_of([&] { read->get_state_parameters(none.data()); }).has_value());

  auto j = ordered_json::parse(parameter_cheyette::json_to_string(cheyette_inputs().build()));
  // Unlike the Black-Karasinski set, a nested null marker here is refused with a "not initialised"
  // message.
  j["parameters"] = ordered_json{{"Class", "null object!"}};
  write_json_root(path("nested_null.json"), j);
  const auto failed = failure_of([&] { parameter_cheyette::read_from_json(path("nested_null.json")); });
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->message.find("not initialised"), std::string::npos) << failed->message;
}

}  // namespace
}  // namespace qavrek::parameters_test

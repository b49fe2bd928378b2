/*
 * Exercises parameter_markovian_hjm, a set of decays, volatilities, a correlation, their dates, a
 * day-count convention and a model type, through construction, state access, adjoints, in-place
 * writes, copies and files. Each test starts from hjm_inputs, whose defaults form a valid
 * two-factor set, changes some fields and calls build. failure_of turns a raised error into its
 * function, file, line and message, so a refusal can be checked exactly. State tests read the flat
 * vector of decays, volatilities and lower correlation triangle with state_of and write it back
 * with set_state_parameters. The HjmFiles fixture writes sets to scratch paths, edits the JSON by
 * hand and reads them back, so loading meets the same validate as building.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Analytics/parameters/parameter_markovian_hjm.h"
#include "parameters_test_support.h"

namespace qavrek::parameters_test {
namespace {

// The file that the fixed-location checks report; it is compared only for cases that give a
// nonzero line, the other checks being matched by message alone.
constexpr const char* hjm_file = "Library/Analytics/parameters/parameter_markovian_hjm";

// Two factors, three decay dates, two volatility dates.
struct hjm_inputs {
  // Three rows, one per decay date, of two factor columns each; the rows must match decays_dates
  // and the columns the volatilities' columns.
  matrix<double> decays{{0.01, 0.02}, {0.03, 0.04}, {0.05, 0.06}};
  // Two rows for the two volatility dates; a row count other than the decays' is valid, as the
  // taken cases show.
  matrix<double> volatilities{{0.007, 0.008}, {0.009, 0.010}};
  // Square, one row and column per factor, symmetric with a unit diagonal; the validation cases
  // break it into 2 x 3 and 3 x 3 shapes.
  matrix<double> correlation{{1.0, 0.3}, {0.3, 1.0}};
  std::vector<datetime> decays_dates = dates({43831.0, 44196.0, 44561.0});
  std::vector<datetime> volatilities_dates = dates({43831.0, 44196.0});
  // A null convention is refused by validate; the first validation case shows that the decay-rows
  // check reports before it.
  ptr_const<day_count_convention> convention = act_365();
  parameter_markovian_hjm_type type = parameter_markovian_hjm_type::HULL_WHITE;

  // Builds through the validating constructor, so a bad field surfaces here as an error from
  // validate; tests change the fields first and call this once.
  std::shared_ptr<parameter_markovian_hjm> build() const {
    return std::make_shared<parameter_markovian_hjm>(decays, volatilities, correlation, decays_dates,
                                                     volatilities_dates, convention, type);
  }
};

// Three factors with every value distinct, so that a state position names the value it holds.
hjm_inputs three_factors() {
  hjm_inputs in;
  // Decays 1 to 6, volatilities 7 to 9 and lower correlation entries 0.1, 0.2, 0.3 all differ, so
  // position_of finds each element at exactly one state index.
  in.decays = matrix<double>{{1, 2, 3}, {4, 5, 6}};
  in.volatilities = matrix<double>{{7, 8, 9}};
  in.correlation = matrix<double>{{1.0, 0.1, 0.2}, {0.1, 1.0, 0.3}, {0.2, 0.3, 1.0}};
  // The dates are cut with the rows: two decay dates for two decay rows, one volatility date for
  // one row; otherwise the row checks would refuse the set.
  in.decays_dates = dates({43831.0, 44196.0});
  in.volatilities_dates = dates({43831.0});
  return in;
}

// A malformed-input case: change breaks some fields of the default inputs, and line and message
// give where and how the first failing check must report.
struct validation_case {
  const char* name;
  std::function<void(hjm_inputs&)> change;
  int line;  // 0: one of the checks beyond the fixed ones, reported where it stands
  std::string message;
};

TEST(ParameterMarkovianHjm, ValidationChecksInOrderAndStopsAtTheFirstFailure) {
  // Each case also breaks something that a later check would catch: the first has wrong decay
  // dates, wrong volatility dates, a 2 x 3 correlation and no convention, yet must report only the
  // decay check, which proves both the order and that validation stops at the first failure.
  const std::vector<validation_case> cases = {
      {"decay rows against dates, whatever else is wrong",
       [](hjm_inputs& in) {
         in.decays_dates.pop_back();
         in.volatilities_dates.pop_back();
         // 2 x 3 would also fail the square-correlation check, which must not be reached.
         in.correlation = matrix<double>(2, 3);
         in.convention = nullptr;
       },
       111,
       "Expected decays_.rows() == decays_dates_.size() to be true, but got false.  decays size 3 is differents "
       "from decays dates size 2"},
      {"volatility rows against dates",
       [](hjm_inputs& in) {
         // A third volatility date against two volatility rows: sizes 2 and 3, the numbers the
         // expected message quotes.
         in.volatilities_dates.push_back(datetime(44561.0));
         in.correlation = matrix<double>(2, 3);
       },
       118,
       "Expected volatilities_.rows() == volatilities_dates_.size() to be true, but got false.  volatilities size 2 "
       "is differents from volatilities dates size 3"},
      {"square correlation",
       [](hjm_inputs& in) {
         in.correlation = matrix<double>(2, 3);
         // 2 x 3 volatilities would also fail the factor-count check (3 against 2), which must
         // come after the square check.
         in.volatilities = matrix<double>(2, 3);
       },
       125,
       "Expected correlation_.rows() == correlation_.columns() to be true, but got false.  correlation number of "
       "rows 2 is differents from correlation number of columns 3"},
      {"factor counts", [](hjm_inputs& in) { in.volatilities = matrix<double>(2, 3, 0.01); }, 132,
       "Expected volatilities_.columns() == decays_.columns() to be true, but got false.  volatilities number of "
       "factors 3 is differents from decays number of factors 2"},
      {"correlation size against the factor count", [](hjm_inputs& in) { in.correlation = matrix<double>(3, 3, 1.0); },
       0, "the correlation is 3 x 3 for 2 factors"},
      {"day-count convention present", [](hjm_inputs& in) { in.convention = nullptr; }, 0,
       "the parameter set needs a day-count convention"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hjm_inputs in;
    c.change(in);
    // build must throw; failure_of yields a value only when it does, so the ASSERT stops the case
    // before an empty result is dereferenced.
    const auto failed = failure_of([&] { in.build(); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->function, "validate");
    if (c.line != 0) {
      EXPECT_EQ(failed->file, hjm_file);
      EXPECT_EQ(failed->line, c.line);
      // The whole message must match, sizes included: for the first case, decays size 3 and decays
      // dates size 2.
      EXPECT_EQ(failed->message, c.message);
    } else {
      // Only a fragment is required; the full message is printed when it is missing.
      EXPECT_NE(failed->message.find(c.message), std::string::npos) << failed->message;
    }
  }
}

// The models interpolate both tables on their dates: a set without rows fails only later, in a model.
TEST(ParameterMarkovianHjm, ASetWithoutDecayOrVolatilityRowsIsRefusedWhenBuilt) {
  // Each refused shape keeps two factor columns and as many dates as rows, so only the
  // at-least-one-row rule is left to fail.
  struct rows_case {
    const char* name;
    size_t decay_rows, volatility_rows;
    const char* counts;
  };
  const std::vector<rows_case> refused = {
      {"neither", 0, 0, "0 decay rows and 0 volatility rows"},
      {"no decays", 0, 2, "0 decay rows and 2 volatility rows"},
      {"no volatilities", 3, 0, "3 decay rows and 0 volatility rows"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    hjm_inputs in;
    in.decays = matrix<double>(c.decay_rows, 2, 0.03);
    in.volatilities = matrix<double>(c.volatility_rows, 2, 0.01);
    // resize keeps the dates when the count is unchanged and empties the list at zero: for no
    // volatilities, the three decay dates stay and the volatility dates become empty.
    in.decays_dates.resize(c.decay_rows);
    in.volatilities_dates.resize(c.volatility_rows);
    const auto failed = failure_of([&] { in.build(); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->function, "validate");
    EXPECT_NE(failed->message.find("needs at least one row of decays and one of volatilities"), std::string::npos)
        << failed->message;
    // The counts tell which table was empty; the expected texts spell them exactly.
    EXPECT_NE(failed->message.find(c.counts), std::string::npos) << failed->message;
  }
}

TEST(ParameterMarkovianHjm, OneRowOfEachAndOrdinarySetsAreTaken) {
  struct taken_case {
    const char* name;
    std::function<void(hjm_inputs&)> change;
  };
  // Sets that validation must take: single rows, tables of different row counts, the default, the
  // other model type with rounded values, and three factors.
  const std::vector<taken_case> taken = {
      {"one row of each",
       [](hjm_inputs& in) {
         in.decays = matrix<double>{{0.03, 0.1}};
         in.volatilities = matrix<double>{{0.01, 0.008}};
         in.decays_dates = dates({43831.0});
         in.volatilities_dates = dates({43831.0});
       }},
      {"one decay row, yearly volatilities",
       [](hjm_inputs& in) {
         // Only the decays are cut: one decay row beside two volatility rows is valid, each table
         // having its own dates.
         in.decays = matrix<double>{{0.03, 0.1}};
         in.decays_dates = dates({43831.0});
       }},
      {"the default two factors, three decay and two volatility rows", [](hjm_inputs&) {}},
      {"piecewise constant, values rounded as files hold them",
       [](hjm_inputs& in) {
         in.decays = matrix<double>{{0.012346, 0.5}, {0.0123, 0.49}, {0.01, 0.4}};
         in.volatilities = matrix<double>{{0.00712, 0.0081}, {0.0091, 0.0102}};
         // Changes only the type; the dates stay the defaults' three and two.
         in.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
       }},
      {"three factors, one volatility row", [](hjm_inputs& in) { in = three_factors(); }},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    hjm_inputs in;
    c.change(in);
    const auto set = in.build();
    EXPECT_TRUE(set->is_initialized());
    // The set keeps the table as built: its rows still equal the date count.
    EXPECT_EQ(set->decays().rows(), in.decays_dates.size());
  }
}

TEST(ParameterMarkovianHjm, StateIsDecaysThenVolatilitiesThenTheLowerCorrelationTriangle) {
  // three_factors' distinct values make the expected state readable element by element.
  auto set = three_factors().build();
  // An upper triangle that differs from the lower one and a diagonal other than 1, written in place
  // (a constructor refuses them): only the lower triangle is state.
  matrix<double> correlation = set->writable_correlation();
  correlation(0, 1) = 91.0;
  correlation(0, 2) = 92.0;
  correlation(1, 2) = 93.0;
  for (size_t i = 0; i < 3; ++i) correlation(i, i) = 2.0;
  // 12 = 6 decays (2 x 3) + 3 volatilities + 3 entries below the diagonal, n(n-1)/2 for n = 3.
  EXPECT_EQ(set->state_parameters_size(), 12u);
  // Decays row by row, then volatilities, then the lower triangle row by row: (1,0) = 0.1, (2,0) =
  // 0.2, (2,1) = 0.3; none of 91 to 93 or the 2.0 diagonal appears.
  EXPECT_EQ(state_of(*set), std::vector<double>({1, 2, 3, 4, 5, 6, 7, 8, 9, 0.1, 0.2, 0.3}));

  const std::vector<double> written = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0.4, 0.5, 0.6};
  // Returns the count it consumed, here 12, all of state_parameters_size.
  EXPECT_EQ(set->set_state_parameters(written.data()), 12u);
  // Row-major: 11 to 13 are row 0, 14 to 16 row 1.
  EXPECT_EQ(values_of(set->decays()), std::vector<double>({11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(values_of(set->volatilities()), std::vector<double>({17, 18, 19}));
  // Symmetric with a unit diagonal, whatever the correlation held before.
  EXPECT_EQ(values_of(set->correlation()), std::vector<double>({1.0, 0.4, 0.5, 0.4, 1.0, 0.6, 0.5, 0.6, 1.0}));
  // Writing and then reading gives the written vector back unchanged.
  EXPECT_EQ(state_of(*set), written);
}

TEST(ParameterMarkovianHjm, OneFactorHasNoCorrelationStateYetGetsAUnitDiagonal) {
  hjm_inputs in;
  in.decays = matrix<double>{{0.1}, {0.2}, {0.3}};
  in.volatilities = matrix<double>{{0.01}, {0.02}};
  // A 1 x 1 correlation of 0.5 is accepted; with nothing below the diagonal, the state holds only
  // 3 decays and 2 volatilities.
  in.correlation = matrix<double>{{0.5}};
  auto set = in.build();
  EXPECT_EQ(state_of(*set), std::vector<double>({0.1, 0.2, 0.3, 0.01, 0.02}));
  const std::vector<double> written = {1, 2, 3, 4, 5};
  EXPECT_EQ(set->set_state_parameters(written.data()), 5u);
  // Writing the state still resets the diagonal to 1, though no correlation value was read.
  EXPECT_EQ(set->correlation()(0, 0), 1.0);
}

// The scatters are the transpose of get_state_parameters: an adjoint of element (r, k) lands where
// get_state_parameters writes that element, added to what is there.
class HjmAdjoints : public ::testing::Test {
 protected:
  // Each test gets a fresh set; state_ is read once, before any scatter, and serves only to locate
  // positions and size the adjoints.
  std::shared_ptr<parameter_markovian_hjm> set_ = three_factors().build();
  std::vector<double> state_ = state_of(*set_);
  // Adjoints start at 0.5, not 0, so a scatter that overwrote instead of adding would show.
  std::vector<double> adjoints_ = std::vector<double>(state_.size(), 0.5);

  // Index of the first state entry equal to value; with distinct values it is unique, and a value
  // not in the state gives state_.size().
  size_t position_of(double value) const {
    return static_cast<size_t>(std::find(state_.begin(), state_.end(), value) - state_.begin());
  }
};

TEST_F(HjmAdjoints, RowsOfDecaysAndVolatilitiesLandOnTheirElements) {
  std::vector<double> expected = adjoints_;
  // Row 1 of the decays is 4, 5, 6 at state indices 3, 4, 5: they become 1.5, 10.5 and 100.5.
  set_->decays_aad({1.0, 10.0, 100.0}, 1, adjoints_.data());
  for (size_t k = 0; k < 3; ++k) expected[position_of(set_->decays()(1, k))] += std::vector<double>{1, 10, 100}[k];
  // Row 0 of the volatilities, 7, 8, 9 at indices 6, 7, 8, gets -1, -2, -3 added.
  set_->volatility_aad({-1.0, -2.0, -3.0}, 0, adjoints_.data());
  for (size_t k = 0; k < 3; ++k) expected[position_of(set_->volatilities()(0, k))] -= static_cast<double>(k + 1);
  EXPECT_EQ(adjoints_, expected);
}

TEST_F(HjmAdjoints, CorrelationAdjointsAddBothMirroredEntriesAndIgnoreTheDiagonal) {
  // adjoint(i, j) = 10 i + j + 1, so each mirrored pair has its own sum: entry (1,0) gets 11 + 2 =
  // 13, (2,0) 21 + 3 = 24, (2,1) 22 + 13 = 35, and the diagonal's 1, 12, 23 go nowhere.
  matrix<double> adjoint(3, 3);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) adjoint(i, j) = static_cast<double>(10 * i + j + 1);
  std::vector<double> expected = adjoints_;
  for (size_t i = 1; i < 3; ++i)
    for (size_t j = 0; j < i; ++j) expected[position_of(set_->correlation()(i, j))] += adjoint(i, j) + adjoint(j, i);
  set_->correlation_aad(adjoint, adjoints_.data());
  EXPECT_EQ(adjoints_, expected);
}

TEST_F(HjmAdjoints, AnAdjointOfTheWrongSizeIsRefused) {
  // Two values for a three-factor row, then a 2 x 2 adjoint for a 3 x 3 correlation.
  EXPECT_TRUE(failure_of([&] { set_->decays_aad({1.0, 2.0}, 0, adjoints_.data()); }));
  EXPECT_TRUE(failure_of([&] { set_->correlation_aad(matrix<double>(2, 2), adjoints_.data()); }));
  // Every adjoint is still 0.5: the size check runs before any entry is added.
  EXPECT_EQ(adjoints_, std::vector<double>(state_.size(), 0.5));
}

TEST(ParameterMarkovianHjm, ValuesChangeInPlaceThroughAConstSetButShapesDoNot) {
  // The set is held through a pointer to const, yet the writable accessors still reach its values.
  const ptr_const<parameter_markovian_hjm> set = hjm_inputs().build();
  // A copy of the returned matrix still writes into the set: the read of volatilities(1, 0) below
  // sees 0.5.
  matrix<double> volatilities = set->writable_volatilities();
  volatilities(1, 0) = 0.5;
  set->writable_decays()(0, 1) = 0.25;
  set->writable_correlation()(0, 1) = 0.75;
  EXPECT_EQ(set->volatilities()(1, 0), 0.5);
  EXPECT_EQ(set->decays()(0, 1), 0.25);
  EXPECT_EQ(set->correlation()(0, 1), 0.75);
  // Resizing through a writable view is refused, so the set keeps its validated shapes; rows are
  // still 2.
  EXPECT_TRUE(failure_of([&] { volatilities.resize(5, 5); }));
  EXPECT_EQ(set->volatilities().rows(), 2u);
}

TEST(ParameterMarkovianHjm, ACopyOwnsItsValuesAndOutlivesItsSource) {
  auto source = hjm_inputs().build();
  // The copy gets its own matrices: the later write into the source leaves the copy's 0.01.
  const parameter_markovian_hjm copy(*source);
  source->writable_decays()(0, 0) = 42.0;
  EXPECT_EQ(copy.decays()(0, 0), 0.01);
  EXPECT_EQ(copy.day_convention(), source->day_convention());  // shared, as the constructor shares it
  const std::vector<double> expected = state_of(copy);
  // Destroying the source leaves the copy's state and dates intact.
  source.reset();
  EXPECT_EQ(state_of(copy), expected);
  EXPECT_EQ(copy.decays_dates().size(), 3u);
}

// Each test writes into paths that scratch_files gives and reads back what it wrote or edited.
class HjmFiles : public scratch_files {
 protected:
  // A business-252 convention with a calendar and the non-default type, so the files must carry
  // both the calendar and the type.
  static hjm_inputs stored_inputs() {
    hjm_inputs in = three_factors();
    in.correlation = matrix<double>{{1.0, 0.1, 0.2}, {0.1, 1.0, 0.3}, {0.2, 0.3, 1.0}};
    in.convention = business_252();
    in.type = parameter_markovian_hjm_type::PICEWISE_CONSTANT;
    return in;
  }

  // Compares every field and, last, the state vector; the convention is compared by type and
  // calendar contents, the read one being a separate object.
  static void expect_same(const parameter_markovian_hjm& read, const parameter_markovian_hjm& saved) {
    EXPECT_TRUE(read.is_initialized());
    EXPECT_TRUE(same_values(read.decays(), saved.decays()));
    EXPECT_TRUE(same_values(read.volatilities(), saved.volatilities()));
    EXPECT_TRUE(same_values(read.correlation(), saved.correlation()));
    EXPECT_EQ(read.decays_dates(), saved.decays_dates());
    EXPECT_EQ(read.volatilities_dates(), saved.volatilities_dates());
    EXPECT_EQ(read.model_type(), saved.model_type());
    // ASSERT, so a missing convention or calendar stops the test before the dereferences that
    // follow.
    ASSERT_NE(read.day_convention(), nullptr);
    EXPECT_EQ(read.day_convention()->type(), saved.day_convention()->type());
    ASSERT_NE(read.day_convention()->calendar(), nullptr);
    EXPECT_EQ(read.day_convention()->calendar()->use_weekends(), saved.day_convention()->calendar()->use_weekends());
    EXPECT_EQ(read.day_convention()->calendar()->dates(), saved.day_convention()->calendar()->dates());
    EXPECT_EQ(state_of(read), state_of(saved));
  }
};

TEST_F(HjmFiles, RoundTripsThroughJsonAndBinary) {
  const ptr_const<parameter_markovian_hjm> saved = stored_inputs().build();
  parameter_markovian_hjm::write_to_json(path("hjm.json"), saved);
  expect_same(*parameter_markovian_hjm::read_from_json(path("hjm.json")), *saved);
  parameter_markovian_hjm::write_to_binary(path("hjm.bin"), saved);
  expect_same(*parameter_markovian_hjm::read_from_binary(path("hjm.bin")), *saved);
}

TEST_F(HjmFiles, JsonKeysComeInFieldOrder) {
  // ordered_json keeps keys in the order read, so keys_of shows the writer's field order.
  const auto j = ordered_json::parse(parameter_markovian_hjm::json_to_string(stored_inputs().build()));
  EXPECT_EQ(keys_of(j), std::vector<std::string>({"Class", "decays", "volatilities", "correlation", "decays_dates",
                                                   "volatilities_dates", "day_convention", "model_type"}));
  EXPECT_EQ(j["Class"], "qavrek::parameter_markovian_hjm");
  EXPECT_EQ(j["decays_dates"], ordered_json::parse("[43831.0, 44196.0]"));
  // The PICEWISE_CONSTANT type is written as the integer 1, neither a float nor a name.
  EXPECT_EQ(j["model_type"], 1);
  EXPECT_TRUE(j["model_type"].is_number_integer());
  // The convention is nested as its own object with a class tag.
  EXPECT_EQ(keys_of(j["day_convention"]), std::vector<std::string>({"Class", "type", "calendar"}));
}

TEST_F(HjmFiles, BinaryHoldsTheFieldsInOrder) {
  const ptr_const<parameter_markovian_hjm> saved = stored_inputs().build();
  parameter_markovian_hjm::write_to_binary(path("hjm.bin"), saved);
  // The expected bytes, in the writer's order: class name, three matrices, two date lists, the
  // convention, then the type as a 32-bit integer.
  multi_process_stream expected;
  expected << std::string("qavrek::parameter_markovian_hjm");
  matrix_bytes(expected, saved->decays());
  matrix_bytes(expected, saved->volatilities());
  matrix_bytes(expected, saved->correlation());
  date_bytes(expected, saved->decays_dates());
  date_bytes(expected, saved->volatilities_dates());
  convention_bytes(expected, saved->day_convention().get());
  expected << static_cast<std::int32_t>(1);
  // The whole file is compared byte for byte, so any reordering or extra field fails.
  EXPECT_EQ(bytes_of(path("hjm.bin")), expected.GetRawData());
}

// Null dates with no rows are what a set without rows saved: refused on load as when built.
TEST_F(HjmFiles, AFileWithoutRowsIsRefusedOnLoad) {
  parameter_markovian_hjm::write_to_json(path("hjm.json"), stored_inputs().build());
  auto j = json_of(path("hjm.json"))["root"];
  // Zero rows over three columns, data holding one empty array per column, the layout the one-row
  // edits below also use.
  j["decays"] = {{"class", "qavrek.matrix"}, {"rows", 0}, {"columns", 3}, {"data", ordered_json::parse("[[], [], []]")}};
  // A null date list reads as no dates, matching the zero rows, so only the at-least-one-row rule
  // fails.
  j["decays_dates"] = nullptr;
  write_json_root(path("edited.json"), j);
  const auto failed = failure_of([&] { parameter_markovian_hjm::read_from_json(path("edited.json")); });
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->function, "validate");
  // three_factors has one volatility row, hence 1.
  EXPECT_NE(failed->message.find("0 decay rows and 1 volatility rows"), std::string::npos) << failed->message;
}

// As another writer spells them: dates and values as JSON integers, a one-row set, spaced out.
TEST_F(HjmFiles, FilesWithRowsWrittenByOtherToolsLoad) {
  parameter_markovian_hjm::write_to_json(path("hjm.json"), stored_inputs().build());
  const auto written = json_of(path("hjm.json"))["root"];
  auto integers = written;
  // Serials as integers where the writer wrote 43831.0.
  integers["decays_dates"] = ordered_json::parse("[43831, 44196]");
  // The one-row volatility table 7, 8, 9 as integers, one array per column.
  integers["volatilities"]["data"] = ordered_json::parse("[[7], [8], [9]]");
  auto one_row = written;
  // The decays are cut to their first row, 1, 2, 3, with one date to match.
  one_row["decays"]["rows"] = 1;
  one_row["decays"]["data"] = ordered_json::parse("[[1], [2], [3]]");
  one_row["decays_dates"] = ordered_json::parse("[43831]");
  for (const auto& [name, root] : {std::pair{"integers", integers}, std::pair{"one row", one_row}}) {
    SCOPED_TRACE(name);
    // Written with four-space indentation inside a root object.
    std::ofstream(path("other.json")) << ordered_json{{"root", root}}.dump(4);
    const auto read = parameter_markovian_hjm::read_from_json(path("other.json"));
    EXPECT_TRUE(read->is_initialized());
    EXPECT_EQ(read->decays().rows(), read->decays_dates().size());
    // Both edits keep volatilities (0, 2) = 9: the integer is read as 9.0.
    EXPECT_EQ(read->volatilities()(0, 2), 9.0);
  }
}

TEST_F(HjmFiles, AConventionStoredAsNullLoadsAsAct365WithoutCalendar) {
  parameter_markovian_hjm::write_to_json(path("hjm.json"), stored_inputs().build());
  auto j = json_of(path("hjm.json"))["root"];
  // The class tag that a null object is written with, as json_to_string(nullptr) shows below.
  j["day_convention"] = ordered_json{{"Class", "null object!"}};
  write_json_root(path("edited.json"), j);
  const auto read = parameter_markovian_hjm::read_from_json(path("edited.json"));
  ASSERT_NE(read->day_convention(), nullptr);
  // Read back as an ACT_365F convention without a calendar rather than as a null one.
  EXPECT_EQ(read->day_convention()->type(), day_count_convention_type::ACT_365F);
  EXPECT_EQ(read->day_convention()->calendar(), nullptr);
}

TEST_F(HjmFiles, AFileThatFailsValidationIsRefusedWithTheCheck) {
  parameter_markovian_hjm::write_to_json(path("hjm.json"), stored_inputs().build());
  auto j = json_of(path("hjm.json"))["root"];
  // One decay date for two decay rows.
  j["decays_dates"].erase(0);
  write_json_root(path("edited.json"), j);
  const auto failed = failure_of([&] { parameter_markovian_hjm::read_from_json(path("edited.json")); });
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->function, "validate");
  // Loading runs the same validate as building and reports the same decay-rows check.
  EXPECT_EQ(failed->line, 111);
}

TEST_F(HjmFiles, ANullSetReadsBackAsAnEmptyUninitialisedSet) {
  // A null set is written as the class tag alone.
  EXPECT_EQ(parameter_markovian_hjm::json_to_string(nullptr), "{\n  \"Class\": \"null object!\"\n}");
  parameter_markovian_hjm::write_to_json(path("null.json"), nullptr);
  parameter_markovian_hjm::write_to_binary(path("null.bin"), nullptr);
  for (const auto& read : {parameter_markovian_hjm::read_from_json(path("null.json")),
                           parameter_markovian_hjm::read_from_binary(path("null.bin"))}) {
    // Reading a null set yields an object, not a null pointer, with empty tables, no convention
    // and HULL_WHITE as its type.
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->is_initialized());
    EXPECT_EQ(read->state_parameters_size(), 0u);
    EXPECT_EQ(read->number_of_factors(), 0u);
    EXPECT_TRUE(read->decays().empty() && read->volatilities().empty() && read->correlation().empty());
    EXPECT_EQ(read->day_convention(), nullptr);
    EXPECT_EQ(read->model_type(), parameter_markovian_hjm_type::HULL_WHITE);
    EXPECT_EQ(state_of(*read), std::vector<double>());
  }
}

}  // namespace
}  // namespace qavrek::parameters_test

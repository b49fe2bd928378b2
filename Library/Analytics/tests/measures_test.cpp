// Measure ids and measures: identity, persisted forms, the encodings "state" accepts, and what a
// measure loaded without its discount id does.

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "Analytics/change_of_measure/measure.h"
#include "Analytics/change_of_measure/measure_id.h"
#include "Analytics/diffusion/ir/id/diffusion_ir_id.h"
#include "Serialization/serialization_impl.h"
#include "ids_test_support.h"

namespace qavrek::ids_test {
namespace {

// This is the source path that error links name for the measure's own validation.
constexpr const char* measures_file = "Library/Analytics/change_of_measure/measures";

// The state of a measure id, which only its persisted form shows.
std::int32_t state_of(const ptr_const<measure_id>& id) {
  // The state is read by parsing the id's JSON text and taking its state field; parsing or the
  // integer read throws if either is absent or malformed.
  return ordered_json::parse(measure_id::json_to_string(id))["state"].get<std::int32_t>();
}

// Two ids built separately compare equal and hash alike, so a hash set keeps only one of them;
// their hash equals that of a key built from the text measure_id.
TEST(MeasureId, AllMeasureIdsAreOneIdWithTheHashOfItsNameAndNoText) {
  const auto a = std::make_shared<const measure_id>();
  const auto b = std::make_shared<const measure_id>();
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_EQ(a->hash(), key("measure_id").hash());
  EXPECT_EQ(a->to_string(), "");
  const std::unordered_set<ptr_const<measure_id>> ids = {a, b};
  EXPECT_EQ(ids.size(), 1u);
}

// The JSON text is compared exactly, including its two-space indent. The binary form is the class
// name followed by the state as a 32-bit integer.
TEST(MeasureId, NewIdIsTheClassAndStateZero) {
  EXPECT_EQ(measure_id::json_to_string(std::make_shared<const measure_id>()),
            "{\n  \"Class\": \"qavrek::measure_id\",\n  \"state\": 0\n}");
  multi_process_stream binary;
  serialization::save(binary, ptr_const<measure_id>(std::make_shared<const measure_id>()));
  multi_process_stream expected;
  expected << std::string("qavrek::measure_id") << std::int32_t{0};
  EXPECT_EQ(binary.GetRawData(), expected.GetRawData());
}

TEST(MeasureId, StateAcceptsAWholeNumberOrABooleanAndRefusesTheRest) {
  struct encoding {
    const char* label;
    ordered_json value;
    std::int32_t state;
  };
  // Whole numbers are taken as they are, even when stored as a float, and true is read as 1.
  const std::vector<encoding> accepted = {
      {"integer", -7, -7},
      {"whole float", -2.0, -2},
      {"boolean", true, 1},
  };
  for (const auto& e : accepted) {
    const ordered_json envelope = {{"Class", "qavrek::measure_id"}, {"state", e.value}};
    EXPECT_EQ(state_of(loaded_from<measure_id>(envelope)), e.state) << e.label;
  }
  // A value that the 32-bit state cannot hold is refused, not cut to its low bits or truncated.
  for (const ordered_json& value : {ordered_json(4294967298ull), ordered_json(-2.9)}) {
    const ordered_json envelope = {{"Class", "qavrek::measure_id"}, {"state", value}};
    const auto chain = chain_of([&] { loaded_from<measure_id>(envelope); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.back().message, "The JSON number " + value.dump() + " does not fit in a 32-bit integer");
  }

  // A number written as text is refused: the innermost message is the JSON library's type error.
  const ordered_json text = {{"Class", "qavrek::measure_id"}, {"state", "0"}};
  const auto chain = chain_of([&] { loaded_from<measure_id>(text); });
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.back().message, "[json.exception.type_error.302] type must be number, but is string");
  EXPECT_EQ(chain[chain.size() - 2].function, "load");  // the field's step, naming the 32-bit integer
  EXPECT_EQ(chain[chain.size() - 2].message, "int: " + chain.back().message);
}

// Saving a null pointer and loading it back gives an object, not a null, equal to a default
// measure id.
TEST(MeasureId, NullPointerRoundTripsToAMeasureIdWithStateZero) {
  multi_process_stream binary;
  serialization::save(binary, ptr_const<measure_id>());
  const auto loaded = loaded_from<measure_id>(binary);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(state_of(loaded), 0);
  EXPECT_TRUE(*loaded == measure_id());
}

// Construction validates the discount id, so a null one throws from validate with a single link in
// the chain.
TEST(Measure, NullDiscountIdIsRefused) {
  const auto chain = chain_of([] { measure(nullptr); });
  EXPECT_EQ(chain, (std::vector<error_link>{{"validate", measures_file, 40, "invalide discount_id!"}}));
}

// EXPECT_EQ here compares the pointers themselves, so this checks that the copy holds the very
// same discount id object, not an equal one.
TEST(Measure, CopySharesTheDiscountId) {
  const measure original(discount("OIS", "EUR"));
  const measure copy(original);
  EXPECT_EQ(copy.id(), original.id());
}

// The measure adds only its Class and id members, and the discount id nested inside keeps its own
// three keys in order.
TEST(Measure, FormsNestTheDiscountIdAndKeepItsKeys) {
  const auto original = std::make_shared<const measure>(discount("OIS", "EUR"));
  ordered_json json;
  serialization::save(json, original);
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{"Class", "id"}));
  EXPECT_EQ(keys_of(json["id"]), (std::vector<std::string>{"Class", "id", "ccy"}));

  multi_process_stream binary;
  serialization::save(binary, original);
  multi_process_stream expected;
  for (const char* text :
       {"qavrek::measure", "qavrek::discount_id", "qavrek::discount_definition", "OIS", "qavrek::currency", "EUR"})
    expected << std::string(text);
  EXPECT_EQ(binary.GetRawData(), expected.GetRawData());

  for (const auto& loaded : {loaded_from<measure>(json), loaded_from<measure>(binary)}) {
    EXPECT_EQ(loaded->id()->definition()->name(), key("OIS"));
    EXPECT_EQ(loaded->id()->ccy()->name(), key("EUR"));
  }
}

// As with a discount id missing its definition, the wrapper logs one line, and the chain runs from
// the measure's load step down to the missing class name.
TEST(Measure, MissingDiscountIdIsLoggedAndFails) {
  const captured_log log;
  const ordered_json without_id = {{"Class", "qavrek::measure"}};
  const auto chain = chain_of([&] { loaded_from<measure>(without_id); });
  EXPECT_EQ(log.lines, (std::vector<captured_log::line>{{-1, wrapper_file, 115, "json does not have a class name field!"}}));
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front().function, "load");
  EXPECT_EQ(chain.front().message.rfind("qavrek::measure: ", 0), 0u);
  EXPECT_EQ(chain.back(), (error_link{"load_object", impl_file, 247, "Non valid class name"}));
}

// A measure loaded from a null envelope is an object whose discount id fails only when it is used.
// The failure comes from the measure's id accessor, as a single link.
TEST(Measure, LoadedFromANullObjectItRefusesToNameItsCurve) {
  const ordered_json null_envelope = {{"Class", "null object!"}};
  const auto loaded = loaded_from<measure>(null_envelope);
  ASSERT_NE(loaded, nullptr);
  // What the simulation does with a measure: build the domestic rate id from its discount id.
  const auto use = chain_of([&] { diffusion_ir_id domestic(loaded->id()); });
  ASSERT_EQ(use.size(), 1u);
  EXPECT_EQ(use[0].function, "id");
  EXPECT_EQ(use[0].file, measures_file);
  EXPECT_EQ(use[0].message.rfind("invalide discount_id!", 0), 0u);
  // It can still be saved: as it was loaded, so that it loads back the same.
  EXPECT_EQ(ordered_json::parse(measure::json_to_string(loaded)), null_envelope);
}

}  // namespace
}  // namespace qavrek::ids_test

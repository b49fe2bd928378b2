// The persistent forms of the Market ids held by analytics objects: discount ids with their
// definitions and currencies, default ids, and keys.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Analytics/change_of_measure/measure.h"
#include "Analytics/common/market_id_forms.h"
#include "Analytics/diffusion/credit/id/diffusion_credit_id.h"
#include "ids_test_support.h"

namespace qavrek::ids_test {
namespace {

const ordered_json ois_eur_form = ordered_json::parse(R"({
  "Class": "qavrek::discount_id",
  "id": {"Class": "qavrek::discount_definition", "id": "OIS"},
  "ccy": {"Class": "qavrek::currency", "ccy": "EUR"}
})");

ptr_const<discount_id> from_json(const ordered_json& j) {
  ptr_const<discount_id> loaded;
  discount_id_from_json(j, loaded);
  return loaded;
}

// Saving writes the discount id as a Class field with the definition and currency each nested
// under their own key, and loading that form back compares equal through the id's own operator,
// not through pointers.
TEST(DiscountIdForm, JsonNestsTheDefinitionThenTheCurrencyUnderTheirKeys) {
  ordered_json saved;
  discount_id_to_json(saved, discount("OIS", "EUR"));
  EXPECT_EQ(saved, ois_eur_form);
  EXPECT_EQ(saved.dump(), ois_eur_form.dump());  // member order too
  EXPECT_TRUE(*from_json(saved) == *discount("OIS", "EUR"));
}

// The binary form carries no field names: the three class names and two key texts are written as
// strings in the same order as the JSON members, so the expected bytes come from streaming those
// five strings.
TEST(DiscountIdForm, BinaryIsThreeClassNamesAndTwoKeysInTheJsonOrder) {
  multi_process_stream saved;
  discount_id_to_binary(saved, discount("OIS", "EUR"));
  multi_process_stream expected;
  for (const char* text : {"qavrek::discount_id", "qavrek::discount_definition", "OIS", "qavrek::currency", "EUR"})
    expected << std::string(text);
  EXPECT_EQ(saved.GetRawData(), expected.GetRawData());

  // The saved stream is reopened before it is read, and a remaining count of zero afterwards shows
  // that the loader consumed every string written and left none for a following object.
  auto reading = reopened(saved);
  ptr_const<discount_id> loaded;
  discount_id_from_binary(reading, loaded);
  EXPECT_TRUE(*loaded == *discount("OIS", "EUR"));
  EXPECT_EQ(reading.remaining(), 0u);
}

TEST(DiscountIdForm, NullMemberLoadsAsADefaultObjectNotANullPointer) {
  ordered_json json = ois_eur_form;
  // In both archives the currency envelope becomes the null marker. In binary that single string
  // replaces both the currency's class name and its key text, since nothing follows it.
  json["ccy"] = {{"Class", "null object!"}};
  multi_process_stream binary;
  for (const char* text : {"qavrek::discount_id", "qavrek::discount_definition", "OIS", "null object!"})
    binary << std::string(text);

  ptr_const<discount_id> from_binary;
  discount_id_from_binary(binary, from_binary);
  // Both loads must give the same result: a currency object that is present but empty, the
  // definition intact, and an id text with nothing after its separator.
  for (const auto& loaded : {from_json(json), from_binary}) {
    ASSERT_NE(loaded->ccy(), nullptr);
    EXPECT_EQ(loaded->ccy()->to_string(), "");
    EXPECT_EQ(loaded->definition()->to_string(), "OIS");
    EXPECT_EQ(loaded->to_string(), "OIS_");  // usable: the empty currency is a value
  }
  // Saved again, the default currency is the null envelope it came from: its empty name would not load.
  ordered_json resaved;
  discount_id_to_json(resaved, from_json(json));
  EXPECT_EQ(resaved["ccy"], (ordered_json{{"Class", "null object!"}}));
}

// With the definition envelope removed, the wrapper logs the missing class name once, and the
// exception then unwinds through nested load and load_object steps.
TEST(DiscountIdForm, MissingDefinitionIsLoggedAndFailsAlongTheWholeChain) {
  ordered_json json = ois_eur_form;
  json.erase("id");
  const captured_log log;
  const auto chain = chain_of([&] { from_json(json); });
  EXPECT_EQ(log.lines, (std::vector<captured_log::line>{{-1, wrapper_file, 115, "json does not have a class name field!"}}));

  // Each step names the class it was handling, outermost first.
  const std::string id_type = "qavrek::discount_id: ";
  const std::string definition_type = "qavrek::discount_definition: ";
  const std::string innermost = "Non valid class name";
  // Each step prefixes one class name to the message of the step inside it. The outermost link
  // therefore carries the id type twice and the definition type twice before the innermost text,
  // and the list runs from the outermost step inwards.
  EXPECT_EQ(chain, (std::vector<error_link>{
                       {"load", impl_file, 344, id_type + id_type + definition_type + definition_type + innermost},
                       {"load_object", impl_file, 268, id_type + definition_type + definition_type + innermost},
                       {"load", impl_file, 344, definition_type + definition_type + innermost},
                       {"load_object", impl_file, 268, definition_type + innermost},
                       {"load_object", impl_file, 247, innermost}}));
}

TEST(DiscountIdForm, KeysMustBeNonEmptyJsonStrings) {
  struct bad_key {
    const char* label;
    ordered_json value;
    std::string innermost;
  };
  // A number or a missing key fails in the JSON library's string conversion. An empty string
  // passes that conversion and is refused only by the currency's own check.
  const std::vector<bad_key> cases = {
      {"number", 5, "[json.exception.type_error.302] type must be string, but is number"},
      {"missing", nullptr, "[json.exception.type_error.302] type must be string, but is null"},
      {"empty", "", "invalide currency!"},  // the currency's own check, once its fields are read
  };
  for (const auto& c : cases) {
    ordered_json json = ois_eur_form;
    // The null case erases the key instead of storing a null, so it tests a missing field; its
    // expected message shows that the absent key is read as null.
    if (c.value.is_null())
      json["ccy"].erase("ccy");
    else
      json["ccy"]["ccy"] = c.value;
    // root_cause is compared rather than the whole chain, so only the innermost failure is
    // checked, whatever steps wrap it.
    EXPECT_EQ(root_cause([&] { from_json(json); }).message, c.innermost) << c.label;
  }
}

// A default id keeps its name and three term strings as plain JSON strings, with only the currency
// nested as an envelope.
TEST(DefaultIdForm, JsonListsNameCurrencyAndTermsInOrderAndRoundTrips) {
  const auto id = credit("ACME", "USD");
  ordered_json saved;
  default_id_to_json(saved, id);
  const ordered_json expected = ordered_json::parse(R"({
    "Class": "qavrek::default_id", "name": "ACME", "ccy": {"Class": "qavrek::currency", "ccy": "USD"},
    "seniority": "SNRFOR", "restructuring": "XR14", "isda": "2014"
  })");
  // The dump is compared rather than the value, so the member order is checked as well.
  EXPECT_EQ(saved.dump(), expected.dump());

  multi_process_stream binary;
  default_id_to_binary(binary, id);
  multi_process_stream expected_binary;
  // The binary form uses the same order as the JSON: class name, name, the currency's class and
  // key, then the three terms.
  for (const char* text : {"qavrek::default_id", "ACME", "qavrek::currency", "USD", "SNRFOR", "XR14", "2014"})
    expected_binary << std::string(text);
  EXPECT_EQ(binary.GetRawData(), expected_binary.GetRawData());

  ptr_const<default_id> from_json_form, from_binary_form;
  default_id_from_json(saved, from_json_form);
  default_id_from_binary(binary, from_binary_form);
  EXPECT_TRUE(*from_json_form == *id);
  EXPECT_TRUE(*from_binary_form == *id);
}

TEST(DefaultIdForm, LoadingRunsTheDefaultIdChecks) {
  ordered_json saved;
  default_id_to_json(saved, credit("ACME", "USD"));
  // An empty name still has the right JSON shape, so this shows that loading runs the default id's
  // own validation and does not only check the form.
  saved["name"] = "";
  ptr_const<default_id> loaded;
  EXPECT_EQ(root_cause([&] { default_id_from_json(saved, loaded); }).message, "invalide default_id name!");
}

// Loads a T from either form, saves it into the same kind of archive, and loads and saves that again.
template <class T>
struct resaved_forms {
  // These hold the first save from each archive; the two fields after them are saved from loading
  // those saves, so a check can see whether saving is stable over two round trips.
  ordered_json json;
  multi_process_stream binary;
  ordered_json json_again;
  multi_process_stream binary_again;

  // The steps run in order: json and binary must be written before the second pass loads them, and
  // each binary stream is reopened before it is read.
  resaved_forms(const ordered_json& json_form, const multi_process_stream& binary_form) {
    serialization::save(json, loaded_from<T>(json_form));
    auto reading = reopened(binary_form);
    serialization::save(binary, loaded_from<T>(reading));
    serialization::save(json_again, loaded_from<T>(json));
    auto reading_again = reopened(binary);
    serialization::save(binary_again, loaded_from<T>(reading_again));
  }
};

// A Market id that a null envelope gave inside another object holds default fields, which its own
// checks refuse: it is saved as the null envelope again, so that what loads can be saved and loaded
// back. The first two cases are inputs that fuzzing found, reduced.
TEST(MarketIdForms, AnIdLoadedFromANullEnvelopeIsSavedAsOne) {
  const ordered_json null_envelope = {{"Class", "null object!"}};
  // Builds a binary form by writing each class name or key text as a string, in the order given.
  const auto binary_of = [](std::initializer_list<const char*> texts) {
    multi_process_stream stream;
    for (const char* text : texts) stream << std::string(text);
    return stream;
  };
  // Each case carries one hollow form in both archives, plus a check bound to the type that form
  // loads as.
  struct hollow_case {
    const char* name;
    ordered_json json;
    multi_process_stream binary;
    std::function<void(const hollow_case&)> check;
  };
  // Saving gives back the very form that was loaded, and that loads again.
  const auto same_forms = []<class T>(std::type_identity<T>) {
    return [](const hollow_case& c) {
      // The forms are held in an optional so that construction can run inside ASSERT_NO_THROW. On
      // a throw the assertion returns from the check, so the reads below never touch an empty
      // optional.
      std::optional<resaved_forms<T>> forms;
      ASSERT_NO_THROW(forms.emplace(c.json, c.binary)) << c.name;
      EXPECT_EQ(forms->json.dump(), c.json.dump()) << c.name;
      EXPECT_EQ(forms->binary.GetRawData(), c.binary.GetRawData()) << c.name;
      EXPECT_EQ(forms->json_again.dump(), c.json.dump()) << c.name;
      EXPECT_EQ(forms->binary_again.GetRawData(), c.binary.GetRawData()) << c.name;
    };
  };
  // These two forms replace a currency with the null envelope: one in a discount id inside a
  // measure, one in a default id.
  ordered_json curve_without_currency = ois_eur_form;
  curve_without_currency["ccy"] = null_envelope;
  ordered_json credit_without_currency;
  default_id_to_json(credit_without_currency, credit("ACME", "USD"));
  credit_without_currency["ccy"] = null_envelope;
  // The four cases are hollow at different depths and in different owners: a currency two levels
  // down, a whole default id, a definition, and a currency at the first level.
  const std::vector<hollow_case> cases = {
      {"measure, currency of its curve",
       {{"Class", "qavrek::measure"}, {"id", curve_without_currency}},
       binary_of({"qavrek::measure", "qavrek::discount_id", "qavrek::discount_definition", "OIS", "null object!"}),
       same_forms(std::type_identity<measure>{})},
      {"credit id, its default id",
       {{"Class", "qavrek::diffusion_credit_id"}, {"id", null_envelope}},
       binary_of({"qavrek::diffusion_credit_id", "null object!"}),
       same_forms(std::type_identity<diffusion_credit_id>{})},
      {"discount id, its definition",
       {{"Class", "qavrek::discount_id"}, {"id", null_envelope}, {"ccy", ois_eur_form["ccy"]}},
       binary_of({"qavrek::discount_id", "null object!", "qavrek::currency", "EUR"}),
       same_forms(std::type_identity<discount_id>{})},
      {"default id, its currency", credit_without_currency,
       binary_of({"qavrek::default_id", "ACME", "null object!", "SNRFOR", "XR14", "2014"}),
       same_forms(std::type_identity<default_id>{})},
  };
  for (const auto& c : cases) c.check(c);
}

// A key is stored as its bare text, a JSON string with no envelope and a single string in binary;
// the hash check shows that a loaded key hashes like one built from the same text.
TEST(KeyForm, IsItsTextInBothArchives) {
  ordered_json json;
  key_to_json(json, key("3M"));
  EXPECT_EQ(json, "3M");
  key from_json_form;
  key_from_json(json, from_json_form);
  EXPECT_EQ(from_json_form, key("3M"));

  multi_process_stream binary;
  key_to_binary(binary, key("3M"));
  multi_process_stream expected;
  expected << std::string("3M");
  EXPECT_EQ(binary.GetRawData(), expected.GetRawData());
  key from_binary_form;
  key_from_binary(binary, from_binary_form);
  EXPECT_EQ(from_binary_form, key("3M"));
  EXPECT_EQ(from_binary_form.hash(), key("3M").hash());
}

}  // namespace
}  // namespace qavrek::ids_test

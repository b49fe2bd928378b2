/*
 * Checks the object envelope of the persistence layer. A saved object is its class name followed
 * by its fields; the "null object!" marker stands for a null pointer and loads as a default object
 * without initialize. A class name that differs, or cannot be read, is refused before any field.
 * Each enclosing load or save step catches a failure and rethrows it with its handled type's
 * readable name prefixed, building the chain that chain_of returns outermost first. Tests compare
 * these chains by function, file, line and message through link(...), and the captured_log fixture
 * collects the lines logged while a class name is read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence_test_support.h"

namespace qavrek::persistence_test {
namespace {

using serialization::load_shared_object;
using serialization::save;

// Each step names what it handled as code writes it, then ": ".
const std::string record_type = "qavrek::persistence_test::sample_record: ";
// The record_book form of the prefix, used for chains that start at a book.
const std::string book_type = "qavrek::persistence_test::record_book: ";

// Builds the prefix a step adds for a type whose readable name is spelled by the standard library,
// such as a vector type. It is computed here rather than written out.
template <class T>
std::string named() {
  return demangle(typeid(T).name()) + ": ";
}

// ordered_json keeps members in insertion order, so this lists the keys in the order save wrote
// them.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.items()) keys.push_back(member.key());
  return keys;
}

// The target class is given explicitly; the archive alone does not choose it.
template <class T, class Archive>
ptr_const<T> loaded_from(Archive& archive) {
  ptr_const<T> loaded;
  load_shared_object(archive, loaded);
  return loaded;
}

TEST(PersistenceEnvelope, JsonHasTheClassNameThenTheFieldsInDeclarationOrder) {
  ordered_json envelope;
  save(envelope, full_record());
  // "Class" comes first, then the fields in declaration order, the same order as the binary
  // layout.
  EXPECT_EQ(keys_of(envelope), (std::vector<std::string>{"Class", "rate", "active", "count", "code", "small", "device",
                                                         "model", "date", "name", "desk", "fixings", "grid", "dates"}));
  EXPECT_EQ(envelope["Class"], "qavrek::persistence_test::sample_record");
}

TEST(PersistenceEnvelope, NullPointerIsTheClassNameNullObjectAlone) {
  // A null pointer is written as the marker alone, with no fields. json_to_string pretty-prints
  // with a two-space indent.
  EXPECT_EQ(sample_record::json_to_string(nullptr), "{\n  \"Class\": \"null object!\"\n}");

  multi_process_stream saved;
  save(saved, ptr_const<sample_record>());
  multi_process_stream expected;
  expected << std::string("null object!");
  EXPECT_EQ(saved.GetRawData(), expected.GetRawData());
}

TEST(PersistenceEnvelope, NullEnvelopeLoadsADefaultObjectWithoutInitialize) {
  const ordered_json json_null = {{"Class", "null object!"}};
  multi_process_stream binary_null;
  // In binary, the null envelope is just the marker string.
  binary_null << std::string("null object!");

  const auto from_json = loaded_from<sample_record>(json_null);
  const auto from_binary = loaded_from<sample_record>(binary_null);
  for (const auto& loaded : {from_json, from_binary}) {
    // Loading gives a non-null object holding default values, with initialized() false.
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->initialized());
    EXPECT_EQ(loaded->get(), sample_record::values{});
  }
  // Nothing beyond the marker is read.
  EXPECT_EQ(binary_null.remaining(), 0u);
}

// What a class can save it can load: an object that came from a null envelope (and any copy of it)
// saves that envelope again, and so loads back as the same default object.
TEST(PersistenceEnvelope, AnObjectLoadedFromANullEnvelopeSavesItAgain) {
  const ordered_json json_null = {{"Class", "null object!"}};
  multi_process_stream binary_null;
  binary_null << std::string("null object!");
  const auto null_bytes = binary_null.GetRawData();
  for (const auto& loaded : {loaded_from<sample_record>(json_null), loaded_from<sample_record>(binary_null)}) {
    // The copy is made with the copy constructor and must keep the null state too.
    const auto copy = std::make_shared<const sample_record>(*loaded);
    for (const auto& object : {loaded, copy}) {
      ordered_json json;
      save(json, object);
      EXPECT_EQ(json, json_null);
      multi_process_stream binary;
      save(binary, object);
      EXPECT_EQ(binary.GetRawData(), null_bytes);
    }
  }
  // An object built by its constructor with the default values is not a null one.
  ordered_json json;
  save(json, std::make_shared<const sample_record>(sample_record::values{}));
  EXPECT_EQ(json["Class"], "qavrek::persistence_test::sample_record");
}

TEST(PersistenceEnvelope, NullPointersInsideAnObjectLoadAsDefaultObjects) {
  // Both a null main and a null history entry are written as nested null envelopes. On load each
  // becomes a default object, not nullptr.
  const auto book = std::make_shared<const record_book>(
      "desk", nullptr, std::vector<ptr_const<sample_record>>{full_record(), nullptr});
  ordered_json envelope;
  save(envelope, book);
  EXPECT_EQ(envelope["main"], (ordered_json{{"Class", "null object!"}}));
  EXPECT_EQ(envelope["history"][1], (ordered_json{{"Class", "null object!"}}));

  multi_process_stream binary;
  save(binary, book);
  for (const auto& loaded : {loaded_from<record_book>(envelope), loaded_from<record_book>(binary)}) {
    ASSERT_NE(loaded->main(), nullptr);
    EXPECT_FALSE(loaded->main()->initialized());
    ASSERT_EQ(loaded->history().size(), 2u);
    EXPECT_EQ(loaded->history()[0]->get(), full_values());
    ASSERT_NE(loaded->history()[1], nullptr);
    EXPECT_EQ(loaded->history()[1]->get(), sample_record::values{});
  }
}

TEST(PersistenceEnvelope, ClassWithAnUnusableDefaultStateRefusesTheNullEnvelope) {
  const std::string settings_type = "qavrek::persistence_test::strict_settings: ";
  const std::string refusal =
      "A null object cannot stand for a qavrek::persistence_test::strict_settings: its default state is not usable";
  const ordered_json json_null = {{"Class", "null object!"}};
  multi_process_stream binary_null;
  binary_null << std::string("null object!");

  // The refusal is raised inside load_object and wrapped twice. load_object adds the type name
  // once, and the outer load adds it again, which is why the outermost text repeats the prefix.
  for (const auto& chain : {chain_of([&] { loaded_from<strict_settings>(json_null); }),
                            chain_of([&] { loaded_from<strict_settings>(binary_null); })}) {
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], link("load", 344, settings_type + settings_type + refusal));
    EXPECT_EQ(chain[1], link("load_object", 268, settings_type + refusal));
    EXPECT_EQ(chain[2].function, "load_object");
    EXPECT_EQ(chain[2].message, refusal);
  }
  // Saving a null pointer stays possible: only loading it back is refused.
  EXPECT_EQ(strict_settings::json_to_string(nullptr), "{\n  \"Class\": \"null object!\"\n}");
}

// An envelope loads only as the class it names. Any other name is refused before a field is read, so the
// refusal names both classes even where the fields would fail too, and the object never reaches its
// initialize(). The stored name is quoted, cut after 64 characters.
TEST(PersistenceEnvelope, AnyOtherClassNameIsRefusedBeforeAField) {
  // stored is the class name written into the envelope. quoted is how the refusal message shows
  // it.
  struct case_ {
    std::string stored;
    std::string quoted;
  };
  // The trailing-space and shortened-namespace names show that only an exact match is accepted.
  // For 300 x's, the opening quote plus 63 x's makes 64 characters, then "..." follows with no
  // closing quote.
  const std::vector<case_> cases = {
      {"qavrek::persistence_test::square", "\"qavrek::persistence_test::square\""},
      {"not a class at all", "\"not a class at all\""},
      {"qavrek::persistence_test::sample_record ", "\"qavrek::persistence_test::sample_record \""},
      {"persistence_test::sample_record", "\"persistence_test::sample_record\""},
      {std::string(300, 'x'), "\"" + std::string(63, 'x') + "..."},
  };
  ordered_json saved_json;
  save(saved_json, full_record());
  multi_process_stream saved_binary;
  save(saved_binary, full_record());
  // The bytes of the binary fields, after the name.
  multi_process_stream reading = reopened(saved_binary);
  std::string own_name;
  reading >> own_name;
  const auto saved_bytes = saved_binary.GetRawData();
  const std::vector<unsigned char> binary_fields(saved_bytes.end() - static_cast<std::ptrdiff_t>(reading.remaining()),
                                                 saved_bytes.end());

  for (const auto& [stored, quoted] : cases) {
    SCOPED_TRACE(stored);
    const std::string refusal =
        "The class " + quoted + " stored here cannot be loaded as a qavrek::persistence_test::sample_record";
    // Each name is tried three ways: JSON with all fields, JSON with Class alone, and binary with
    // the name followed by valid field bytes. All three must fail with the same refusal, which
    // shows the name is checked before any field.
    ordered_json with_fields = saved_json;
    with_fields["Class"] = stored;
    const ordered_json without_fields = {{"Class", stored}};
    multi_process_stream named;
    named << stored;
    std::vector<unsigned char> bytes = named.GetRawData();
    bytes.insert(bytes.end(), binary_fields.begin(), binary_fields.end());
    multi_process_stream binary;
    binary.SetRawData(bytes);

    for (const auto& chain : {chain_of([&] { loaded_from<sample_record>(with_fields); }),
                              chain_of([&] { loaded_from<sample_record>(without_fields); }),
                              chain_of([&] { loaded_from<sample_record>(binary); })}) {
      ASSERT_EQ(chain.size(), 3u);
      EXPECT_EQ(chain[0], link("load", 344, record_type + record_type + refusal));
      EXPECT_EQ(chain[1], link("load_object", 268, record_type + refusal));
      EXPECT_EQ(chain[2].function, "load_object");
      EXPECT_EQ(chain[2].file, impl_file);
      EXPECT_EQ(chain[2].message, refusal);
    }
  }
}

TEST(PersistenceEnvelope, LoadingRunsInitializeAndWrapsItsFailure) {
  ordered_json envelope;
  save(envelope, full_record());
  // -1.0 is a valid double for the JSON reader, so only the object's own check in initialize
  // refuses it. That makes initialize the innermost link.
  envelope["rate"] = -1.0;
  const std::string check = "Expected v_.rate >= 0.0 to be true, but got false.  a sample rate is never negative";
  const auto chain = chain_of([&] { loaded_from<sample_record>(envelope); });
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], link("load", 344, record_type + record_type + check));
  EXPECT_EQ(chain[1], link("load_object", 268, record_type + check));
  EXPECT_EQ(chain[2].function, "initialize");
  EXPECT_EQ(chain[2].message, check);
}

// An envelope whose class name cannot be read logs why, then fails.
class PersistenceClassName : public captured_log {};

TEST_F(PersistenceClassName, MissingOrNonStringClassLogsAndFails) {
  struct case_ {
    const char* label;
    std::string envelope;
    std::vector<log_line> logged;
  };
  // A name nested far deeper than the call stack could follow: the log quotes its start only.
  const size_t depth = 200000;
  // Builds the text directly, since the parsed value is nested deeper than the logging could
  // follow.
  const std::string deep = R"({"Class": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  // Shared by every envelope that has no member spelled exactly "Class", including an array and a
  // null envelope.
  const log_line no_class{-1, wrapper_file, 115, "json does not have a class name field!"};
  const std::vector<case_> cases = {
      {"no Class member", R"({"rate": 1.0})", {no_class}},
      {"a class member in another case", R"({"class": "x"})", {no_class}},
      {"Class is a number", R"({"Class": 5})", {{-1, wrapper_file, 127, "name5is not a string!"}}},
      {"Class is null", R"({"Class": null})", {{-1, wrapper_file, 127, "namenullis not a string!"}}},
      {"Class is an object", R"({"Class": {"a": 1}})", {{-1, wrapper_file, 127, R"(name{"a":1}is not a string!)"}}},
      {"envelope is an array", R"([1])", {no_class}},
      {"envelope is null", R"(null)", {no_class}},
      {"Class is empty", R"({"Class": ""})", {}},
      {"Class is nested 200000 deep", deep,
       {{-1, wrapper_file, 127, "name" + std::string(64, '[') + "...is not a string!"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared for each case, so each case compares only its own log lines.
    lines_.clear();
    const ordered_json envelope = ordered_json::parse(c.envelope);
    const auto chain = chain_of([&] { loaded_from<sample_record>(envelope); });
    // Every case gives the same three links, whatever made the name unusable.
    EXPECT_EQ(chain, (std::vector<error_link>{link("load", 344, record_type + record_type + "Non valid class name"),
                                              link("load_object", 268, record_type + "Non valid class name"),
                                              link("load_object", 247, "Non valid class name")}));
    EXPECT_EQ(lines_, c.logged);
  }
}

TEST_F(PersistenceClassName, EmptyBinaryClassNameFailsWithoutALogLine) {
  multi_process_stream binary;
  binary << std::string();
  // An empty name read from binary fails like an unusable JSON name, but without a log line.
  const auto chain = chain_of([&] { loaded_from<sample_record>(binary); });
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[2], link("load_object", 247, "Non valid class name"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(PersistenceClassName, MissingNestedObjectLogsAndFailsInsideItsHolder) {
  ordered_json envelope;
  save(envelope, std::make_shared<const record_book>("desk", full_record(), std::vector<ptr_const<sample_record>>{}));
  // Without "main", the nested load finds no class name. The failure surfaces through the book's
  // steps as well, giving five links.
  envelope.erase("main");
  const auto chain = chain_of([&] { loaded_from<record_book>(envelope); });
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain[0].message, book_type + book_type + record_type + record_type + "Non valid class name");
  EXPECT_EQ(chain[4], link("load_object", 247, "Non valid class name"));
  EXPECT_EQ(lines_, (std::vector<log_line>{{-1, wrapper_file, 115, "json does not have a class name field!"}}));
}

// Each step prefixes the text of what it caught with the readable name of what it handled.
TEST(PersistenceErrorChain, NestedFieldFailureNamesEveryEnclosingStep) {
  ordered_json envelope;
  save(envelope, std::make_shared<const record_book>("desk", full_record(), std::vector<ptr_const<sample_record>>{}));
  envelope["main"]["rate"] = "high";
  const std::string json_error = "[json.exception.type_error.302] type must be number, but is string";
  // The prefix added by the step that loads a double field.
  const std::string d = "double: ";

  const auto chain = chain_of([&] { loaded_from<record_book>(envelope); });
  // The links are the book's load and load_object, then the nested record's load and load_object,
  // then the double's load. Last comes the raw JSON exception, which carries no function or line.
  EXPECT_EQ(chain, (std::vector<error_link>{
                       link("load", 344, book_type + book_type + record_type + record_type + d + json_error),
                       link("load_object", 268, book_type + record_type + record_type + d + json_error),
                       link("load", 344, record_type + record_type + d + json_error),
                       link("load_object", 268, record_type + d + json_error),
                       link("load", 344, d + json_error),
                       {"", "", 0, json_error},
                   }));
}

TEST(PersistenceErrorChain, ContainerStepsAddTheVectorTypeAndNothingOfTheirOwn) {
  ordered_json envelope;
  save(envelope, std::make_shared<const record_book>("desk", full_record(),
                                                     std::vector<ptr_const<sample_record>>{full_record(), full_record()}));
  // Only the second element of the fixings of the second history entry is bad. That nests a record
  // and two vectors in the chain.
  envelope["history"][1]["fixings"] = {1.0, "x"};
  const std::string json_error = "[json.exception.type_error.302] type must be number, but is string";
  const std::string history_type = named<std::vector<ptr_const<sample_record>>>();
  const std::string fixings_type = named<std::vector<double>>();
  const std::string d = "double: ";

  const auto chain = chain_of([&] { loaded_from<record_book>(envelope); });
  ASSERT_EQ(chain.size(), 10u);
  // The vector type names come only from the load steps around each container.
  EXPECT_EQ(chain[0].message, book_type + book_type + history_type + record_type + record_type + fixings_type + d + json_error);
  const std::vector<std::pair<std::string, int>> steps = {
      {"load", 344}, {"load_object", 268}, {"load", 344}, {"load_container", 83}, {"load", 344},
      {"load_object", 268}, {"load", 344}, {"load_container", 83}, {"load", 344}, {"", 0}};
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(chain[i].function, steps[i].first) << i;
    EXPECT_EQ(chain[i].line, steps[i].second) << i;
  }
  // load_container adds nothing: its message equals that of the load beneath it, which still
  // starts at the record.
  EXPECT_EQ(chain[3].message, record_type + record_type + fixings_type + d + json_error);
}

TEST(PersistenceErrorChain, SavingWrapsThePointerTypeThenTheObjectType) {
  // 1 shifted left by 40 gives 1099511627776, which does not fit in 32 bits, so saving fails in
  // the field's save step.
  const auto holder = std::make_shared<const flag_holder>(static_cast<wide_flags>(std::int64_t{1} << 40));
  const std::string pointer_type = "qavrek::persistence_test::flag_holder const*: ";
  const std::string holder_type = "qavrek::persistence_test::flag_holder: ";
  const std::string flags_type = "qavrek::persistence_test::wide_flags: ";

  ordered_json envelope;
  const auto chain = chain_of([&] { save(envelope, holder); });
  // The four links are the pointer's save, named "flag_holder const*", then save_object for the
  // holder, then the field's save, then the innermost check.
  ASSERT_EQ(chain.size(), 4u);
  const std::string check = chain[3].message;
  EXPECT_NE(check.find("the enumeration value 1099511627776 has no 32-bit form"), std::string::npos);
  EXPECT_EQ(chain[0], link("save", 310, pointer_type + holder_type + flags_type + check));
  EXPECT_EQ(chain[1], link("save_object", 234, holder_type + flags_type + check));
  EXPECT_EQ(chain[2], link("save", 310, flags_type + check));
  EXPECT_EQ(chain[3].file, impl_file);
}

TEST(PersistenceErrorChain, BinaryStreamThatEndsEarlyFailsInsideTheStep) {
  multi_process_stream saved;
  save(saved, full_record());
  std::vector<unsigned char> bytes = saved.GetRawData();
  // Dropping the last byte cuts the final double of dates, so the failure comes from the datetime
  // vector's load inside the record.
  bytes.pop_back();
  multi_process_stream truncated;
  truncated.SetRawData(bytes);

  const auto chain = chain_of([&] { loaded_from<sample_record>(truncated); });
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain[0].function, "load");
  EXPECT_EQ(chain[0].message.rfind(record_type + record_type + named<std::vector<datetime>>(), 0), 0u);
  EXPECT_NE(chain.back().message.find("past the end of the stream"), std::string::npos);
}

}  // namespace
}  // namespace qavrek::persistence_test

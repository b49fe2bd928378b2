/*
 * Tests the file layer of persistence: an object is written to a JSON or binary file and read back
 * through the static members of the persisted classes. Each test gets its own temporary folder
 * from the fixture. It writes files by hand or with write_to_json and write_to_binary, reads them
 * with read_from_json and read_from_binary, and compares text, bytes or the error chain. chain_of
 * collects the exceptions a failing call throws, outermost first, so a test can check both the
 * function that failed and the innermost message. JSON files wrap the object's envelope in a
 * "root" member, and binary files must hold nothing after the object.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persistence_test_support.h"

namespace qavrek::persistence_test {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class PersistenceFiles : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so two tests never share a folder,
  // whether they run in parallel processes or one after another.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qavrek_persistence_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  // remove_all deletes the folder and every file written into it, and TearDown runs even when an
  // assertion in the test has failed.
  void TearDown() override { fs::remove_all(folder_); }

  // Every file a test touches goes through this, so all of them land in the folder that TearDown
  // removes.
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  static std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode so line endings come back byte for byte; a file that
    // cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write_text(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::vector<unsigned char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  static void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    // write takes a char pointer and a signed length, hence the two casts; an empty vector
    // produces an empty file, which EmptyBinaryFileFailsOnTheClassName relies on.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path folder_;
};

TEST_F(PersistenceFiles, JsonFileWrapsTheEnvelopeInRootIndentedByOneSpace) {
  // In the file form each level is indented by one space and the text ends with a newline; Class
  // comes first and holds the fully qualified class name.
  strict_settings::write_to_json(path("s.json"), std::make_shared<const strict_settings>(3));
  EXPECT_EQ(text_of(path("s.json")),
            "{\n \"root\": {\n  \"Class\": \"qavrek::persistence_test::strict_settings\",\n  \"level\": 3\n }\n}\n");

  // A null pointer is written as an envelope with only Class, set to the marker "null object!".
  sample_record::write_to_json(path("null.json"), nullptr);
  EXPECT_EQ(text_of(path("null.json")), "{\n \"root\": {\n  \"Class\": \"null object!\"\n }\n}\n");
}

TEST_F(PersistenceFiles, JsonToStringIsTheEnvelopeIndentedByTwoWithoutAFinalNewline) {
  // Unlike the file form, json_to_string has no root wrapper, indents by two and ends at the
  // closing brace.
  EXPECT_EQ(strict_settings::json_to_string(std::make_shared<const strict_settings>(3)),
            "{\n  \"Class\": \"qavrek::persistence_test::strict_settings\",\n  \"level\": 3\n}");
}

TEST_F(PersistenceFiles, NullPointerComesBackAsADefaultObjectFromEitherFile) {
  sample_record::write_to_json(path("null.json"), nullptr);
  sample_record::write_to_binary(path("null.bin"), nullptr);
  // Both readers run in one loop, so a null saved in either form must come back as a non-null
  // object that is not initialized and holds default values.
  for (const auto& loaded :
       {sample_record::read_from_json(path("null.json")), sample_record::read_from_binary(path("null.bin"))}) {
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->initialized());
    EXPECT_EQ(loaded->get(), sample_record::values{});
  }
}

// Written by hand in the layout of the files: members in declaration order, one space per level.
const std::string book_file = R"({
 "root": {
  "Class": "qavrek::persistence_test::record_book",
  "owner": "desk",
  "main": {
   "Class": "qavrek::persistence_test::sample_record",
   "rate": 0.25,
   "active": true,
   "count": 7,
   "code": -3,
   "small": 12,
   "device": 1,
   "model": 1,
   "date": 43831.0,
   "name": "EUR swaps",
   "desk": "RATES",
   "fixings": [
    0.5,
    1.5,
    2.5
   ],
   "grid": [
    [
     1.0,
     2.0
    ],
    null,
    [
     3.0
    ]
   ],
   "dates": [
    43831.0,
    43862.0
   ]
  },
  "history": [
   {
    "Class": "qavrek::persistence_test::sample_record",
    "rate": 0.0,
    "active": false,
    "count": 0,
    "code": 0,
    "small": 0,
    "device": 0,
    "model": 0,
    "date": 0.0,
    "name": "",
    "desk": "",
    "fixings": null,
    "grid": null,
    "dates": null
   }
  ]
 }
}
)";

TEST_F(PersistenceFiles, JsonFileToObjectToJsonFileGivesTheSameText) {
  write_text(path("in.json"), book_file);
  // The null entries in book_file, such as the middle row of grid, must survive the read and come
  // back unchanged when written.
  const auto book = record_book::read_from_json(path("in.json"));
  EXPECT_EQ(book->main()->get(), full_values());
  record_book::write_to_json(path("out.json"), book);
  // Exact text equality forces the writer's indentation, member order and number format, such as
  // 0.0 and 43831.0, to match the hand-written layout.
  EXPECT_EQ(text_of(path("out.json")), book_file);
}

TEST_F(PersistenceFiles, BinaryFileToObjectToBinaryFileGivesTheSameBytes) {
  // Written by hand with the archive calls of each field, in declaration order.
  const auto write_record = [](multi_process_stream& out, double rate, const std::string& desk) {
    // Each vector is a uint32 count followed by its elements, so grid here is two rows: a count of
    // 1 with 9.0, then a count of 0.
    out << std::string("qavrek::persistence_test::sample_record") << rate << false << std::uint64_t{1}
        << std::int32_t{2} << std::int16_t{3} << std::int32_t{0} << std::int32_t{1} << 43831.0 << std::string("")
        << desk << std::uint32_t{0}                                   // fixings
        << std::uint32_t{2} << std::uint32_t{1} << 9.0 << std::uint32_t{0}  // grid
        << std::uint32_t{1} << 43862.0;                               // dates
  };
  multi_process_stream book;
  // The book writes its class name and owner, then main, then a count of 2 and the two history
  // records.
  book << std::string("qavrek::persistence_test::record_book") << std::string("desk");
  write_record(book, 0.5, "FX");
  book << std::uint32_t{2};
  write_record(book, 0.75, "RATES");
  write_record(book, 1.0, "");
  write_bytes(path("in.bin"), book.GetRawData());

  const auto loaded = record_book::read_from_binary(path("in.bin"));
  ASSERT_EQ(loaded->history().size(), 2u);
  // The second row, written with a count of 0, loads as an empty vector and not as a missing one.
  EXPECT_EQ(loaded->history()[0]->get().grid, (std::vector<std::vector<double>>{{9.0}, {}}));
  record_book::write_to_binary(path("out.bin"), loaded);
  // Byte equality means the binary writer adds, drops and reorders nothing.
  EXPECT_EQ(bytes_of(path("out.bin")), book.GetRawData());
}

// A file holds one object and nothing after it, in either form: what follows the object, a stray byte or a
// second object, is refused with the file rather than dropped behind the first.
TEST_F(PersistenceFiles, AnythingAfterTheObjectIsRefusedInEitherForm) {
  const auto record = std::make_shared<const sample_record>(full_values());
  sample_record::write_to_json(path("one.json"), record);
  sample_record::write_to_binary(path("one.bin"), record);
  const std::string json = text_of(path("one.json"));
  const std::vector<unsigned char> binary = bytes_of(path("one.bin"));
  // The untouched files must load, so the failures below come only from what is appended.
  ASSERT_NO_THROW(sample_record::read_from_json(path("one.json")));
  ASSERT_NO_THROW(sample_record::read_from_binary(path("one.bin")));

  struct addition {
    const char* label;
    std::string json;
    std::vector<unsigned char> binary;
  };
  // The trailing-byte case appends the character x to the JSON and one zero byte to the binary;
  // the second case appends a whole copy of the same file.
  const std::vector<addition> additions = {{"a trailing byte", "x", {0x00}}, {"a second object", json, binary}};
  for (const addition& a : additions) {
    SCOPED_TRACE(a.label);
    write_text(path("more.json"), json + a.json);
    std::vector<unsigned char> bytes = binary;
    bytes.insert(bytes.end(), a.binary.begin(), a.binary.end());
    write_bytes(path("more.bin"), bytes);
    const auto json_chain = chain_of([&] { sample_record::read_from_json(path("more.json")); });
    ASSERT_FALSE(json_chain.empty());
    // For JSON only the innermost message is checked, by substring.
    EXPECT_NE(json_chain.back().message.find("holds text after its value"), std::string::npos);
    const auto binary_chain = chain_of([&] { sample_record::read_from_binary(path("more.bin")); });
    ASSERT_EQ(binary_chain.size(), 1u);
    EXPECT_EQ(binary_chain[0].function, "read_from_binary");
    // The count in the message is the number of extra bytes: 1 for the trailing byte, the size of
    // the whole file for a second object.
    EXPECT_EQ(binary_chain[0].message, "The binary file " + path("more.bin") + " holds " +
                                           std::to_string(a.binary.size()) + " bytes after its object");
  }
}

TEST_F(PersistenceFiles, ReSavingWritesTheMembersInDeclarationOrder) {
  // The members are out of order and spread over lines; the reader must find them by key and still
  // rebuild the book.
  write_text(path("shuffled.json"),
             R"({"root": {"history": null, "main": {"Class": "null object!"}, "owner": "x",
                 "Class": "qavrek::persistence_test::record_book"}})");
  const auto text = record_book::json_to_string(record_book::read_from_json(path("shuffled.json")));
  // ordered_json keeps keys in parse order, so items() shows the order in which json_to_string
  // wrote them.
  const auto envelope = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& member : envelope.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Class", "owner", "main", "history"}));
}

TEST_F(PersistenceFiles, JsonFileWithoutRootIsAnError) {
  // The member name is matched case-sensitively, so "Root" does not count.
  write_text(path("no_root.json"), R"({"Root": {"Class": "null object!"}})");
  const auto chain = chain_of([&] { sample_record::read_from_json(path("no_root.json")); });
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].function, "read_from_json");
  EXPECT_EQ(chain[0].message, "The JSON file " + path("no_root.json") + " has no \"root\" member");

  write_text(path("array.json"), "[1]");
  // A top-level array fails earlier, inside the JSON library's operator[], and the library's own
  // message is what the chain reports.
  EXPECT_EQ(chain_of([&] { sample_record::read_from_json(path("array.json")); }).at(0).message,
            "[json.exception.type_error.305] cannot use operator[] with a string argument with array");
}

TEST_F(PersistenceFiles, EmptyBinaryFileFailsOnTheClassName) {
  write_bytes(path("empty.bin"), {});
  const auto chain = chain_of([&] { sample_record::read_from_binary(path("empty.bin")); });
  ASSERT_FALSE(chain.empty());
  // Reading the class name is the first step of loading, so an empty file fails there, in load,
  // and the innermost message reports reading past the end.
  EXPECT_EQ(chain[0].function, "load");
  EXPECT_NE(chain.back().message.find("past the end of the stream"), std::string::npos);
}

// A JSON file that cannot be parsed (empty, cut short, not JSON) fails naming the class it was loaded as and
// the file, the parser's own error nested under it.
TEST_F(PersistenceFiles, AJsonFileThatCannotBeParsedIsNamedWithItsClass) {
  sample_record::write_to_json(path("whole.json"), std::make_shared<const sample_record>(full_values()));
  const std::string whole = text_of(path("whole.json"));
  struct damage {
    const char* label;
    std::string text;
    std::string parser_says;
  };
  // The parser reports parse_error.101 for all three kinds of damage.
  const std::vector<damage> damages = {
      {"empty", "", "parse_error.101"},
      {"cut short", whole.substr(0, whole.size() / 2), "parse_error.101"},
      {"not JSON", std::string("\x07\x00\x00\x00binary", 10), "parse_error.101"},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.label);
    write_text(path("damaged.json"), d.text);
    const auto chain = chain_of([&] { sample_record::read_from_json(path("damaged.json")); });
    // Exactly two links: the outer one names the class and the file, and its text after the head
    // must equal the parser's message word for word.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].function, "read_from_json");
    const std::string head =
        "qavrek::persistence_test::sample_record: The JSON file " + path("damaged.json") + " cannot be parsed: ";
    EXPECT_EQ(chain[0].message.substr(0, head.size()), head);
    EXPECT_EQ(chain[0].message.substr(head.size()), chain[1].message);
    EXPECT_NE(chain[1].message.find(d.parser_says), std::string::npos) << chain[1].message;
  }
}

TEST_F(PersistenceFiles, JsonToStringKeepsUtf8AsItIsAndRefusesTextThatIsNotUtf8) {
  auto values = full_values();
  // A valid two-byte UTF-8 sequence is written through as it is, not escaped.
  values.name = "Z\xc3\xbcrich";  // "Zürich"
  const auto text = sample_record::json_to_string(std::make_shared<const sample_record>(values));
  EXPECT_NE(text.find("\"name\": \"Z\xc3\xbcrich\""), std::string::npos);

  // A lone 0xff byte is not valid UTF-8, so the dump throws the library's type_error and writes
  // nothing.
  values.name = "\xff";
  EXPECT_THROW(sample_record::json_to_string(std::make_shared<const sample_record>(values)),
               ordered_json::type_error);
}

}  // namespace
}  // namespace qavrek::persistence_test

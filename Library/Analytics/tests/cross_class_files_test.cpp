// A file holds one class and loads only as that class: every persistable class reads its own files back and
// refuses the file of every other class, in both forms, with a message naming the two classes. Classes whose
// fields look alike (an HJM set and a lognormal set, the HJM and Cheyette settings, a measure and an
// interest-rate id, a currency and a discount definition) would otherwise load each other's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "persistable_samples.h"

namespace qavrek::persistence_samples {
namespace {

// The market ids have no file functions of their own: the templates give them theirs (as the Python
// module does).
struct currency_sample {
  using type = currency;
  static ptr_const<type> sample() { return std::make_shared<const type>(key("EUR")); }
};

struct discount_definition_sample {
  using type = discount_definition;
  static ptr_const<type> sample() { return std::make_shared<const type>(key("OIS")); }
};

struct discount_id_sample {
  using type = discount_id;
  static ptr_const<type> sample() { return discount("OIS", "EUR"); }
};

struct default_id_sample {
  using type = default_id;
  static ptr_const<type> sample() {
    return std::make_shared<const type>(key("ACME"), std::make_shared<const currency>(key("USD")), key("SNRFOR"),
                                        key("XR14"), key("2014"));
  }
};

enum class file_form { json, binary };

// One persistable class seen through its file functions: its sample written to a file, and a file read
// back as the class, given as what the loaded object saves (its JSON text, then its bytes).
struct persisted_class {
  std::string name;
  std::function<void(const std::string& path, file_form form)> write_sample;
  std::function<std::string(const std::string& path, file_form form)> read;
  std::string sample_forms;
};

// The sample as loading gives it back: loading settles what a stored form leaves open (a convention stored
// without calendar comes back with a default one), so that a file of it reads back to the same forms.
template <class T>
ptr_const<T> settled(const ptr_const<T>& sample) {
  ordered_json stored;
  serialization::save(stored, sample);
  ptr_const<T> loaded;
  serialization::load_shared_object(stored, loaded);
  return loaded;
}

template <class Sample>
persisted_class persisted() {
  using type = typename Sample::type;
  using files = serialization::persistable<type>;
  const ptr_const<type> sample = settled(Sample::sample());
  const auto forms = [](const ptr_const<type>& object) {
    const std::vector<unsigned char> bytes = binary_form(object);
    return files::json_to_string(object) + std::string(bytes.begin(), bytes.end());
  };
  return {serialization::class_name<type>(),
          [sample](const std::string& path, file_form form) {
            form == file_form::json ? files::write_to_json(path, sample) : files::write_to_binary(path, sample);
          },
          [forms](const std::string& path, file_form form) {
            return forms(form == file_form::json ? files::read_from_json(path) : files::read_from_binary(path));
          },
          forms(sample)};
}

template <class... Samples>
std::vector<persisted_class> persisted_classes(::testing::Types<Samples...>) {
  return {persisted<Samples>()...};
}

std::vector<persisted_class> every_persisted_class() {
  std::vector<persisted_class> classes = persisted_classes(all_samples{});
  for (auto& market : persisted_classes(::testing::Types<currency_sample, discount_definition_sample,
                                                         discount_id_sample, default_id_sample>{}))
    classes.push_back(std::move(market));
  return classes;
}

std::string refusal(const std::string& stored, const std::string& reader) {
  return "The class \"" + stored + "\" stored here cannot be loaded as a " + reader;
}

class CrossClassFiles : public scratch_files {};

// The table holds every class that the registries know, so that a class registered later joins it.
TEST_F(CrossClassFiles, TheTableHoldsEveryRegisteredClass) {
  std::vector<std::string> names;
  for (const auto& persisted : every_persisted_class()) names.push_back(persisted.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a class listed twice";
  for (const std::string& registered : JsonSerializationRegistry()->keys())
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), registered)) << registered;
}

TEST_F(CrossClassFiles, EveryClassReadsItsOwnFilesAndRefusesEveryOtherClasss) {
  const std::vector<persisted_class> classes = every_persisted_class();
  for (const file_form form : {file_form::json, file_form::binary}) {
    for (const persisted_class& written : classes) {
      const std::string path = this->path(form == file_form::json ? "object.json" : "object.bin");
      written.write_sample(path, form);
      for (const persisted_class& reader : classes) {
        SCOPED_TRACE(reader.name + " reading the " + (form == file_form::json ? "JSON" : "binary") + " file of " +
                     written.name);
        if (&reader == &written) {
          EXPECT_EQ(reader.read(path, form), written.sample_forms);
          continue;
        }
        try {
          reader.read(path, form);
          ADD_FAILURE() << "the file loaded";
        } catch (const Error& error) {
          // What the caller sees (the chain of the loading steps) ends with the refusal that names both.
          const std::string seen = error.what();
          const std::string expected = refusal(written.name, reader.name);
          EXPECT_EQ(innermost_text(error), expected);
          EXPECT_TRUE(seen.ends_with(expected)) << seen;
        }
      }
    }
  }
}

// Inside an object too, a nested envelope loads only as its own class: a Cheyette set whose HJM set is a
// lognormal set's envelope (whose fields it would otherwise take), and a measure whose discount id is a
// discount definition's.
TEST_F(CrossClassFiles, ANestedEnvelopeOfAnotherClassIsRefused) {
  ordered_json cheyette_file;
  serialization::save(cheyette_file["root"], cheyette_sample::sample());
  serialization::save(cheyette_file["root"]["parameters"], lognormal_sample::sample());
  write_text(this->path("cheyette.json"), cheyette_file.dump());
  EXPECT_EQ(innermost_message([&] { parameter_cheyette::read_from_json(this->path("cheyette.json")); }),
            refusal("qavrek::parameter_lognormal", "qavrek::parameter_markovian_hjm"));

  multi_process_stream measure_file;
  measure_file << serialization::class_name<measure>() << serialization::class_name<discount_definition>()
               << std::string("OIS");
  const std::vector<unsigned char> bytes = measure_file.GetRawData();
  write_text(this->path("measure.bin"), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(innermost_message([&] { measure::read_from_binary(this->path("measure.bin")); }),
            refusal("qavrek::discount_definition", "qavrek::discount_id"));
}

}  // namespace
}  // namespace qavrek::persistence_samples

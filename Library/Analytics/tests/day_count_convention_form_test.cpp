/*
 * Tests that the day count convention writes and reads its JSON and binary forms. They pin the
 * exact bytes and text written, with the calendar as an envelope of its own inside the convention.
 * They check that both archives read back to the same convention, including the null and
 * calendar-less cases. They check the refusals on load for a missing or foreign class name and an
 * unknown type, and that only the optional field falls back to ACT/365F when the data is absent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Analytics/parameters/day_count_convention_form.h"
#include "Core/logger.h"
#include "parameters_test_support.h"

namespace qavrek::parameters_test {
namespace {

// Reads from a separate stream that holds only the written bytes, so the round trip goes through
// the raw data alone, as a file would.
ptr_const<day_count_convention> from_binary(const multi_process_stream& written) {
  multi_process_stream reading;
  reading.SetRawData(written.GetRawData());
  return day_count_convention_from_binary(reading);
}

TEST(DayCountConventionForm, JsonNestsTheCalendarInTheConvention) {
  ordered_json j;
  day_count_convention_to_json(j, business_252().get());
  // The calendar is a full envelope with its own "Class" key, not a flat list of fields;
  // business_252 writes type 4 and two holidays.
  EXPECT_EQ(j.dump(),
            R"({"Class":"qavrek::day_count_convention","type":4,)"
            R"("calendar":{"Class":"qavrek::calendar","use_weekends":false,"dates":[43832.0,43840.0]}})");
}

TEST(DayCountConventionForm, BinaryIsNameTypeThenTheCalendarsNameFlagAndDates) {
  multi_process_stream s;
  day_count_convention_to_binary(s, business_252().get());
  multi_process_stream expected;
  // Binary has no nesting: convention name, type as int32, calendar name, weekend flag, holiday
  // count as uint32, then each holiday as a double, so two holidays give 2, 43832.0, 43840.0.
  expected << std::string("qavrek::day_count_convention") << std::int32_t{4} << std::string("qavrek::calendar")
           << false << std::uint32_t{2} << 43832.0 << 43840.0;
  EXPECT_EQ(s.GetRawData(), expected.GetRawData());
}

TEST(DayCountConventionForm, NullsAreTheNullEnvelopeAlone) {
  ordered_json null_convention;
  day_count_convention_to_json(null_convention, nullptr);
  // A null convention writes the null envelope with no type field at all.
  EXPECT_EQ(null_convention.dump(), R"({"Class":"null object!"})");
  ordered_json no_calendar;
  day_count_convention_to_json(no_calendar, act_365().get());
  // A convention without calendar still writes the calendar key, holding the null envelope.
  EXPECT_EQ(no_calendar.dump(), R"({"Class":"qavrek::day_count_convention","type":0,"calendar":{"Class":"null object!"}})");

  multi_process_stream s;
  day_count_convention_to_binary(s, nullptr);
  multi_process_stream expected;
  // In binary, a null is the null marker string and nothing after it.
  expected << std::string("null object!");
  EXPECT_EQ(s.GetRawData(), expected.GetRawData());
}

// What a convention reads back as: never null, and with a calendar whenever one was stored or not.
struct round_trip_case {
  const char* name;
  ptr_const<day_count_convention> saved;
  // Expected values on reading; use_weekends and holidays are compared only when has_calendar is
  // true.
  day_count_convention_type type;
  bool has_calendar;
  bool use_weekends;
  std::vector<datetime> holidays;
};

TEST(DayCountConventionForm, RoundTripsInBothArchives) {
  const std::vector<round_trip_case> cases = {
      {"business/252 with its calendar", business_252(), day_count_convention_type::BUSINESS_252, true, false,
       dates({43832.0, 43840.0})},
      {"a calendar with weekends",
       std::make_shared<const day_count_convention>(day_count_convention_type::ACT_360,
                                                    std::make_shared<const calendar>(true, dates({44000.0}))),
       day_count_convention_type::ACT_360, true, true, dates({44000.0})},
      {"no calendar comes back with a default one",
       std::make_shared<const day_count_convention>(day_count_convention_type::THIRTY_360),
       day_count_convention_type::THIRTY_360, true, true, {}},
      {"a null convention comes back as ACT/365F without calendar", nullptr, day_count_convention_type::ACT_365F,
       false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json j;
    day_count_convention_to_json(j, c.saved.get());
    multi_process_stream s;
    day_count_convention_to_binary(s, c.saved.get());
    // Both archives are checked against one row of expectations, so JSON and binary must load to
    // the same convention.
    for (const auto& read : {day_count_convention_from_json(j), from_binary(s)}) {
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->type(), c.type);
      ASSERT_EQ(read->calendar() != nullptr, c.has_calendar);
      // With no calendar there is nothing further to compare.
      if (!c.has_calendar) continue;
      EXPECT_EQ(read->calendar()->use_weekends(), c.use_weekends);
      EXPECT_EQ(read->calendar()->dates(), c.holidays);
    }
  }
}

TEST(DayCountConventionForm, LoadingFindsMembersByKey) {
  // Members come in another order than they are written, and the holidays are unsorted, so loading
  // must look fields up by key.
  const auto j = ordered_json::parse(
      R"({"calendar":{"dates":[44001.0,44000.0],"use_weekends":false,"Class":"qavrek::calendar"},"type":1,)"
      R"("Class":"qavrek::day_count_convention"})");
  const auto read = day_count_convention_from_json(j);
  EXPECT_EQ(read->type(), day_count_convention_type::ACT_360);
  EXPECT_FALSE(read->calendar()->use_weekends());
  // The calendar is initialised on load: its holidays come back in order.
  EXPECT_EQ(read->calendar()->dates(), dates({44000.0, 44001.0}));
}

// Envelopes without a usable class name, and the line that the class-name lookup logs for each.
TEST(DayCountConventionForm, AnEnvelopeWithoutAClassNameIsRefused) {
  const struct {
    const char* text;
    std::string logged;
  } cases[] = {
      {R"({"type":0,"calendar":{"Class":"null object!"}})", "json does not have a class name field!"},
      {R"({"Class":5,"type":0})", "name5is not a string!"},
      {R"({"Class":"qavrek::day_count_convention","type":0,"calendar":{"use_weekends":true}})",
       "json does not have a class name field!"},
      {R"(null)", "json does not have a class name field!"},
  };
  std::vector<std::string> log;
  // Captures every logged message so each case can assert exactly which line the class-name lookup
  // logged; the previous sink is put back after the loop.
  const auto previous = logger::SetSink(
      [&log](logger::Verbosity, std::string_view, unsigned, std::string_view message) { log.emplace_back(message); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    // Each case must fail in the class-name check of load_object, whether the name is missing at
    // the top, is not a string, is missing in the nested calendar, or the document is null.
    const auto failed = failure_of([&] { day_count_convention_from_json(ordered_json::parse(c.text)); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->function, "load_object");
    EXPECT_EQ(failed->file, "Library/Serialization/serialization_impl");
    EXPECT_EQ(failed->line, 247);
    EXPECT_EQ(failed->message, "Non valid class name");
    // Exactly one log line per case; for a non-string name the value is written between "name" and
    // "is" with no spaces.
    EXPECT_EQ(log, std::vector<std::string>({c.logged}));
  }
  logger::SetSink(previous);
  multi_process_stream s;
  // An empty class name in binary is refused with the same message as a missing one in JSON.
  s << std::string();
  EXPECT_EQ(failure_of([&] { from_binary(s); })->message, "Non valid class name");
}

// Each envelope loads only as the class it names: a calendar where the convention stands, a convention
// where its calendar stands, or any other name, is refused before a field is read.
TEST(DayCountConventionForm, AnEnvelopeOfAnotherClassIsRefused) {
  const std::string convention_name = "qavrek::day_count_convention";
  const std::string calendar_name = "qavrek::calendar";
  const struct {
    const char* text;
    std::string refusal;
  } cases[] = {
      {R"({"Class":"qavrek::calendar","type":1,"use_weekends":true,"dates":null})",
       "The class \"qavrek::calendar\" stored here cannot be loaded as a " + convention_name},
      {R"({"Class":"qavrek::day_count_convention","type":1,"calendar":{"Class":"qavrek::day_count_convention"}})",
       "The class \"qavrek::day_count_convention\" stored here cannot be loaded as a " + calendar_name},
      {R"({"Class":"y","type":1,"calendar":{"Class":"null object!"}})",
       "The class \"y\" stored here cannot be loaded as a " + convention_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each refusal names the stored class and the class that was expected at that place, so the
    // second case names the calendar as the reader.
    const auto failed = failure_of([&] { day_count_convention_from_json(ordered_json::parse(c.text)); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->function, "load_object");
    EXPECT_EQ(failed->file, "Library/Serialization/serialization_impl");
    EXPECT_EQ(failed->message, c.refusal);
  }
  multi_process_stream s;
  // A valid convention header followed by the convention's name where the calendar's name belongs,
  // so the refusal comes from the nested calendar.
  s << convention_name << std::int32_t{4} << convention_name << false << std::uint32_t{0};
  const auto failed = failure_of([&] { from_binary(s); });
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->message, "The class \"qavrek::day_count_convention\" stored here cannot be loaded as a " +
                                 calendar_name);
}

TEST(DayCountConventionForm, AnUnknownTypeIsRefused) {
  const auto j =
      ordered_json::parse(R"({"Class":"qavrek::day_count_convention","type":7,"calendar":{"Class":"null object!"}})");
  const auto failed = failure_of([&] { day_count_convention_from_json(j); });
  ASSERT_TRUE(failed.has_value());
  // Checked as a substring, since the message may carry more text around the type.
  EXPECT_NE(failed->message.find("unknown day count convention type 7"), std::string::npos) << failed->message;
}

// A field that older files lack reads as ACT/365F; any other field must be there.
TEST(DayCountConventionForm, AFieldMissingFromAnOlderFileDefaultsOnlyWhenAllowed) {
  using pointer = ptr_const<day_count_convention>;
  using form = serialization::persistent_form<day_count_convention_field<pointer>>;
  pointer convention = business_252();
  // The field is tied to convention, so loading through it overwrites business_252 in place.
  auto optional_field = persisted_day_convention_or_default(convention);
  // An empty JSON value counts as absent: the convention becomes ACT/365F with no calendar.
  form::load(ordered_json(), optional_field);
  ASSERT_NE(convention, nullptr);
  EXPECT_EQ(convention->type(), day_count_convention_type::ACT_365F);
  EXPECT_EQ(convention->calendar(), nullptr);

  convention = business_252();
  // A stream with no bytes left is treated the same way as an absent field in JSON.
  multi_process_stream exhausted;
  form::load(exhausted, optional_field);
  EXPECT_EQ(convention->type(), day_count_convention_type::ACT_365F);

  // The required field has no default: empty JSON fails at the class-name check, and the exhausted
  // stream must fail in some way.
  auto required_field = persisted_day_convention(convention);
  EXPECT_EQ(failure_of([&] { form::load(ordered_json(), required_field); })->message, "Non valid class name");
  EXPECT_TRUE(failure_of([&] { form::load(exhausted, required_field); }).has_value());
}

}  // namespace
}  // namespace qavrek::parameters_test

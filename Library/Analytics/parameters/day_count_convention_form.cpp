/*
 * Writes and reads a day count convention, with its holiday calendar nested inside it, either as
 * JSON or over a binary multi-process stream, through one set of templates shared by both archive
 * kinds. Each object goes out as its class name followed by its named members, and a null pointer
 * goes out as the null object name alone. Loading reads the class name first and stops there on a
 * null one. It then returns a default-constructed object rather than a null pointer, so a saved
 * null convention or calendar comes back as a default one.
 */
#include "Analytics/parameters/day_count_convention_form.h"

#include <memory>
#include <string>
#include <vector>

#include "Serialization/serialization_impl.h"
#include "Util/calendar.h"

namespace qavrek {
namespace {

namespace ser = serialization;

// The const is stripped so that the const JSON passed to day_count_convention_from_json selects
// the same archiver_wrapper as a mutable archive.
template <class Archive>
using wrapper = ser::archiver_wrapper<std::remove_const_t<Archive>>;

template <class Archive>
void save_calendar(Archive& archive, const calendar* holidays) {
  if (holidays == nullptr) {
    wrapper<Archive>::write_class_name(archive, ser::null_object_name);
    return;
  }
  wrapper<Archive>::write_class_name(archive, ser::class_name<calendar>());
  ser::save(wrapper<Archive>::member_for_writing(archive, "use_weekends"), holidays->use_weekends());
  ser::save(wrapper<Archive>::member_for_writing(archive, "dates"), holidays->dates());
}

template <class Archive>
void save_convention(Archive& archive, const day_count_convention* convention) {
  if (convention == nullptr) {
    wrapper<Archive>::write_class_name(archive, ser::null_object_name);
    return;
  }
  wrapper<Archive>::write_class_name(archive, ser::class_name<day_count_convention>());
  ser::save(wrapper<Archive>::member_for_writing(archive, "type"), convention->type());
  // The calendar goes in as a raw pointer nested under "calendar", so a convention without a
  // calendar writes the null object name there.
  save_calendar(wrapper<Archive>::member_for_writing(archive, "calendar"), convention->calendar().get());
}

// A default calendar, filled from the envelope unless that is a null one.
template <class Archive>
ptr_const<calendar> load_calendar(Archive& archive) {
  auto holidays = std::make_shared<calendar>();
  const std::string name = wrapper<Archive>::read_class_name(archive);
  ser::check_class_name(name, ser::class_name<calendar>());
  if (name == ser::null_object_name) return holidays;
  // These defaults stand for the weekend flag and the dates until the two loads below fill them.
  bool use_weekends = true;
  std::vector<datetime> dates;
  ser::load(wrapper<Archive>::member_for_reading(archive, "use_weekends"), use_weekends);
  ser::load(wrapper<Archive>::member_for_reading(archive, "dates"), dates);
  holidays->set_use_weekends(use_weekends);
  holidays->set_dates(std::move(dates));
  // This runs only after both setters, so the calendar is prepared from the loaded flag and dates.
  holidays->initialize();
  return holidays;
}

template <class Archive>
ptr_const<day_count_convention> load_convention(Archive& archive) {
  auto convention = std::make_shared<day_count_convention>();
  const std::string name = wrapper<Archive>::read_class_name(archive);
  ser::check_class_name(name, ser::class_name<day_count_convention>());
  if (name == ser::null_object_name) return convention;
  // The type starts from ACT_365F until it is read from the archive.
  auto type = day_count_convention_type::ACT_365F;
  ser::load(wrapper<Archive>::member_for_reading(archive, "type"), type);
  convention->set_type(type);
  // The nested calendar is loaded before initialize runs below, so the convention is prepared with
  // its loaded calendar; a null calendar in the file yields a default one.
  convention->set_calendar(load_calendar(wrapper<Archive>::member_for_reading(archive, "calendar")));
  convention->initialize();
  return convention;
}

}  // namespace

// The JSON and binary entry points each forward to the shared templates, so both forms hold the
// same layout; the save functions accept a null convention.
void day_count_convention_to_json(ordered_json& j, const day_count_convention* convention) {
  save_convention(j, convention);
}

ptr_const<day_count_convention> day_count_convention_from_json(const ordered_json& j) { return load_convention(j); }

void day_count_convention_to_binary(multi_process_stream& s, const day_count_convention* convention) {
  save_convention(s, convention);
}

ptr_const<day_count_convention> day_count_convention_from_binary(multi_process_stream& s) {
  return load_convention(s);
}

}  // namespace qavrek

/*
 * Keeps the process-wide records of which library objects are in use: counts of exports per
 * object, and, per object, the list of long-call marks, each with its kind, its call name and its
 * thread. Objects are keyed by object_identity, so pointers to different base parts of one owned
 * object share one entry. begin and end add and remove marks in pairs, and a separate count of
 * busy marks lets any_busy answer without a scan. user_of and the refusal messages tell callers
 * who holds an object, and forget_other_threads trims the records in a forked child.
 */
#include "Runtime/object_use.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <vector>

#include "Runtime/object_identity.h"

namespace qavrek::python {
namespace {

class use_counts {
 public:
  // A missing entry is created at zero and then incremented, so repeated exports of one object
  // stack.
  void add(const std::shared_ptr<const void>& object) { ++counts_[object_identity(object)]; }

  void remove(const std::shared_ptr<const void>& object) noexcept {
    const auto found = counts_.find(object_identity(object));
    // An entry is dropped at zero, so contains sees only objects that are still exported; removing
    // an object that was never added does nothing.
    if (found != counts_.end() && --found->second == 0) counts_.erase(found);
  }

  bool contains(const std::shared_ptr<const void>& object) const noexcept {
    return !counts_.empty() && counts_.find(object_identity(object)) != counts_.end();
  }

 private:
  std::map<object_identity, size_t, identity_order> counts_;
};

use_counts& exports() {
  static use_counts counts;
  return counts;
}

// The long calls that use each object, in the order they marked it.
using users = std::map<object_identity, std::vector<object_use::user>, identity_order>;

users& footprints() {
  static users marks;
  return marks;
}

// The busy marks in place.
size_t& busy_marks() {
  static size_t count = 0;
  return count;
}

const char* verb(object_use::use kind) {
  switch (kind) {
    case object_use::use::read:
      return "read";
    case object_use::use::written:
      return "written";
    case object_use::use::busy:
      break;
  }
  return "in use";
}

}  // namespace

void object_use::add_export(const std::shared_ptr<const void>& object) { exports().add(object); }
void object_use::remove_export(const std::shared_ptr<const void>& object) noexcept { exports().remove(object); }
bool object_use::exported(const std::shared_ptr<const void>& object) noexcept { return exports().contains(object); }

void object_use::begin(const std::shared_ptr<const void>& object, use kind, const char* call) {
  // Marks of the same object from several calls, or repeated ones, are kept side by side in the
  // order they were made.
  footprints()[object_identity(object)].push_back({kind, call, std::this_thread::get_id()});
  if (kind == use::busy) ++busy_marks();
}

void object_use::end(const std::shared_ptr<const void>& object, use kind, const char* call) noexcept {
  users& marks = footprints();
  const auto found = marks.find(object_identity(object));
  if (found == marks.end()) return;
  std::vector<user>& list = found->second;
  const std::thread::id thread = std::this_thread::get_id();
  // The call is matched by its pointer, not its text, so end must pass the same name pointer that
  // begin received; a mark that is not found is ignored.
  const auto mark = std::find_if(list.begin(), list.end(), [&](const user& one) {
    return one.kind == kind && one.call == call && one.thread == thread;
  });
  if (mark == list.end()) return;
  list.erase(mark);
  if (kind == use::busy) --busy_marks();
  if (list.empty()) marks.erase(found);
}

std::optional<object_use::user> object_use::user_of(const std::shared_ptr<const void>& object) noexcept {
  const users& marks = footprints();
  if (marks.empty()) return std::nullopt;
  const auto found = marks.find(object_identity(object));
  if (found == marks.end()) return std::nullopt;
  const std::vector<user>& list = found->second;
  const auto busy = std::find_if(list.begin(), list.end(), [](const user& one) { return one.kind == use::busy; });
  // A busy mark takes precedence over any read or written mark; otherwise the earliest mark is
  // reported.
  return busy != list.end() ? *busy : list.front();
}

bool object_use::in_long_call(const std::shared_ptr<const void>& object) noexcept {
  const std::optional<user> found = user_of(object);
  return found.has_value() && found->kind == use::busy;
}

void object_use::forget_other_threads() noexcept {
  const std::thread::id thread = std::this_thread::get_id();
  users& marks = footprints();
  size_t busy = 0;
  for (auto entry = marks.begin(); entry != marks.end();) {
    std::vector<user>& list = entry->second;
    // Only this thread's marks survive, and the busy count is recounted from them rather than
    // adjusted.
    std::erase_if(list, [&](const user& one) { return one.thread != thread; });
    busy += static_cast<size_t>(std::count_if(list.begin(), list.end(), [](const user& one) { return one.kind == use::busy; }));
    entry = list.empty() ? marks.erase(entry) : std::next(entry);
  }
  busy_marks() = busy;
}

bool object_use::any_in_use() noexcept { return !footprints().empty(); }

bool object_use::any_busy() noexcept { return busy_marks() > 0; }

std::string object_use::busy_refusal(const char* name, const user& by) {
  return std::string("the ") + name + " object is busy with the long call " + by.call;
}

std::string object_use::change_refusal(const char* name, const user& by) {
  return std::string("the ") + name + " is " + verb(by.kind) + " by the long call " + by.call +
         ": it cannot change until the call ends";
}

std::string object_use::change_refusal(const char* name, const char* held, const user& by) {
  return std::string("the ") + name + " holds a " + held + " that is " + verb(by.kind) + " by the long call " +
         by.call + ": it cannot change until the call ends";
}

}  // namespace qavrek::python

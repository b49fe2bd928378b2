#include "Runtime/footprint.h"

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "Runtime/PyQAVREKTypeRegistry.h"
#include "Runtime/interpreter_lock.h"

namespace qavrek::python {
namespace {

using use = object_use::use;

// Adds each held object to a footprint, as its holder's use makes it.
class footprint_adder final : public holdings_visitor {
 public:
  footprint_adder(std::function<void(const footprint_object&, use)> add, use holder)
      : add_(std::move(add)), holder_(holder) {}

  void held(const footprint_object& object, bool written_through) override {
    add_(object, written_through && holder_ != use::read ? use::busy : use::read);
  }

 private:
  std::function<void(const footprint_object&, use)> add_;
  use holder_;
};

// The first object, of those the object holds, that a long call uses; the walk stops there. A finder for
// writes follows only what a change of the object changes with it (held written through) and takes any use; a
// finder for reads follows everything and takes only objects a long call changes in place (busy).
class user_finder final : public holdings_visitor {
 public:
  enum class looking_for { writes, reads };
  explicit user_finder(looking_for what) : what_(what) {}

  void held(const footprint_object& object, bool written_through) override {
    if (what_ == looking_for::writes && !written_through) return;
    if (found_.has_value() || object.identity == nullptr) return;
    if (!seen_.insert(object_identity(object.identity)).second) return;
    if (const std::optional<object_use::user> user = object_use::user_of(object.identity);
        user.has_value() && (what_ == looking_for::writes || user->kind == use::busy)) {
      found_.emplace(object.name, *user);
      return;
    }
    visit_holdings(object, *this);
  }

  const std::optional<std::pair<const char*, object_use::user>>& found() const noexcept { return found_; }

 private:
  looking_for what_;
  std::set<object_identity, identity_order> seen_;
  std::optional<std::pair<const char*, object_use::user>> found_;
};

// Why a call may not read an object that another changes in place; `holder` names the object added that
// holds it (null for one added itself).
std::string read_refusal(const char* holder, const char* name, const object_use::user& by) {
  const std::string what = holder == nullptr ? std::string("the ") + name
                                             : std::string("the ") + holder + " holds a " + name + " that";
  return what + " is changed in place by the long call " + by.call + ": it cannot be read until the call ends";
}

}  // namespace

// A thread that Python ends as the interpreter exits holds no lock to change the marks with.
footprint::~footprint() {
  if (!lock_lost_at_exit()) unmark(marked_);
}

void footprint::add(const footprint_object& object, use kind) { add(object, kind, kind, kind != use::read, nullptr); }

void footprint::add_own_object(const footprint_object& object, bool changes) {
  add(object, use::busy, changes ? use::busy : use::read, changes, nullptr);
}

void footprint::add(const footprint_object& object, use kind, use holdings, bool changes, const char* holder) {
  if (object.identity == nullptr) return;
  const auto [position, added] = positions_.try_emplace(object_identity(object.identity), entries_.size());
  if (added) {
    entries_.push_back({object, kind, changes, holder});
  } else {
    entry& known = entries_[position->second];
    known.changes = known.changes || changes;
    if (known.kind >= kind) return;
    known.kind = kind;  // a stronger use: what it changes in place becomes busy too
  }
  const char* root = holder != nullptr ? holder : object.name;
  footprint_adder adder(
      [this, root](const footprint_object& held, use held_kind) {
        add(held, held_kind, held_kind, held_kind != use::read, root);
      },
      holdings);
  visit_holdings(object, adder);
}

void footprint::mark() {
  for (const entry& item : entries_) {
    const std::optional<object_use::user> user = object_use::user_of(item.object.identity);
    if (!user.has_value()) continue;
    if (!item.changes) {
      if (user->kind == use::busy) throw std::runtime_error(read_refusal(item.holder, item.object.name, *user));
      continue;
    }
    throw std::runtime_error(item.holder == nullptr ? object_use::change_refusal(item.object.name, *user)
                                                    : object_use::change_refusal(item.holder, item.object.name, *user));
  }
  for (; marked_ < entries_.size(); ++marked_) {
    const entry& item = entries_[marked_];
    if (item.kind != use::busy) object_use::begin(item.object.identity, item.kind, call_);
  }
}

std::vector<std::shared_ptr<const void>> footprint::busy_objects() const {
  std::vector<std::shared_ptr<const void>> busy;
  for (const entry& item : entries_)
    if (item.kind == use::busy) busy.push_back(item.object.identity);
  return busy;
}

void footprint::unmark(size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    const entry& item = entries_[i];
    if (item.kind != use::busy) object_use::end(item.object.identity, item.kind, call_);
  }
}

void refuse_change(const footprint_object& object) {
  if (!object_use::any_in_use() || object.identity == nullptr) return;
  if (const std::optional<object_use::user> user = object_use::user_of(object.identity))
    throw std::runtime_error(object_use::change_refusal(object.name, *user));
  user_finder finder(user_finder::looking_for::writes);
  visit_holdings(object, finder);
  if (finder.found().has_value())
    throw std::runtime_error(object_use::change_refusal(object.name, finder.found()->first, finder.found()->second));
}

void refuse_read(const footprint_object& object) {
  if (!object_use::any_busy() || object.identity == nullptr) return;
  user_finder finder(user_finder::looking_for::reads);
  visit_holdings(object, finder);
  if (finder.found().has_value())
    throw std::runtime_error(read_refusal(object.name, finder.found()->first, finder.found()->second));
}

void visit_holdings(const footprint_object& object, holdings_visitor& visitor) {
  if (object.own_holdings != nullptr) object.own_holdings(object.own_address, visitor);
  const PyQAVREKSpecialType* record = object.record;
  const void* address = object.address;
  while (record != nullptr) {
    const class_operations& operations = *record->operations;
    if (operations.holdings != nullptr) operations.holdings(address, visitor);
    if (operations.to_base == nullptr) return;
    const PyQAVREKSpecialType* base = PyQAVREKSpecialType_ofType(record->type->tp_base);
    if (base == nullptr) return;
    address = operations.to_base(address);
    record = base;
  }
}

}  // namespace qavrek::python

/*
 * Keeps the private copies a long call writes, each found by the address of its original, and
 * publishes them with long_call::exclusively so that no long call runs while the copies are
 * written back.
 */
#include "Runtime/private_copies.h"

#include <algorithm>
#include <utility>

#include "Runtime/long_call.h"

namespace qavrek::python {

std::shared_ptr<const void> private_copies::copy_of(const std::shared_ptr<const void>& original) const {
  const auto found = positions_.find(original.get());
  return found == positions_.end() ? nullptr : entries_[found->second].copy;
}

void private_copies::add(std::shared_ptr<const void> original, std::shared_ptr<const void> copy,
                         publish_function publish) {
  // The position recorded is entries_.size() taken before the push, which is the index the pushed
  // entry gets: the first entry is at 0, the next at 1.
  positions_.emplace(original.get(), entries_.size());
  entries_.push_back({std::move(original), std::move(copy), publish});
}

void private_copies::publish(const std::vector<const private_copies*>& sets) {
  // With nothing to publish it returns at once, so it never waits for the long calls in progress.
  if (std::all_of(sets.begin(), sets.end(), [](const private_copies* set) { return set->empty(); })) return;
  long_call::exclusively([&] {
    for (const private_copies* set : sets)
      for (const entry& item : set->entries_) item.publish(item.original.get(), item.copy.get());
  });
}

}  // namespace qavrek::python

#pragma once

#include <memory>

namespace qavrek::python {

// The identity of a library object: its ownership, which the pointers to its base parts share, or its
// address for a pointer that owns nothing (a Python list that a long call writes, named by its address).
struct object_identity {
  std::weak_ptr<const void> owner;
  const void* address;
  bool owned;

  explicit object_identity(const std::shared_ptr<const void>& object)
      : owner(object), address(object.get()), owned(object.use_count() > 0) {}
};

struct identity_order {
  bool operator()(const object_identity& a, const object_identity& b) const noexcept {
    if (a.owned != b.owned) return a.owned < b.owned;
    if (!a.owned) return a.address < b.address;
    return a.owner.owner_before(b.owner);
  }
};

}  // namespace qavrek::python

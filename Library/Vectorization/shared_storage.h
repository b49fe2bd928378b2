#pragma once

#include <cstddef>
#include <functional>

namespace qavrek {

// Whether two blocks of memory, of a_bytes at a and b_bytes at b, overlap; an empty block overlaps none.
inline bool blocks_overlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) noexcept {
  if (a_bytes == 0 || b_bytes == 0) return false;
  const auto* a_begin = static_cast<const std::byte*>(a);
  const auto* b_begin = static_cast<const std::byte*>(b);
  const std::less<const std::byte*> before;
  return before(a_begin, b_begin + b_bytes) && before(b_begin, a_begin + a_bytes);
}

// Whether writing one container may change what the other holds: they are one container, or their
// elements overlap in memory (a view of the other's storage). Any two of vector, matrix and tensor.
template <class A, class B>
bool shares_storage(const A& a, const B& b) noexcept {
  if (static_cast<const void*>(&a) == static_cast<const void*>(&b)) return true;
  return blocks_overlap(a.data(), a.size() * sizeof(*a.data()), b.data(), b.size() * sizeof(*b.data()));
}

}  // namespace qavrek

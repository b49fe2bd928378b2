#pragma once

#include <cstddef>
#include <functional>

namespace qavrek {

// Whether writing one container may change what the other holds: they are one container, or their
// elements overlap in memory (a view of the other's storage). Any two of vector, matrix and tensor.
template <class A, class B>
bool shares_storage(const A& a, const B& b) noexcept {
  if (static_cast<const void*>(&a) == static_cast<const void*>(&b)) return true;
  if (a.empty() || b.empty()) return false;
  const auto* a_begin = reinterpret_cast<const std::byte*>(a.data());
  const auto* b_begin = reinterpret_cast<const std::byte*>(b.data());
  const std::byte* a_end = a_begin + a.size() * sizeof(*a.data());
  const std::byte* b_end = b_begin + b.size() * sizeof(*b.data());
  const std::less<const std::byte*> before;
  return before(a_begin, b_end) && before(b_begin, a_end);
}

}  // namespace qavrek

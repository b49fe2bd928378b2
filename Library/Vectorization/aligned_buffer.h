#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/cpu_allocator.h"
#include "Vectorization/exported_storage_error.h"

namespace qavrek {

// A contiguous block of numbers that either owns its 64-byte aligned storage or views
// someone else's. A view never frees. Copying always gives an owning deep copy; moving
// hands the block over and leaves the source empty (and owning nothing).
//
// Exports: readers outside C++ that keep the storage's address (Python's buffer protocol) register
// while they live. An exported block stays where it is: swapping it, or taking it over by move
// assignment, throws ExportedStorageError, and move construction from it copies the values (or shares
// the view) instead of taking the block: the source keeps its storage and values, as a move may.
template <typename T>
class aligned_buffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "aligned_buffer holds plain numbers");

 public:
  aligned_buffer() noexcept = default;

  // Zero-filled owning storage; throws std::bad_alloc when it cannot be had.
  explicit aligned_buffer(size_t size) : data_(cpu_allocator::allocate_array<T>(size)), size_(size) {
    if (size_ > 0) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
  }

  static aligned_buffer view(T* data, size_t size) noexcept {
    aligned_buffer buffer;
    buffer.data_ = data;
    buffer.size_ = size;
    buffer.owner_ = false;
    return buffer;
  }

  aligned_buffer(const aligned_buffer& other) { copy_from(other); }

  aligned_buffer(aligned_buffer&& other) noexcept {
    if (other.exported()) {
      // The source keeps the block its readers see: owned values are copied, a view is shared.
      if (other.owner_) {
        copy_from(other);
      } else {
        data_ = other.data_;
        size_ = other.size_;
        owner_ = false;
      }
      return;
    }
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::exchange(other.owner_, true);
  }

  // Takes the other block over (view or owner), releasing what this one owned; neither may be exported.
  aligned_buffer& operator=(aligned_buffer&& other) {
    if (exported() || other.exported()) details::exported_storage_fail("operator=", "hand over the storage of");
    aligned_buffer taken(std::move(other));
    swap(taken);
    return *this;
  }

  // Copy assignment is the containers' business: a view writes through, an owner reallocates.
  aligned_buffer& operator=(const aligned_buffer&) = delete;

  ~aligned_buffer() { release(); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool owner() const noexcept { return owner_; }

  void add_export() const noexcept { ++exports_; }
  void remove_export() const noexcept { --exports_; }
  bool exported() const noexcept { return exports_ > 0; }
  // Throws ExportedStorageError naming the operation ("resize") while the storage is exported.
  void check_not_exported(const char* function, const char* operation) const {
    if (exported()) details::exported_storage_fail(function, operation);
  }

  // Exchanges the blocks; the exports stay with their containers, so neither block may be exported.
  void swap(aligned_buffer& other) {
    if (exported() || other.exported()) details::exported_storage_fail("swap", "swap");
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(owner_, other.owner_);
  }

  // Number of elements of a shape, or std::bad_alloc when the product does not fit.
  static size_t checked_product(size_t a, size_t b) {
    if (b != 0 && a > std::numeric_limits<size_t>::max() / b) throw std::bad_alloc();
    return a * b;
  }

 private:
  void copy_from(const aligned_buffer& other) {
    data_ = cpu_allocator::allocate_array<T>(other.size_);
    size_ = other.size_;
    if (size_ > 0) std::memcpy(static_cast<void*>(data_), other.data_, size_ * sizeof(T));
  }

  void release() noexcept {
    if (owner_) cpu_allocator::free(data_);
    data_ = nullptr;
    size_ = 0;
    owner_ = true;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  bool owner_ = true;
  // Readers that keep the address; counted on the container, never copied or moved with the values.
  mutable std::uint32_t exports_ = 0;
};

}  // namespace qavrek

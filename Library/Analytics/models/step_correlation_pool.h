#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Vectorization/matrix.h"

namespace qavrek::markovian_hjm_details {

// The distinct correlations of the simulation steps' draws, each kept once: steps of one length under one parameter
// row form the same correlation bit for bit, so a business-day grid of thousands of steps keeps a handful.
class step_correlation_pool {
 public:
  explicit step_correlation_pool(size_t n) : size_(n * n) {}

  // The row of `correlation` (n x n) among those kept, appended when no kept one has its bits.
  size_t row_of(const matrix<double>& correlation) {
    const double* values = correlation.data();
    const uint64_t key = hash_of_bits(values);
    const auto [first, last] = rows_.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (std::memcmp(kept_.data() + it->second * size_, values, size_ * sizeof(double)) == 0) return it->second;
    const size_t row = kept_.size() / size_;
    kept_.insert(kept_.end(), values, values + size_);
    rows_.emplace(key, row);
    return row;
  }

  // The kept correlations, one a row of n^2 values.
  matrix<double> rows() const {
    matrix<double> out(kept_.size() / size_, size_);
    std::copy(kept_.begin(), kept_.end(), out.data());
    return out;
  }

 private:
  // FNV-1a over the values' bit patterns.
  uint64_t hash_of_bits(const double* values) const noexcept {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size_; ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, values + i, sizeof(bits));
      hash = (hash ^ bits) * 1099511628211ull;
    }
    return hash;
  }

  size_t size_;
  std::vector<double> kept_;
  std::unordered_multimap<uint64_t, size_t> rows_;
};

}  // namespace qavrek::markovian_hjm_details

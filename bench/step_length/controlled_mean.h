#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace qavrek::step_length {

struct estimate {
  double mean = 0.0;
  double standard_error = 0.0;
};

// The mean of y over the paths with control variates: quantities x of the same paths whose means mu are known
// exactly. The estimate mean(y) - beta.(mean(x) - mu), beta the regression of y on x, has the variance of the
// regression's residual instead of y's. Without controls it is the plain sample mean.
class controlled_mean {
 public:
  explicit controlled_mean(std::vector<double> control_means = {})
      : means_(std::move(control_means)), size_(means_.size() + 1), sums_(size_), products_(size_ * size_) {}

  void add(double y, std::span<const double> x) {
    values_.assign(1, y);
    values_.insert(values_.end(), x.begin(), x.end());
    for (size_t i = 0; i < size_; ++i) {
      sums_[i] += values_[i];
      for (size_t j = 0; j < size_; ++j) products_[i * size_ + j] += values_[i] * values_[j];
    }
    count_ += 1.0;
  }

  void merge(const controlled_mean& other) {
    for (size_t i = 0; i < size_; ++i) sums_[i] += other.sums_[i];
    for (size_t i = 0; i < size_ * size_; ++i) products_[i] += other.products_[i];
    count_ += other.count_;
  }

  estimate result() const {
    // Centred sums of products: s(i, j) = sum (z_i - mean z_i)(z_j - mean z_j), z = (y, x).
    const auto centred = [&](size_t i, size_t j) {
      return products_[i * size_ + j] - sums_[i] * sums_[j] / count_;
    };
    // A control that differs from its mean by rounding alone (the same quantity on two grids that share their
    // paths) explains nothing and would make the regression singular: it is left out.
    std::vector<size_t> used;
    for (size_t i = 1; i < size_; ++i)
      if (centred(i, i) > 1e-12 * centred(0, 0)) used.push_back(i);
    const size_t k = used.size();
    std::vector<double> sxx(k * k), sxy(k), distance(k);
    for (size_t i = 0; i < k; ++i) {
      sxy[i] = centred(used[i], 0);
      distance[i] = sums_[used[i]] / count_ - means_[used[i] - 1];
      for (size_t j = 0; j < k; ++j) sxx[i * k + j] = centred(used[i], used[j]);
    }
    const std::vector<double> beta = solve(sxx, sxy);
    const std::vector<double> weighted_distance = solve(sxx, distance);
    double mean = sums_[0] / count_;
    double residual = centred(0, 0);
    double leverage = 0.0;
    for (size_t i = 0; i < k; ++i) {
      mean -= beta[i] * distance[i];
      residual -= beta[i] * sxy[i];
      leverage += distance[i] * weighted_distance[i];
    }
    const double residual_variance = std::max(0.0, residual) / (count_ - 1.0 - static_cast<double>(k));
    return {mean, std::sqrt(residual_variance * (1.0 / count_ + leverage))};
  }

 private:
  // a x = b for a small symmetric positive-definite a (k x k), by elimination.
  static std::vector<double> solve(std::vector<double> a, std::vector<double> b) {
    const size_t k = b.size();
    for (size_t p = 0; p < k; ++p) {
      for (size_t r = p + 1; r < k; ++r) {
        const double factor = a[r * k + p] / a[p * k + p];
        for (size_t c = p; c < k; ++c) a[r * k + c] -= factor * a[p * k + c];
        b[r] -= factor * b[p];
      }
    }
    for (size_t p = k; p-- > 0;) {
      for (size_t c = p + 1; c < k; ++c) b[p] -= a[p * k + c] * b[c];
      b[p] /= a[p * k + p];
    }
    return b;
  }

  std::vector<double> means_;
  size_t size_;
  std::vector<double> sums_;
  std::vector<double> products_;
  double count_ = 0.0;
  std::vector<double> values_;
};

}  // namespace qavrek::step_length

#pragma once

// Internal to the model's translation units: no public header includes it.

#include <algorithm>
#include <cstddef>

#include "Analytics/models/model_markovian_hjm.h"

namespace qavrek {

// Inline so that the walk and the adjoints' rows inline it.
inline double model_markovian_hjm::run_loading(size_t k, size_t p, size_t b, double s) const noexcept {
  if (p == b) return 0.0;
  const size_t end = run_end(p, k);
  if (rising(p, k)) return s * (b == end ? peak_loading_(b, k) : run_loadings_(b, k)) - run_loadings_(p, k);
  return run_loadings_(p, k) - s * (b == end ? 0.0 : run_loadings_(b, k));
}

// The loadings B(t_a, t_j) of every factor from one model date a to model dates j that mostly ascend, as a swap's
// dates do: per factor, p is the first date of the run of its scale that holds the intervals up to j (a when that
// run starts before a). The walk keeps the loading from a to p, the sum of the runs it has passed, the scale ratio
// e_p / e_a, and the ratio e_j / e_p carried interval by interval: a run of ascending dates pays one product per
// interval and one difference of the run's loadings per date. A date before the walk's restarts it from a.
class model_markovian_hjm::loading_walk {
 public:
  // `storage` holds 3n values for the walk's lifetime.
  loading_walk(const model_markovian_hjm& model, size_t origin, double* storage)
      : model_(model), n_(model.number_of_factors()), origin_(origin), passed_(storage), scale_(storage + n_),
        within_(storage + 2 * n_) {
    restart();
  }

  void move_to(size_t j) {
    if (j < at_) restart();
    if (model_.scales_fall_) {
      for (; at_ < j; ++at_) carry_interval();
      return;
    }
    for (; at_ < j; ++at_) {
      if (model_.run_boundary_[at_] != 0 && at_ > origin_)
        for (size_t k = 0; k < n_; ++k)
          if (model_.run_start(at_, k) == at_) pass_run(k);
      carry_interval();
    }
  }

  // B(t_a, T) into out, T in the interval after the walk's date (tail: the loadings from that date to T, or null).
  void loadings(const double* tail, double* out) const {
    const double* no_head = nullptr;
    loadings_beyond(no_head, no_head, tail, out);
  }

  // head_loadings + head_decays B(t_a, T) into out: the loading from a date before t_a through the head, the piece
  // up to t_a of the given decays and loadings (both null: the loading from t_a).
  void loadings_beyond(const double* head_decays, const double* head_loadings, const double* tail,
                       double* out) const {
    const auto through_head = [&](size_t k, double loading) {
      return head_decays == nullptr ? loading : head_loadings[k] + head_decays[k] * loading;
    };
    if (model_.scales_fall_) {
      // One falling run a factor, the last model date's loading 0: H_a - s H_j.
      const matrix<double>& to_last = model_.run_loadings_;
      for (size_t k = 0; k < n_; ++k) {
        double loading = to_last(origin_, k) - within_[k] * to_last(at_, k);
        if (tail != nullptr) loading += within_[k] * tail[k];
        out[k] = through_head(k, loading);
      }
      return;
    }
    for (size_t k = 0; k < n_; ++k) {
      double current = model_.run_loading(k, anchor(k), at_, within_[k]);
      if (tail != nullptr) current += within_[k] * tail[k];
      out[k] = through_head(k, passed_[k] + scale_[k] * current);
    }
  }

  size_t position() const noexcept { return at_; }
  size_t anchor(size_t k) const noexcept {
    return at_ == origin_ || model_.scales_fall_ ? origin_ : std::max(origin_, model_.run_start(at_ - 1, k));
  }
  double scale(size_t k) const noexcept { return model_.scales_fall_ ? 1.0 : scale_[k]; }
  double within(size_t k) const noexcept { return within_[k]; }

 private:
  void restart() {
    at_ = origin_;
    std::fill(within_, within_ + n_, 1.0);
    if (model_.scales_fall_) return;  // passed and scale are not read
    std::fill(passed_, passed_ + n_, 0.0);
    std::fill(scale_, scale_ + n_, 1.0);
  }

  void carry_interval() {
    for (size_t k = 0; k < n_; ++k) within_[k] *= model_.interval_decay_(at_, k);
  }

  // The walk stands on the last date of factor k's run.
  void pass_run(size_t k) {
    passed_[k] += scale_[k] * model_.run_loading(k, anchor(k), at_, within_[k]);
    scale_[k] *= within_[k];
    within_[k] = 1.0;
  }

  const model_markovian_hjm& model_;
  size_t n_;
  size_t origin_;
  size_t at_ = 0;
  double* passed_;  // B(t_a, t_p)
  double* scale_;   // e_p / e_a
  double* within_;  // e_at / e_p
};

}  // namespace qavrek

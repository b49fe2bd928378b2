#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Analytics/models/model_lognormal.h"
#include "Analytics/parameters/parameter_lognormal.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"

namespace qavrek {

// A spot of the family `Family` (diffusion_equity or diffusion_fx) simulated with the lognormal model: one
// state row, the log spot relative to its start, and the model's volatilities as the factors' loadings. The
// model is built on the diffusion's dates, the first being its valuation date, and borrows the parameter set,
// which the diffusion keeps.
template <class Family>
class diffusion_on_lognormal : public Family {
 public:
  // The spot at its start value: a zero log state.
  void states_initialize(matrix<double>& states) const override { states.fill(0.0); }
  size_t number_of_states() const override { return model_->number_of_states(); }
  size_t number_of_factors() const override { return model_->number_of_factors(); }

  void loading_dates(const datetime& from, const datetime& to, std::vector<datetime>& out) const override {
    model_->loading_dates(from, to, out);
  }
  double factor_loadings(const datetime& from, const datetime& to, double* at_end, double* growth) const override {
    return model_->factor_loadings(from, to, at_end, growth);
  }
  void step_scale_signs(size_t time_index, double* out) const override {
    model_->step_scale_signs(time_index, out);
  }
  void step_scales(size_t time_index, double* out) const override {
    const matrix<double>& scales = model_->incremental_volatility();
    std::copy(scales[time_index], scales[time_index] + number_of_factors(), out);
  }

  // The log spot's variance from the first date, the sum of its steps' up to the first date from `to` on: the
  // widest over the run, as it only grows.
  void pde_state_variances(const datetime&, const datetime& to, std::vector<double>& out) const override {
    const std::vector<datetime>& dates = this->dates();
    const auto at = std::lower_bound(dates.begin(), dates.end(), to);
    const size_t last = at == dates.end() ? dates.size() - 1 : static_cast<size_t>(at - dates.begin());
    const std::vector<double>& steps = model_->step_variance();
    double variance = 0.0;
    for (size_t i = 1; i <= last; ++i) variance += steps[i];
    out.push_back(variance);
  }

  // The spot's variance and drift take the set's correlation between its factors.
  const matrix<double>* own_correlation() const override { return &model_->parameter().correlation(); }

  const ptr_const<parameter_lognormal>& parameter() const noexcept { return params_; }
  const ptr_const<model_lognormal>& model() const noexcept { return model_; }

 protected:
  // The parameter set is required; the family is built from the dates and `family_arguments`.
  template <class... FamilyArguments>
  diffusion_on_lognormal(const std::vector<datetime>& dates, const ptr_const<parameter_lognormal>& params,
                         const FamilyArguments&... family_arguments)
      : Family(dates, family_arguments...), params_(params), model_(model_lognormal::on_dates(params_, this->dates())) {}

 private:
  // Declared before the model, which borrows it.
  ptr_const<parameter_lognormal> params_;
  ptr_const<model_lognormal> model_;
};

}  // namespace qavrek

#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/models/model_markovian_hjm.h"
#include "Core/check.h"
#include "Core/pointers.h"
#include "Util/datetime.h"
#include "Vectorization/matrix.h"
#include "Vectorization/vector.h"

namespace qavrek {

// What a model's conditional prices are, and so whether the market curve of its diffusion completes them.
enum class model_price_kind {
  // Normalised by the model's own forward prices from the first simulation date: the curve supplies the rest.
  relative_to_curve,
  // The whole price: the model's levels make the term structure, and the diffusion only keeps the curve.
  whole,
};

// A diffusion of the family `Family` (diffusion_ir or diffusion_credit) whose states, steps and conditional
// prices are those of a model. The states are the model's; its discounting row holds the integral of the
// rate or intensity.
//
// The model is built on the diffusion's dates, the first being its valuation date, and borrows the
// parameter set, which the diffusion keeps.
template <class Family, class Model, class Parameter, model_price_kind Prices>
class diffusion_on_model : public Family {
 public:
  // Every state starts at 0: with prices relative to the curve, zero deviations from it.
  void states_initialize(matrix<double>& states) const override { states.fill(0.0); }
  void propagate_state(matrix<double>& next, matrix<double>& current, size_t time_index,
                       const matrix<double>& gaussians, const change_of_measure& measure_change) const override {
    model_->evolve(measure_change, time_index, gaussians, current, next);
  }
  size_t number_of_states() const override { return model_->number_of_states(); }
  size_t number_of_factors() const override { return model_->number_of_factors(); }

  // The loadings of the Markovian HJM model that moves the factors (the model itself, or the driver of a
  // Black-Karasinski or Cheyette model); the unit loadings of a diffusion for other models.
  void loading_dates(const datetime& from, const datetime& to, std::vector<datetime>& out) const override {
    if constexpr (has_hjm_loadings) hjm_loadings().loading_dates(from, to, out);
  }
  double factor_loadings(const datetime& from, const datetime& to, double* at_end, double* growth) const override {
    if constexpr (has_hjm_loadings)
      return hjm_loadings().factor_loadings(from, to, at_end, growth);
    else
      return Family::factor_loadings(from, to, at_end, growth);
  }
  void step_scale_signs(size_t time_index, double* out) const override {
    if constexpr (has_hjm_loadings)
      hjm_loadings().step_scale_signs(time_index, out);
    else
      Family::step_scale_signs(time_index, out);
  }
  // The HJM step multiplies draw k by the state increment's standard deviation sv.
  void step_scales(size_t time_index, double* out) const override {
    if constexpr (has_hjm_loadings) {
      const matrix<double>& sv = hjm_loadings().incremental_volatility_sv();
      std::copy(sv[time_index], sv[time_index] + number_of_factors(), out);
    } else {
      Family::step_scales(time_index, out);
    }
  }

  // The widest variances of the states that the model's PDE grids stand for: the HJM model's bounded states (the
  // grids of the HJM and Black-Karasinski PDEs), the Cheyette x in the units of its grids (its y, which only
  // grows, and a model without PDE coefficients, NaN: not a centred Gaussian state).
  void pde_state_variances(const datetime& from, const datetime& to, std::vector<double>& out) const override {
    if constexpr (requires(const Model& model) { model.pde_variance(to); }) {
      const size_t dimensions = model_->number_of_pde_dimensions();
      if (model_->number_of_factors() == 1) {
        // The variance only grows: the widest is at the first simulation date from `to` on.
        const std::vector<datetime>& dates = model_->simulation_dates();
        const auto at = std::lower_bound(dates.begin(), dates.end(), to);
        out.push_back(model_->pde_variance(at == dates.end() ? dates.back() : *at));
        out.insert(out.end(), dimensions - 1, std::numeric_limits<double>::quiet_NaN());
      } else {
        out.insert(out.end(), dimensions, std::numeric_limits<double>::quiet_NaN());
      }
    } else if constexpr (has_hjm_loadings) {
      const size_t first = out.size();
      out.resize(first + number_of_factors());
      hjm_loadings().widest_states_variances(from, to, out.data() + first);
    } else {
      out.insert(out.end(), number_of_factors(), std::numeric_limits<double>::quiet_NaN());
    }
  }

  // The correlation of the Markovian HJM model that moves the factors; a model without one prices its factors
  // as independent (needs_independent_factors).
  const matrix<double>* own_correlation() const override {
    if constexpr (has_hjm_loadings)
      return &hjm_loadings().parameter().correlation();
    else
      return nullptr;
  }

  const ptr_const<Parameter>& parameter() const noexcept { return params_; }
  const ptr_const<Model>& model() const noexcept { return model_; }

 protected:
  // The parameter set is required; `model_name` names the model in that check's message. The model is
  // built from the parameter set, the first date, the dates and `model_arguments`.
  template <class Curve, class... ModelArguments>
  diffusion_on_model(const std::vector<datetime>& dates, const ptr_const<Curve>& curve,
                     const ptr_const<Parameter>& params, const char* model_name,
                     const ModelArguments&... model_arguments)
      : Family(dates, curve),
        params_(params),
        model_(model_on(params_, this->dates(), model_name, model_arguments...)) {}

  // ln of the price per path from `from`, which must be a simulation date (the states and the model's
  // tables belong to it), to `to`: the model's conditional price, plus the curve's `curve_log_price()`
  // when the model's is relative to it. Zeros when the dates are equal. `query` names the caller in the
  // date check's message.
  template <class CurveLogPrice>
  void log_price(vector<double>& output, const matrix<double>& states, const datetime& from, const datetime& to,
                 const char* query, const CurveLogPrice& curve_log_price) const {
    if (from == to) {
      output.fill(0.0);
      return;
    }
    this->check_simulation_date(from, query);
    model_->conditional_price(states, from, to, output);
    if constexpr (Prices == model_price_kind::relative_to_curve) output += curve_log_price();
  }

  // The simulated price from the first simulation date to `from`, a simulation date, per path: exp(-the
  // discounting row), times the curve's exp(curve_log_price()) when the model's prices are relative to it.
  template <class CurveLogPrice>
  void price_from_start(vector<double>& output, const matrix<double>& states, const datetime& from, const char* query,
                        const CurveLogPrice& curve_log_price) const {
    this->check_simulation_date(from, query);
    double shift = 0.0;
    if constexpr (Prices == model_price_kind::relative_to_curve) shift = curve_log_price();
    this->exp_of_shifted_row(output, states, model_->discounting_state_index(), shift);
  }

 private:
  template <class... ModelArguments>
  static ptr_const<Model> model_on(const ptr_const<Parameter>& params, const std::vector<datetime>& dates,
                                   const char* model_name, const ModelArguments&... model_arguments) {
    QAVREK_CHECK(params != nullptr, "a ", model_name, " diffusion needs its parameter set");
    return std::make_shared<const Model>(*params, dates.front(), dates, model_arguments...);
  }

  static constexpr bool is_hjm = std::is_same_v<Model, model_markovian_hjm>;
  static constexpr bool drives_by_hjm = requires(const Model& model) { *model.hjm_model(); };
  static constexpr bool has_hjm_loadings = is_hjm || drives_by_hjm;
  const model_markovian_hjm& hjm_loadings() const {
    if constexpr (is_hjm)
      return *model_;
    else
      return *model_->hjm_model();
  }

  // Declared before the model, which borrows it.
  ptr_const<Parameter> params_;
  ptr_const<Model> model_;
};

}  // namespace qavrek

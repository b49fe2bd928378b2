#include "Analytics/simulation/quanto_change_of_measure.h"

#include <cmath>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Analytics/diffusion/fx/diffusion_fx.h"
#include "Analytics/diffusion/ir/diffusion_ir.h"
#include "Analytics/parameters/parameter_checks.h"
#include "Analytics/simulation/loading_integrals.h"
#include "Core/check.h"
#include "Core/demangle.h"
#include "Core/text_format.h"

namespace qavrek {
namespace {

void check_inputs(const ptr_const<diffusion>& foreign_rate, const ptr_const<diffusion>& fx,
                  const matrix<double>& correlation) {
  QAVREK_CHECK(foreign_rate != nullptr && fx != nullptr,
               "a quanto change of measure needs the foreign rate and the fx");
  // Both are one-factor-or-more diffusions on the same dates: only their kinds tell the two apart.
  QAVREK_CHECK(dynamic_cast<const diffusion_ir*>(foreign_rate.get()) != nullptr,
               "the foreign rate of a quanto change of measure is an interest-rate diffusion, not a ",
               demangle(typeid(*foreign_rate).name()));
  QAVREK_CHECK(dynamic_cast<const diffusion_fx*>(fx.get()) != nullptr,
               "the fx of a quanto change of measure is an fx diffusion, not a ", demangle(typeid(*fx).name()));
  QAVREK_CHECK(foreign_rate->dates() == fx->dates(),
               "the foreign rate and the fx of a quanto change of measure must be built on the same dates");
  QAVREK_CHECK(correlation.rows() == foreign_rate->number_of_factors() &&
                   correlation.columns() == fx->number_of_factors(),
               "the correlation of a quanto change of measure has one row per factor of the foreign rate (",
               foreign_rate->number_of_factors(), ") and one column per factor of the fx (", fx->number_of_factors(),
               "), not ", correlation.rows(), " x ", correlation.columns());
  for (size_t f = 0; f < correlation.rows(); ++f)
    for (size_t x = 0; x < correlation.columns(); ++x)
      QAVREK_CHECK(std::abs(correlation(f, x)) <= 1.0 + parameter_checks::correlation_tolerance,
                   "the correlation of a quanto change of measure holds ", exact_text(correlation(f, x)), " at (", f,
                   ", ", x, "), which is not a correlation");
}

// Ones where the integrals are needed: each foreign factor's square and its products with the FX factors.
matrix<double> needed_products(size_t foreign, size_t fx) {
  matrix<double> weight(foreign + fx, foreign + fx);  // zero-filled
  for (size_t f = 0; f < foreign; ++f) {
    weight(f, f) = 1.0;
    for (size_t x = 0; x < fx; ++x) weight(foreign + x, f) = 1.0;
  }
  return weight;
}

// Per foreign factor f and FX factor x, rho_fx in column x n_f + f of row f.
matrix<double> pair_correlation(const matrix<double>& correlation) {
  const size_t nf = correlation.rows(), nx = correlation.columns();
  matrix<double> pairs(nf, nx * nf);
  for (size_t f = 0; f < nf; ++f)
    for (size_t x = 0; x < nx; ++x) pairs(f, x * nf + f) = correlation(f, x);
  return pairs;
}

// The integrals of the loading products over one step, and from them the step's row of the pair volatilities.
class step_pair_volatilities {
 public:
  step_pair_volatilities(const ptr_const<diffusion>& foreign_rate, const ptr_const<diffusion>& fx)
      : foreign_rate_(foreign_rate),
        nf_(foreign_rate->number_of_factors()),
        nx_(fx->number_of_factors()),
        integrals_({foreign_rate, fx}),
        weight_(needed_products(nf_, nx_)),
        products_((nf_ + nx_) * (nf_ + nx_)),
        signs_(nf_) {}

  // Row i of `out`: over the step from dates[i - 1] to dates[i], the integral of l_f sigma_x over s_f.
  void compute(size_t i, const std::vector<datetime>& dates, matrix<double>& out) {
    const size_t n = nf_ + nx_;
    integrals_.integrate(dates[i - 1], dates[i], weight_, products_.data());
    foreign_rate_->step_scale_signs(i, signs_.data());
    for (size_t f = 0; f < nf_; ++f) {
      const double variance = products_[f * n + f];
      for (size_t x = 0; x < nx_; ++x) {
        const double product = products_[(nf_ + x) * n + f];
        QAVREK_CHECK(std::isfinite(variance) && std::isfinite(product), "step ", i, " from ", dates[i - 1], " to ",
                     dates[i], ": the loadings of the foreign rate and the fx have no finite integral");
        // A factor that the step gives no variance draws nothing to shift.
        if (variance > 0.0 && signs_[f] != 0.0) out(i, x * nf_ + f) = signs_[f] * product / std::sqrt(variance);
      }
    }
  }

 private:
  ptr_const<diffusion> foreign_rate_;
  size_t nf_, nx_;
  loading_integrals integrals_;
  matrix<double> weight_;
  std::vector<double> products_, signs_;
};

}  // namespace

ptr_const<change_of_measure> quanto_change_of_measure(const ptr_const<diffusion>& foreign_rate,
                                                      const ptr_const<diffusion>& fx,
                                                      const matrix<double>& correlation) {
  check_inputs(foreign_rate, fx, correlation);
  const std::vector<datetime>& dates = foreign_rate->dates();
  matrix<double> volatility(dates.size(), fx->number_of_factors() * foreign_rate->number_of_factors());
  step_pair_volatilities step(foreign_rate, fx);
  for (size_t i = 1; i < dates.size(); ++i) step.compute(i, dates, volatility);
  return std::make_shared<const change_of_measure>(pair_correlation(correlation), std::move(volatility), fx,
                                                   correlation);
}

}  // namespace qavrek

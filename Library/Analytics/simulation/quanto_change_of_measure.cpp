#include "Analytics/simulation/quanto_change_of_measure.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Analytics/simulation/loading_integrals.h"
#include "Core/check.h"

namespace qavrek {
namespace {

void check_inputs(const ptr_const<diffusion>& foreign_rate, const ptr_const<diffusion>& fx,
                  const matrix<double>& correlation) {
  QAVREK_CHECK(foreign_rate != nullptr && fx != nullptr, "a quanto change of measure needs the foreign rate and the fx");
  QAVREK_CHECK(foreign_rate->dates() == fx->dates(),
               "the foreign rate and the fx of a quanto change of measure must be built on the same dates");
  QAVREK_CHECK(correlation.rows() == foreign_rate->number_of_factors() && correlation.columns() == fx->number_of_factors(),
               "the correlation of a quanto change of measure has one row per factor of the foreign rate (",
               foreign_rate->number_of_factors(), ") and one column per factor of the fx (", fx->number_of_factors(),
               "), not ", correlation.rows(), " x ", correlation.columns());
  for (double rho : correlation)
    QAVREK_CHECK(std::abs(rho) <= 1.0, "the correlation of a quanto change of measure holds ", rho,
                 ", which is not a correlation");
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

}  // namespace

ptr_const<change_of_measure> quanto_change_of_measure(const ptr_const<diffusion>& foreign_rate,
                                                      const ptr_const<diffusion>& fx,
                                                      const matrix<double>& correlation) {
  check_inputs(foreign_rate, fx, correlation);
  const size_t nf = foreign_rate->number_of_factors();
  const size_t nx = fx->number_of_factors();
  const size_t n = nf + nx;
  const std::vector<datetime>& dates = foreign_rate->dates();

  matrix<double> pair_correlation(nf, nx * nf);
  for (size_t f = 0; f < nf; ++f)
    for (size_t x = 0; x < nx; ++x) pair_correlation(f, x * nf + f) = correlation(f, x);

  matrix<double> volatility(dates.size(), nx * nf);
  loading_integrals integrals({foreign_rate, fx});
  const matrix<double> weight = needed_products(nf, nx);
  std::vector<double> products(n * n), signs(nf);
  for (size_t i = 1; i < dates.size(); ++i) {
    integrals.integrate(dates[i - 1], dates[i], weight, products.data());
    foreign_rate->step_scale_signs(i, signs.data());
    for (size_t f = 0; f < nf; ++f) {
      const double variance = products[f * n + f];
      for (size_t x = 0; x < nx; ++x) {
        const double product = products[(nf + x) * n + f];
        QAVREK_CHECK(std::isfinite(variance) && std::isfinite(product), "step ", i, " from ", dates[i - 1], " to ",
                     dates[i], ": the loadings of the foreign rate and the fx have no finite integral");
        // A factor that the step gives no variance draws nothing to shift.
        if (variance > 0.0 && signs[f] != 0.0) volatility(i, x * nf + f) = signs[f] * product / std::sqrt(variance);
      }
    }
  }
  return std::make_shared<const change_of_measure>(std::move(pair_correlation), std::move(volatility));
}

}  // namespace qavrek

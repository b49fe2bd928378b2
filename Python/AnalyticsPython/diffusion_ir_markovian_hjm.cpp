/*
 * Exposes the Markovian HJM interest-rate diffusion to Python as a subclass of diffusion_ir, built
 * from simulation dates, a discount curve and a Markovian HJM parameter set. Like the
 * Black-Karasinski and Cheyette diffusions, it takes its method table and holdings from the
 * templates in diffusion_methods.h and adds no methods of its own.
 */
#include <vector>

#include "AnalyticsPython/analytics_names.h"
#include "AnalyticsPython/diffusion_methods.h"
#include "Frame/wrapped_class.h"
#include "MarketPython/market_names.h"
#include "UtilPython/util_names.h"
#include "VectorizationPython/vectorization_names.h"

namespace qavrek::python {
namespace {

using rate = diffusion_ir_markovian_hjm;

// Built on its simulation dates (the first is the valuation date of its model), its market curve and the
// parameter set, which it shares.
struct diffusion_ir_markovian_hjm_binding {
  using type = rate;
  using base = diffusion_ir;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "diffusion_ir_markovian_hjm";
  // The parameter set is taken as ptr_const, so this constructor gives the diffusion no mutable
  // access to it.
  static constexpr const char* doc =
      "diffusion_ir_markovian_hjm(dates:(datetime, ...), curve:discountCurve,\n"
      "     params:parameterMarkovianHjm) -> diffusion_ir_markovian_hjm\n"
      "C++: diffusion_ir_markovian_hjm(const std::vector<datetime> &dates,\n"
      "    const ptr_const<discount_curve> &curve,\n"
      "    const ptr_const<parameter_markovian_hjm> &params)\n"
      "\n"
      "diffusion_ir_markovian_hjm - no description provided.\n"
      "\n"
      "Superclass: diffusion_ir\n\n";

  using constructors =
      overloads<constructor<"@vWW discountCurve parameterMarkovianHjm", rate, const std::vector<datetime>&,
                            const ptr_const<discount_curve>&, const ptr_const<parameter_markovian_hjm>&>>;

  // The interest-rate table instantiated for this type.
  static constexpr auto& methods = interest_rate_diffusion_methods<rate>;
  // Declares only the parameter set as read; the curve is left to the diffusion_ir binding.
  static constexpr auto holds = &holds_parameter<rate>;
};

}  // namespace
}  // namespace qavrek::python

extern "C" int PyQAVREKAddFile_diffusion_ir_markovian_hjm(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::diffusion_ir_markovian_hjm_binding>::AddFile(module_dict);
}

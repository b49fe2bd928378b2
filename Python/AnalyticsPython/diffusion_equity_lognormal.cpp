/*
 * Exposes the lognormal equity diffusion to Python as a subclass of diffusion_equity. A single
 * constructor builds it from simulation dates, a float start spot, the domestic discount curve and
 * the lognormal parameter set. Its method table and holdings come from the templates in
 * diffusion_methods.h, the same ones diffusion_fx_lognormal uses, so it defines no methods of its
 * own here.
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

using spot_diffusion = diffusion_equity_lognormal;

// Built on its simulation dates (the first is the valuation date of its model), the start spot, the domestic
// curve and the lognormal set, which it shares.
struct diffusion_equity_lognormal_binding {
  using type = spot_diffusion;
  using base = diffusion_equity;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "diffusion_equity_lognormal";
  // The Python signature lists the four constructor arguments in the C++ order; spot is a plain
  // float here.
  static constexpr const char* doc =
      "diffusion_equity_lognormal(dates:(datetime, ...), spot:float,\n"
      "    domestic_diffusion_ir:discountCurve, params:parameterLognormal)\n"
      "    -> diffusion_equity_lognormal\n"
      "C++: diffusion_equity_lognormal(const std::vector<datetime> &dates,\n"
      "    double spot,\n"
      "    const ptr_const<discount_curve> &domestic_diffusion_ir,\n"
      "    const ptr_const<parameter_lognormal> &params)\n"
      "\n"
      "diffusion_equity_lognormal - no description provided.\n"
      "\n"
      "Superclass: diffusion_equity\n\n";

  using constructors =
      overloads<constructor<"@vdWW discountCurve parameterLognormal", spot_diffusion, const std::vector<datetime>&,
                            double, const ptr_const<discount_curve>&, const ptr_const<parameter_lognormal>&>>;

  // A reference to the shared template table, which holds states_initialize, number_of_states and
  // number_of_factors.
  static constexpr auto& methods = spot_diffusion_methods<spot_diffusion>;
  // Adds only the parameter set; the domestic curve is left to the diffusion_equity binding's
  // holds.
  static constexpr auto holds = &holds_parameter<spot_diffusion>;
};

}  // namespace
}  // namespace qavrek::python

extern "C" int PyQAVREKAddFile_diffusion_equity_lognormal(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::diffusion_equity_lognormal_binding>::AddFile(module_dict);
}

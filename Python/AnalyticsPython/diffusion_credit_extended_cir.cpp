/*
 * Registers the extended CIR credit intensity as a Python type derived from diffusion_credit. Its
 * one constructor takes simulation dates, a survival curve and parameter_extended_cir. Its methods
 * and held objects come from the same diffusion_methods.h templates as the Black–Karasinski
 * binding, instantiated for this type. Only the name, docstring and constructor distinguish the
 * two files.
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

using intensity = diffusion_credit_extended_cir;

// Survival probabilities relative to the curve, the model giving their deviation from it.
struct diffusion_credit_extended_cir_binding {
  using type = intensity;
  using base = diffusion_credit;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "diffusion_credit_extended_cir";
  static constexpr const char* doc =
      "diffusion_credit_extended_cir(dates:(datetime, ...),\n"
      "    curve:survivalCurve, params:parameterExtendedCir)\n"
      "    -> diffusion_credit_extended_cir\n"
      "C++: diffusion_credit_extended_cir(const std::vector<datetime> &dates,\n"
      "     const ptr_const<survival_curve> &curve,\n"
      "    const ptr_const<parameter_extended_cir> &params)\n\n"
      "diffusion_credit_extended_cir - no description provided.\n\n"
      "Superclass: diffusion_credit\n\n";

  using constructors =
      overloads<constructor<"@vWW survivalCurve parameterExtendedCir", intensity, const std::vector<datetime>&,
                            const ptr_const<survival_curve>&, const ptr_const<parameter_extended_cir>&>>;

  // Shared table referenced, not copied; queries added for this type alone would need a table of
  // their own.
  static constexpr auto& methods = credit_diffusion_methods<intensity>;
  // The same holds_parameter template as the other credit intensities, instantiated for intensity.
  static constexpr auto holds = &holds_parameter<intensity>;
};

}  // namespace
}  // namespace qavrek::python

// Unmangled entry point that hands module_dict to AddFile and returns its result.
extern "C" int PyQAVREKAddFile_diffusion_credit_extended_cir(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::diffusion_credit_extended_cir_binding>::AddFile(module_dict);
}

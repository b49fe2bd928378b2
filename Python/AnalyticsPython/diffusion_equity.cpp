/*
 * Registers diffusion_equity with Python as a subclass of diffusion, in the
 * qavrekmodules.Analytics module. Its table exposes the state initializer, the domestic curve
 * accessor and the create_market_data adapter shared with the other diffusion families. holds()
 * declares the domestic curve as read.
 */
#include "AnalyticsPython/analytics_names.h"
#include "AnalyticsPython/diffusion_methods.h"
#include "Frame/wrapped_class.h"
#include "MarketPython/market_names.h"
#include "VectorizationPython/vectorization_names.h"

namespace qavrek::python {
namespace {

using entry = methods_of<diffusion_equity>;

// The base of the equity diffusions. Its view of simulated spots reads the domestic rate's view first among
// the data it is given.
struct diffusion_equity_binding {
  using type = diffusion_equity;
  using base = diffusion;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "diffusion_equity";
  static constexpr const char* doc = "diffusion_equity - no description provided.\n\nSuperclass: diffusion\n\n";

  // Ends with entry::end(), the terminating entry a Python method table needs.
  static inline PyMethodDef methods[] = {
      entry::method<"states_initialize", &diffusion_equity::states_initialize>(
          "states_initialize(self, states:matrix_IdE) -> None\n"
          "C++: void states_initialize(matrix<double> &states) override = 0;\n\n"),
      entry::method<"domestic_curve", &diffusion_equity::domestic_curve>(
          "domestic_curve(self) -> discountCurve\nC++: const ptr_const<discount_curve> &domestic_curve()\n\n"),
      entry::method<"create_market_data", &create_market_data>(create_market_data_doc),
      entry::end(),
  };

  // Only the curve is declared here; a concrete subclass such as diffusion_equity_lognormal adds
  // its parameter set through holds_parameter.
  static void holds(const diffusion_equity& spot, held_objects& held) { held.reads(spot.domestic_curve()); }
};

}  // namespace
}  // namespace qavrek::python

// Returns AddFile's result unchanged to the caller that passes the module dictionary.
extern "C" int PyQAVREKAddFile_diffusion_equity(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::diffusion_equity_binding>::AddFile(module_dict);
}

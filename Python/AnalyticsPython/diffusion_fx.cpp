/*
 * Registers diffusion_fx with Python as a subclass of diffusion. Its table exposes the state
 * initializer, the domestic and foreign curve accessors and the shared create_market_data adapter,
 * and holds() declares both curves as read. Concrete FX diffusions name this type as their base
 * and add their parameter set.
 */
#include "AnalyticsPython/analytics_names.h"
#include "AnalyticsPython/diffusion_methods.h"
#include "Frame/wrapped_class.h"
#include "MarketPython/market_names.h"
#include "VectorizationPython/vectorization_names.h"

namespace qavrek::python {
namespace {

using entry = methods_of<diffusion_fx>;

// The base of the FX diffusions. Its view of simulated rates reads the domestic rate's view first and the
// foreign rate's second among the data it is given.
struct diffusion_fx_binding {
  using type = diffusion_fx;
  using base = diffusion;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "diffusion_fx";
  static constexpr const char* doc = "diffusion_fx - no description provided.\n\nSuperclass: diffusion\n\n";

  // Ends with entry::end(), the terminating entry a Python method table needs.
  static inline PyMethodDef methods[] = {
      entry::method<"states_initialize", &diffusion_fx::states_initialize>(
          "states_initialize(self, states:matrix_IdE) -> None\n"
          "C++: void states_initialize(matrix<double> &states) override = 0;\n\n"),
      entry::method<"domestic_curve", &diffusion_fx::domestic_curve>(
          "domestic_curve(self) -> discountCurve\nC++: const ptr_const<discount_curve> &domestic_curve()\n\n"),
      entry::method<"foreign_curve", &diffusion_fx::foreign_curve>(
          "foreign_curve(self) -> discountCurve\nC++: const ptr_const<discount_curve> &foreign_curve()\n\n"),
      entry::method<"create_market_data", &create_market_data>(create_market_data_doc),
      entry::end(),
  };

  // Both curves come through const accessors on a const diffusion, so they are declared as read,
  // never written.
  static void holds(const diffusion_fx& rate, held_objects& held) {
    held.reads(rate.domestic_curve());
    held.reads(rate.foreign_curve());
  }
};

}  // namespace
}  // namespace qavrek::python

// Returns AddFile's result unchanged.
extern "C" int PyQAVREKAddFile_diffusion_fx(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::diffusion_fx_binding>::AddFile(module_dict);
}

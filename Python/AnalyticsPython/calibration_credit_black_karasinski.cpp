/*
 * Registers calibration_credit_black_karasinski as a Python type in qavrekmodules.Analytics by
 * handing wrapped_class a binding struct. The struct gives the Python name, the docstring, one
 * five-argument constructor, an empty method table, and a holds hook that lists the objects the
 * driver reads. wrapped_class reads these static members, and the extern "C" function below is the
 * single entry point that adds the type to a module dictionary.
 */
#include "AnalyticsPython/analytics_names.h"
#include "Frame/wrapped_class.h"
#include "MarketPython/market_names.h"
#include "UtilPython/util_names.h"
#include "VectorizationPython/vectorization_names.h"

namespace qavrek::python {
namespace {

using driver = calibration_credit_black_karasinski;

// Built from Python, calibrated only by native callers: the type has no methods of its own.
struct calibration_credit_black_karasinski_binding {
  using type = driver;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "calibration_credit_black_karasinski";
  static constexpr const char* doc =
      "calibration_credit_black_karasinski(valuation_date:datetime,\n"
      "    curve:survivalCurve,\n"
      "    calibration_settings:calibrationBlackKarasinskiSettings,\n"
      "    ir_parameters:parameterMarkovianHjm,\n"
      "    correlation_credit_ir:matrix_IdE)\n"
      "    -> calibration_credit_black_karasinski\n"
      "C++: calibration_credit_black_karasinski(\n"
      "    const datetime &valuation_date,\n"
      "    const ptr_const<survival_curve> &curve,\n"
      "    const ptr_const<calibration_black_karasinski_settings> &calibration_settings,\n"
      "     const ptr_const<parameter_markovian_hjm> &ir_parameters,\n"
      "    const matrix<double> &correlation_credit_ir)\n"
      "\n"
      "calibration_credit_black_karasinski - no description provided.\n\n";

  using constructors = overloads<constructor<
      "-@WWWWW datetime survivalCurve calibrationBlackKarasinskiSettings parameterMarkovianHjm matrix_IdE", driver,
      const datetime&, const ptr_const<survival_curve>&, const ptr_const<calibration_black_karasinski_settings>&,
      const ptr_const<parameter_markovian_hjm>&, const matrix<double>&>>;

  // methods_of<driver>::end() is the CPython sentinel that closes the table, so any entry added
  // later must go before it.
  static inline PyMethodDef methods[] = {methods_of<driver>::end()};

  // The curve and the rates' set, which a calibration reads live.
  static void holds(const driver& calibration, held_objects& held) {
    // Each reads call reports one object the driver reads; another live input would need its own
    // call here.
    held.reads(calibration.curve());
    held.reads(calibration.ir_parameters());
  }
};

}  // namespace
}  // namespace qavrek::python

// C linkage keeps the symbol name unmangled, so a loader can find it by name; the module
// dictionary is passed straight to AddFile and its result is returned unchanged.
extern "C" int PyQAVREKAddFile_calibration_credit_black_karasinski(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::calibration_credit_black_karasinski_binding>::AddFile(
      module_dict);
}

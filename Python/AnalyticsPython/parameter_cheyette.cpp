/*
 * Exposes the Cheyette parameter set to Python as a subclass of aad_state_parameters_manager. It
 * is built from a Markovian HJM set, a skew matrix, the skew dates and a long-term skew level, all
 * of them required. Its table is built by with_persistence from library_name and four accessors
 * named after those arguments. text() gives the JSON text of the set, and holds() declares that it
 * writes through the nested HJM set.
 */
#include <vector>

#include "AnalyticsPython/analytics_names.h"
#include "CorePython/core_names.h"
#include "Frame/persistence_methods.h"
#include "Frame/wrapped_class.h"
#include "UtilPython/util_names.h"
#include "VectorizationPython/vectorization_names.h"

namespace qavrek::python {
namespace {

using parameters = parameter_cheyette;
using entry = methods_of<parameters>;

// The set shares the HJM set it is given; skew_parameter() is a copy of the skew matrix.
struct parameter_cheyette_binding {
  using type = parameters;
  using base = aad_state_parameters_manager;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "parameter_cheyette";
  // Unlike the Black-Karasinski set there are no defaults, and the nested set is taken as
  // ptr_const rather than ptr_mutable.
  static constexpr const char* doc =
      "parameter_cheyette(parameters:parameterMarkovianHjm,\n"
      "    skew_parameter:matrix_IdE, skew_parameter_dates:(datetime, ...),\n"
      "    long_term_skew_level:float) -> parameter_cheyette\n"
      "C++: parameter_cheyette(\n"
      "    const ptr_const<parameter_markovian_hjm> &parameters,\n"
      "    const matrix<double> &skew_parameter,\n"
      "    const std::vector<datetime> &skew_parameter_dates,\n"
      "    double long_term_skew_level)\n"
      "\n"
      "parameter_cheyette - no description provided.\n"
      "\n"
      "Superclass: aad_state_parameters_manager\n\n";

  using constructors =
      overloads<constructor<"@WWvd parameterMarkovianHjm matrix_IdE", parameters,
                            const ptr_const<parameter_markovian_hjm>&, const matrix<double>&,
                            const std::vector<datetime>&, double>>;

  // parameters() returns a ptr_const here, so this accessor gives no mutable handle on the nested
  // set, unlike the Black-Karasinski one.
  static inline auto methods = with_persistence<parameters>(
      library_name,
      {entry::method<"skew_parameter_dates", &parameters::skew_parameter_dates>(
           "skew_parameter_dates(self) -> (datetime, ...)\n"
           "C++: const std::vector<datetime> &skew_parameter_dates()\n\n"),
       entry::method<"skew_parameter", &parameters::skew_parameter>(
           "skew_parameter(self) -> matrix_IdE\nC++: const matrix<double> &skew_parameter()\n\n"),
       entry::method<"long_term_skew_level", &parameters::long_term_skew_level>(
           "long_term_skew_level(self) -> float\nC++: double long_term_skew_level()\n\n"),
       entry::method<"parameters", &parameters::parameters>(
           "parameters(self) -> parameterMarkovianHjm\n"
           "C++: const ptr_const<parameter_markovian_hjm> &parameters()\n\n")});

  // The same text form as the Black-Karasinski set: json_text of the shared pointer.
  static std::string text(const ptr_const<parameters>& object) { return json_text(object); }

  // Its state's first part is the nested set's: set_state_parameters writes that set in place.
  static void holds(const parameters& set, held_objects& held) { held.writes_through(set.parameters()); }
};

}  // namespace
}  // namespace qavrek::python

// Returns AddFile's result unchanged to the caller that passes the module dictionary.
extern "C" int PyQAVREKAddFile_parameter_cheyette(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::parameter_cheyette_binding>::AddFile(module_dict);
}

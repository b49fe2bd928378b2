#include <cstddef>

#include "AnalyticsPython/analytics_names.h"
#include "Frame/wrapped_class.h"
#include "MarketPython/market_names.h"
#include "UtilPython/util_names.h"
#include "VectorizationPython/vectorization_names.h"

namespace qavrek::python {
namespace {

using manager = simulation_manager;
using entry = methods_of<manager>;

// A step of this many paths times factors takes some milliseconds or more: worth running without the
// interpreter lock, and worth stopping with Ctrl-C. A smaller one holds the lock.
constexpr size_t long_step = size_t{1} << 17;

bool is_long_step(const manager& walk) { return walk.number_of_paths() * walk.number_of_factors() >= long_step; }

}  // namespace

template <>
inline constexpr auto runs_long_when<&manager::propagate> = &is_long_step;

namespace {

// One batch of paths, driven date by date from Python. The views that data(i) returns read the manager's
// states live: after propagate(t) they answer for date t. Indices outside the diffusions or steps out of
// order are the library's errors.
struct simulation_manager_binding {
  using type = manager;
  static constexpr const char* module_path = "qavrekmodules.Analytics.";
  static constexpr const char* library_name = "simulation_manager";
  static constexpr const char* doc =
      "simulation_manager(assets:[diffusion, ...],\n"
      "    change_of_measures:[changeOfMeasure, ...], correlation:matrix_IdE,\n"
      "     config:randomConfig, simulation_dates:(datetime, ...))\n"
      "    -> simulation_manager\n"
      "C++: simulation_manager(std::vector<ptr_const<diffusion> > &&assets,\n"
      "    std::vector<ptr_const<change_of_measure> > &&change_of_measures,\n"
      "    const matrix<double> &correlation,\n"
      "    const ptr_const<random_config> &config,\n"
      "    const std::vector<datetime> &simulation_dates)\n"
      "\n"
      "simulation_manager - no description provided.\n\n";

  using constructors =
      overloads<constructor<"@llWWv matrix_IdE randomConfig", manager, const std::vector<ptr_const<diffusion>>&,
                            const std::vector<ptr_const<change_of_measure>>&, const matrix<double>&,
                            const ptr_const<random_config>&, const std::vector<datetime>&>>;

  static inline PyMethodDef methods[] = {
      entry::method<"propagate", &manager::propagate, call_mode::long_running>(
          "propagate(self, time_index:int) -> None\nC++: void propagate(size_t time_index)\n\n"),
      entry::method<"states_initialize", &manager::states_initialize>(
          "states_initialize(self) -> None\nC++: void states_initialize()\n\n"),
      entry::method<"data", &manager::data>(
          "data(self, i:int) -> marketData\nC++: const ptr_const<market_data> &data(size_t i)\n\n"),
      entry::end(),
  };

  // A step or a start writes the states in place, which the views that data(i) returned read: while a long
  // step runs they are busy, and while a long call reads one of them a step or a start is refused. Stopped
  // by Ctrl-C while it draws, a long step leaves the states as they were; later, it asks for
  // states_initialize.
  static void holds(const manager& walk, held_objects& held) {
    for (size_t i = 0; i < walk.number_of_diffusions(); ++i) held.writes_through(walk.data(i));
  }
};

}  // namespace
}  // namespace qavrek::python

extern "C" int PyQAVREKAddFile_simulation_manager(PyObject* module_dict) {
  return qavrek::python::wrapped_class<qavrek::python::simulation_manager_binding>::AddFile(module_dict);
}

#include <Python.h>

#include "Analytics/diffusion/credit/survival_curve_diffusion.h"
#include "AnalyticsPython/analytics_names.h"
#include "Frame/held_objects.h"
#include "MarketPython/market_names.h"

namespace qavrek::python {
namespace {

// A long call that reads the view reads its diffusion.
void holds(const survival_curve_diffusion& view, held_objects& held) {
  held.reads(view.asset());
}

}  // namespace
}  // namespace qavrek::python

// No Python type for the simulated survival curve, which reaches Python as a marketData: the registration
// declares only what it holds.
extern "C" int PyQAVREKAddFile_survival_curve_diffusion(PyObject*) {
  qavrek::python::declare_holdings<qavrek::survival_curve_diffusion, &qavrek::python::holds>();
  return 0;
}

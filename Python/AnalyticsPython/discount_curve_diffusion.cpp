#include <Python.h>

#include "Analytics/diffusion/ir/discount_curve_diffusion.h"
#include "AnalyticsPython/analytics_names.h"
#include "Frame/held_objects.h"
#include "MarketPython/market_names.h"

namespace qavrek::python {
namespace {

// A long call that reads the view reads its diffusion.
void holds(const discount_curve_diffusion& view, held_objects& held) {
  held.reads(view.asset());
}

}  // namespace
}  // namespace qavrek::python

// No Python type for the simulated discount curve, which reaches Python as a marketData: the registration
// declares only what it holds.
extern "C" int PyQAVREKAddFile_discount_curve_diffusion(PyObject*) {
  qavrek::python::declare_holdings<qavrek::discount_curve_diffusion, &qavrek::python::holds>();
  return 0;
}

#include <Python.h>

#include "Analytics/diffusion/fx/fx_spot_diffusion.h"
#include "AnalyticsPython/analytics_names.h"
#include "Frame/held_objects.h"
#include "MarketPython/market_names.h"

namespace qavrek::python {
namespace {

// A long call that reads the view reads its diffusion and the rate views it reads.
void holds(const fx_spot_diffusion& view, held_objects& held) {
  held.reads(view.asset());
  held.reads(view.domestic());
  held.reads(view.foreign());
}

}  // namespace
}  // namespace qavrek::python

// No Python type for the simulated FX spot, which reaches Python as a marketData: the registration
// declares only what it holds.
extern "C" int PyQAVREKAddFile_fx_spot_diffusion(PyObject*) {
  qavrek::python::declare_holdings<qavrek::fx_spot_diffusion, &qavrek::python::holds>();
  return 0;
}

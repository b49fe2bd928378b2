// What a long call's footprint costs beside a call of about 10 ms: a swaption valued on 100,000 simulated paths
// of a one-factor Hull-White rate (interestRateSwap.simulated_value, a 1Y x 10Y semi-annual swap on a view of
// the simulation) called from Python, whose footprint is the swap and its curve, the paths' discounting, the
// view, its diffusion, that diffusion's set and curve; the marking and freeing of that footprint alone; and the
// same library call made in C++ on the same objects. The Python modules are imported from the build's package
// folder by an interpreter embedded here.

#include <benchmark/benchmark.h>

#include <Python.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Frame/held_objects.h"
#include "Instrument/interest_rate_swap.h"
#include "Market/discount_curve.h"
#include "Runtime/PyQAVREKObject.h"
#include "Runtime/footprint.h"
#include "Vectorization/vector.h"

namespace {

using namespace qavrek;

constexpr const char* setup = R"(
import sys
sys.path.insert(0, PACKAGE)
import numpy as np
from qavrekmodules import Analytics, Instrument, Market, Random, Util, Vectorization

valuation, expiry = Util.datetime(2024, 1, 15), Util.datetime(2025, 1, 15)
convention = Util.dayCountConvention()
days = np.array([365.0, 1826.0, 3652.0, 7305.0])
curve = Market.discountCurve(valuation, list(valuation.serial() + days), list(np.exp(-0.03 * days / 365.0)))
rates = Analytics.parameterMarkovianHjm(np.array([[0.05]]), np.array([[0.01]]), np.array([[1.0]]), [expiry],
                                        [expiry], convention, Analytics.parameter_markovian_hjm_type.HULL_WHITE)
paths = 100000
config = Analytics.randomConfig(Random.random_type.MERSENNE_TWISTER, 5, paths, 2, 1)
manager = Analytics.simulationManager([Analytics.diffusionIrMarkovianHjm([valuation, expiry], curve, rates)],
                                      [Analytics.changeOfMeasure()], np.eye(1), config, [valuation, expiry])
manager.states_initialize()
manager.propagate(1)
view = Analytics.diffusion.diffusion_discount_curve(manager.data(0))
discounting = Vectorization.vector_IdE(paths)
view.discounting(discounting, expiry)
swap = Instrument.interestRateSwap(curve, expiry, Util.datetime(2035, 1, 15), "6M", convention)
value = lambda: swap.simulated_value(discounting, view, [0.03], True, False, False)
)";

// The embedded interpreter with the objects of `setup`, made once; it holds the interpreter lock.
class embedded {
 public:
  static embedded& instance() {
    static embedded made;
    return made;
  }

  PyObject* object(const char* name) const { return PyDict_GetItemString(globals_, name); }

  template <class T>
  ptr_const<T> library(const char* name) const {
    return std::static_pointer_cast<const T>(python::HeldObject(object(name)));
  }

 private:
  embedded() {
    Py_Initialize();
    globals_ = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* package = PyUnicode_FromString(QAVREK_PYTHON_PACKAGE_DIR);
    PyDict_SetItemString(globals_, "PACKAGE", package);
    Py_DECREF(package);
    if (PyRun_SimpleString(setup) != 0) throw std::runtime_error("the Python set-up failed");
  }

  PyObject* globals_ = nullptr;
};

void value_from_python(benchmark::State& state) {
  PyObject* value = embedded::instance().object("value");
  for (auto _ : state) {
    PyObject* result = PyObject_CallNoArgs(value);
    if (result == nullptr) {
      PyErr_Print();
      state.SkipWithError("the call failed");
      return;
    }
    Py_DECREF(result);
  }
}

void value_in_cpp(benchmark::State& state) {
  const embedded& python = embedded::instance();
  auto swap = std::const_pointer_cast<interest_rate_swap>(python.library<interest_rate_swap>("swap"));
  const ptr_const<vector<double>> discounting = python.library<vector<double>>("discounting");
  const ptr_const<discount_curve> view = python.library<discount_curve>("view");
  for (auto _ : state) benchmark::DoNotOptimize(swap->simulated_value(*discounting, view, {0.03}, true, false, false));
}

// The footprint that the frame builds for the call, marked and freed, its busy objects as the long call does.
void footprint_alone(benchmark::State& state) {
  const embedded& python = embedded::instance();
  const ptr_const<interest_rate_swap> swap = python.library<interest_rate_swap>("swap");
  const ptr_const<vector<double>> discounting = python.library<vector<double>>("discounting");
  const ptr_const<discount_curve> view = python.library<discount_curve>("view");
  size_t objects = 0;
  for (auto _ : state) {
    python::footprint uses("interestRateSwap.simulated_value");
    uses.add_own_object(python::footprint_object_of(swap), true);
    uses.add(python::footprint_object_of(discounting), python::object_use::use::read);
    uses.add(python::footprint_object_of(view), python::object_use::use::read);
    uses.mark();
    // The busy objects, which the long call marks and frees.
    const std::vector<std::shared_ptr<const void>> busy = uses.busy_objects();
    for (const auto& object : busy) python::object_use::begin(object, python::object_use::use::busy, uses.call());
    for (const auto& object : busy) python::object_use::end(object, python::object_use::use::busy, uses.call());
    objects = busy.size();
  }
  benchmark::DoNotOptimize(objects);
}

BENCHMARK(value_from_python)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(value_in_cpp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(footprint_alone)->Unit(benchmark::kMicrosecond);

}  // namespace

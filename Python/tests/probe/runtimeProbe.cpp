#include <atomic>
#include <map>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Core/aad_state_parameters_manager.h"
#include "Core/interruption.h"
#include "CorePython/core_names.h"
#include "Frame/wrapped_class.h"
#include "Runtime/footprint.h"
#include "Runtime/long_call.h"
#include "Runtime/object_use.h"
#include "VectorizationPython/vectorization_names.h"

// Test classes for the run time's services that no wrapped library class reaches yet: a long loop
// with interruption points, a parameter set's flat state, a constructor that takes a matrix over, and a
// gate that holds long calls back before they start.
namespace qavrek::probe {

// Spins for a while, an interruption point at every step, as the library's long loops do; stop_spins()
// ends the spins under way. The steps of every spinner are counted, so that a test sees a spin under way
// without asking its busy object.
class probe_spinner {
 public:
  size_t spin(double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const size_t stops = stops_.load();
    size_t steps = 0;
    while (std::chrono::steady_clock::now() < end && stops_.load() == stops) {
      ++steps;
      steps_taken_.fetch_add(1, std::memory_order_relaxed);
      interruption::point();
    }
    return steps;
  }

  // Spins, then fails as a library call does.
  size_t spin_then_fail(double seconds) const {
    spin(seconds);
    throw std::runtime_error("the spin failed");
  }

  static size_t steps_taken() noexcept { return steps_taken_.load(std::memory_order_relaxed); }
  static void stop_spins() noexcept { stops_.fetch_add(1); }

 private:
  static inline std::atomic<size_t> steps_taken_{0};
  static inline std::atomic<size_t> stops_{0};
};

// A flat state of a given size, as a parameter set exposes it.
class probe_state final : public aad_state_parameters_manager {
 public:
  explicit probe_state(size_t size) : values_(size) {
    set_state_parameters_size(size);
    set_initialized(true);
  }
  void finalize_aad(double*) const override {}
  size_t get_state_parameters(double* out) const override {
    std::copy(values_.begin(), values_.end(), out);
    return values_.size();
  }
  size_t set_state_parameters(const double* in) override {
    std::copy_n(in, values_.size(), values_.begin());
    return values_.size();
  }

 private:
  std::vector<double> values_;
};

// Takes its matrix over, as a change of measure takes its two matrices, and shares a copy of it.
class probe_matrix_taker {
 public:
  explicit probe_matrix_taker(matrix<double>&& values)
      : values_(std::move(values)), shared_(std::make_shared<const matrix<double>>(values_)) {}
  double sum() const { return std::accumulate(values_.begin(), values_.end(), 0.0); }
  const ptr_const<matrix<double>>& shared() const { return shared_; }

 private:
  matrix<double> values_;
  ptr_const<matrix<double>> shared_;
};

// Holds back the long calls that start, from hold() until release(): a publication that waits, without the
// interpreter lock, for release(). A long call started meanwhile marks its footprint and its busy objects,
// then waits for its turn; the footprint tests try their writes then, knowing the call has not read yet.
class probe_gate {
 public:
  static void hold() {
    python::long_call::exclusively([] {
      PyThreadState* state = PyEval_SaveThread();
      {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        released_.wait(lock, [] { return open_; });
        held_ = false;
        open_ = false;
      }
      PyEval_RestoreThread(state);
    });
  }

  static bool held() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

  static void release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    released_.notify_all();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable released_;
  static inline bool held_ = false;
  static inline bool open_ = false;
};

}  // namespace qavrek::probe

namespace qavrek::python {

template <>
inline constexpr const char* python_name<probe::probe_spinner> = "probeSpinner";
template <>
inline constexpr const char* python_name<probe::probe_state> = "probeState";
template <>
inline constexpr const char* python_name<probe::probe_matrix_taker> = "probeMatrixTaker";
template <>
inline constexpr const char* python_name<probe::probe_gate> = "probeGate";

namespace {

using probe::probe_gate;
using probe::probe_matrix_taker;
using probe::probe_spinner;
using probe::probe_state;

constexpr const char* path = "runtimeProbe.";

struct spinner_binding {
  using type = probe_spinner;
  static constexpr const char* module_path = path;
  static constexpr const char* library_name = "probe_spinner";
  static constexpr const char* doc = "probe_spinner()\n\n";
  using constructors = overloads<constructor<"@", probe_spinner>>;
  static inline PyMethodDef methods[] = {
      methods_of<probe_spinner>::method<"spin", &probe_spinner::spin, call_mode::long_running>(""),
      methods_of<probe_spinner>::method<"spin_holding_the_lock", &probe_spinner::spin>(""),
      methods_of<probe_spinner>::method<"spin_then_fail", &probe_spinner::spin_then_fail, call_mode::long_running>(""),
      methods_of<probe_spinner>::static_function<"steps_taken", &probe_spinner::steps_taken>(""),
      methods_of<probe_spinner>::static_function<"stop_spins", &probe_spinner::stop_spins>(""),
      methods_of<probe_spinner>::end(),
  };
};

struct state_binding {
  using type = probe_state;
  using base = aad_state_parameters_manager;
  static constexpr const char* module_path = path;
  static constexpr const char* library_name = "probe_state";
  static constexpr const char* doc = "probe_state(size:int)\n\n";
  using constructors = overloads<constructor<"@i", probe_state, size_t>>;
};

struct matrix_taker_binding {
  using type = probe_matrix_taker;
  static constexpr const char* module_path = path;
  static constexpr const char* library_name = "probe_matrix_taker";
  static constexpr const char* doc = "probe_matrix_taker(values:matrix_IdE)\n\n";
  using constructors = overloads<constructor<"@W matrix_IdE", probe_matrix_taker, matrix<double>&&>>;
  static inline PyMethodDef methods[] = {
      methods_of<probe_matrix_taker>::method<"sum", &probe_matrix_taker::sum>(""),
      methods_of<probe_matrix_taker>::method<"shared", &probe_matrix_taker::shared>(""),
      methods_of<probe_matrix_taker>::end(),
  };
};

struct gate_binding {
  using type = probe_gate;
  static constexpr const char* module_path = path;
  static constexpr const char* library_name = "probe_gate";
  static constexpr const char* doc = "probe_gate\n\n";
  static inline PyMethodDef methods[] = {
      methods_of<probe_gate>::static_function<"hold", &probe_gate::hold>(""),
      methods_of<probe_gate>::static_function<"held", &probe_gate::held>(""),
      methods_of<probe_gate>::static_function<"release", &probe_gate::release>(""),
      methods_of<probe_gate>::end(),
  };
};

}  // namespace
}  // namespace qavrek::python

namespace {

// busy(object): whether the library object of a wrapped object is busy with a long call, asked without
// calling it (which would refuse it).
PyObject* busy(PyObject*, PyObject* object) noexcept {
  if (!qavrek::python::PyQAVREKObject_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "busy() takes a wrapped object");
    return nullptr;
  }
  const std::shared_ptr<const void> held = qavrek::python::HeldObject(object);
  if (held == nullptr) return nullptr;
  return PyBool_FromLong(qavrek::python::object_use::in_long_call(held) ? 1 : 0);
}

// What the holdings that the bindings declare let a long call's footprint reach from an object: the walk
// that a footprint makes, each object once, noting whether a change of the holder changes it too (every
// step of the way written through).
class reach_walk final : public qavrek::python::holdings_visitor {
 public:
  void walk(const qavrek::python::footprint_object& object, bool changed) {
    changed_ = changed;
    qavrek::python::visit_holdings(object, *this);
  }
  void held(const qavrek::python::footprint_object& object, bool written_through) override {
    if (object.identity == nullptr) return;
    const bool changed = changed_ && written_through;
    const auto [position, added] = reached_.try_emplace(qavrek::python::object_identity(object.identity), changed);
    if (!added && (position->second || !changed)) return;
    position->second = changed;
    const bool outer = changed_;
    walk(object, changed);
    changed_ = outer;
  }
  // None: not reached; else whether a change of the holder changes it.
  PyObject* of(const std::shared_ptr<const void>& object) const {
    const auto found = reached_.find(qavrek::python::object_identity(object));
    if (found == reached_.end()) Py_RETURN_NONE;
    return PyBool_FromLong(found->second ? 1 : 0);
  }

 private:
  bool changed_ = true;
  std::map<qavrek::python::object_identity, bool, qavrek::python::identity_order> reached_;
};

// reach(holder, candidates): per candidate, None when the footprint of a call on the holder does not reach
// it, else whether a change of the holder changes it too.
PyObject* reach(PyObject*, PyObject* args) noexcept {
  PyObject* holder = nullptr;
  PyObject* candidates = nullptr;
  if (!PyArg_ParseTuple(args, "OO!", &holder, &PyList_Type, &candidates)) return nullptr;
  if (!qavrek::python::PyQAVREKObject_Check(holder)) {
    PyErr_SetString(PyExc_TypeError, "reach() takes a wrapped object");
    return nullptr;
  }
  const std::shared_ptr<const void> held = qavrek::python::HeldObject(holder);
  if (held == nullptr) return nullptr;
  const qavrek::python::PyQAVREKSpecialType* record = qavrek::python::PyQAVREKSpecialType_ofType(Py_TYPE(holder));
  reach_walk walk;
  walk.walk({held, record, held.get(), "holder"}, true);
  PyObject* result = PyList_New(PyList_GET_SIZE(candidates));
  if (result == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(candidates); ++i) {
    const std::shared_ptr<const void> candidate = qavrek::python::HeldObject(PyList_GET_ITEM(candidates, i));
    if (candidate == nullptr) {
      Py_DECREF(result);
      return nullptr;
    }
    PyList_SET_ITEM(result, i, walk.of(candidate));
  }
  return result;
}

PyMethodDef probe_functions[] = {{"busy", &busy, METH_O, nullptr},
                                 {"reach", &reach, METH_VARARGS, nullptr},
                                 {nullptr, nullptr, 0, nullptr}};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "runtimeProbe", nullptr, 0, probe_functions, nullptr, nullptr, nullptr, nullptr};

int add_spinner(PyObject* dict) { return qavrek::python::wrapped_class<qavrek::python::spinner_binding>::AddFile(dict); }
int add_state(PyObject* dict) { return qavrek::python::wrapped_class<qavrek::python::state_binding>::AddFile(dict); }
int add_matrix_taker(PyObject* dict) {
  return qavrek::python::wrapped_class<qavrek::python::matrix_taker_binding>::AddFile(dict);
}
int add_gate(PyObject* dict) { return qavrek::python::wrapped_class<qavrek::python::gate_binding>::AddFile(dict); }

}  // namespace

PyMODINIT_FUNC PyInit_runtimeProbe() {
  return qavrek::python::qavrekPythonUtil::InitializeModule(
      &probe_module, "runtimeProbe", {"qavrekmodules.Core", "qavrekmodules.Vectorization"},
      {&add_spinner, &add_state, &add_matrix_taker, &add_gate});
}

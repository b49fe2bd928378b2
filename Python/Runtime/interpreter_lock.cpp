#include "Runtime/interpreter_lock.h"

namespace qavrek::python {
namespace {

thread_local bool lost_at_exit = false;

}  // namespace

void take_lock_back(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // The lock is taken by C code: nothing but the interpreter's exit unwinds from here.
    lost_at_exit = true;
    throw;
  }
}

bool lock_lost_at_exit() noexcept { return lost_at_exit; }

}  // namespace qavrek::python

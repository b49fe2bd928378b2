#include "Runtime/interpreter_lock.h"

#include <cxxabi.h>

namespace qavrek::python {
namespace {

thread_local bool lost_at_exit = false;

}  // namespace

void take_lock_back(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (const abi::__forced_unwind&) {
    lost_at_exit = true;
    throw;
  }
}

bool lock_lost_at_exit() noexcept { return lost_at_exit; }

}  // namespace qavrek::python

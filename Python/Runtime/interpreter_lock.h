#pragma once

#include <Python.h>

namespace qavrek::python {

// Takes the interpreter lock back on this thread after a stretch without it (PyEval_RestoreThread). While
// the interpreter exits, Python ends any other thread that asks for the lock by unwinding its stack
// (abi::__forced_unwind), which every catch on the way must let pass; the frames it unwinds run without the
// lock, so that what they would hand back to Python they leave to the exit (see lock_lost_at_exit).
void take_lock_back(PyThreadState* state);

// Whether Python is ending this thread as the interpreter exits: it holds no lock and never will.
bool lock_lost_at_exit() noexcept;

}  // namespace qavrek::python

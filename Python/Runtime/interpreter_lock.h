#pragma once

#include <Python.h>

#include <exception>

namespace qavrek::python {

// Takes the interpreter lock back on this thread after a stretch without it (PyEval_RestoreThread). While
// the interpreter exits, Python ends any other thread that asks for the lock by unwinding its stack
// (a forced unwind), which every catch on the way must let pass; the frames it unwinds run without the
// lock, so that what they would hand back to Python they leave to the exit (see lock_lost_at_exit).
void take_lock_back(PyThreadState* state);

// Inside a catch (...): whether what is being handled is that unwind. It is a foreign exception, with no C++
// object to bind a reference to, and the only one for which there is no exception_ptr.
inline bool unwinding_at_exit() noexcept { return std::current_exception() == nullptr; }

// Whether Python is ending this thread as the interpreter exits: it holds no lock and never will.
bool lock_lost_at_exit() noexcept;

}  // namespace qavrek::python

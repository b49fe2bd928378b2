#pragma once

#include <Python.h>

#include "Runtime/py_reference.h"

namespace qavrek::python {

// What the argument readers take for a number. Python's int and float, and the numbers that present
// themselves as such through the numbers module's classes: numpy's integer scalars are ints (read
// through __index__), its floating scalars real numbers (read through __float__). A truth value is never
// a number here, and a complex number never a real one. Called with the interpreter lock held.
//
// Asking the numbers module runs Python code, which may fail: a signal handler's KeyboardInterrupt, a
// RecursionError near the recursion limit, a class's own __instancecheck__. The answer is then `failed`,
// with that exception pending, for the caller to pass on unchanged.
enum class number_answer { no, yes, failed };

// An int: Python's (not a bool), or an integral number with __index__.
number_answer is_integer(PyObject* object);

// A real number: an int as above, Python's float, or a real number with __float__.
number_answer is_real_number(PyObject* object);

// A bool: Python's, or numpy's bool scalar. Runs no Python code.
bool is_boolean(PyObject* object);

// A truth value: a bool as above, or an int.
number_answer is_truth_value(PyObject* object);

// The check of the items of one sequence, as `check` answers for each: an item of the type that the
// last item accepted had is accepted without asking again, since a class registered with the numbers
// module stays registered. The type is held, so that its identity means the same class throughout.
class item_check {
 public:
  explicit item_check(number_answer (*check)(PyObject*)) noexcept : check_(check) {}
  number_answer operator()(PyObject* item);

 private:
  number_answer (*check_)(PyObject*);
  py_reference accepted_;
};

}  // namespace qavrek::python

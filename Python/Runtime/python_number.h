#pragma once

#include <Python.h>

namespace qavrek::python {

// What the argument readers take for a number. Python's int and float, and the numbers that present
// themselves as such through the numbers module's classes: numpy's integer scalars are ints (read
// through __index__), its floating scalars real numbers (read through __float__). A truth value is never
// a number here, and a complex number never a real one. Called with the interpreter lock held.

// An int: Python's (not a bool), or an integral number with __index__.
bool is_integer(PyObject* object);

// A real number: an int as above, Python's float, or a real number with __float__.
bool is_real_number(PyObject* object);

// A bool: Python's, or numpy's bool scalar.
bool is_boolean(PyObject* object);

// A truth value: a bool as above, or an int.
bool is_truth_value(PyObject* object);

}  // namespace qavrek::python

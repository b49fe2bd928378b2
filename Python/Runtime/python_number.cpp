#include "Runtime/python_number.h"

#include <cstring>

#include "Runtime/py_reference.h"

namespace qavrek::python {
namespace {

// Whether the object is an instance of the numbers module's class `kind` ("Integral", "Real"). Only
// types other than Python's own numbers get here; an error in the look-up answers no.
bool registered_as(PyObject* object, const char* kind) {
  py_reference numbers = py_reference::steal(PyImport_ImportModule("numbers"));
  py_reference abstract = numbers ? py_reference::steal(PyObject_GetAttrString(numbers.get(), kind)) : py_reference();
  const int answer = abstract ? PyObject_IsInstance(object, abstract.get()) : -1;
  if (answer < 0) PyErr_Clear();
  return answer == 1;
}

}  // namespace

bool is_integer(PyObject* object) {
  if (PyBool_Check(object)) return false;
  if (PyLong_Check(object)) return true;
  return PyIndex_Check(object) && registered_as(object, "Integral");
}

bool is_real_number(PyObject* object) {
  if (PyFloat_Check(object) || is_integer(object)) return true;
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  return number != nullptr && number->nb_float != nullptr && !PyBool_Check(object) && registered_as(object, "Real");
}

// numpy's bool scalar is named numpy.bool_ before numpy 2 and numpy.bool since.
bool is_boolean(PyObject* object) {
  if (PyBool_Check(object)) return true;
  const char* name = Py_TYPE(object)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

bool is_truth_value(PyObject* object) { return is_boolean(object) || is_integer(object); }

}  // namespace qavrek::python

/*
 * Decides whether a Python object counts as an int, a real number or a truth value. Python's own
 * types are answered from exact type checks, and the numbers module's abstract classes are asked
 * only for other types that offer __index__ or __float__. item_check caches the last accepted type
 * so that a homogeneous sequence asks the numbers module at most once.
 */
#include "Runtime/python_number.h"

#include <cstring>

namespace qavrek::python {
namespace {

number_answer answer_of(bool yes) { return yes ? number_answer::yes : number_answer::no; }

// Whether the object is an instance of the numbers module's class `kind` ("Integral", "Real"). Only
// types other than Python's own numbers get here.
number_answer registered_as(PyObject* object, const char* kind) {
  const py_reference numbers = py_reference::steal(PyImport_ImportModule("numbers"));
  if (!numbers) return number_answer::failed;
  const py_reference abstract = py_reference::steal(PyObject_GetAttrString(numbers.get(), kind));
  if (!abstract) return number_answer::failed;
  const int answer = PyObject_IsInstance(object, abstract.get());
  return answer < 0 ? number_answer::failed : answer_of(answer == 1);
}

}  // namespace

number_answer is_integer(PyObject* object) {
  // bool is a subclass of int, so it is ruled out before PyLong_Check would take True as 1.
  if (PyBool_Check(object)) return number_answer::no;
  if (PyLong_Check(object)) return number_answer::yes;
  // A type without __index__ cannot be read as an int, so it is refused without importing the
  // numbers module.
  if (!PyIndex_Check(object)) return number_answer::no;
  return registered_as(object, "Integral");
}

number_answer is_real_number(PyObject* object) {
  if (PyFloat_Check(object)) return number_answer::yes;
  const number_answer integer = is_integer(object);
  if (integer != number_answer::no) return integer;
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  // Python's bool has __float__ and counts as a numbers.Real through int, so it is checked again
  // here to keep it from being accepted as real.
  if (number == nullptr || number->nb_float == nullptr || PyBool_Check(object)) return number_answer::no;
  return registered_as(object, "Real");
}

// numpy's bool scalar is named numpy.bool_ before numpy 2 and numpy.bool since.
bool is_boolean(PyObject* object) {
  if (PyBool_Check(object)) return true;
  const char* name = Py_TYPE(object)->tp_name;
  // Matched by type name, so numpy need not be imported.
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

number_answer is_truth_value(PyObject* object) { return is_boolean(object) ? number_answer::yes : is_integer(object); }

number_answer item_check::operator()(PyObject* item) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(item));
  // Compares type pointers only: in a list of numpy.float64 items, only the first item reaches
  // check_.
  if (type == accepted_.get()) return number_answer::yes;
  const number_answer answer = check_(item);
  // Only an accepted type is cached, so a refused or failed item is checked again each time it
  // appears.
  if (answer == number_answer::yes) accepted_ = py_reference::borrow(type);
  return answer;
}

}  // namespace qavrek::python

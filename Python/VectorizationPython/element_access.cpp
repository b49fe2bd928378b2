/*
 * Converts a Python subscript into a row-major storage position, and an assigned Python object
 * into a double, throwing python_error_already_set with the Python error set on failure. Callers
 * convert first with indices and value, which may run Python code, and only then call position
 * with the container's current shape. position rejects a wrong count of indices or an index
 * outside its extent, then folds the indices into one offset.
 */
#include "VectorizationPython/element_access.h"

#include "Runtime/python_error.h"
#include "Runtime/python_number.h"
#include "Runtime/qavrekPythonUtil.h"

namespace qavrek::python {
namespace {

// is_integer answers yes, no or failed; failed means a Python error is already set, so it is
// rethrown as is.
Py_ssize_t one_index(PyObject* index, const char* container) {
  const number_answer integer = is_integer(index);
  if (integer == number_answer::failed) throw python_error_already_set();
  if (integer == number_answer::no) {
    PyErr_Format(PyExc_TypeError, "%s indices must be ints, not %s", container,
                 qavrekPythonUtil::StripModule(Py_TYPE(index)->tp_name));
    throw python_error_already_set();
  }
  // Passing IndexError makes an int too large for Py_ssize_t raise IndexError instead of being
  // clipped.
  const Py_ssize_t value = PyNumber_AsSsize_t(index, PyExc_IndexError);
  if (value == -1 && PyErr_Occurred()) throw python_error_already_set();
  return value;
}

size_t checked_index(Py_ssize_t value, size_t extent, size_t dimension, const char* container) {
  const auto size = static_cast<Py_ssize_t>(extent);
  // With extent 4, index -1 becomes 3, while -5 becomes -1 and is refused; the message reports the
  // index as given.
  const Py_ssize_t position = value < 0 ? value + size : value;
  if (position < 0 || position >= size) {
    PyErr_Format(PyExc_IndexError, "%s index %zd is out of range for dimension %zu of size %zu", container, value,
                 dimension, extent);
    throw python_error_already_set();
  }
  return static_cast<size_t>(position);
}

}  // namespace

std::vector<Py_ssize_t> element_access::indices(PyObject* subscript, const char* container) {
  if (!PyTuple_Check(subscript)) return {one_index(subscript, container)};
  // The tuple is immutable, and it holds its items while their conversion runs.
  std::vector<Py_ssize_t> converted;
  converted.reserve(static_cast<size_t>(PyTuple_GET_SIZE(subscript)));
  for (Py_ssize_t d = 0; d < PyTuple_GET_SIZE(subscript); ++d)
    converted.push_back(one_index(PyTuple_GET_ITEM(subscript, d), container));
  return converted;
}

size_t element_access::position(const std::vector<Py_ssize_t>& indices, const std::vector<size_t>& shape,
                                const char* container) {
  if (indices.size() != shape.size()) {
    PyErr_Format(PyExc_IndexError, "%s takes %zu indices, got %zu", container, shape.size(), indices.size());
    throw python_error_already_set();
  }
  size_t position = 0;
  // Folds row by row: shape {3, 4} and indices {2, 1} give 0 * 3 + 2 = 2, then 2 * 4 + 1 = 9.
  for (size_t d = 0; d < indices.size(); ++d)
    position = position * shape[d] + checked_index(indices[d], shape[d], d, container);
  return position;
}

double element_access::value(PyObject* value, const char* container) {
  // A null value is how the mapping protocol asks for deletion.
  if (value == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s elements cannot be deleted", container);
    throw python_error_already_set();
  }
  const number_answer real = is_real_number(value);
  if (real == number_answer::failed) throw python_error_already_set();
  if (real == number_answer::no) {
    PyErr_Format(PyExc_TypeError, "%s elements are floats, not %s", container,
                 qavrekPythonUtil::StripModule(Py_TYPE(value)->tp_name));
    throw python_error_already_set();
  }
  const double number = PyFloat_AsDouble(value);
  // -1.0 is also a valid float, so only a set Python error marks failure.
  if (number == -1.0 && PyErr_Occurred()) throw python_error_already_set();
  return number;
}

}  // namespace qavrek::python

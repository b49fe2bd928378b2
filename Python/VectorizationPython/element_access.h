#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

namespace qavrek::python {

// Subscripts of the numeric containers: v[i], m[i, j], t[i, j, k]. Negative indices count from the end.
// Failures throw python_error_already_set with IndexError (an index outside its extent, or the wrong
// number of indices) or TypeError (an index that is not an int, a value that is not a float).
//
// Converting an index or a value may run Python code (an __index__ or __float__, numbers' isinstance),
// which may resize the container or let another thread do it: both are converted before the container's
// shape is read, and the position is computed from that shape with no Python code before the access.
class element_access {
 public:
  // The subscript's indices as given, converted: one for a single index, one per item of a tuple.
  static std::vector<Py_ssize_t> indices(PyObject* subscript, const char* container);
  // The storage position of the indices in a row-major container of the shape. Runs no Python code.
  static size_t position(const std::vector<Py_ssize_t>& indices, const std::vector<size_t>& shape,
                         const char* container);
  // The float that an element receives.
  static double value(PyObject* value, const char* container);
};

}  // namespace qavrek::python

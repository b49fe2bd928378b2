#pragma once

#include <Python.h>

#include <memory>

namespace qavrek::python {

// What a buffer exported over a library object's numbers holds while a reader (a memoryview, a numpy array)
// uses it: the library object, and the shape and strides handed out. `end` runs once, when the reader
// releases the buffer.
class buffer_export {
 public:
  virtual ~buffer_export() = default;
  virtual void end() noexcept = 0;

  // The object that a buffer names as its exporter (Py_buffer::obj): a new Python object that owns the
  // export, so that the buffer keeps the library object alive and not the Python object that exported it.
  // A view stored on that object (m.view = numpy.asarray(m)) then makes no reference cycle, which the cycle
  // collector could not see through a numpy array. Null with a Python error when it cannot be made.
  static PyObject* owner(std::unique_ptr<buffer_export> record);

  // Readies the owners' type; false with a Python error.
  static bool ready();
};

}  // namespace qavrek::python

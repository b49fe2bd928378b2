/*
 * Moves errors between C++ and Python's pending exception. set_error builds the message as a str
 * object. raise_current_exception rethrows the exception being handled and maps its C++ type to a
 * Python type. take_pending_exception and restore_exception move the pending exception into and
 * out of a py_reference, using the single-object API from Python 3.12 and the type, value and
 * traceback triple before it. raise_with_cause and attach_cause use that pair to chain a new
 * exception to the one it replaces.
 */
#include "Runtime/python_error.h"

#include <new>
#include <stdexcept>

#include "Core/error.h"
#include "Core/interruption.h"
#include "Vectorization/exported_storage_error.h"

namespace qavrek::python {

void set_error(PyObject* type, std::string_view message) noexcept {
  py_reference text = py_reference::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;  // the decoding failure is the pending error
  PyErr_SetObject(type, text.get());
}

void raise_current_exception() noexcept {
  try {
    // Rethrowing lets the catch clauses below match the active exception by type, and the first
    // clause that matches wins.
    throw;
  } catch (const python_error_already_set&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a helper reported a Python error but set none");
  } catch (const interrupted& error) {
    // The signal handler's exception (KeyboardInterrupt for Ctrl-C) is pending already.
    if (!PyErr_Occurred()) set_error(PyExc_KeyboardInterrupt, error.what());
  } catch (const ExportedStorageError& error) {
    set_error(PyExc_BufferError, error.what());
  } catch (const NotImplementedError& error) {
    set_error(PyExc_NotImplementedError, error.what());
  } catch (const Error& error) {
    set_error(PyExc_RuntimeError, error.what());
  } catch (const std::bad_alloc& error) {
    set_error(PyExc_MemoryError, error.what());
  } catch (const std::out_of_range& error) {
    set_error(PyExc_IndexError, error.what());
  } catch (const std::invalid_argument& error) {
    set_error(PyExc_ValueError, error.what());
  } catch (const std::length_error& error) {
    set_error(PyExc_ValueError, error.what());
  } catch (const std::domain_error& error) {
    set_error(PyExc_ValueError, error.what());
  } catch (const std::exception& error) {
    set_error(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

py_reference take_pending_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  // The result is a new reference, or null when nothing is pending, which steal accepts.
  return py_reference::steal(PyErr_GetRaisedException());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  // Normalising turns a raw value (a string, a tuple or null) into an instance of the type, so the
  // returned object is always an exception object.
  PyErr_NormalizeException(&type, &value, &traceback);
  // The traceback is stored on the object because only the object is returned, and the references
  // to the type and the traceback are dropped below.
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return py_reference::steal(value);
#endif
}

void restore_exception(py_reference exception) noexcept {
  if (!exception) return;
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  PyObject* value = exception.release();
  // PyErr_Restore steals all three references: Py_NewRef supplies one for the type, and
  // PyException_GetTraceback returns a new reference or null.
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value, PyException_GetTraceback(value));
#endif
}

std::string exception_text(PyObject* exception) {
  if (exception == nullptr) return "unknown error";
  py_reference text = py_reference::steal(PyObject_Str(exception));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (utf8 == nullptr) {
    // Clears the error raised by str() or by the UTF-8 conversion, so it does not stay pending
    // beside the returned placeholder.
    PyErr_Clear();
    return "unprintable error";
  }
  return std::string(Py_TYPE(exception)->tp_name) + ": " + utf8;
}

void raise_with_cause(PyObject* type, std::string_view message) noexcept {
  // The pending exception is taken first because set_error would otherwise overwrite it. The new
  // exception is then set, and the taken one becomes its __cause__.
  py_reference cause = take_pending_exception();
  set_error(type, message);
  attach_cause(std::move(cause));
}

void attach_cause(py_reference cause) noexcept {
  if (!cause) return;
  py_reference raised = take_pending_exception();
  // PyException_SetCause steals the reference to the cause, hence release(). When no new exception
  // is pending, the cause is dropped and nothing is raised.
  if (raised) PyException_SetCause(raised.get(), cause.release());
  restore_exception(std::move(raised));
}

}  // namespace qavrek::python

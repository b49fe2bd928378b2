/*
 * Sets up the extension modules. Initialize checks that method descriptors and buffer exports are
 * ready, resets the long-call state after fork once, and sets a shared flag. InitializeModule runs
 * inside guarded with null as its failure value. It creates the module, imports its sibling
 * modules, reads that flag, runs each header registration on the module dictionary, and finally
 * records the module name in loaded_modules.
 */
#include "Runtime/qavrekPythonUtil.h"

#include <cstring>
#include <set>
#include <string>

#include "Runtime/buffer_export.h"
#include "Runtime/long_call.h"
#include "Runtime/method_descriptor.h"
#include "Runtime/py_reference.h"
#include "Runtime/python_error.h"

namespace qavrek::python {
namespace {

// Set only by a successful Initialize. Once it is true, later calls skip the fork reset.
bool initialized = false;

// A function-local static, so it is built on first use. std::less<> allows lookups by string_view
// without building a std::string.
std::set<std::string, std::less<>>& loaded_modules() {
  static std::set<std::string, std::less<>> modules;
  return modules;
}

}  // namespace

bool qavrekPythonUtil::Initialize() {
  if (!method_descriptor::ready() || !buffer_export::ready()) return false;
  // When the reset fails, it is reported as out of memory and the flag stays false, so the next
  // call tries the reset again.
  if (!initialized && !long_call::reset_after_fork()) {
    PyErr_NoMemory();
    return false;
  }
  initialized = true;
  return true;
}

bool qavrekPythonUtil::IsInitialized() { return initialized; }

bool qavrekPythonUtil::ImportModule(const char* name, PyObject* module_dict) {
  (void)module_dict;  // siblings are reached through the registries, never through this module's names
  // The new reference is stolen and dropped at the end of the scope, so only success matters. A
  // failed import leaves its exception pending for the caller.
  py_reference module = py_reference::steal(PyImport_ImportModule(name));
  return static_cast<bool>(module);
}

void qavrekPythonUtil::AddModule(const char* name) { loaded_modules().emplace(name); }

PyTypeObject* qavrekPythonUtil::FindSpecialTypeObject(const char* name) {
  PyQAVREKSpecialType* record = PyQAVREKObject_find(name);
  return record == nullptr ? nullptr : record->type;
}

PyQAVREKSpecialType* qavrekPythonUtil::getInfo(const char* name) { return PyQAVREKObject_find(name); }

// For example, "qavrek.core.tenor" gives "tenor", a pointer into the same string. A name without a
// dot is returned whole.
const char* qavrekPythonUtil::StripModule(const char* type_name) {
  const char* dot = std::strrchr(type_name, '.');
  return dot == nullptr ? type_name : dot + 1;
}

PyObject* qavrekPythonUtil::InitializeModule(PyModuleDef* definition, const char* name,
                                             std::initializer_list<const char*> siblings,
                                             std::initializer_list<header_registration> headers) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // The module is created before any sibling is imported: the import machinery names it after the
    // package path only while no other extension module is loading.
    py_reference module = py_reference::steal(PyModule_Create(definition));
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module.get());
    if (dict == nullptr) {
      PyErr_Format(PyExc_ImportError, "can't get dictionary for module %s", name);
      return nullptr;
    }
    for (const char* sibling : siblings) {
      if (!ImportModule(sibling, dict)) {
        raise_with_cause(PyExc_ImportError,
                         std::string("Failed to load ") + name + ": No module named " + sibling);
        return nullptr;
      }
    }
    // The flag is read only after the sibling imports, so an Initialize that runs during those
    // imports is seen here.
    if (!IsInitialized()) {
      PyErr_Format(PyExc_ImportError, "Initialization failed for %s, not compatible with %s", name,
                   "qavrekmodules.Core");
      return nullptr;
    }
    for (header_registration registration : headers) {
      if (registration(dict) < 0) {
        // The registration's exception is taken out to read its text, then put back so that
        // raise_with_cause can chain it under the ImportError.
        const py_reference reason = take_pending_exception();
        const std::string text = exception_text(reason.get());
        restore_exception(py_reference::borrow(reason.get()));
        raise_with_cause(PyExc_ImportError, std::string("Initialization failed for ") + name + ": " + text);
        return nullptr;
      }
    }
    // The name is recorded only after every step has succeeded. release hands the module's new
    // reference to the caller.
    AddModule(name);
    return module.release();
  });
}

}  // namespace qavrek::python

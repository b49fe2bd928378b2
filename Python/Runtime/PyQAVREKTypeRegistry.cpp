/*
 * Keeps one table of wrapped classes, built on first use, that finds a class record by Python
 * name, by type object or by library class, plus a separate table of holdings functions for
 * library classes that have no Python type. The name map owns each record; the other two maps
 * point into it. PyQAVREKSpecialType_Add must run before PyQAVREKSpecialType_Ready for a type,
 * since readying reads the method table from the record. The lookups return null for anything
 * never registered.
 */
#include "Runtime/PyQAVREKTypeRegistry.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "Runtime/method_descriptor.h"
#include "Runtime/py_reference.h"
#include "Runtime/qavrekPythonUtil.h"

namespace qavrek::python {
namespace {

// The classes of every module of the process, by Python name, by type object and by library class (the
// first class registered for it), and what the objects of unwrapped classes hold.
struct special_type_registry {
  std::map<std::string, std::unique_ptr<PyQAVREKSpecialType>, std::less<>> by_name;
  std::unordered_map<const PyTypeObject*, PyQAVREKSpecialType*> by_type;
  std::unordered_map<std::type_index, PyQAVREKSpecialType*> by_library_type;
  // The holdings of library classes without a Python type.
  std::unordered_map<std::type_index, holdings_function> unwrapped_holdings;
};

special_type_registry& registry() {
  static special_type_registry instance;
  return instance;
}

// Puts one descriptor per method-table entry into the type's dictionary.
bool install_methods(PyTypeObject* type, PyMethodDef* methods) {
  if (methods == nullptr) return true;
  // A method table ends at the first entry whose ml_name is null.
  for (PyMethodDef* entry = methods; entry->ml_name != nullptr; ++entry) {
    py_reference descriptor = py_reference::steal(method_descriptor::create(entry, type));
    if (!descriptor) return false;
    if (PyDict_SetItemString(type->tp_dict, entry->ml_name, descriptor.get()) < 0) return false;
  }
  // The dictionary changed after PyType_Ready, so the type's attribute cache must be invalidated
  // or lookups could miss the new descriptors.
  PyType_Modified(type);
  return true;
}

}  // namespace

PyTypeObject* PyQAVREKSpecialType_Add(PyTypeObject* type, PyMethodDef* methods, PyMethodDef* constructors,
                                      copy_function copy, const class_operations* operations) {
  const char* name = qavrekPythonUtil::StripModule(type->tp_name);
  special_type_registry& classes = registry();
  auto found = classes.by_name.find(name);
  // Registering the same type object again passes this check and only replaces its tables.
  if (found != classes.by_name.end() && found->second->type != type) {
    PyErr_Format(PyExc_TypeError, "cannot register %s: the name \"%s\" belongs to %s already", type->tp_name, name,
                 found->second->type->tp_name);
    return nullptr;
  }
  if (found == classes.by_name.end())
    found = classes.by_name.emplace(name, std::make_unique<PyQAVREKSpecialType>()).first;
  *found->second = PyQAVREKSpecialType{type, methods, constructors, copy, operations};
  classes.by_type[type] = found->second.get();
  // emplace leaves an existing entry alone, so a library class keeps the first Python class
  // registered for it.
  classes.by_library_type.emplace(*operations->library_type, found->second.get());
  return type;
}

bool PyQAVREKSpecialType_Ready(PyTypeObject* type, PyTypeObject* base) {
  // A type that is ready already succeeds without being checked for registration, and its base is
  // not changed.
  if (PyType_GetFlags(type) & Py_TPFLAGS_READY) return true;
  PyQAVREKSpecialType* record = PyQAVREKSpecialType_ofType(type);
  if (record == nullptr) {
    PyErr_Format(PyExc_SystemError, "%s is readied before it is registered", type->tp_name);
    return false;
  }
  // The base must be set before PyType_Ready, which inherits slots from tp_base.
  type->tp_base = base;
  if (PyType_Ready(type) < 0) return false;
  // tp_dict exists only once the type is ready, so methods go in last.
  return install_methods(type, record->methods);
}

PyTypeObject PyQAVREKSpecialType_Blank() noexcept {
  PyTypeObject type;
  std::memset(&type, 0, sizeof type);
  // A static type object must start with a nonzero reference count.
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
  return type;
}

PyObject* PyQAVREKSpecialType_Refuse(PyTypeObject*, PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_TypeError, "this class cannot be instantiated");
  return nullptr;
}

int PyQAVREKSpecialType_VisitNothing(PyObject*, visitproc, void*) noexcept { return 0; }

PyQAVREKSpecialType* PyQAVREKObject_find(const char* python_name) {
  special_type_registry& classes = registry();
  // The transparent std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  const auto found = classes.by_name.find(std::string_view(python_name));
  return found == classes.by_name.end() ? nullptr : found->second.get();
}

PyQAVREKSpecialType* PyQAVREKSpecialType_ofType(const PyTypeObject* type) {
  special_type_registry& classes = registry();
  const auto found = classes.by_type.find(type);
  return found == classes.by_type.end() ? nullptr : found->second;
}

PyQAVREKSpecialType* PyQAVREKSpecialType_ofLibraryType(const std::type_info& library_type) {
  special_type_registry& classes = registry();
  const auto found = classes.by_library_type.find(library_type);
  return found == classes.by_library_type.end() ? nullptr : found->second;
}

}  // namespace qavrek::python

namespace qavrek::python {

void PyQAVREKSpecialType_AddHoldings(const std::type_info& library_type, holdings_function holdings) {
  // Unlike by_library_type, a second registration for the same class replaces the earlier
  // function.
  registry().unwrapped_holdings[library_type] = holdings;
}

holdings_function PyQAVREKSpecialType_holdingsOf(const std::type_info& library_type) {
  special_type_registry& classes = registry();
  const auto found = classes.unwrapped_holdings.find(library_type);
  return found == classes.unwrapped_holdings.end() ? nullptr : found->second;
}

}  // namespace qavrek::python

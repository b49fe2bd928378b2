/*
 * Dispatches a Python call to one entry of a PyMethodDef table by matching the arguments against
 * signature strings kept in each entry's ml_doc. parse splits a signature into its codes, the
 * count of required codes and the type names, and accepts_one tests one argument against one code.
 * Accepts pairs the arguments with the codes and hands each "W" or "E" code the next name.
 * CallMethod and FindConversionMethod walk a table up to the entry whose ml_name is null and take
 * the first entry that accepts.
 */
#include "Runtime/qavrekPythonOverload.h"

#include <string>
#include <string_view>
#include <vector>

#include "Runtime/PyQAVREKEnum.h"
#include "Runtime/PyQAVREKObject.h"
#include "Runtime/numeric_buffer.h"
#include "Runtime/python_number.h"
#include "Runtime/qavrekPythonUtil.h"

namespace qavrek::python {
namespace {

// valid stays false when the signature is null or has no "@" after an optional "-", so Accepts
// rejects every call for that entry.
struct parsed_signature {
  bool is_explicit = false;
  std::string codes;             // without "|"
  size_t required = 0;           // codes before "|"
  std::vector<std::string> names;  // of the "W" and "E" codes, in order
  bool valid = false;
};

// Example: "-@d|iW datetime" gives is_explicit true, codes "diW", required 1 (only "d" comes
// before "|") and names {"datetime"}.
parsed_signature parse(const char* signature) {
  parsed_signature parsed;
  if (signature == nullptr) return parsed;
  std::string_view text(signature);
  if (!text.empty() && text.front() == '-') {
    parsed.is_explicit = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() != '@') return parsed;
  text.remove_prefix(1);
  bool optional = false;
  // The codes end at the first blank. Every character other than "|" becomes a code, and an
  // unknown code later matches nothing through the default case of accepts_one.
  while (!text.empty() && text.front() != ' ') {
    if (text.front() == '|') {
      optional = true;
    } else {
      parsed.codes.push_back(text.front());
      if (!optional) ++parsed.required;
    }
    text.remove_prefix(1);
  }
  while (!text.empty()) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // find returns npos when no blank is left, so min clamps end to the rest of the text, and the
    // last name is taken whole.
    const size_t end = std::min(text.find(' '), text.size());
    if (end > 0) parsed.names.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  parsed.valid = true;
  return parsed;
}

// The plain Python forms that the argument readers accept for some wrapped classes.
bool plain_form_of(const std::string& name, PyObject* object) {
  if (name == "datetime") return is_real_number(object) == number_answer::yes;
  if (name == "tenor" || name == "key") return PyUnicode_Check(object);
  return false;
}

// A "W" or "E" code with no name never matches, which happens when the signature lists fewer names
// than it has such codes.
bool accepts_one(char code, const std::string* name, PyObject* object) {
  switch (code) {
    case 'd':
      return is_real_number(object) == number_answer::yes;
    case 'i':
      return is_integer(object) == number_answer::yes;
    case 'b':
      return is_boolean(object);
    case 's':
      return PyUnicode_Check(object);
    case 'l':
      return PyList_Check(object) || PyTuple_Check(object);
    case 'a':
      return numeric_buffer::offered_by(object);
    case 'v':
      return PyList_Check(object) || PyTuple_Check(object) || numeric_buffer::offered_by(object);
    case 'W': {
      if (name == nullptr) return false;
      // Plain forms are tested before the registry lookup, so a real number matches "W datetime"
      // even when no type is registered under that name.
      if (plain_form_of(*name, object)) return true;
      PyTypeObject* type = qavrekPythonUtil::FindSpecialTypeObject(name->c_str());
      return type != nullptr && PyQAVREKObject_Check(object) && PyType_IsSubtype(Py_TYPE(object), type);
    }
    case 'E': {
      PyTypeObject* type = name == nullptr ? nullptr : PyQAVREKEnum_Find(name->c_str());
      return type != nullptr && PyObject_TypeCheck(object, type);
    }
    default:
      return false;
  }
}

std::string type_names(PyObject* args) {
  std::string names;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
    if (i > 0) names += ", ";
    names += qavrekPythonUtil::StripModule(Py_TYPE(PyTuple_GET_ITEM(args, i))->tp_name);
  }
  return names;
}

}  // namespace

bool qavrekPythonOverload::Accepts(const char* signature, PyObject* const* arguments, Py_ssize_t count) {
  const parsed_signature parsed = parse(signature);
  if (!parsed.valid || count < 0) return false;
  const auto n = static_cast<size_t>(count);
  // The argument count must lie between the required codes and all codes. For example, "@d|i"
  // takes 1 or 2 arguments but not 0 or 3.
  if (n < parsed.required || n > parsed.codes.size()) return false;
  size_t named = 0;
  for (size_t i = 0; i < n; ++i) {
    const char code = parsed.codes[i];
    const std::string* name = nullptr;
    if (code == 'W' || code == 'E') {
      // Names are handed out in the order of the "W" and "E" codes among the first n codes only.
      // The names of optional codes that have no argument are never read.
      name = named < parsed.names.size() ? &parsed.names[named] : nullptr;
      ++named;
    }
    if (!accepts_one(code, name, arguments[i])) return false;
  }
  return true;
}

// The first accepting entry wins, so the order of the table decides between overloads that
// overlap. The whole args tuple is passed on unchanged to the chosen function.
PyObject* qavrekPythonOverload::CallMethod(PyMethodDef* table, PyObject* self, PyObject* args) {
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  for (PyMethodDef* entry = table; entry != nullptr && entry->ml_name != nullptr; ++entry) {
    if (Accepts(entry->ml_doc, &PyTuple_GET_ITEM(args, 0), count)) return entry->ml_meth(self, args);
    // A failed number check leaves its exception pending, and returning here keeps that exception
    // instead of replacing it with the no-overload TypeError.
    if (PyErr_Occurred()) return nullptr;
  }
  const std::string given = type_names(args);
  PyErr_Format(PyExc_TypeError, "%s(): no overload takes the arguments (%s)",
               table != nullptr && table->ml_name != nullptr ? table->ml_name : "?", given.c_str());
  return nullptr;
}

PyMethodDef* qavrekPythonOverload::FindConversionMethod(PyMethodDef* table, PyObject* object) {
  for (PyMethodDef* entry = table; entry != nullptr && entry->ml_name != nullptr; ++entry) {
    // Entries with no signature or marked "-" are skipped, so they can be called directly but
    // never serve as an implicit conversion.
    if (entry->ml_doc == nullptr || entry->ml_doc[0] == '-') continue;
    if (Accepts(entry->ml_doc, &object, 1)) return entry;
    if (PyErr_Occurred()) return nullptr;
  }
  return nullptr;
}

}  // namespace qavrek::python

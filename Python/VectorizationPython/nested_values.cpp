/*
 * Turns nested Python lists or tuples into a flat row-major array of doubles with its shape, and
 * builds nested lists from such an array. read takes the shape from the first item at each depth,
 * then flatten walks every level recursively, checking each length against that shape and
 * appending the leaves in order. Failures return false with a Python error whose message starts
 * with a prefix; the argument reader builds that prefix from the function's name and the
 * argument's position. nested_list goes the other way, consuming the flat values in row-major
 * order.
 */
#include "VectorizationPython/nested_values.h"

#include <string>

#include "Runtime/python_number.h"
#include "Runtime/qavrekPythonUtil.h"

namespace qavrek::python {
namespace {

// Both kinds are accepted because the PySequence_Fast macros used below work on exactly lists and
// tuples.
bool is_list(PyObject* object) { return PyList_Check(object) || PyTuple_Check(object); }

// The position {1, 2} reads "[1][2]".
std::string position_text(const std::vector<size_t>& position) {
  std::string text;
  for (size_t index : position) {
    text += '[';
    text += std::to_string(index);
    text += ']';
  }
  return text;
}

// Whether the object is a list of the shape's length at its depth; false with ValueError otherwise.
bool level_fits(PyObject* object, size_t depth, const std::vector<size_t>& position, const nested_values& target,
                const char* prefix) {
  if (is_list(object) && PySequence_Fast_GET_SIZE(object) == static_cast<Py_ssize_t>(target.shape[depth])) return true;
  const std::string found = is_list(object) ? std::to_string(PySequence_Fast_GET_SIZE(object)) + " items"
                                            : std::string("a ") + Py_TYPE(object)->tp_name;
  PyErr_Format(PyExc_ValueError, "%sthe nested lists are not rectangular: expected %zu items at %s, got %s", prefix,
               target.shape[depth], position.empty() ? "the top" : position_text(position).c_str(), found.c_str());
  return false;
}

// Walks one level, checking its length against the shape and appending the numbers of the last level.
// Converting a number may run Python code that changes the lists: each level is held while it is walked,
// and its length is read again before each of its items.
bool flatten(PyObject* object, size_t depth, std::vector<size_t>& position, nested_values& target, item_check& real,
             const char* prefix) {
  // At the shape's full depth the object must be a leaf; a list there means deeper nesting than
  // the first item had, and it is refused as not a float.
  if (depth == target.shape.size()) {
    const number_answer answer = is_list(object) ? number_answer::no : real(object);
    if (answer == number_answer::failed) return false;
    if (answer == number_answer::no) {
      PyErr_Format(PyExc_TypeError, "%sexpected a float at %s, got %s", prefix, position_text(position).c_str(),
                   qavrekPythonUtil::StripModule(Py_TYPE(object)->tp_name));
      return false;
    }
    const double value = PyFloat_AsDouble(object);
    // -1.0 is a valid value, so only a set Python error marks failure.
    if (value == -1.0 && PyErr_Occurred()) return false;
    target.values.push_back(value);
    return true;
  }
  const py_reference level = py_reference::borrow(object);
  if (!level_fits(object, depth, position, target, prefix)) return false;
  for (size_t i = 0; i < target.shape[depth]; ++i) {
    // The first check ran just above; later ones catch a list shortened by converting an earlier
    // item, so the item read stays in bounds.
    if (i > 0 && !level_fits(object, depth, position, target, prefix)) return false;
    position.push_back(i);
    // Holding the item keeps it alive even if converting it removes it from its list.
    const py_reference item = py_reference::borrow(PySequence_Fast_GET_ITEM(object, static_cast<Py_ssize_t>(i)));
    if (!flatten(item.get(), depth + 1, position, target, real, prefix)) return false;
    position.pop_back();
  }
  return true;
}

// values is advanced through the reference, so sibling sublists take consecutive runs: with shape
// {2, 3} the first row takes values 0 to 2 and the second 3 to 5.
py_reference nested_level(const double*& values, const std::vector<size_t>& shape, size_t depth) {
  py_reference list = py_reference::steal(PyList_New(static_cast<Py_ssize_t>(shape[depth])));
  // An empty reference carries the failure, with its Python error, back up through every level.
  if (!list) return list;
  for (size_t i = 0; i < shape[depth]; ++i) {
    py_reference item = depth + 1 == shape.size() ? py_reference::steal(PyFloat_FromDouble(*values++))
                                                  : nested_level(values, shape, depth + 1);
    if (!item) return item;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

}  // namespace

bool nested_values::read(PyObject* object, const char* prefix) {
  // Cleared first so that the shape and values describe only this object.
  shape.clear();
  values.clear();
  // The shape follows the first item of every level; flatten then checks every other item against it.
  for (PyObject* level = object; is_list(level);) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(level);
    shape.push_back(static_cast<size_t>(size));
    // An empty level ends the shape: [[], []] gives {2, 0}, and [] gives {0}.
    if (size == 0) break;
    level = PySequence_Fast_GET_ITEM(level, 0);
  }
  // The shape is empty only when the object itself is neither a list nor a tuple, such as a bare
  // float.
  if (shape.empty()) {
    PyErr_Format(PyExc_TypeError, "%sexpected nested lists of floats, got %s", prefix,
                 qavrekPythonUtil::StripModule(Py_TYPE(object)->tp_name));
    return false;
  }
  std::vector<size_t> position;
  item_check real(&is_real_number);
  return flatten(object, 0, position, *this, real, prefix);
}

py_reference nested_list(const double* values, const std::vector<size_t>& shape) {
  // A shape with no dimensions gives an empty list.
  if (shape.empty()) return py_reference::steal(PyList_New(0));
  return nested_level(values, shape, 0);
}

bool argument_reader<const nested_values&>::read(qavrekPythonArgs& args) {
  const Py_ssize_t index = args.NextIndex();
  PyObject* argument = args.NextArg();
  if (argument == nullptr) return false;
  // Arguments are numbered from 1, so the first argument of f gives the prefix "f() argument 1: ".
  const std::string prefix = std::string(args.Name()) + "() argument " + std::to_string(index + 1) + ": ";
  return value.read(argument, prefix.c_str());
}

}  // namespace qavrek::python

/*
 * Reads a wrapped call's arguments from its tuple in order, and builds Python results from library
 * values. next_ is the read cursor, and offset_ skips the instance when a method is called through
 * its class. A reader that fails sets a Python error naming the function and the argument's
 * 1-based position, then returns false, null or -1, so callers only pass the failure on. Numbers
 * go through the python_number checks. Arrays first try numeric_buffer and otherwise read a tuple
 * snapshot item by item. Dates, tenors and keys accept a plain value or a wrapped object.
 */
#include "Runtime/qavrekPythonArgs.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

#include "Runtime/PyQAVREKEnum.h"
#include "Runtime/PyQAVREKObject.h"
#include "Runtime/numeric_buffer.h"
#include "Runtime/py_reference.h"
#include "Runtime/python_error.h"
#include "Runtime/python_number.h"
#include "Runtime/qavrekPythonUtil.h"

namespace qavrek::python {
namespace {

const char* type_name(PyObject* object) { return qavrekPythonUtil::StripModule(Py_TYPE(object)->tp_name); }

// A Python int read as a signed value within [low, high]; a failure leaves OverflowError or TypeError.
bool signed_value(PyObject* object, long long low, long long high, long long& value) {
  // PyNumber_Index calls __index__ for types other than int, which runs Python code that may
  // raise; that error stays pending.
  py_reference integer = py_reference::steal(PyNumber_Index(object));
  if (!integer) return false;
  int overflow = 0;
  // A value beyond long long sets overflow to ±1 and returns -1 with no error set, so -1 with an
  // error pending is the only real failure.
  value = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  // Example: 40000 read for a short fits long long but exceeds SHRT_MAX (32767), so OverflowError
  // is set, and refuse_overflow turns it into ValueError.
  if (overflow != 0 || value < low || value > high) {
    PyErr_SetString(PyExc_OverflowError, "out of range");
    return false;
  }
  return true;
}

// A number that converts yet does not fit the parameter (OverflowError) is refused with ValueError naming
// the argument; any other exception of the conversion (a signal handler's KeyboardInterrupt, an __index__'s
// own error) is left as it was. False either way.
bool refuse_overflow(const qavrekPythonArgs& args, Py_ssize_t index, const std::string& message) {
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
  PyErr_Clear();
  return args.Fail(PyExc_ValueError, index, message);
}

// Builds a new wrapped datetime for each item of BuildTuple.
PyObject* copy_of(const datetime& value) { return qavrekPythonArgs::BuildValue(value); }

// The text of an error about a function's argument at `index` (counted from 0).
std::string argument_message(const char* function, Py_ssize_t index, const std::string& message) {
  // index + 1 turns the 0-based index into a 1-based position: index 0 gives "f() argument 1:
  // missing".
  return std::string(function) + "() argument " + std::to_string(index + 1) + ": " + message;
}

// An exporter that refuses its buffer (numpy for dates, records) leaves its items to be read one by
// one; any other failure stands.
bool buffer_refused() {
  if (!PyErr_ExceptionMatches(PyExc_BufferError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
      !PyErr_ExceptionMatches(PyExc_TypeError))
    return false;
  // Cleared so the fallback to reading items starts with no error pending.
  PyErr_Clear();
  return true;
}

// The object as a T: a day number for a date, a text for a tenor or a key, or a wrapped object of T's
// Python type `python_type`. False with a Python error otherwise (TypeError "method requires ..." for another type).
template <typename T>
bool plain_or_wrapped(PyObject* object, const char* python_type, T& value) {
  // For a datetime only a real number counts as plain. A str skips the branch below and goes to
  // the wrapped-object lookup.
  if constexpr (std::is_same_v<T, datetime>) {
    const number_answer real = is_real_number(object);
    if (real == number_answer::failed) return false;
    if (real == number_answer::yes) {
      // PyFloat_AsDouble calls __float__ for types other than float, so the int 45000 becomes the
      // serial 45000.0.
      value = datetime(PyFloat_AsDouble(object));
      // -1.0 is also a valid serial, so it is a failure only when an error is pending.
      return !(value.serial() == -1.0 && PyErr_Occurred());
    }
  } else if (PyUnicode_Check(object)) {
    // Fails on a str holding lone surrogates, leaving UnicodeEncodeError pending.
    const char* text = PyUnicode_AsUTF8(object);
    if (text == nullptr) return false;
    value = T(std::string_view(text));
    return true;
  }
  // On a null result, any error the lookup set is left for the caller, which rewords a TypeError
  // or ValueError with the argument's position.
  const auto held = GetPointerFromObject(object, python_type, typeid(T), false);
  if (held == nullptr) return false;
  // Copies the library value out of the wrapped object into the caller's variable.
  value = *static_cast<const T*>(held.get());
  return true;
}

}  // namespace

// self is not kept. A method called through its class gets its instance from GetSelfFromFirstArg.
qavrekPythonArgs::qavrekPythonArgs(PyObject* self, PyObject* args, const char* name) noexcept
    : args_(args), name_(name) {
  (void)self;
}

qavrekPythonArgs::qavrekPythonArgs(PyObject* args, const char* name) noexcept : args_(args), name_(name) {}

// Here self is the type object, so the instance must be the tuple's first item, of that type or a
// subclass.
PyObject* qavrekPythonArgs::GetSelfFromFirstArg(PyObject* self, PyObject* args) {
  auto* type = reinterpret_cast<PyTypeObject*>(self);
  if (PyTuple_GET_SIZE(args) == 0 || !PyObject_TypeCheck(PyTuple_GET_ITEM(args, 0), type)) {
    PyErr_Format(PyExc_TypeError, "%s() called through its class needs a %s object as first argument", name_,
                 qavrekPythonUtil::StripModule(type->tp_name));
    return nullptr;
  }
  // With offset_ at 1, GetArg skips the instance, so argument 0 is the first one after it.
  offset_ = 1;
  return PyTuple_GET_ITEM(args, 0);
}

Py_ssize_t qavrekPythonArgs::GetArgCount(PyObject* args) noexcept { return PyTuple_GET_SIZE(args); }

PyObject* qavrekPythonArgs::GetArg(Py_ssize_t index) const noexcept {
  // An index out of range gives null instead of reading outside the tuple, and NextArg reports
  // that as "missing".
  if (index < 0 || index >= GetArgCount()) return nullptr;
  return PyTuple_GET_ITEM(args_, index + offset_);
}

PyObject* qavrekPythonArgs::NextArg() {
  PyObject* argument = GetArg(next_);
  if (argument == nullptr) {
    // next_ is not advanced, so the message names the missing position: reading a third argument
    // from two reports "argument 3: missing".
    Fail(PyExc_TypeError, next_, "missing");
    return nullptr;
  }
  ++next_;
  return argument;
}

// Always returns false, so a reader can end with return Fail(...).
bool qavrekPythonArgs::Fail(PyObject* type, Py_ssize_t index, const std::string& message) const {
  set_error(type, argument_message(name_, index, message));
  return false;
}

bool qavrekPythonArgs::Expected(Py_ssize_t index, const char* what, PyObject* object) const {
  return Fail(PyExc_TypeError, index, std::string("expected ") + what + ", got " + type_name(object));
}

bool qavrekPythonArgs::ExpectedNumber(number_answer answer, Py_ssize_t index, const char* what,
                                      PyObject* object) const {
  if (answer == number_answer::yes) return true;
  // failed means the numbers module already left an exception pending, so it returns false without
  // replacing that exception.
  return answer == number_answer::no && Expected(index, what, object);
}

// Leaves the cursor where it is, so the same argument can still be read after its size is known.
Py_ssize_t qavrekPythonArgs::GetArgSize(Py_ssize_t index) {
  PyObject* argument = GetArg(index);
  if (argument == nullptr) {
    Fail(PyExc_TypeError, index, "missing");
    return -1;
  }
  // An array counts its items by its shape; one whose buffer cannot be had is read as a sequence.
  if (numeric_buffer::offered_by(argument)) {
    numeric_buffer values;
    if (values.acquire(argument) != numeric_buffer::outcome::failed) {
      // Example: an array of shape (3,) gives 3, and one of shape (2, 2) is refused as having 2
      // dimensions.
      if (values.dimension() == 1) return static_cast<Py_ssize_t>(values.size());
      Fail(PyExc_ValueError, index,
           "expected a one-dimensional sequence, got " + std::to_string(values.dimension()) + " dimensions");
      return -1;
    }
    // A refused buffer falls through to the sequence check, and any other acquisition error is
    // returned as it is.
    if (!buffer_refused()) return -1;
  }
  // str and bytes are sequences too, but they are refused so that text is never taken item by
  // item.
  if (!PySequence_Check(argument) || PyUnicode_Check(argument) || PyBytes_Check(argument)) {
    Expected(index, "a sequence", argument);
    return -1;
  }
  // PySequence_Size may run __len__ and fail; it then returns -1 with the error pending, which is
  // also this method's failure value.
  return PySequence_Size(argument);
}

bool qavrekPythonArgs::GetValue(short& value) {
  // The position is saved before NextArg advances next_, so any error names this argument.
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  // The type is checked before the range: a float is a TypeError, while an int that does not fit
  // is a ValueError.
  if (!ExpectedNumber(is_integer(argument), index, "an int", argument)) return false;
  long long read = 0;
  if (!signed_value(argument, SHRT_MIN, SHRT_MAX, read))
    return refuse_overflow(*this, index, "the value does not fit a 16-bit integer");
  // The cast cannot truncate, since signed_value bounded the value to the short range.
  value = static_cast<short>(read);
  return true;
}

bool qavrekPythonArgs::GetValue(int& value) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  if (!ExpectedNumber(is_integer(argument), index, "an int", argument)) return false;
  long long read = 0;
  if (!signed_value(argument, INT_MIN, INT_MAX, read))
    return refuse_overflow(*this, index, "the value does not fit a 32-bit integer");
  value = static_cast<int>(read);
  return true;
}

bool qavrekPythonArgs::GetValue(double& value) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  if (!ExpectedNumber(is_real_number(argument), index, "a float", argument)) return false;
  // PyFloat_AsDouble raises OverflowError for an int too large for a double, such as 10**400,
  // which becomes the ValueError below.
  value = PyFloat_AsDouble(argument);
  if (value == -1.0 && PyErr_Occurred()) return refuse_overflow(*this, index, "the value does not fit a float");
  return true;
}

bool qavrekPythonArgs::GetValue(size_t& value) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  if (!ExpectedNumber(is_integer(argument), index, "an int", argument)) return false;
  py_reference integer = py_reference::steal(PyNumber_Index(argument));
  if (!integer) return false;
  const unsigned long long read = PyLong_AsUnsignedLongLong(integer.get());
  // PyLong_AsUnsignedLongLong raises OverflowError both for negative values and for values above
  // 2**64-1, so -1 and 2**64 get the same message.
  if (read == static_cast<unsigned long long>(-1) && PyErr_Occurred())
    return refuse_overflow(*this, index, "expected a non-negative int of at most 64 bits");
  value = static_cast<size_t>(read);
  return true;
}

bool qavrekPythonArgs::GetValue(bool& value) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  // A bool, a numpy bool or an int is accepted. A float or None is refused, although Python could
  // take its truth.
  if (!ExpectedNumber(is_truth_value(argument), index, "a bool", argument)) return false;
  // An int is true when it is nonzero, so 2 reads as true.
  const int truth = PyObject_IsTrue(argument);
  // A negative result means __bool__ raised, and that error stays pending.
  if (truth < 0) return false;
  value = truth != 0;
  return true;
}

bool qavrekPythonArgs::GetValue(std::string& value) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  if (!PyUnicode_Check(argument)) return Expected(index, "a str", argument);
  Py_ssize_t size = 0;
  // The copy is bounded by the returned size rather than by a terminator, so embedded NULs are
  // kept.
  const char* text = PyUnicode_AsUTF8AndSize(argument, &size);
  if (text == nullptr) return false;
  value.assign(text, static_cast<size_t>(size));
  return true;
}

bool qavrekPythonArgs::GetFileName(std::string& value) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  // Checking the type first gives a wrong type the usual "expected ..." message instead of the
  // converter's own TypeError.
  if (!PyUnicode_Check(argument) && !PyBytes_Check(argument) && !PyObject_HasAttrString(argument, "__fspath__"))
    return Expected(index, "a str or an os.PathLike", argument);
  PyObject* encoded = nullptr;
  // A name with a NUL in it would name another file: ValueError.
  if (PyUnicode_FSConverter(argument, &encoded) == 0) {
    // Puts the function and the argument's position in front of the converter's pending TypeError
    // or ValueError.
    RefineArgTypeError(index, "file name");
    return false;
  }
  // The converter hands over a new bytes reference, which is owned here so that it is released
  // after the copy.
  const py_reference bytes = py_reference::steal(encoded);
  value.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  return true;
}

template <typename T>
bool qavrekPythonArgs::GetPlainOrWrapped(T& value, const char* python_type) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return false;
  if (plain_or_wrapped(argument, python_type, value)) return true;
  // What the conversion raised otherwise (a signal handler's KeyboardInterrupt, a RecursionError) passes as it is.
  if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError))
    RefineArgTypeError(index, python_type);
  // When the conversion raised something other than TypeError or ValueError, that exception stays
  // pending unchanged.
  return false;
}

bool qavrekPythonArgs::GetValue(datetime& value) { return GetPlainOrWrapped(value, "datetime"); }

bool qavrekPythonArgs::GetValue(tenor& value) { return GetPlainOrWrapped(value, "tenor"); }

bool qavrekPythonArgs::GetValue(key& value) { return GetPlainOrWrapped(value, "key"); }

// Returns a new reference to a tuple or list of exactly n items, owned by the caller, or null with
// an error set.
PyObject* qavrekPythonArgs::NextSequence(size_t n, const char* what) {
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return nullptr;
  if (!PySequence_Check(argument) || PyUnicode_Check(argument) || PyBytes_Check(argument)) {
    Expected(index, what, argument);
    return nullptr;
  }
  // A list is read from a tuple of its items: converting one may run Python code that changes the list.
  PyObject* items = PyList_Check(argument) ? PyList_AsTuple(argument) : PySequence_Fast(argument, "expected a sequence");
  if (items == nullptr) return nullptr;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(items);
  // Example: with n = 3, a list of 2 floats is refused with ValueError "expected 3 items, got 2".
  if (size != static_cast<Py_ssize_t>(n)) {
    Py_DECREF(items);
    Fail(PyExc_ValueError, index,
         std::string("expected ") + std::to_string(n) + " items, got " + std::to_string(static_cast<long long>(size)));
    return nullptr;
  }
  return items;
}

bool qavrekPythonArgs::GetArray(double* values, size_t n) {
  const Py_ssize_t index = next_;
  // GetArg rather than NextArg: the cursor moves only when the buffer is read, so NextSequence
  // below still finds this argument.
  PyObject* argument = GetArg(index);
  // Arrays of numbers are read from their buffer in one pass; arrays of other items, item by item.
  if (argument != nullptr && numeric_buffer::offered_by(argument)) {
    numeric_buffer numbers;
    const numeric_buffer::outcome outcome = numbers.acquire(argument);
    // A refused buffer falls through to reading items, and any other failure returns false with
    // its error.
    if (outcome == numeric_buffer::outcome::failed && !buffer_refused()) return false;
    // Any outcome other than read, a refused buffer included, continues to the item-by-item read
    // below.
    if (outcome == numeric_buffer::outcome::read) {
      // The cursor moves before the shape checks, so the argument is consumed even when its shape
      // is refused.
      ++next_;
      if (numbers.dimension() != 1)
        return Fail(PyExc_ValueError, index,
                    "expected a one-dimensional sequence, got " + std::to_string(numbers.dimension()) + " dimensions");
      if (numbers.size() != n)
        return Fail(PyExc_ValueError, index,
                    "expected " + std::to_string(n) + " items, got " + std::to_string(numbers.size()));
      // The size was checked equal to n, so copy_to fills exactly the caller's n slots.
      numbers.copy_to(values);
      return true;
    }
  }
  // items owns the snapshot and releases it on every return below.
  py_reference items = py_reference::steal(NextSequence(n, "a sequence of floats"));
  if (!items) return false;
  // One checker serves the whole sequence, so a list of one numpy type asks the numbers module
  // once.
  item_check real_number(&is_real_number);
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), static_cast<Py_ssize_t>(i));
    const number_answer real = real_number(item);
    if (real == number_answer::failed) return false;
    if (real == number_answer::no)
      return Fail(PyExc_TypeError, index, std::string("item ") + std::to_string(i) + ": expected a float, got " + type_name(item));
    values[i] = PyFloat_AsDouble(item);
    // An item's __float__ may raise, or an int may be too large for a double, and that error is
    // passed on.
    if (values[i] == -1.0 && PyErr_Occurred()) return false;
  }
  return true;
}

template <typename T>
bool qavrekPythonArgs::GetPlainOrWrappedItems(T* values, size_t n, const char* what, const char* python_type) {
  const Py_ssize_t index = next_;
  py_reference items = py_reference::steal(NextSequence(n, what));
  if (!items) return false;
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), static_cast<Py_ssize_t>(i));
    if (plain_or_wrapped(item, python_type, values[i])) continue;
    // Only a TypeError is reworded with the item's position. Any other error, such as the
    // UnicodeEncodeError of a str item, is passed on unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    return Fail(PyExc_TypeError, index,
                "item " + std::to_string(i) + ": expected a " + python_type + ", got " + type_name(item));
  }
  return true;
}

bool qavrekPythonArgs::GetArray(datetime* values, size_t n) {
  return GetPlainOrWrappedItems(values, n, "a sequence of dates", "datetime");
}

bool qavrekPythonArgs::GetArray(tenor* values, size_t n) {
  return GetPlainOrWrappedItems(values, n, "a sequence of tenors", "tenor");
}

bool qavrekPythonArgs::GetArray(size_t* values, size_t n) {
  const Py_ssize_t index = next_;
  py_reference items = py_reference::steal(NextSequence(n, "a sequence of ints"));
  if (!items) return false;
  item_check integer(&is_integer);
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), static_cast<Py_ssize_t>(i));
    const number_answer answer = integer(item);
    if (answer == number_answer::failed) return false;
    if (answer == number_answer::no)
      return Fail(PyExc_TypeError, index, std::string("item ") + std::to_string(i) + ": expected an int, got " + type_name(item));
    py_reference integer = py_reference::steal(PyNumber_Index(item));
    if (!integer) return false;
    const unsigned long long read = PyLong_AsUnsignedLongLong(integer.get());
    // Negative items and items above 2**64-1 raise OverflowError, which is turned into a
    // ValueError naming the item.
    if (read == static_cast<unsigned long long>(-1) && PyErr_Occurred())
      return refuse_overflow(*this, index,
                             "item " + std::to_string(i) + ": expected a non-negative int of at most 64 bits");
    values[i] = static_cast<size_t>(read);
  }
  return true;
}

// Success is reported through ok because any long long, -1 included, can be a valid value.
long long qavrekPythonArgs::GetArgAsEnum(const char* name, bool& ok) {
  ok = false;
  const Py_ssize_t index = next_;
  PyObject* argument = NextArg();
  if (argument == nullptr) return 0;
  // The type is looked up by name at each call, and a name that is not registered is reported as a
  // TypeError.
  PyTypeObject* type = PyQAVREKEnum_Find(name);
  if (type == nullptr) {
    Fail(PyExc_TypeError, index, std::string("the enumeration ") + name + " is not registered");
    return 0;
  }
  if (!PyObject_TypeCheck(argument, type)) {
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // throughout the Expected call.
    Expected(index, (std::string("a ") + name + " value").c_str(), argument);
    return 0;
  }
  const long long value = PyLong_AsLongLong(argument);
  // -1 is a valid enumeration value, so it is a failure only when an error is pending.
  if (value == -1 && PyErr_Occurred()) return 0;
  ok = true;
  return value;
}

// Writes from position first onward: first = 2 and n = 3 fill items 2, 3 and 4, so the list needs
// at least 5 items.
bool qavrekPythonArgs::SetArray(Py_ssize_t index, size_t first, const double* values, size_t n) {
  PyObject* list = GetArg(index);
  if (list == nullptr || !PyList_Check(list) || PyList_GET_SIZE(list) < static_cast<Py_ssize_t>(first + n))
    return Fail(PyExc_TypeError, index, "the output list cannot take the values");
  // PyList_SetItem releases the item it replaces, whose release may run Python code that shortens the
  // list: the next item is then refused (IndexError) rather than written past the end.
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    // PyList_SetItem takes the item's reference even when it fails, so a failed write leaves no
    // reference behind.
    if (item == nullptr || PyList_SetItem(list, static_cast<Py_ssize_t>(first + i), item) != 0) return false;
  }
  return true;
}

bool qavrekPythonArgs::SetContents(Py_ssize_t index, PyObject* items) {
  PyObject* list = GetArg(index);
  if (list == nullptr || !PyList_Check(list)) return Fail(PyExc_TypeError, index, "the output must be a list");
  // Replaces the whole contents in place, so the caller's list object keeps its identity.
  return PyList_SetSlice(list, 0, PyList_GET_SIZE(list), items) == 0;
}

bool qavrekPythonArgs::ArgCountError(Py_ssize_t minimum, Py_ssize_t maximum) const {
  const Py_ssize_t given = GetArgCount();
  // Example: minimum = maximum = 1 with 3 given reads "f() takes exactly 1 argument (3 given)".
  if (minimum == maximum)
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd argument%s (%zd given)", name_, minimum,
                 minimum == 1 ? "" : "s", given);
  else
    PyErr_Format(PyExc_TypeError, "%s() takes from %zd to %zd arguments (%zd given)", name_, minimum, maximum, given);
  return false;
}

bool qavrekPythonArgs::ArgCountError(Py_ssize_t count, const char* name) {
  // Takes the function's name as a parameter, since it is static and has no name_.
  PyErr_Format(PyExc_TypeError, "%s() has no overload that takes %zd argument%s", name, count, count == 1 ? "" : "s");
  return false;
}

void qavrekPythonArgs::RefineArgTypeError(Py_ssize_t index, const char* class_name) const {
  // No error is pending when the conversion refused without raising, so a plain TypeError naming
  // the expected class is set.
  if (!PyErr_Occurred()) {
    Fail(PyExc_TypeError, index, std::string("expected a ") + class_name);
    return;
  }
  // The pending exception is taken so that str() can run on it with no error set.
  py_reference pending = take_pending_exception();
  py_reference message = py_reference::steal(PyObject_Str(pending.get()));
  const char* text = message ? PyUnicode_AsUTF8(message.get()) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    // When even its text cannot be had, the original exception is made pending again unchanged.
    restore_exception(std::move(pending));
    return;
  }
  const std::string refined = argument_message(name_, index, text);
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(pending.get()));
  py_reference message_object = py_reference::steal(
      PyUnicode_DecodeUTF8(refined.data(), static_cast<Py_ssize_t>(refined.size()), "replace"));
  // Calls the pending exception's own class with the refined text, so a ValueError stays a
  // ValueError with the argument's position in front.
  py_reference same_kind =
      message_object ? py_reference::steal(PyObject_CallOneArg(type, message_object.get())) : py_reference();
  // A constructor may return something other than an exception, and only an exception instance is
  // raised in place of the original.
  if (same_kind && PyExceptionInstance_Check(same_kind.get())) {
    restore_exception(std::move(same_kind));
    return;
  }
  // A class whose constructor takes more than a message (UnicodeEncodeError takes five) cannot carry the
  // refined text: a ValueError or TypeError does, the original exception as its cause.
  PyErr_Clear();
  // A subclass of ValueError, UnicodeEncodeError among them, becomes a ValueError; any other class
  // becomes a TypeError.
  const bool value_error = PyErr_GivenExceptionMatches(pending.get(), PyExc_ValueError) != 0;
  set_error(value_error ? PyExc_ValueError : PyExc_TypeError, refined);
  attach_cause(std::move(pending));
}

void qavrekPythonArgs::qavrekPythonSequenceError(PyObject* object, Py_ssize_t expected, Py_ssize_t actual) {
  // A negative actual count marks an object with no length, so its type is named instead of a
  // count.
  if (actual < 0)
    PyErr_Format(PyExc_TypeError, "expected a sequence of %zd items, got %s", expected, type_name(object));
  else
    PyErr_Format(PyExc_TypeError, "expected a sequence of %zd items, got %zd", expected, actual);
}

PyObject* qavrekPythonArgs::BuildValue(const std::string& value) {
  // The size comes from the std::string, so embedded NULs are kept in the str.
  return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

PyObject* qavrekPythonArgs::BuildValue(const tenor& value) { return BuildValue(value.to_string()); }

PyObject* qavrekPythonArgs::BuildValue(const datetime& value) {
  return BuildObjectFromCopy(&value, "datetime", typeid(datetime));
}

namespace {

template <class T, class Convert>
PyObject* tuple_of(const T* values, size_t n, Convert convert) {
  // The tuple stays owned until it is complete, so a failed item drops it together with the items
  // already set.
  py_reference tuple = py_reference::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
  if (!tuple) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = convert(values[i]);
    if (item == nullptr) return nullptr;
    // PyTuple_SET_ITEM takes the item's reference without releasing a previous one, which fits a
    // new tuple whose slots are still empty.
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
  }
  // Hands the finished tuple's reference to the caller.
  return tuple.release();
}

}  // namespace

PyObject* qavrekPythonArgs::BuildTuple(const double* values, size_t n) {
  return tuple_of(values, n, [](double value) { return PyFloat_FromDouble(value); });
}

PyObject* qavrekPythonArgs::BuildTuple(const datetime* values, size_t n) { return tuple_of(values, n, &copy_of); }

PyObject* qavrekPythonArgs::BuildTuple(const tenor* values, size_t n) {
  return tuple_of(values, n, [](const tenor& value) { return BuildValue(value); });
}

PyObject* qavrekPythonArgs::BuildTuple(const size_t* values, size_t n) {
  return tuple_of(values, n, [](size_t value) { return PyLong_FromSize_t(value); });
}

PyObject* qavrekPythonArgs::BuildEnumValue(long long value, const char* name) {
  PyTypeObject* type = PyQAVREKEnum_Find(name);
  if (type == nullptr) {
    PyErr_Format(PyExc_ValueError, "cannot create value of unknown enumeration \"%s\"", name);
    return nullptr;
  }
  return PyQAVREKEnum_Value(type, value);
}

// Py_RETURN_NONE returns a new reference to None.
PyObject* qavrekPythonArgs::BuildNone() { Py_RETURN_NONE; }

}  // namespace qavrek::python

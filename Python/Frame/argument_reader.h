#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/pointers.h"
#include "Frame/held_objects.h"
#include "Frame/python_name.h"
#include "Frame/wrapped_object.h"
#include "Runtime/PyQAVREKObject.h"
#include "Runtime/footprint.h"
#include "Runtime/object_use.h"
#include "Runtime/private_copies.h"
#include "Runtime/py_reference.h"
#include "Runtime/qavrekPythonArgs.h"
#include "Util/datetime.h"
#include "Util/key.h"
#include "Util/tenor.h"
#include "Vectorization/shared_storage.h"

namespace qavrek::python {

// How each library parameter type is read from its Python argument. A reader reads the parser's next
// argument (read, false with a Python error naming the argument), gives the value to pass (get) and,
// after the library call, writes results back into the caller's list where the parameter is an
// output (after_call). For a long call, a reader whose argument holds what the call reads or writes adds
// it to the call's footprint (add_to), and one that writes into private copies gives them (publication).
// A module adds readers for its own adapter types by specialising the template.
template <class P>
struct argument_reader;

template <class D>
concept parser_value = std::is_same_v<D, short> || std::is_same_v<D, int> || std::is_same_v<D, double> ||
                       std::is_same_v<D, size_t> || std::is_same_v<D, bool> || std::is_same_v<D, std::string> ||
                       std::is_same_v<D, datetime> || std::is_same_v<D, tenor> || std::is_same_v<D, key>;

template <class D>
concept number_vector = std::is_same_v<D, std::vector<double>> || std::is_same_v<D, std::vector<datetime>> ||
                        std::is_same_v<D, std::vector<size_t>> || std::is_same_v<D, std::vector<tenor>>;

template <class D>
struct shared_pointer_traits : std::false_type {};
template <class X>
struct shared_pointer_traits<std::shared_ptr<X>> : std::true_type {
  using element = std::remove_const_t<X>;
};

template <class D>
concept wrapped_pointer = shared_pointer_traits<D>::value && named_in_python<typename shared_pointer_traits<D>::element>;

template <class D>
concept wrapped_value = std::is_class_v<D> && named_in_python<D> && !parser_value<D> && !shared_pointer_traits<D>::value;

template <class D>
struct pointer_vector_traits : std::false_type {};
template <class X>
struct pointer_vector_traits<std::vector<std::shared_ptr<const X>>> : std::bool_constant<named_in_python<X>> {
  using element = X;
};

// The library object that a reader passes, as the check that a call writes none of what it reads sees it
// (see outputs_apart): its ownership, which every Python object of the library object shares; the block of
// its elements where it is a container (vector, matrix, tensor); whether the call reads it, writes it, or
// takes its storage over; its Python class.
struct argument_storage {
  enum class access { read, written, taken };
  std::shared_ptr<const void> object;
  const void* elements = nullptr;
  size_t bytes = 0;
  access how = access::read;
  const char* name = nullptr;
};

template <class X>
argument_storage storage_of(const std::shared_ptr<const X>& object, argument_storage::access how) {
  argument_storage seen{object, nullptr, 0, how, python_name<X>};
  if constexpr (requires(const X& container) {
                  container.exported();
                  container.data();
                  container.size();
                }) {
    if (object != nullptr) {
      seen.elements = object->data();
      seen.bytes = object->size() * sizeof(*object->data());
    }
  }
  return seen;
}

// Whether two arguments are one library object, or containers whose elements overlap.
inline bool share_storage(const argument_storage& a, const argument_storage& b) noexcept {
  if (a.object == nullptr || b.object == nullptr) return false;
  if (!a.object.owner_before(b.object) && !b.object.owner_before(a.object)) return true;
  return blocks_overlap(a.elements, a.bytes, b.elements, b.bytes);
}

// Parameters taken by value or by const reference: the reader owns the value.
template <class P>
concept input_parameter = !std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>;

// Numbers, booleans, texts, dates, tenors and keys.
template <class P>
  requires parser_value<std::remove_cvref_t<P>> && input_parameter<P>
struct argument_reader<P> {
  std::remove_cvref_t<P> value{};

  bool read(qavrekPythonArgs& args) { return args.GetValue(value); }
  const std::remove_cvref_t<P>& get() const noexcept { return value; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
};

// The name of a file to read or write: a str, bytes or an os.PathLike such as pathlib.Path.
struct file_name {
  std::string path;
};

template <class P>
  requires std::is_same_v<std::remove_cvref_t<P>, file_name> && input_parameter<P>
struct argument_reader<P> {
  file_name value;

  bool read(qavrekPythonArgs& args) { return args.GetFileName(value.path); }
  const file_name& get() const noexcept { return value; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
};

// A library function whose first parameter is a file name, as Python calls it: `call` takes the name as a
// file_name, so that any path object goes.
template <auto Function, class Signature = decltype(Function)>
struct on_file;

template <auto Function, class R, class... Rest>
struct on_file<Function, R (*)(const std::string&, Rest...)> {
  static R call(const file_name& file, Rest... rest) { return Function(file.path, std::forward<Rest>(rest)...); }
};

// A value of the enumeration registered under the enumeration's Python name.
template <class P>
  requires std::is_enum_v<std::remove_cvref_t<P>> && input_parameter<P>
struct argument_reader<P> {
  using enumeration = std::remove_cvref_t<P>;
  static_assert(named_in_python<enumeration>, "the enumeration needs a python_name");
  enumeration value{};

  bool read(qavrekPythonArgs& args) {
    bool ok = false;
    const long long read = args.GetArgAsEnum(python_name<enumeration>, ok);
    value = static_cast<enumeration>(read);
    return ok;
  }
  enumeration get() const noexcept { return value; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
};

// A sequence of numbers, dates or tenors, sized by the argument.
template <class P>
  requires number_vector<std::remove_cvref_t<P>> && input_parameter<P>
struct argument_reader<P> {
  std::remove_cvref_t<P> values;

  bool read(qavrekPythonArgs& args) {
    const Py_ssize_t size = args.GetArgSize(args.NextIndex());
    if (size < 0) return false;
    values.assign(static_cast<size_t>(size), typename std::remove_cvref_t<P>::value_type{});
    return args.GetArray(values.data(), values.size());
  }
  const std::remove_cvref_t<P>& get() const noexcept { return values; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
};

// A list of floats that the library overwrites, with its length, for adapters that check a requested
// size against it.
struct float_list {
  double* data;
  size_t size;
};

// The identity of a Python list that a long call writes (see object_identity): its address, while the
// call's arguments keep it alive.
inline footprint_object written_list(PyObject* list) {
  return {std::shared_ptr<const void>(std::shared_ptr<const void>(), list), nullptr, list, "list"};
}

// Refuses an output list that a long call writes: what the caller wrote now, the call's values would replace
// (false with RuntimeError naming the call).
inline bool list_free_to_write(qavrekPythonArgs& args, Py_ssize_t index, PyObject* list) {
  const std::optional<object_use::user> user = object_use::user_of(written_list(list).identity);
  return !user.has_value() || args.Fail(PyExc_RuntimeError, index, object_use::change_refusal("list", *user));
}

// Whether two values are the same bits: a NaN the library wrote over another NaN is unchanged, and -0.0
// over 0.0 is a change.
inline bool same_bits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// A list of floats read into a buffer that the library writes; the list receives the buffer's values
// after the call if they changed.
struct float_list_reader {
  Py_ssize_t index = 0;
  PyObject* list = nullptr;
  size_t size = 0;
  std::vector<double> buffer;  // the values, then a copy of them to see what the library changed

  bool read(qavrekPythonArgs& args) {
    index = args.NextIndex();
    list = args.GetArg(index);
    if (list != nullptr && !PyList_Check(list)) return args.Expected(index, "a list of floats", list);
    const Py_ssize_t length = args.GetArgSize(index);
    if (length < 0) return false;
    size = static_cast<size_t>(length);
    buffer.assign(2 * size, 0.0);
    if (!args.GetArray(buffer.data(), size)) return false;
    std::copy_n(buffer.data(), size, buffer.data() + size);
    return true;
  }
  bool check_free(qavrekPythonArgs& args) const { return list == nullptr || list_free_to_write(args, index, list); }
  // Writes back the items from the first the library changed to the last, so that the cost follows what
  // the call wrote (one draw into a long list writes one item).
  bool after_call(qavrekPythonArgs& args) {
    const double* written = buffer.data();
    const double* before = buffer.data() + size;
    size_t first = 0;
    while (first < size && same_bits(written[first], before[first])) ++first;
    if (first == size) return true;
    size_t end = size;
    while (same_bits(written[end - 1], before[end - 1])) --end;
    return args.SetArray(index, first, written + first, end - first);
  }
  // The call writes a private buffer, which the list receives after it: a second call must not write the
  // list meanwhile.
  void add_to(footprint& uses) const { uses.add(written_list(list), object_use::use::written); }
};

template <>
struct argument_reader<double*> : float_list_reader {
  double* get() noexcept { return buffer.data(); }
};

template <>
struct argument_reader<float_list> : float_list_reader {
  float_list get() noexcept { return {buffer.data(), size}; }
};

// A list of floats that the library refills: the caller's list receives the whole vector afterwards.
template <>
struct argument_reader<std::vector<double>&> {
  Py_ssize_t index = 0;
  PyObject* list = nullptr;
  std::vector<double> values;

  bool read(qavrekPythonArgs& args) {
    index = args.NextIndex();
    list = args.GetArg(index);
    if (list != nullptr && !PyList_Check(list)) return args.Expected(index, "a list of floats", list);
    const Py_ssize_t size = args.GetArgSize(index);
    if (size < 0) return false;
    values.assign(static_cast<size_t>(size), 0.0);
    return args.GetArray(values.data(), values.size());
  }
  bool check_free(qavrekPythonArgs& args) const { return list == nullptr || list_free_to_write(args, index, list); }
  std::vector<double>& get() noexcept { return values; }
  bool after_call(qavrekPythonArgs& args) {
    py_reference tuple = py_reference::steal(qavrekPythonArgs::BuildTuple(values.data(), values.size()));
    return tuple && args.SetContents(index, tuple.get());
  }
  void add_to(footprint& uses) const { uses.add(written_list(list), object_use::use::written); }
};

// Refuses an argument that the library would change while it, or what its change changes with it, is in a
// long call's footprint (false with RuntimeError naming the call, see refuse_change).
template <named_in_python X>
bool free_to_change(qavrekPythonArgs& args, Py_ssize_t index, const ptr_const<X>& object) {
  if (object == nullptr || !object_use::any_in_use()) return true;
  try {
    refuse_change(footprint_object_of(object));
    return true;
  } catch (const std::runtime_error& refusal) {
    return args.Fail(PyExc_RuntimeError, index, refusal.what());
  }
}

// Refuses an argument that the library would read while a long call makes it busy or changes in place what
// it holds (false with RuntimeError naming the call, see refuse_read).
template <named_in_python X>
bool free_to_read(qavrekPythonArgs& args, Py_ssize_t index, const ptr_const<X>& object) {
  if (object == nullptr || !object_use::any_busy()) return true;
  if (const std::optional<object_use::user> user = object_use::user_of(object);
      user.has_value() && user->kind == object_use::use::busy)
    return args.Fail(PyExc_RuntimeError, index, object_use::busy_refusal(python_name<X>, *user));
  try {
    refuse_read_of(object);
    return true;
  } catch (const std::runtime_error& refusal) {
    return args.Fail(PyExc_RuntimeError, index, refusal.what());
  }
}

// Reads the next argument as the library object of class X; TypeError refined with its position. Whether a
// long call lets the library read it is checked once every argument is converted (see check_free).
template <named_in_python X>
ptr_const<X> read_wrapped(qavrekPythonArgs& args, bool allow_conversion) {
  const Py_ssize_t index = args.NextIndex();
  PyObject* argument = args.NextArg();
  if (argument == nullptr) return nullptr;
  auto object = std::static_pointer_cast<const X>(GetPointerFromObject(argument, python_name<X>, typeid(X), allow_conversion));
  if (object == nullptr) args.RefineArgTypeError(index, python_name<X>);
  return object;
}

// A shared pointer to a wrapped object: the object itself, never a converted temporary.
template <class P>
  requires wrapped_pointer<std::remove_cvref_t<P>> && input_parameter<P>
struct argument_reader<P> {
  using pointer = std::remove_cvref_t<P>;
  using element = typename shared_pointer_traits<pointer>::element;
  pointer value;
  Py_ssize_t index = 0;

  bool read(qavrekPythonArgs& args) {
    index = args.NextIndex();
    value = std::const_pointer_cast<typename pointer::element_type>(read_wrapped<element>(args, false));
    return value != nullptr;
  }
  bool check_free(qavrekPythonArgs& args) const { return free_to_read(args, index, ptr_const<element>(value)); }
  const pointer& get() const noexcept { return value; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
  argument_storage storage() const {
    constexpr bool reads = std::is_const_v<typename pointer::element_type>;
    return storage_of(ptr_const<element>(value), reads ? argument_storage::access::read : argument_storage::access::written);
  }
  // A pointer to a non-const object lets the library change it in place.
  void add_to(footprint& uses) const {
    constexpr bool reads = std::is_const_v<typename pointer::element_type>;
    uses.add(footprint_object_of(ptr_const<element>(value)), reads ? object_use::use::read : object_use::use::busy);
  }
};

// A wrapped object passed by value or const reference: a converted temporary is allowed, since the
// library only reads it or takes its own copy. A long call reads an object whose numbers are exported
// through a private copy taken when it starts: nothing stops a view made before the call from writing them.
template <class P>
  requires wrapped_value<std::remove_cvref_t<P>> && input_parameter<P>
struct argument_reader<P> {
  using value_type = std::remove_cvref_t<P>;
  ptr_const<value_type> object;
  Py_ssize_t index = 0;

  bool read(qavrekPythonArgs& args) {
    index = args.NextIndex();
    object = read_wrapped<value_type>(args, true);
    return object != nullptr;
  }
  bool check_free(qavrekPythonArgs& args) const { return free_to_read(args, index, object); }
  const value_type& get() const { return *object; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
  argument_storage storage() const { return storage_of(object, argument_storage::access::read); }
  void add_to(footprint& uses) {
    if constexpr (std::is_copy_constructible_v<value_type>) {
      if (object != nullptr && object_use::exported(object)) {
        object = std::make_shared<const value_type>(*object);
        return;
      }
    }
    uses.add(footprint_object_of(object), object_use::use::read);
  }
};

// A wrapped object whose contents the library takes over (an rvalue reference): the argument's own
// object, left in its class's moved-from state (an empty matrix), or a converted temporary. A borrowed
// object belongs to another library object, which must not lose it: the library gets a copy of it. An
// object whose numbers are viewed through a buffer keeps them, since the view would read freed storage.
template <class P>
  requires wrapped_value<std::remove_cvref_t<P>> && std::is_rvalue_reference_v<P>
struct argument_reader<P> {
  using value_type = std::remove_cvref_t<P>;
  ptr_const<value_type> object;
  Py_ssize_t index = 0;
  bool borrowed = false;
  std::optional<value_type> copy;

  bool read(qavrekPythonArgs& args) {
    index = args.NextIndex();
    PyObject* argument = args.GetArg(index);
    object = read_wrapped<value_type>(args, true);
    if (object == nullptr) return false;
    borrowed = PyQAVREKObject_Check(argument) && as_wrapped(argument)->borrowed != 0;
    return true;
  }
  bool check_free(qavrekPythonArgs& args) const {
    if (object == nullptr || borrowed) return free_to_read(args, index, object);
    if (!free_to_read(args, index, object) || !free_to_change(args, index, object)) return false;
    if (!object_use::exported(object)) return true;
    return args.Fail(PyExc_BufferError, index,
                     std::string("cannot hand over a ") + python_name<value_type> +
                         " whose values are viewed through a buffer (a numpy array or memoryview of it)");
  }
  value_type&& get() {
    if (!borrowed) return std::move(library_object(object));
    copy.emplace(*object);
    return std::move(*copy);
  }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
  // A borrowed object is handed over as a copy: the call only reads it.
  argument_storage storage() const {
    return storage_of(object, borrowed ? argument_storage::access::read : argument_storage::access::taken);
  }
  // A long call empties the object as it starts.
  void add_to(footprint& uses) const {
    if (!borrowed) uses.add(footprint_object_of(object), object_use::use::busy);
  }
};

// A wrapped object that the library changes: the argument's own object, never a temporary.
template <class P>
  requires wrapped_value<std::remove_cvref_t<P>> && std::is_lvalue_reference_v<P> && (!input_parameter<P>)
struct argument_reader<P> {
  using value_type = std::remove_cvref_t<P>;
  ptr_const<value_type> object;
  Py_ssize_t index = 0;

  bool read(qavrekPythonArgs& args) {
    index = args.NextIndex();
    object = read_wrapped<value_type>(args, false);
    return object != nullptr;
  }
  bool check_free(qavrekPythonArgs& args) const {
    return free_to_read(args, index, object) && free_to_change(args, index, object);
  }
  value_type& get() const { return library_object(object); }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
  argument_storage storage() const { return storage_of(object, argument_storage::access::written); }
  // A long call writes it in place.
  void add_to(footprint& uses) const { uses.add(footprint_object_of(object), object_use::use::busy); }
};

// A sequence of wrapped objects, each passed as its shared pointer.
template <class P>
  requires pointer_vector_traits<std::remove_cvref_t<P>>::value && input_parameter<P>
struct argument_reader<P> {
  using element = typename pointer_vector_traits<std::remove_cvref_t<P>>::element;
  std::remove_cvref_t<P> values;
  Py_ssize_t index = 0;

  bool read(qavrekPythonArgs& args) {
    index = args.NextIndex();
    const Py_ssize_t size = args.GetArgSize(index);
    if (size < 0) return false;
    py_reference items = py_reference::steal(PySequence_Fast(args.NextArg(), "expected a sequence"));
    if (!items) return false;
    values.clear();
    values.reserve(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
      auto object = std::static_pointer_cast<const element>(
          GetPointerFromObject(PySequence_Fast_GET_ITEM(items.get(), i), python_name<element>, typeid(element), false));
      if (object == nullptr) {
        args.RefineArgTypeError(index, python_name<element>);
        return false;
      }
      values.push_back(std::move(object));
    }
    return true;
  }
  bool check_free(qavrekPythonArgs& args) const {
    return std::all_of(values.begin(), values.end(), [&](const auto& value) { return free_to_read(args, index, value); });
  }
  const std::remove_cvref_t<P>& get() const noexcept { return values; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
  void add_to(footprint& uses) const {
    for (const auto& value : values) uses.add(footprint_object_of(value), object_use::use::read);
  }
};

// A wrapped object that a long call writes into (never a converted temporary): the call writes a private
// copy of it, and the frame publishes the copy into the caller's object when the call ends (see
// call_library, Runtime/private_copies.h). The object is in the call's footprint meanwhile: a change of it,
// or a second call that would write it, is refused.
template <named_in_python T>
class written_object {
 public:
  const ptr_const<T>& original() const noexcept { return original_; }
  // What the call writes instead of the original.
  const ptr_const<T>& copy() const noexcept { return copy_; }
  const private_copies& publication() const noexcept { return publication_; }

 private:
  friend struct argument_reader<const written_object&>;

  ptr_const<T> original_;
  ptr_const<T> copy_;
  private_copies publication_;
};

// Wrapped objects that a long call writes into, each as written_object: one private copy per object,
// however many times the sequence names it.
template <named_in_python T>
class written_objects {
 public:
  // What the call writes, in the order of the sequence.
  const std::vector<ptr_const<T>>& copies() const noexcept { return copies_; }
  const std::vector<ptr_const<T>>& originals() const noexcept { return originals_; }
  const private_copies& publication() const noexcept { return publication_; }

 private:
  friend struct argument_reader<const written_objects&>;

  std::vector<ptr_const<T>> copies_;
  std::vector<ptr_const<T>> originals_;
  private_copies publication_;
};

// The object whose part of class T is at `part`, as its run-time class (see PrivateCopyOfObject).
template <class T>
dynamic_object dynamic_object_of(const void* part) {
  if constexpr (std::is_polymorphic_v<T>) {
    const T& object = *static_cast<const T*>(part);
    return {PyQAVREKSpecialType_ofLibraryType(typeid(object)), dynamic_cast<const void*>(&object)};
  } else {
    return {nullptr, nullptr};
  }
}

// The private copy of the argument at `index`, of class T; failure refined with the argument's position.
// An object that the library made and Python holds as T is copied as its own class.
template <named_in_python T>
ptr_const<T> private_copy(qavrekPythonArgs& args, Py_ssize_t index, PyObject* argument, private_copies& copies) {
  auto copy = std::static_pointer_cast<const T>(
      PrivateCopyOfObject(argument, python_name<T>, typeid(T), copies, &dynamic_object_of<T>));
  if (copy == nullptr) args.RefineArgTypeError(index, python_name<T>);
  return copy;
}

template <class T>
struct argument_reader<const written_object<T>&> {
  written_object<T> value;

  bool read(qavrekPythonArgs& args) {
    const Py_ssize_t index = args.NextIndex();
    PyObject* argument = args.NextArg();
    if (argument == nullptr) return false;
    value.copy_ = private_copy<T>(args, index, argument, value.publication_);
    if (value.copy_ == nullptr) return false;
    value.original_ =
        std::static_pointer_cast<const T>(GetPointerFromObject(argument, python_name<T>, typeid(T), false));
    return value.original_ != nullptr;
  }
  const written_object<T>& get() const noexcept { return value; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
  void add_to(footprint& uses) const { uses.add(footprint_object_of(value.original_), object_use::use::written); }
  const private_copies* publication() const noexcept { return &value.publication_; }
};

template <class T>
struct argument_reader<const written_objects<T>&> {
  written_objects<T> value;

  bool read(qavrekPythonArgs& args) {
    const Py_ssize_t index = args.NextIndex();
    if (args.GetArgSize(index) < 0) return false;
    py_reference items = py_reference::steal(PySequence_Fast(args.NextArg(), "expected a sequence"));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
      ptr_const<T> copy = private_copy<T>(args, index, item, value.publication_);
      if (copy == nullptr) return false;
      value.copies_.push_back(std::move(copy));
      value.originals_.push_back(
          std::static_pointer_cast<const T>(GetPointerFromObject(item, python_name<T>, typeid(T), false)));
    }
    return true;
  }
  const written_objects<T>& get() const noexcept { return value; }
  bool after_call(qavrekPythonArgs&) noexcept { return true; }
  void add_to(footprint& uses) const {
    for (const ptr_const<T>& original : value.originals_)
      uses.add(footprint_object_of(original), object_use::use::written);
  }
  const private_copies* publication() const noexcept { return &value.publication_; }
};

// Refuses, once every argument is converted, what a reader has read where a long call forbids the use the
// library makes of it (false with RuntimeError naming the call). Converting an argument may run Python code
// (a __float__, an __index__, numbers' isinstance) that starts a long call, or lets another thread start one:
// a check made before a later argument's conversion may no longer hold. Runs no Python code, so that the
// checks hold until the library call that follows.
template <class... Readers>
bool arguments_free(const std::tuple<Readers...>& readers, qavrekPythonArgs& args) {
  return std::apply(
      [&](const auto&... reader) {
        [[maybe_unused]] const auto free = [&](const auto& one) {
          if constexpr (requires { one.check_free(args); })
            return one.check_free(args);
          else
            return true;
        };
        return (free(reader) && ...);
      },
      readers);
}

// What an argument's reader passes, where it passes a wrapped object.
template <class Reader>
argument_storage storage_passed(const Reader& reader) {
  if constexpr (requires { reader.storage(); })
    return reader.storage();
  else
    return {};
}

// Refuses a call that writes an argument, or takes its storage over, which is another of its arguments or
// shares storage with one, or with the object the method is called on (`self`, none for a static function
// or a constructor): the library would read what it has already overwritten, resized or emptied. False with
// ValueError naming the written argument.
template <class... Readers>
bool outputs_apart(const std::tuple<Readers...>& readers, qavrekPythonArgs& args, const argument_storage& self) {
  const std::array<argument_storage, sizeof...(Readers)> seen = std::apply(
      [](const auto&... reader) { return std::array<argument_storage, sizeof...(Readers)>{storage_passed(reader)...}; },
      readers);
  for (size_t i = 0; i < seen.size(); ++i) {
    const argument_storage& written = seen[i];
    if (written.how == argument_storage::access::read) continue;
    std::string other;
    if (share_storage(written, self)) other = "the object the method is called on";
    for (size_t j = 0; j < seen.size() && other.empty(); ++j)
      if (j != i && share_storage(written, seen[j])) other = "argument " + std::to_string(j + 1);
    if (other.empty()) continue;
    const std::string what = written.how == argument_storage::access::taken ? "takes over the storage of" : "writes";
    return args.Fail(PyExc_ValueError, static_cast<Py_ssize_t>(i),
                     std::string("the call ") + what + " this " + written.name + ", which shares its storage with " +
                         other + ": pass another " + written.name);
  }
  return true;
}

}  // namespace qavrek::python

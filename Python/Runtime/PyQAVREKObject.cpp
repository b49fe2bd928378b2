/*
 * Implements the runtime Python object that wraps a library object, and the conversions between
 * such objects and shared pointers. A wrapped object either owns a type-specific holder, released
 * on deallocation, or borrows a member's holder while a heap-allocated shared_ptr in aux_buffer
 * keeps the parent alive. Building from a shared pointer, from a copy or as a borrowed member goes
 * through a class record found by name, checked against the expected C++ type_info.
 * GetPointerFromObject turns a Python argument into a pointer to the requested class's part,
 * upcasting through base records or calling a conversion constructor. PrivateCopyOfObject builds
 * on it to give long calls a copy they may write, registered with a publish function.
 */
#include "Runtime/PyQAVREKObject.h"

#include <optional>
#include <utility>

#include "Runtime/object_use.h"
#include "Runtime/py_reference.h"
#include "Runtime/python_error.h"
#include "Runtime/qavrekPythonOverload.h"
#include "Runtime/qavrekPythonUtil.h"

namespace qavrek::python {

// The asserts pin the field layout. A reordered or resized field fails to compile instead of
// disagreeing with the weak-list, dict and size constants declared with the struct.
static_assert(offsetof(PyQAVREKObject, class_info) == 16);
static_assert(offsetof(PyQAVREKObject, holder) == 24);
static_assert(offsetof(PyQAVREKObject, aux_buffer) == 32);
static_assert(offsetof(PyQAVREKObject, hash_cache) == 40);
static_assert(offsetof(PyQAVREKObject, reserved) == 44);
static_assert(offsetof(PyQAVREKObject, weak_list) == PyQAVREKObject_weaklist_offset);
static_assert(offsetof(PyQAVREKObject, dict) == PyQAVREKObject_dict_offset);
static_assert(offsetof(PyQAVREKObject, borrowed) == 64);
static_assert(sizeof(PyQAVREKObject) == PyQAVREKObject_size);

namespace {

using parent_keeper = std::shared_ptr<const void>;

// The fields every creation sets; the object is not yet usable when this fails.
PyObject* allocate(PyQAVREKSpecialType* record) {
  // The object comes back from PyObject_GC_New untracked with its fields unset. Every field is
  // written before tracking starts.
  PyQAVREKObject* self = PyObject_GC_New(PyQAVREKObject, record->type);
  if (self == nullptr) return nullptr;
  self->class_info = record;
  self->holder = nullptr;
  self->aux_buffer = nullptr;
  self->hash_cache = -1;
  self->reserved = 0;
  self->weak_list = nullptr;
  self->borrowed = 0;
  // The dict is the only field that can fail here. The object is still untracked, so
  // PyObject_GC_Del frees it directly and the caller sees nullptr with Python's error set.
  self->dict = PyDict_New();
  if (self->dict == nullptr) {
    PyObject_GC_Del(self);
    return nullptr;
  }
  // Tracking comes last, so the collector never traverses an object whose dict pointer is not yet
  // valid.
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

// Compares the class record's library type with the C++ type the caller expects. A mismatch
// becomes a SystemError thrown as python_error_already_set rather than a silently misinterpreted
// pointer.
void check_held_type(PyQAVREKSpecialType* record, const std::type_info& held) {
  if (*record->operations->library_type != held) {
    PyErr_Format(PyExc_SystemError, "%s wraps another C++ class than the one given (%s)", record->type->tp_name,
                 held.name());
    throw python_error_already_set();
  }
}

// An unregistered name is a ValueError, thrown rather than returned, so callers below never see a
// null record.
PyQAVREKSpecialType* known_class(const char* class_name) {
  PyQAVREKSpecialType* record = PyQAVREKObject_find(class_name);
  if (record == nullptr) {
    PyErr_Format(PyExc_ValueError, "cannot create object of unknown type \"%s\"", class_name);
    throw python_error_already_set();
  }
  return record;
}

// The address of the class's part of an object held by a wrapped object of a type derived from it.
const void* upcast(PyQAVREKSpecialType* from, const void* object, PyQAVREKSpecialType* to) {
  // This walks the Python base chain one record at a time, applying each record's to_base. For
  // example, with C derived from B derived from A, asking for A from a C object makes two steps. A
  // record without to_base, or a chain that ends before reaching to, raises SystemError.
  while (from != to) {
    PyQAVREKSpecialType* base = PyQAVREKSpecialType_ofType(from->type->tp_base);
    if (from->operations->to_base == nullptr || base == nullptr) {
      PyErr_Format(PyExc_SystemError, "%s has no known way to its base %s", from->type->tp_name, to->type->tp_name);
      throw python_error_already_set();
    }
    object = from->operations->to_base(object);
    from = base;
  }
  return object;
}

// An error already pending that is not a TypeError is left in place. A pending TypeError is
// cleared and replaced by the generic message. Either way the result is an empty pointer.
std::shared_ptr<const void> refuse(PyObject* object, const char* class_name) {
  if (PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return {};
    PyErr_Clear();
  }
  // Each name is cut at 500 characters, so the formatted message stays well inside the 2048-byte
  // buffer.
  char message[2048];
  PyOS_snprintf(message, sizeof message, "method requires a %.500s, a %.500s was provided.", class_name,
                qavrekPythonUtil::StripModule(Py_TYPE(object)->tp_name));
  PyErr_SetString(PyExc_TypeError, message);
  return {};
}

}  // namespace

// The check holds for any object whose Python type maps to a class record, including subclasses
// created from Python if their type resolves to a record.
bool PyQAVREKObject_Check(PyObject* object) noexcept { return PyQAVREKSpecialType_ofType(Py_TYPE(object)) != nullptr; }

// The holder's ownership passes on every call. If allocation fails, it is released here, so the
// caller must not release it again.
PyObject* PyQAVREKObject_NewOwning(PyQAVREKSpecialType* record, void* holder) {
  PyObject* self = allocate(record);
  if (self == nullptr) {
    record->operations->release_holder(holder);
    return nullptr;
  }
  as_wrapped(self)->holder = holder;
  return self;
}

PyObject* PyQAVREKObject_NewBorrowed(PyQAVREKSpecialType* record, const void* member_holder,
                                     std::shared_ptr<const void> parent) {
  // The keeper is made before allocating, so on failure its unique_ptr destroys it and drops the
  // reference to parent.
  auto keeper = std::make_unique<parent_keeper>(std::move(parent));
  PyObject* self = allocate(record);
  if (self == nullptr) return nullptr;
  PyQAVREKObject* wrapped = as_wrapped(self);
  // The member is never written through this object unless the library itself declares it writable.
  wrapped->holder = const_cast<void*>(member_holder);
  // aux_buffer now owns the keeper, which Dealloc deletes. borrowed = 1 tells Dealloc not to
  // release member_holder, which belongs to the parent.
  wrapped->aux_buffer = keeper.release();
  wrapped->borrowed = 1;
  return self;
}

// This exposes __dict__ through CPython's generic getter and setter. The list ends with the
// all-null entry.
PyGetSetDef PyQAVREKObject_GetSet[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, "The object's own attributes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void PyQAVREKObject_Dealloc(PyObject* self) noexcept {
  // Untracking comes first so the collector cannot visit the object while it is being torn down.
  PyObject_GC_UnTrack(self);
  PyQAVREKObject* wrapped = as_wrapped(self);
  if (wrapped->weak_list != nullptr) PyObject_ClearWeakRefs(self);
  // Only an owning object releases its holder. A borrowed one leaves it to the parent kept alive
  // by aux_buffer.
  if (wrapped->borrowed == 0 && wrapped->holder != nullptr) wrapped->class_info->operations->release_holder(wrapped->holder);
  wrapped->holder = nullptr;
  // This deletes the parent keeper of a borrowed object, dropping its reference to the parent. For
  // an owning object aux_buffer is null and the reset does nothing.
  std::unique_ptr<parent_keeper>(static_cast<parent_keeper*>(std::exchange(wrapped->aux_buffer, nullptr))).reset();
  Py_CLEAR(wrapped->dict);
  // Freeing goes through the type's tp_free, so subclasses allocated differently are freed by
  // their own function.
  Py_TYPE(self)->tp_free(self);
}

// The instance dictionary is the only Python object a wrapped object refers to: a library object holds
// none.
int PyQAVREKObject_Traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(as_wrapped(self)->dict);
  return 0;
}

// Only the dict can take part in a reference cycle, so clearing it is enough to break one.
// Dealloc's later Py_CLEAR then finds null and does nothing.
int PyQAVREKObject_Clear(PyObject* self) noexcept {
  Py_CLEAR(as_wrapped(self)->dict);
  return 0;
}

PyObject* PyQAVREKObject_Repr_impl(PyObject* self, const void* object, PyTypeObject* type, const char* type_name) {
  (void)type;
  // Borrowed objects are marked in the text, and a missing holder prints as holding nothing
  // instead of a null address.
  const char* kind = as_wrapped(self)->borrowed != 0 ? "borrowed " : "";
  if (object == nullptr) return PyUnicode_FromFormat("<%s%s object at %p holding nothing>", kind, type_name, self);
  return PyUnicode_FromFormat("<%s%s object at %p holding %p>", kind, type_name, self, object);
}

PyObject* WrappedObjectRepr(PyObject* self) noexcept {
  return guarded<PyObject*>(nullptr, [&] {
    PyQAVREKObject* wrapped = as_wrapped(self);
    // share yields a shared pointer, so the held object stays alive while its address is
    // formatted.
    const std::shared_ptr<const void> object = wrapped->holder == nullptr
                                                   ? nullptr
                                                   : wrapped->class_info->operations->share(wrapped->holder);
    return PyQAVREKObject_Repr_impl(self, object.get(), Py_TYPE(self), Py_TYPE(self)->tp_name);
  });
}

// A null holder, or one whose share yields null, produces a ValueError with the empty result.
// Callers only need to test the pointer.
std::shared_ptr<const void> HeldObject(PyObject* self) {
  PyQAVREKObject* wrapped = as_wrapped(self);
  std::shared_ptr<const void> object =
      wrapped->holder == nullptr ? nullptr : wrapped->class_info->operations->share(wrapped->holder);
  if (object == nullptr)
    PyErr_Format(PyExc_ValueError, "the %s object holds no library object", qavrekPythonUtil::StripModule(Py_TYPE(self)->tp_name));
  return object;
}

std::shared_ptr<const void> GetPointerFromObject(PyObject* object, const char* class_name,
                                                 const std::type_info& expected, bool allow_conversion) {
  PyQAVREKSpecialType* record = PyQAVREKObject_find(class_name);
  if (record == nullptr) return refuse(object, class_name);
  // check_held_type throws on mismatch, while the other failures below return an empty pointer
  // with a Python error set.
  check_held_type(record, expected);

  if (PyQAVREKSpecialType* own = PyQAVREKSpecialType_ofType(Py_TYPE(object));
      own != nullptr && PyType_IsSubtype(Py_TYPE(object), record->type)) {
    std::shared_ptr<const void> held = HeldObject(object);
    if (held == nullptr) return {};
    // A held object currently marked busy by a running call is refused with RuntimeError. This
    // keeps a second call from using it in the meantime.
    if (const std::optional<object_use::user> user = object_use::user_of(held);
        user.has_value() && user->kind == object_use::use::busy) {
      set_error(PyExc_RuntimeError,
                object_use::busy_refusal(qavrekPythonUtil::StripModule(Py_TYPE(object)->tp_name), *user));
      return {};
    }
    const void* part = upcast(own, held.get(), record);
    // The aliasing constructor points at the class's part while sharing ownership of the whole
    // held object. Dropping the result therefore never frees just a part.
    return std::shared_ptr<const void>(std::move(held), part);
  }

  PyMethodDef* conversion = qavrekPythonOverload::FindConversionMethod(record->constructors, object);
  if (conversion != nullptr) {
    // A conversion builds a temporary. A call that may write through the reference would write
    // into that temporary, so it is refused unless allow_conversion is set.
    if (!allow_conversion) {
      PyErr_Format(PyExc_TypeError, "cannot pass %.500s as a non-const %.500s reference",
                   qavrekPythonUtil::StripModule(Py_TYPE(object)->tp_name), class_name);
      return {};
    }
    // The conversion is called like a constructor with one positional argument and no self. A
    // failed tuple allocation returns with Python's error already set.
    py_reference arguments = py_reference::steal(PyTuple_Pack(1, object));
    if (!arguments) return {};
    py_reference converted = py_reference::steal(conversion->ml_meth(nullptr, arguments.get()));
    // The shared pointer keeps the converted library object alive once its Python object is gone.
    if (converted && PyType_IsSubtype(Py_TYPE(converted.get()), record->type)) return HeldObject(converted.get());
  }
  // A converted result that is null or of another type ends here too. refuse keeps a non-TypeError
  // raised by the conversion.
  return refuse(object, class_name);
}

std::shared_ptr<const void> PrivateCopyOfObject(PyObject* object, const char* class_name,
                                                const std::type_info& expected, private_copies& copies,
                                                dynamic_object_function dynamic) {
  // allow_conversion is false, so only an object already of the class, or derived from it, reaches
  // the copy.
  std::shared_ptr<const void> part = GetPointerFromObject(object, class_name, expected, false);
  if (part == nullptr) return {};
  // The argument is of the class or derives from it: its own record copies and publishes the whole object.
  PyQAVREKSpecialType* own = PyQAVREKSpecialType_ofType(Py_TYPE(object));
  std::shared_ptr<const void> original = HeldObject(object);
  if (original == nullptr) return {};
  // dynamic can reveal a more derived record than the Python type shows. It is used only when that
  // record can both copy and publish, and original is then re-pointed at the whole object's
  // address.
  if (dynamic != nullptr) {
    const dynamic_object whole = dynamic(part.get());
    if (whole.record != nullptr && whole.record->copy != nullptr && whole.record->operations->publish != nullptr) {
      own = whole.record;
      original = std::shared_ptr<const void>(std::move(original), whole.address);
    }
  }
  // Reusing an existing copy means an object passed twice to the same long call gets one copy, not
  // two diverging ones.
  std::shared_ptr<const void> copy = copies.copy_of(original);
  if (copy == nullptr) {
    if (own->copy == nullptr || own->operations->publish == nullptr) {
      PyErr_Format(PyExc_TypeError, "a long call cannot write into a private copy of a %s object",
                   qavrekPythonUtil::StripModule(Py_TYPE(object)->tp_name));
      return {};
    }
    copy = own->copy(original.get());
    // The copy is registered together with the original and the record's publish function.
    copies.add(original, copy, own->operations->publish);
  }
  // This upcasts the copy from the copying record to the requested class, mirroring what
  // GetPointerFromObject did for the original.
  const void* copy_part = upcast(own, copy.get(), PyQAVREKObject_find(class_name));
  return std::shared_ptr<const void>(std::move(copy), copy_part);
}

// Unknown class names and mismatched types throw. The new object owns a holder made from the
// shared pointer.
PyObject* BuildObjectFromSharedPointer(std::shared_ptr<const void> object, const char* class_name,
                                       const std::type_info& held) {
  PyQAVREKSpecialType* record = known_class(class_name);
  check_held_type(record, held);
  return PyQAVREKObject_NewOwning(record, record->operations->make_holder(std::move(object)));
}

PyObject* BuildObjectFromCopy(const void* value, const char* class_name, const std::type_info& held) {
  PyQAVREKSpecialType* record = known_class(class_name);
  check_held_type(record, held);
  // A class without a copy function cannot be built from a bare value. This returns nullptr with
  // ValueError set instead of throwing.
  if (record->copy == nullptr) {
    PyErr_Format(PyExc_ValueError, "no copy constructor for object of type \"%s\"", class_name);
    return nullptr;
  }
  return PyQAVREKObject_NewOwning(record, record->operations->make_holder(record->copy(value)));
}

// The result borrows member_holder. parent must keep that holder alive for as long as the returned
// object exists.
PyObject* BuildBorrowedObject(const void* member_holder, const char* class_name, const std::type_info& held,
                              std::shared_ptr<const void> parent) {
  PyQAVREKSpecialType* record = known_class(class_name);
  check_held_type(record, held);
  return PyQAVREKObject_NewBorrowed(record, member_holder, std::move(parent));
}

}  // namespace qavrek::python

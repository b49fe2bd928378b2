/*
 * Defines the Python type of the objects that exported buffers name as their owner. Each owner
 * holds one heap buffer_export: releasing a buffer runs its end, and deallocating the owner
 * deletes it.
 */
#include "Runtime/buffer_export.h"

#include "Runtime/PyQAVREKTypeRegistry.h"

namespace qavrek::python {
namespace {

struct owner_object {
  PyObject_HEAD
  buffer_export* record;
};

owner_object* as_owner(PyObject* self) { return reinterpret_cast<owner_object*>(self); }

void owner_dealloc(PyObject* self) {
  delete as_owner(self)->record;
  PyObject_Free(self);
}

void owner_release(PyObject* self, Py_buffer*) { as_owner(self)->record->end(); }

// With no getbuffer slot the owner exports nothing itself; only its release slot runs, when a
// reader lets go of a buffer that names it.
PyBufferProcs owner_buffer{nullptr, &owner_release};

PyTypeObject owner_type_object() {
  PyTypeObject type = PyQAVREKSpecialType_Blank();
  type.tp_name = "qavrekmodules.bufferExport";
  type.tp_basicsize = sizeof(owner_object);
  type.tp_dealloc = &owner_dealloc;
  type.tp_as_buffer = &owner_buffer;
  type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
  type.tp_doc = "The exporter named by a buffer over a library object's numbers; it keeps the object alive.";
  type.tp_free = PyObject_Free;
  return type;
}

PyTypeObject owner_type = owner_type_object();

}  // namespace

// PyType_Ready succeeds at once for a type that is ready already, so owner can call this every
// time.
bool buffer_export::ready() { return PyType_Ready(&owner_type) == 0; }

PyObject* buffer_export::owner(std::unique_ptr<buffer_export> record) {
  if (!ready()) return nullptr;
  owner_object* made = PyObject_New(owner_object, &owner_type);
  if (made == nullptr) return nullptr;
  // Ownership leaves the unique_ptr only after allocation succeeds; on failure the record is
  // deleted as the pointer goes away.
  made->record = record.release();
  return reinterpret_cast<PyObject*>(made);
}

}  // namespace qavrek::python

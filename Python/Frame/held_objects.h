#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>

#include "Runtime/PyQAVREKTypeRegistry.h"
#include "Runtime/footprint_object.h"
#include "Runtime/holdings_visitor.h"
#include "Runtime/qavrekPythonUtil.h"

namespace qavrek::python {

// The name that refusals give an object of the record's class.
inline const char* footprint_name(const PyQAVREKSpecialType* record) {
  return record != nullptr ? qavrekPythonUtil::StripModule(record->type->tp_name) : "object";
}

// The object as a long call's footprint sees it: as an object of its own class where that class has a
// Python type (a diffusion held as its base), else as an X, with what its own class declares it holds where
// that class has no Python type (see declare_holdings).
template <class X>
footprint_object footprint_object_of(const std::shared_ptr<const X>& object) {
  const PyQAVREKSpecialType* own = PyQAVREKSpecialType_ofLibraryType(typeid(X));
  footprint_object seen{object, own, object.get(), footprint_name(own)};
  if constexpr (std::is_polymorphic_v<X>) {
    if (object == nullptr || typeid(*object) == typeid(X)) return seen;
    const void* whole = dynamic_cast<const void*>(object.get());
    if (const PyQAVREKSpecialType* record = PyQAVREKSpecialType_ofLibraryType(typeid(*object)))
      return {object, record, whole, footprint_name(record)};
    seen.own_holdings = PyQAVREKSpecialType_holdingsOf(typeid(*object));
    seen.own_address = whole;
  }
  return seen;
}

// What the objects of a wrapped class hold, as its binding declares it for the footprints of long calls: a
// long call that reads an object reads what it holds too, and a change of the object changes what it writes
// through. A class whose objects hold nothing that Python can change, directly or through what it holds,
// declares nothing.
//
//   static void holds(const parameter_cheyette& set, held_objects& held) { held.writes_through(set.parameters()); }
class held_objects {
 public:
  explicit held_objects(holdings_visitor& visitor) noexcept : visitor_(visitor) {}

  // An object that the holder reads and its changes leave alone.
  template <class X>
  void reads(const std::shared_ptr<X>& object) {
    if (object != nullptr) visitor_.held(footprint_object_of(as_const(object)), false);
  }

  // An object that a change of the holder changes in place (a set nested in another and written through it).
  template <class X>
  void writes_through(const std::shared_ptr<X>& object) {
    if (object != nullptr) visitor_.held(footprint_object_of(as_const(object)), true);
  }

 private:
  // A holder may share an object it changes (a ptr_mutable): the footprint sees it as any other.
  template <class X>
  static std::shared_ptr<const std::remove_const_t<X>> as_const(const std::shared_ptr<X>& object) noexcept {
    return object;
  }

  holdings_visitor& visitor_;
};

// Declares what the objects of T, a library class without a Python type, hold (as a binding's `holds`
// does), for the footprints of long calls that reach them as a wrapped base. Called by the module of T
// when it loads.
template <class T, void (*Holds)(const T&, held_objects&)>
void declare_holdings() {
  PyQAVREKSpecialType_AddHoldings(typeid(T), [](const void* object, holdings_visitor& visitor) {
    held_objects held(visitor);
    Holds(*static_cast<const T*>(object), held);
  });
}

}  // namespace qavrek::python

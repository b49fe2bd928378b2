#pragma once

namespace qavrek::python {

struct footprint_object;

// Receives the wrapped objects that a library object holds (see held_objects in the frame, which each
// class's binding fills): `written_through` when a change of the holder changes the held object in place
// (a Cheyette set's nested HJM set, the views of a simulation's states).
class holdings_visitor {
 public:
  virtual void held(const footprint_object& object, bool written_through) = 0;

 protected:
  holdings_visitor() = default;
  holdings_visitor(const holdings_visitor&) = default;
  holdings_visitor& operator=(const holdings_visitor&) = default;
  ~holdings_visitor() = default;
};

// Hands a visitor what the library object at the address holds (see class_operations::holdings).
using holdings_function = void (*)(const void* object, holdings_visitor& visitor);

}  // namespace qavrek::python

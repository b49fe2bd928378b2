#pragma once

#include <memory>

#include "Runtime/holdings_visitor.h"

namespace qavrek::python {

struct PyQAVREKSpecialType;

// A library object as a long call's footprint sees it: its identity (see object_identity), the record of its
// class, by which the footprint finds what it holds (its dynamic class where that class has a Python type;
// null for an object of no wrapped class), its address as an object of that class, and the name that
// refusals give it.
struct footprint_object {
  std::shared_ptr<const void> identity;
  const PyQAVREKSpecialType* record;
  const void* address;
  const char* name;
  // For an object of a class without a Python type that declares what it holds (a simulation's view, which
  // reaches Python as its base): that declaration, and the object's address as of its own class.
  holdings_function own_holdings = nullptr;
  const void* own_address = nullptr;
};

}  // namespace qavrek::python

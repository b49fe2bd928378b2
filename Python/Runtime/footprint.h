#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "Runtime/footprint_object.h"
#include "Runtime/holdings_visitor.h"
#include "Runtime/object_identity.h"
#include "Runtime/object_use.h"

namespace qavrek::python {

// The footprint of a long call: every object it reads or writes and, through the holdings that each class
// declares (see held_objects in the frame), what those hold. While the call runs, a change to any of them is
// refused (see refuse_change), and so is a second long call that would change one of them or read one that
// this call changes in place. Built and destroyed with the interpreter lock held.
class footprint {
 public:
  // `call` names the call in refusals ("calibrationIrCheyette.calibrate") and lives as long as the process.
  explicit footprint(const char* call) noexcept : call_(call) {}
  // Frees what mark() marked.
  ~footprint();
  footprint(const footprint&) = delete;
  footprint& operator=(const footprint&) = delete;

  // Adds the object, used as `kind`, and what it holds: read, except what a change of the object changes in
  // place, which is busy where the call writes the object. An object added twice keeps its strongest use.
  void add(const footprint_object& object, object_use::use kind);
  // Adds the object that the call runs on, busy, and what it holds as for a call that writes it when
  // `changes`, else as for one that reads it.
  void add_own_object(const footprint_object& object, bool changes);

  // Refuses the call (std::runtime_error naming the other call) when it would write an object in another
  // long call's footprint or read one that another writes in place; else marks what it reads and what it
  // writes into private copies. The busy objects are marked by the long call itself (see busy_objects()),
  // which frees them before another call's publication may run.
  void mark();
  std::vector<std::shared_ptr<const void>> busy_objects() const;
  const char* call() const noexcept { return call_; }

 private:
  struct entry {
    footprint_object object;
    object_use::use kind;
    // Whether the call changes it: the own object of a call that only reads it is busy, yet only reads.
    bool changes;
    // The name of the object added that holds it; null for an object added itself.
    const char* holder;
  };

  // `holdings` is the use whose holdings `object` passes on: busy for what it writes through where not read.
  void add(const footprint_object& object, object_use::use kind, object_use::use holdings, bool changes,
           const char* holder);
  void unmark(size_t count) noexcept;

  const char* call_;
  std::vector<entry> entries_;
  std::map<object_identity, size_t, identity_order> positions_;
  size_t marked_ = 0;
};

// Refuses (std::runtime_error naming the call) a change of the object while it, or an object that the change
// changes with it (held and written through), is in a long call's footprint. Costs nothing while no long
// call runs.
void refuse_change(const footprint_object& object);

// Refuses (std::runtime_error naming the call) a read of the object while a long call changes in place an
// object that it holds, directly or through what it holds: it would read that object half-written. The
// object itself is refused where it is read (GetPointerFromObject). Costs nothing while no long call changes
// anything in place.
void refuse_read(const footprint_object& object);

// Hands the visitor what the object holds, as the binding of its class and those of its wrapped bases
// declare it.
void visit_holdings(const footprint_object& object, holdings_visitor& visitor);

}  // namespace qavrek::python

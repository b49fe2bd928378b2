#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qavrek::python {

// What Python does with a library object besides calling it: buffers exported over its numbers, and the
// long calls whose footprint holds it (see footprint.h). Operations that would conflict are refused
// instead of racing: an object busy with a long call is refused to every other Python call, an object in a
// long call's footprint to whatever would change it, and an object whose numbers are exported keeps its
// storage. Every Python object that holds the library object (owning, borrowed or as its base type) sees
// the same state, kept by the object's shared ownership. Called with the interpreter lock held.
class object_use {
 public:
  static void add_export(const std::shared_ptr<const void>& object);
  static void remove_export(const std::shared_ptr<const void>& object) noexcept;
  static bool exported(const std::shared_ptr<const void>& object) noexcept;

  // How a long call uses an object of its footprint.
  enum class use {
    read,     // read without the interpreter lock
    written,  // written into a private copy, which the object receives when the call ends
    busy,     // the object the call runs on, or one it writes in place: refused to every other call
  };
  // A long call that uses an object: how, the call's name ("pdeManager.run") and the thread that runs it.
  struct user {
    use kind;
    const char* call;
    std::thread::id thread;
  };

  static void begin(const std::shared_ptr<const void>& object, use kind, const char* call);
  static void end(const std::shared_ptr<const void>& object, use kind, const char* call) noexcept;
  // The long call that uses the object, a busy one first; none outside every footprint.
  static std::optional<user> user_of(const std::shared_ptr<const void>& object) noexcept;
  static bool in_long_call(const std::shared_ptr<const void>& object) noexcept;
  // Whether any long call uses any object: while none does, a change needs no look at what it changes.
  static bool any_in_use() noexcept;
  // Whether any long call has a busy object: while none does, a read needs no look at what it reads.
  static bool any_busy() noexcept;

  // In the child of a fork: drops the marks of the long calls of every thread but this one, which the child
  // does not have. Called with no other thread left, before any Python code runs.
  static void forget_other_threads() noexcept;

  // Why a call is refused the object (of the Python type `name`) that the long call `by` makes busy.
  static std::string busy_refusal(const char* name, const user& by);
  // Why an operation that would change the object (of the Python type `name`) is refused.
  static std::string change_refusal(const char* name, const user& by);
  // The same for an object that holds, and changes with it, the one of type `held` that `by` uses.
  static std::string change_refusal(const char* name, const char* held, const user& by);
};

}  // namespace qavrek::python

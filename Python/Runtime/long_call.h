#pragma once

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "Core/interruption.h"
#include "Runtime/footprint.h"
#include "Runtime/interpreter_lock.h"
#include "Runtime/private_copies.h"

namespace qavrek::python {

// A library call that may run long, as Python users expect one to behave: it runs without the
// interpreter lock, so that other Python threads go on meanwhile, and at the library's interruption
// points (`interruption::point()`) it looks for pending signals about ten times a second. A signal
// handler that raises (Ctrl-C's KeyboardInterrupt) stops the call with its exception; the call stops
// between two steps of its loop and leaves its objects usable. Only the main thread runs signal
// handlers, so a long call on another thread runs to its end.
//
// While the call lives, the busy objects of its footprint (its own object, and what it writes in place) are
// refused to other Python calls instead of racing with it, and the rest of its footprint is refused to what
// would change it (see footprint). The body must touch no Python object, and writes into no object that
// other threads may read: what it writes for the caller it writes into private copies (see
// private_copies), published when it ends. Publishing waits until no long call runs, and long calls
// starting meanwhile wait for it, so that no code running without the lock reads an object while it is
// written; a long call that a signal handler starts while its thread waits to publish goes first, as the
// publication cannot go on before the handler returns.
//
// A long call that ends while the interpreter exits, on a thread that Python then ends (see
// interpreter_lock.h), leaves its objects marked: the exit needs them no more.
class long_call final : private interruption::check {
 public:
  // Marks the busy objects of the footprint (which mark() has checked), releases the interpreter lock,
  // installs the interruption check on this thread and waits for a publication in progress to end.
  explicit long_call(const footprint& uses);
  // Takes the lock back, then frees the busy objects. Lets pass the unwind by which Python ends the
  // thread as the interpreter exits.
  ~long_call() noexcept(false);

  long_call(const long_call&) = delete;
  long_call& operator=(const long_call&) = delete;

  // The body's result, computed as a long call. The body's exception leaves only once the call has ended: the
  // end takes the interpreter lock back, where an exiting interpreter ends the thread by an unwind that must
  // not start while another is under way.
  template <class Body>
  static decltype(auto) run(const footprint& uses, Body&& body) {
    std::exception_ptr failure;
    {
      const long_call call(uses);
      try {
        return body();
      } catch (...) {
        if (unwinding_at_exit()) throw;
        failure = std::current_exception();
      }
    }
    std::rethrow_exception(failure);
  }

  // The body's result, computed as a long call that writes into the private copies `writes`, which are
  // then published into the caller's objects: when the body returns, or when a signal stops it (the
  // copies then hold what its last completed step wrote). A signal that stops the wait for the
  // publication of a body that has returned stops the call as one during the body would: what it wrote
  // is still published. A body that fails otherwise publishes nothing, and neither does a call whose
  // publication a second signal stops while it waits.
  template <class Body>
  static decltype(auto) run(const footprint& uses, const std::vector<const private_copies*>& writes, Body&& body) {
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        run(uses, std::forward<Body>(body));
        private_copies::publish(writes);
      } else {
        decltype(auto) result = run(uses, std::forward<Body>(body));
        private_copies::publish(writes);
        return result;
      }
    } catch (const interrupted&) {
      publish_after_interruption(writes);
      throw;
    }
  }

  // Runs `write` with the interpreter lock held (the caller holds it) while no long call runs, the ones
  // that start meanwhile waiting: nothing that runs without the lock reads what it writes halfway. The
  // wait looks for signals as a long call does; a handler that raises ends it with its exception pending
  // (interrupted), and `write` does not run.
  static void exclusively(const std::function<void()>& write);

  // Makes the child of every later fork of the process forget the long calls, marks and turns of the
  // parent's other threads, which do not exist in the child: its own calls run and its objects are free. Once
  // per process, as the run time starts; false when the process has no room for it.
  static bool reset_after_fork() noexcept;

  // How long the check lets pass between two looks at the signals.
  static constexpr std::chrono::milliseconds look_interval{100};

 private:
  using clock = std::chrono::steady_clock;

  void operator()() override;
  void mark_busy();
  void free_busy(size_t count) noexcept;
  // The stopping signal's exception stays pending, whatever happens to the publication.
  static void publish_after_interruption(const std::vector<const private_copies*>& writes);

  std::vector<std::shared_ptr<const void>> busy_objects_;
  const char* name_;
  bool handles_signals_;
  clock::time_point next_look_;
  PyThreadState* state_ = nullptr;
  interruption::scope installed_;
};

// Runs step(first, count) over consecutive chunks that cover [0, total), with an interruption point
// between two chunks, for operations that the library defines piecewise (a skip of n numbers is the
// same as a skip of a and one of n - a). A chunk doubles while one takes under a millisecond and
// halves when one takes over twenty, so that a step whose cost grows with its count can be stopped
// within the look interval and one whose cost does not (a skip by jump-ahead) ends in a few calls.
template <class Step>
void in_chunks(size_t total, Step&& step) {
  using clock = std::chrono::steady_clock;
  size_t chunk = size_t{1} << 16;
  for (size_t first = 0; first < total;) {
    if (first > 0) interruption::point();
    const size_t count = std::min(chunk, total - first);
    const clock::time_point start = clock::now();
    step(first, count);
    first += count;
    const clock::duration took = clock::now() - start;
    if (took < std::chrono::milliseconds(1) && chunk <= total / 2)
      chunk *= 2;
    else if (took > std::chrono::milliseconds(20) && chunk > 1)
      chunk /= 2;
  }
}

}  // namespace qavrek::python

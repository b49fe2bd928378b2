#include "Runtime/long_call.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "Runtime/interpreter_lock.h"
#include "Runtime/object_use.h"
#include "Runtime/py_reference.h"
#include "Runtime/python_error.h"

namespace qavrek::python {
namespace {

// Python runs signal handlers on the main thread of the main interpreter only; elsewhere there is nothing to
// look for. Python's own answer needs no state of ours, which a first call on several threads at once, or a
// fork, would have to set up (called with the interpreter lock held).
bool on_main_thread() { return _PyOS_IsMainThread() != 0; }

// The long calls in progress and the publications into the caller's objects take turns: a publication
// waits until no long call runs, and long calls wait while one waits or runs, so that a publication
// never waits behind a stream of them. Waiting, either side looks for signals between short sleeps.
class turns {
 public:
  // `before_waiting_publications`: the call starts while publications wait, one of them beneath it on its
  // own thread, which cannot go on until the call ends.
  template <class Look>
  void enter_long_call(Look&& look, bool before_waiting_publications) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (publishing_ || (publications_ > 0 && !before_waiting_publications)) wait(lock, look);
    ++long_calls_;
  }

  void leave_long_call() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--long_calls_ == 0) changed_.notify_all();
  }

  template <class Look>
  void enter_publication(Look&& look) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++publications_;
    try {
      while (long_calls_ > 0 || publishing_) wait(lock, look);
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      --publications_;
      changed_.notify_all();
      throw;
    }
    publishing_ = true;
  }

  void leave_publication() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    publishing_ = false;
    --publications_;
    changed_.notify_all();
  }

  // In the child of a fork only the forking thread is left: the turns are those of its own long call and
  // publications, if a signal handler forked within one. Any other thread of the parent may have held the
  // mutex or waited on the condition: both start afresh.
  void after_fork_in_child(bool long_call_here, size_t publications_here, bool publishing_here) noexcept {
    new (&mutex_) std::mutex;
    new (&changed_) std::condition_variable;
    long_calls_ = long_call_here ? 1 : 0;
    publications_ = publications_here;
    publishing_ = publishing_here;
  }

 private:
  static constexpr std::chrono::milliseconds sleep{10};

  // The look runs without the mutex: it may take the interpreter lock.
  template <class Look>
  void wait(std::unique_lock<std::mutex>& lock, Look& look) {
    changed_.wait_for(lock, sleep);
    lock.unlock();
    look();
    lock.lock();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t long_calls_ = 0;
  size_t publications_ = 0;  // waiting or running
  bool publishing_ = false;
};

// The turns outlive the process's exit handlers: a daemon thread's long call that ends while the interpreter
// exits passes its turn on after them (see interpreter_lock.h).
class lasting_turns {
 public:
  lasting_turns() { new (&turns_) turns(); }
  ~lasting_turns() {}  // never destroyed
  lasting_turns(const lasting_turns&) = delete;
  lasting_turns& operator=(const lasting_turns&) = delete;
  turns& get() noexcept { return turns_; }

 private:
  union {
    turns turns_;
  };
};

turns& process_turns() {
  static lasting_turns shared;
  return shared.get();
}

// The long calls under way on this thread: more than one when a signal handler, run at a look for signals,
// calls a long call in turn. That one runs within the turn of the call it interrupted.
thread_local size_t long_calls_on_this_thread = 0;
// The publications that wait for their turn on this thread: a signal handler run at their look for signals
// may start a long call, which goes before them.
thread_local size_t publications_waiting_on_this_thread = 0;

// Whether this thread publishes now (between its turn's start and end).
thread_local bool publishing_on_this_thread = false;

class waiting_publication {
 public:
  waiting_publication() noexcept { ++publications_waiting_on_this_thread; }
  ~waiting_publication() { --publications_waiting_on_this_thread; }
  waiting_publication(const waiting_publication&) = delete;
  waiting_publication& operator=(const waiting_publication&) = delete;
};

// The turn of a publication that has started, passed on when it ends however it ends.
class publication_turn {
 public:
  publication_turn() noexcept { publishing_on_this_thread = true; }
  ~publication_turn() {
    publishing_on_this_thread = false;
    process_turns().leave_publication();
  }
  publication_turn(const publication_turn&) = delete;
  publication_turn& operator=(const publication_turn&) = delete;
};

// The child of a fork has none of the parent's other threads: none of their long calls, marks or turns.
void forget_other_threads() noexcept {
  process_turns().after_fork_in_child(long_calls_on_this_thread > 0,
                                      publications_waiting_on_this_thread + (publishing_on_this_thread ? 1 : 0),
                                      publishing_on_this_thread);
  object_use::forget_other_threads();
}

}  // namespace

long_call::long_call(const footprint& uses)
    : busy_objects_(uses.busy_objects()),
      name_(uses.call()),
      handles_signals_(on_main_thread()),
      next_look_(clock::now() + look_interval),
      installed_(*this) {
  mark_busy();
  state_ = PyEval_SaveThread();
  try {
    if (long_calls_on_this_thread == 0)
      process_turns().enter_long_call([this] { (*this)(); }, publications_waiting_on_this_thread > 0);
  } catch (...) {
    if (unwinding_at_exit()) throw;
    take_lock_back(state_);
    free_busy(busy_objects_.size());
    throw;
  }
  ++long_calls_on_this_thread;
}

// The objects are free before the turn passes: a publication waiting for this call writes nothing while a
// Python thread still sees them busy.
long_call::~long_call() noexcept(false) {
  try {
    take_lock_back(state_);
  } catch (...) {
    // The interpreter exits without this thread (nothing else unwinds from here): no lock to free the objects
    // with, but the turn passes.
    if (--long_calls_on_this_thread == 0) process_turns().leave_long_call();
    throw;
  }
  free_busy(busy_objects_.size());
  if (--long_calls_on_this_thread == 0) process_turns().leave_long_call();
}

void long_call::mark_busy() {
  for (size_t i = 0; i < busy_objects_.size(); ++i) {
    try {
      object_use::begin(busy_objects_[i], object_use::use::busy, name_);
    } catch (...) {
      free_busy(i);
      throw;
    }
  }
}

void long_call::free_busy(size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) object_use::end(busy_objects_[i], object_use::use::busy, name_);
}

void long_call::operator()() {
  if (!handles_signals_) return;
  if (clock::now() < next_look_) return;
  take_lock_back(state_);
  const int raised = PyErr_CheckSignals();
  state_ = PyEval_SaveThread();
  next_look_ = clock::now() + look_interval;
  // The handler's exception stays pending for the wrapper, which returns it once the lock is back.
  if (raised != 0) throw interrupted();
}

void long_call::exclusively(const std::function<void()>& write) {
  // It would wait for the call under way on this thread, whose signal handler asks for it.
  if (long_calls_on_this_thread > 0)
    throw std::logic_error("a long call cannot publish what it wrote from a signal handler run within another");
  PyThreadState* state = PyEval_SaveThread();
  clock::time_point next_look = clock::now() + look_interval;
  try {
    const waiting_publication waiting;
    process_turns().enter_publication([&] {
      if (clock::now() < next_look) return;
      take_lock_back(state);
      const int raised = PyErr_CheckSignals();
      state = PyEval_SaveThread();
      next_look = clock::now() + look_interval;
      if (raised != 0) throw interrupted();
    });
  } catch (...) {
    if (unwinding_at_exit()) throw;
    take_lock_back(state);
    throw;
  }
  // Long calls wait now; a thread that holds the lock meanwhile releases it before it waits for them.
  const publication_turn turn;
  take_lock_back(state);
  write();
}

bool long_call::reset_after_fork() noexcept { return pthread_atfork(nullptr, nullptr, &forget_other_threads) == 0; }

void long_call::publish_after_interruption(const std::vector<const private_copies*>& writes) {
  if (std::all_of(writes.begin(), writes.end(), [](const private_copies* set) { return set->empty(); })) return;
  py_reference stopping = take_pending_exception();
  try {
    private_copies::publish(writes);
  } catch (...) {
    if (unwinding_at_exit()) throw;
    // A second signal while waiting, or a copy that cannot be written back: the objects keep their values.
    PyErr_Clear();
  }
  restore_exception(std::move(stopping));
}

}  // namespace qavrek::python

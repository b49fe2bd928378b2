#pragma once

#include <exception>
#include <string>

namespace qavrek {

// Whether a model's last fill failed, and why. A fill that throws leaves the model's tables part old, part new:
// reading them would give numbers that belong to no parameter set, so until a fill succeeds every computation that
// reads them is refused, naming the failure. The check is one branch per call.
class fill_record {
 public:
  // `model` names the model in the refusal ("Markovian HJM" gives "the Markovian HJM model's last fill ...").
  explicit fill_record(const char* model) noexcept : model_(model) {}

  // Runs `fill`, which may call the model's guarded computations. When it throws, the failure is kept and the
  // exception goes on; when it returns, any earlier failure is forgotten.
  template <class Fill>
  void run(Fill&& fill) {
    failed_ = false;
    message_.clear();
    try {
      fill();
    } catch (const std::exception& failure) {
      keep(failure.what());
      throw;
    } catch (...) {
      keep("an exception that is no std::exception");
      throw;
    }
  }

  // An Error when the last fill failed.
  void check() const {
    if (failed_) [[unlikely]]
      refuse();
  }

  bool failed() const noexcept { return failed_; }
  // The failed fill's message; empty when the last fill succeeded.
  const std::string& message() const noexcept { return message_; }

 private:
  void keep(const char* message) noexcept;
  [[noreturn]] void refuse() const;

  const char* model_;
  bool failed_ = false;
  std::string message_;
};

}  // namespace qavrek

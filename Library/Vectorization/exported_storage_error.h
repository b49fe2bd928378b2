#pragma once

#include <string>

#include "Core/error.h"

namespace qavrek {

// Raised by an operation that would free or move a container's storage while readers that keep its
// address hold it (buffers exported to Python: a numpy array or memoryview of the container). The storage
// and the container's values stay as they were.
class ExportedStorageError : public Error {
 public:
  using Error::Error;
};

namespace details {

[[noreturn]] inline void exported_storage_fail(const char* function, const char* operation) {
  throw ExportedStorageError(SourceLocation{function, "Library/Vectorization/aligned_buffer", 0},
                             std::string("cannot ") + operation +
                                 " a container whose values are viewed through an exported buffer (a numpy array "
                                 "or memoryview of it)");
}

}  // namespace details
}  // namespace qavrek

#include "Analytics/models/fill_record.h"

#include "Core/check.h"

namespace qavrek {

void fill_record::keep(const char* message) noexcept {
  failed_ = true;
  // Without memory for the message the refusal still stands, with the message it has.
  try {
    message_ = message;
  } catch (...) {
  }
}

void fill_record::refuse() const {
  QAVREK_FAIL("the ", model_, " model's last fill failed (", message_,
              "): fill it again with parameters it accepts");
}

}  // namespace qavrek

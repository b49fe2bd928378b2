/*
 * Implements the report-text helpers with standard streams and std::to_chars. Each function stands
 * alone and returns a new string.
 */
#include "Core/text_format.h"

#include <charconv>
#include <iomanip>
#include <sstream>

namespace qavrek {

std::string center(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  // Integer division sends an odd space to the right. For width 12 and an 11-character text, left
  // is 0 and right is 1.
  const size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

std::string to_string(double value, int precision, size_t width) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(precision) << std::setw(static_cast<int>(width)) << value;
  return out.str();
}

std::string exact_text(double value) {
  char text[32];
  // to_chars with no format argument gives the shortest round-trip form, and 32 characters hold
  // any double's text.
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace qavrek

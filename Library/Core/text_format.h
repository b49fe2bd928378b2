#pragma once

#include <cstddef>
#include <string>

namespace qavrek {

// Report-table cells: `text` centred in a field of `width` characters (extra space goes to the right);
// a longer text is kept whole.
std::string center(const std::string& text, size_t width);

// `value` in fixed notation with `precision` decimals, right-aligned in a field of `width` characters.
std::string to_string(double value, int precision, size_t width);

// The shortest text that reads back as `value` exactly (at most 17 significant digits): 0.9 stays "0.9",
// 1 + 1e-13 is "1.0000000000001", not "1". For messages about values that differ from a bound by rounding.
std::string exact_text(double value);

}  // namespace qavrek

/*
 * Checks the three text helpers against fixed expectations: centring with the odd space on the
 * right, fixed-point text padded to a width, and the shortest text that reads back as the same
 * double, including NaN and negative infinity.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Core/text_format.h"

namespace qavrek {
namespace {

TEST(TextFormat, CenterPadsBothSides) {
  struct center_case {
    std::string text;
    size_t width;
    std::string expected;
  };
  // In the second case, width 12 minus 11 characters leaves one space, and left = 1 / 2 = 0 sends
  // it to the right. The last case is longer than its width and comes back unchanged.
  const std::vector<center_case> cases = {
      {"dates", 11, "   dates   "},
      {"model(bps):", 12, "model(bps): "},
      {"", 3, "   "},
      {"too long for it", 4, "too long for it"},
  };
  for (const auto& c : cases) EXPECT_EQ(center(c.text, c.width), c.expected) << c.text;
}

TEST(TextFormat, ToStringFixesDecimalsAndWidth) {
  // 1234.5678 rounds to "1234.57", which is 7 characters, and is padded on the left to 13.
  EXPECT_EQ(to_string(1234.5678, 2, 13), "      1234.57");
  EXPECT_EQ(to_string(0.00012345, 4, 11), "     0.0001");
  EXPECT_EQ(to_string(-3.0, 0, 1), "-3");
}

// Every digit that tells a value from its neighbours, and no more: the text reads back to the same double.
TEST(TextFormat, ExactTextReadsBackAsTheSameValue) {
  struct exact_case {
    double value;
    std::string expected;
  };
  const std::vector<exact_case> cases = {
      {1.0 + 1e-13, "1.0000000000001"},
      {0.9, "0.9"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1.25, "-1.25"},
      {1.0, "1"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(exact_text(c.value), c.expected) << c.expected;
  // Reading each text back with stod must give the identical double, down to the negated smallest
  // normal magnitude.
  for (double value : {1.0 + 1e-13, 0.1 + 0.2, 1.0 / 3.0, -2.2250738585072014e-308})
    EXPECT_EQ(std::stod(exact_text(value)), value);
}

}  // namespace
}  // namespace qavrek

/*
 * Pins the exact text and rounding of the OBJ number helpers: integers counted in
 * hundred-thousandths, doubles with at most six decimals, and UV coordinates snapped to a 0.00001
 * grid. Rows start from an empty string because the helpers append, and each number brings its own
 * leading space.
 */
#include "meshio/obj_numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace tavrin {
namespace {

// Trailing zeros go but one decimal stays, so 300000 gives 3.0; -5 keeps its sign although its
// whole part is 0.
TEST(ObjNumbers, FixedNumbers) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {{150000, " 1.5"},      {300000, " 3.0"},     {-5, " -0.00005"}, {0, " 0.0"},
               {100000, " 1.0"},      {-150000, " -1.5"},   {1, " 0.00001"},   {5, " 0.00005"},
               {-250000, " -2.5"},    {123456789, " 1234.56789"}, {-2147483648LL, " -21474.83648"}};
  for (const auto& c : cases) {
    std::string out;
    append_obj_fixed_number(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(ObjNumbers, FloatNumbers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.5, " 0.5"}, {1.0, " 1.0"}, {0.0000001, " 0.0"}, {-0.25, " -0.25"},
               {2, " 2.0"},   {0, " 0.0"},   {-1, " -1.0"},       {0.123456, " 0.123456"}};
  for (const auto& c : cases) {
    std::string out;
    append_obj_float_number(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(ObjNumbers, FormattingIgnoresTheLocale) {
  // A null result means the German locale is not installed; the numbers are then formatted in the
  // current one.
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  std::string out;
  append_obj_float_number(out, 0.5);
  append_fixed6(out, 1.0);
  if (german != nullptr) std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(out, " 0.51.000000");
}

TEST(QuantizeUv, RoundsToTheNearestHundredThousandth) {
  EXPECT_FLOAT_EQ(quantize_uv_coordinate(0.123456f), 0.12346f);
  EXPECT_FLOAT_EQ(quantize_uv_coordinate(-0.000004f), 0.0f);
  EXPECT_FLOAT_EQ(quantize_uv_coordinate(0.25f), 0.25f);
  EXPECT_EQ(quantize_uv_coordinate(0.5f), float(50000 * 0.00001));
}

}  // namespace
}  // namespace tavrin

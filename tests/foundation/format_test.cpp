/*
 * Checks the formatter's output against literal strings, then its refusal of arguments that don't
 * fit the format. Each argument carries its own type, so plain %d, %u and %x take both 32-bit and
 * 64-bit integers.
 */
#include <gtest/gtest.h>

#include "foundation/format.h"

namespace tavrin {
namespace {

TEST(Format, Conversions) {
  std::u16string_view wide = u"h\u00e9llo";
  std::string_view text = "abc";
  EXPECT_EQ(format_string("%d|%u|%x", -5, 7u, 255), "-5|7|ff");
  // The argument's own width decides the digits: a 32-bit -1 gives eight f's, not sixteen.
  EXPECT_EQ(format_string("%x", -1), "ffffffff");
  EXPECT_EQ(format_string("%d %u", int64_t(-5000000000), uint64_t(1) << 40),
            "-5000000000 1099511627776");
  EXPECT_EQ(format_string("[%5d|%-5d|%05d|%+d]", 42, 42, -42, 42), "[   42|42   |-0042|+42]");
  EXPECT_EQ(format_string("[%*d|%.3d]", 4, 7, 7), "[   7|007]");
  EXPECT_EQ(format_string("%s/%S/%.2s", text, wide, text), "abc/h\xc3\xa9llo/ab");
  EXPECT_EQ(format_string("%c%C", int32_t('x'), char16_t(0xe9)), "x\xc3\xa9");
  EXPECT_EQ(format_string("%.2f %e", 3.14159, 1500.0), "3.14 1.500000e+03");
  EXPECT_EQ(format_string("100%%"), "100%");
  EXPECT_EQ(format_string("%16x", uint64_t(0xdeadbeef)), "        deadbeef");
}

TEST(Format, MismatchedArgumentsFail) {
  std::string out;
  int32_t number = 1;
  std::string_view text = "t";
  fmt_arg n = make_fmt_arg(number), t = make_fmt_arg(text);
  EXPECT_EQ(format_to(out, "%s", &n, 1), format_error);
  EXPECT_EQ(format_to(out, "%d", &t, 1), format_error);
  EXPECT_EQ(format_to(out, "%S", &t, 1), format_error);
  // The count says one argument, so the second %d has to fail rather than read past n.
  EXPECT_EQ(format_to(out, "%d %d", &n, 1), format_error);
  EXPECT_EQ(format_to(out, "%q", &n, 1), format_error);
}

}  // namespace
}  // namespace tavrin

/*
 * Checks how malformed input is handled: text that is not valid UTF-8, and record fields outside
 * their range. valid_utf8 returns a mended copy, while check_input_record changes the record in
 * place and returns false for one it refuses. The cases share no state.
 */
#include "winsys/input_check.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct utf8_case {
  std::string in, out;
};

TEST(InputCheck, InvalidUtf8BecomesReplacementCharacters) {
  // In these cases a bad sequence gives one U+FFFD per byte, not one for the whole: the three
  // surrogate bytes become three.
  const utf8_case cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},                         // é kept
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // four-byte kept
      {"a\xFFz", "a\xEF\xBF\xBDz"},                     // stray byte
      {"\xC3", "\xEF\xBF\xBD"},                          // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // over-long form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const utf8_case& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

TEST(InputCheck, RecordsAreMendedOrRefused) {
  input_record text;
  text.kind = input_kind::text;
  // The text is one byte over the limit. Cutting at the limit would leave C3 alone, so the whole
  // character goes.
  text.text = std::string(input_text_limit - 1, 'a') + "\xC3\xA9";  // é would straddle the limit
  EXPECT_TRUE(check_input_record(text));
  EXPECT_EQ(text.text.size(), input_text_limit - 1);

  input_record far;
  far.kind = input_kind::motion;
  far.x = 100000;
  far.y = -100000;
  EXPECT_TRUE(check_input_record(far));
  EXPECT_EQ(far.x, 32767);
  EXPECT_EQ(far.y, -32768);

  input_record key;
  key.kind = input_kind::key_down;
  key.repeat_count = 0;
  EXPECT_TRUE(check_input_record(key));
  EXPECT_EQ(key.repeat_count, 1);

  input_record button;
  button.kind = input_kind::button_down;
  button.button = 7;
  EXPECT_FALSE(check_input_record(button));

  input_record shrunk;
  shrunk.kind = input_kind::resized;
  EXPECT_FALSE(check_input_record(shrunk));  // 0 x 0
}

}  // namespace
}  // namespace tavrin

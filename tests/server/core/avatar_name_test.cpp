/*
 * Builds name records through one helper, then checks them two ways: formatted into display text,
 * and written to 52 bytes and read back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "server/core/avatar_name.h"

namespace tavrin {
namespace {

// The copy has no bounds check, so text must fit the name array, 24 units at most.
avatar_name_record name(std::u16string_view text, uint32_t number) {
  avatar_name_record r;
  for (size_t i = 0; i < text.size(); ++i) r.name[i] = text[i];
  r.number = number;
  return r;
}

TEST(AvatarName, ShownAsTextAndNumber) {
  struct {
    // A zero number adds no digits, and an empty second record adds no parentheses.
    avatar_full_name pair;
    std::u16string_view name, full;
  } cases[] = {
      {{name(u"Anna", 0), {}}, u"Anna", u"Anna"},
      {{name(u"Anna", 12), {}}, u"Anna12", u"Anna12"},
      {{name(u"Robert", 0), name(u"Bob", 3)}, u"Robert", u"Robert (Bob3)"},
      {{name(u"\u00c9lise", 1), name(u"Eve", 0)}, u"\u00c9lise1", u"\u00c9lise1 (Eve)"},
  };
  for (auto& c : cases) {
    avatar_name_text shown;
    format_avatar_name(c.pair.current, shown);
    EXPECT_TRUE(text_of(shown) == c.name);
    avatar_full_name_text full;
    format_avatar_full_name(c.pair, full);
    EXPECT_TRUE(text_of(full) == c.full);
  }
}

TEST(AvatarName, LongestNameFillsItsTextExactly) {
  std::u16string text(24, u'W');
  avatar_full_name pair{name(text, 4294967295u), name(text, 4294967295u)};
  avatar_name_text shown;
  format_avatar_name(pair.current, shown);
  EXPECT_TRUE(text_of(shown) == text + u"4294967295");
  avatar_full_name_text full;
  format_avatar_full_name(pair, full);
  EXPECT_TRUE(text_of(full) == text + u"4294967295 (" + text + u"4294967295)");
  // Each name takes 24 + 10 digits = 34 units, so 34 + 2 for " (" + 34 + 1 for ")" gives 71.
  EXPECT_EQ(text_of(full).size(), 71u);
}

TEST(AvatarName, RecordBytesRoundTrip) {
  uint8_t bytes[52];
  // The non-zero fill proves that the zeros checked below were stored by write().
  std::memset(bytes, 0xAA, sizeof bytes);
  avatar_name_record r = name(u"Zo\u00eb", 7);
  r.write(bytes);
  EXPECT_EQ(bytes[0], 'Z');
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[6], 0);  // zero-filled after the text
  // The number follows 24 two-byte units, hence offset 48.
  EXPECT_EQ(bytes[48], 7);
  avatar_name_record back = avatar_name_record::read(bytes);
  EXPECT_TRUE(back.text() == u"Zo\u00eb");
  EXPECT_EQ(back.number, 7u);
}

}  // namespace
}  // namespace tavrin

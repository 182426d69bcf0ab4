// The accent- and case-insensitive order of UTF-16 texts: one table of
// pairs with their expected order (in both directions), and the bounded
// texts' edges (capacity without a zero, zero before the capacity).
#include <gtest/gtest.h>

#include <string>

#include "foundation/text_order.h"

namespace tavrin {
namespace {

struct ordered_pair {
  const char* what;
  std::u16string a;
  std::u16string b;
  int expected;  // compare_texts_folded(a, b)
};

TEST(TextOrder, FoldedComparisonTable) {
  const ordered_pair cases[] = {
      {"acute capital folds to E, case ignored", u"\u00C9cole", u"ecole", 0},
      {"diaeresis folds to a", u"B\u00E4r", u"BAR", 0},
      {"sharp s folds to s", u"Stra\u00DFe", u"STRASE", 0},
      {"y with diaeresis folds to y", u"\u00FF", u"Y", 0},
      {"A tilde is not folded: after z", u"\u00C3x", u"zz", 1},
      {"A tilde is not folded: after Z", u"\u00C3", u"Zebra", 1},
      {"A tilde is not folded: after a", u"\u00C3", u"a", 1},
      {"a prefix sorts first", u"ab", u"abc", -1},
      {"a folded prefix sorts first", u"\u00E9t\u00E9", u"ETES", -1},
      {"two empty texts", u"", u"", 0},
      {"empty before anything", u"", u"a", -1},
      {"o slash by its code, after every ASCII letter", u"\u00F8", u"z", 1},
      {"o slash against o", u"\u00F8", u"o", 1},
      {"o slash below an unlisted higher unit", u"\u00F8", u"\u00FD", -1},
      {"letters beat punctuation order by code", u"a-b", u"ab", -1},
      {"capital I grave is not folded", u"\u00CC", u"I", 1},
  };
  for (const ordered_pair& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compare_texts_folded(c.a, c.b), c.expected);
    EXPECT_EQ(compare_texts_folded(c.b, c.a), -c.expected);
  }
}

TEST(TextOrder, FoldAccentTable) {
  const std::u16string from =
      u"\u00C0\u00C4\u00C5\u00C7\u00C9\u00D1\u00D6\u00DC\u00DF"
      u"\u00E0\u00E1\u00E2\u00E4\u00E5\u00E7\u00E8\u00E9\u00EA\u00EB"
      u"\u00EC\u00ED\u00EE\u00EF\u00F1\u00F2\u00F3\u00F4\u00F6"
      u"\u00F9\u00FA\u00FB\u00FC\u00FF";
  const std::u16string to = u"AAACENOUsaaaaaceeeeiiiinoooouuuuy";
  ASSERT_EQ(from.size(), to.size());
  for (size_t i = 0; i < from.size(); ++i) EXPECT_EQ(fold_accent(from[i]), to[i]) << i;
  // Every other unit of the range (and outside it) stays.
  for (char16_t unit = 0; unit < 0x200; ++unit)
    if (from.find(unit) == std::u16string::npos) {
      EXPECT_EQ(fold_accent(unit), unit) << int(unit);
    }
}

TEST(TextOrder, BoundedTexts) {
  const char16_t with_zero[6] = {u'a', u'b', 0, u'z', u'z', u'z'};
  str16_desc zero_inside(with_zero, 6);
  EXPECT_EQ(wstr_len_bounded(zero_inside), 2u);
  EXPECT_EQ(wstr_len_bounded(str16_desc(with_zero, 1)), 1u);
  // The text ends at its zero: equal to "ab" of capacity 2, and to "AB" in a
  // larger buffer; the units after the zero count for nothing.
  EXPECT_EQ(compare_wstrings_nocase(zero_inside, u"AB"), 0);
  EXPECT_EQ(compare_wstrings_nocase(u"AB", zero_inside), 0);
  EXPECT_EQ(compare_texts_folded(zero_inside, u"ab"), 0);
  EXPECT_EQ(compare_wstrings_nocase(u"abc", zero_inside), 1);
  // compare_wstrings_nocase folds no accent.
  EXPECT_EQ(compare_wstrings_nocase(u"\u00C9", u"E"), 1);

  char16_t destination[4] = {1, 2, 3, 4};
  strip_accents(str16_desc(u"\u00E9a", 2), destination);
  EXPECT_EQ(std::u16string(destination, 4), (std::u16string{u'e', u'a', 0, 0}));
}

TEST(TextOrderDeathTest, StripIntoTooSmallDestination) {
  char16_t destination[2];
  EXPECT_DEATH(strip_accents(u"abc", destination), "too small");
}

}  // namespace
}  // namespace tavrin

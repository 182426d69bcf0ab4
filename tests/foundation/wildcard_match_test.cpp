// The chat-filter wildcard match: the known answers, equality with the
// recursive reference and with glibc's fnmatch on random pairs, and a
// number of comparisons linear in the text on the pattern that makes the
// recursive form explode.
#include "foundation/wildcard_match.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/recursive_wildcard.h"

namespace tavrin {
namespace {

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(WildcardMatch, KnownAnswers) {
  struct row {
    std::u16string text, pattern;
    char16_t many, one;
    bool match;
  };
  const row rows[] = {
      {u"hello world", u"hello*", u'*', u'?', true},
      {u"hello", u"hello*", u'*', u'?', true},
      {u"Hello", u"hello*", u'*', u'?', false},
      {u"", u"*", u'*', u'?', true},
      {u"", u"", u'*', u'?', true},
      {u"a", u"", u'*', u'?', false},
      {u"", u"?", u'*', u'?', false},
      {u"hallo", u"h?llo", u'*', u'?', true},
      {u"hllo", u"h?llo", u'*', u'?', false},
      {u"abcbd", u"*b?", u'*', u'?', true},
      {u"abcbd", u"a*b*c", u'*', u'?', false},
      {u"a*b", u"a?b", u'*', u'?', true},
      {u"ab", u"a**b***", u'*', u'?', true},
      {std::u16string(u"ab\0zz", 5), u"ab", u'*', u'?', true},  // the text ends at its zero
      {u"ab", std::u16string(u"a\0zz", 4), u'*', u'?', false},
      {u"\u00e9t\u00e9", u"%t_", u'%', u'_', true},  // other marks, beyond ASCII
      {u"x*y", u"x*y", u'%', u'_', true},            // '*' is then an ordinary character
      {u"xzy", u"x*y", u'%', u'_', false},
      {u"abc", u"a#c", u'#', u'#', true},            // one mark for both: one character
      {u"a", u"a##", u'#', u'#', true},              // ... or none once the text is used up
      {u"ac", u"a#c", u'#', u'#', false},
      {u"abbc", u"a#c", u'#', u'#', false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(narrow(r.text) + " ~ " + narrow(r.pattern));
    EXPECT_EQ(wildcard_match(r.text, r.pattern, r.many, r.one), r.match);
    EXPECT_EQ(test::recursive_wildcard(r.text, r.pattern, r.many, r.one), r.match);
  }
}

TEST(WildcardMatch, RandomPairsAgreeWithTheReferenceAndFnmatch) {
  std::mt19937 rng(23);
  const std::u16string text_letters = u"abc";
  const std::u16string pattern_letters = u"abc*?**";
  const char16_t marks[] = {u'*', u'?', u'a', u'#'};
  auto pick = [&](const std::u16string& from, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) s += from[rng() % from.size()];
    return s;
  };
  for (int i = 0; i < 100000; ++i) {
    std::u16string text = pick(text_letters, rng() % 11);
    std::u16string pattern = pick(pattern_letters, rng() % 9);
    bool ours = wildcard_match(text, pattern, u'*', u'?');
    ASSERT_EQ(ours, test::recursive_wildcard(text, pattern, u'*', u'?'))
        << narrow(text) << " ~ " << narrow(pattern);
    ASSERT_EQ(ours, fnmatch(narrow(pattern).c_str(), narrow(text).c_str(), 0) == 0)
        << narrow(text) << " ~ " << narrow(pattern);
    // Other marks, the same one for both among them.
    char16_t many = marks[rng() % 4], one = marks[rng() % 4];
    ASSERT_EQ(wildcard_match(text, pattern, many, one),
              test::recursive_wildcard(text, pattern, many, one))
        << narrow(text) << " ~ " << narrow(pattern) << " " << char(many) << char(one);
  }
}

// "*a" x 16 + "b" against a run of 'a': comparisons per text character stay
// bounded (the recursive form needs about n^16 / 16! steps).
TEST(WildcardMatch, ComparisonsGrowLinearlyWithTheText) {
  std::u16string pattern;
  for (int i = 0; i < 16; ++i) pattern += u"*a";
  pattern += u"b";
  auto comparisons_for = [&](size_t n) {
    uint64_t before = wildcard_comparisons();
    EXPECT_FALSE(wildcard_match(std::u16string(n, u'a'), pattern, u'*', u'?'));
    return wildcard_comparisons() - before;
  };
  uint64_t at_1024 = comparisons_for(1024), at_2048 = comparisons_for(2048);
  EXPECT_LE(at_1024, 3u * 1024);
  EXPECT_LE(at_2048, 2 * at_1024 + 64);
  // With a 'b' at the end it matches, still in one pass.
  std::u16string text(1023, u'a');
  text += u'b';
  uint64_t before = wildcard_comparisons();
  EXPECT_TRUE(wildcard_match(text, pattern, u'*', u'?'));
  EXPECT_LE(wildcard_comparisons() - before, 3u * 1024);
}

}  // namespace
}  // namespace tavrin

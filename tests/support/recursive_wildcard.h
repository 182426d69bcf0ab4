// tests/support/recursive_wildcard.h: the straightforward recursive form of
// the chat-filter wildcard match, kept as the reference that
// foundation/wildcard_match.h is checked and measured against: match the
// fronts, else the backs, and at a `many` try every suffix of the text.
// Exponential on patterns with many `many`s; fine for short texts.
#pragma once
#include <string_view>

namespace tavrin::test {

// text[ts..te] against pattern[ps..pe], bounds inclusive.
inline bool recursive_wildcard(const char16_t* text, int ts, int te, const char16_t* pattern,
                               int ps, int pe, char16_t many, char16_t one) {
  while (ts <= te && ps <= pe) {
    if (pattern[ps] == one || (pattern[ps] == text[ts] && pattern[ps] != many)) {
      ++ts;
      ++ps;
    } else if (pattern[pe] == one || (pattern[pe] == text[te] && pattern[pe] != many)) {
      --te;
      --pe;
    } else if (pattern[ps] != many) {
      return false;
    } else {
      while (ps <= pe && pattern[ps] == many) ++ps;
      for (int k = te + 1; k >= ts; --k)
        if (recursive_wildcard(text, k, te, pattern, ps, pe, many, one)) return true;
      return false;
    }
  }
  while (ps <= pe && pattern[ps] == many) ++ps;
  return ts > te && ps > pe;
}

// Whole texts, each ending at its first zero unit.
inline bool recursive_wildcard(std::u16string_view text, std::u16string_view pattern,
                               char16_t many, char16_t one) {
  text = text.substr(0, text.find(u'\0'));
  pattern = pattern.substr(0, pattern.find(u'\0'));
  return recursive_wildcard(text.data(), 0, int(text.size()) - 1, pattern.data(), 0,
                            int(pattern.size()) - 1, many, one);
}

}  // namespace tavrin::test

#include "foundation/wildcard_match.h"

namespace tavrin {

namespace {

#ifdef TAVRIN_TEST_HOOKS
uint64_t comparisons = 0;
void count_comparison() { ++comparisons; }
#else
void count_comparison() {}
#endif

str16_desc up_to_zero(str16_desc text) {
  size_t zero = text.find(u'\0');
  return zero == str16_desc::npos ? text : text.substr(0, zero);
}

bool matches_one(char16_t p, char16_t t, char16_t many, char16_t one) {
  count_comparison();
  return p == one || (p == t && p != many);
}

// many == one: the mark is a one-character wildcard, so both ends of the
// pattern are matched step by step and nothing ever branches.
bool match_without_runs(str16_desc text, str16_desc pattern, char16_t mark) {
  size_t ts = 0, te = text.size(), ps = 0, pe = pattern.size();  // [start, end)
  while (ts < te && ps < pe) {
    if (matches_one(pattern[ps], text[ts], mark, mark)) {
      ++ts;
      ++ps;
    } else if (matches_one(pattern[pe - 1], text[te - 1], mark, mark)) {
      --te;
      --pe;
    } else {
      return false;
    }
  }
  while (ps < pe && pattern[ps] == mark) ++ps;
  return ts == te && ps == pe;
}

// many != one: each `many` resumes the match one text character further on
// when what follows it fails; only the last one seen is kept.
bool match_with_runs(str16_desc text, str16_desc pattern, char16_t many, char16_t one) {
  constexpr size_t none = str16_desc::npos;
  size_t t = 0, p = 0;
  size_t after_many = none, resume = 0;  // the backtrack point
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == many) {
      after_many = ++p;
      resume = t;
    } else if (p < pattern.size() && matches_one(pattern[p], text[t], many, one)) {
      ++p;
      ++t;
    } else if (after_many != none) {
      p = after_many;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == many) ++p;
  return p == pattern.size();
}

}  // namespace

bool wildcard_match(str16_desc text, str16_desc pattern, char16_t many, char16_t one) {
  text = up_to_zero(text);
  pattern = up_to_zero(pattern);
  if (many == one) return match_without_runs(text, pattern, many);
  return match_with_runs(text, pattern, many, one);
}

#ifdef TAVRIN_TEST_HOOKS
uint64_t wildcard_comparisons() { return comparisons; }
#endif

}  // namespace tavrin

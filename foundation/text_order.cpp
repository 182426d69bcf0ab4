/*
 * Orders names by comparing copies of them, made through the accent table, without regard to ASCII
 * case. compare_texts_folded sizes each copy with wstr_len_bounded, the same measure strip_accents
 * checks against, so its copies always fit. The functions share no changing state.
 */
#include "foundation/text_order.h"

#include <algorithm>
#include <string>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// The folding of U+00C0..U+00FF, indexed by unit - 0xC0; 0 keeps the unit.
constexpr char16_t latin1_folds[64] = {
    u'A', 0,    0,    0,    u'A', u'A', 0,    u'C',  // C0..C7
    0,    u'E', 0,    0,    0,    0,    0,    0,     // C8..CF
    0,    u'N', 0,    0,    0,    0,    u'O', 0,     // D0..D7
    0,    0,    0,    0,    u'U', 0,    0,    u's',  // D8..DF
    u'a', u'a', u'a', 0,    u'a', u'a', 0,    u'c',  // E0..E7
    u'e', u'e', u'e', u'e', u'i', u'i', u'i', u'i',  // E8..EF
    0,    u'n', u'o', u'o', u'o', 0,    u'o', 0,     // F0..F7
    0,    u'u', u'u', u'u', u'u', 0,    0,    u'y',  // F8..FF
};

char16_t upper_ascii(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? char16_t(unit - 32) : unit;
}

}  // namespace

char16_t fold_accent(char16_t unit) {
  // The range check also keeps the index within the table's 64 entries.
  if (unit < 0xC0 || unit > 0xFF) return unit;
  char16_t folded = latin1_folds[unit - 0xC0];
  // U+00C9 has index 9 and becomes 'E'; U+00C8 has index 8, finds 0 and stays as it is.
  return folded != 0 ? folded : unit;
}

size_t wstr_len_bounded(str16_desc text) {
  size_t n = 0;
  while (n < text.size() && text[n] != 0) ++n;
  return n;
}

void strip_accents(str16_desc source, std::span<char16_t> destination) {
  // The source must not overlap the destination, which is cleared before the source is read.
  std::fill(destination.begin(), destination.end(), char16_t(0));
  size_t n = wstr_len_bounded(source);
  if (n > destination.size()) program_error("strip_accents: the destination is too small");
  for (size_t i = 0; i < n; ++i) destination[i] = fold_accent(source[i]);
}

int compare_wstrings_nocase(str16_desc a, str16_desc b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    char16_t ca = upper_ascii(a[i]), cb = upper_ascii(b[i]);
    if (ca < cb) return -1;
    if (ca > cb) return 1;
    // Both units are zero here, so both texts end and whatever follows them is ignored.
    if (ca == 0) return 0;
  }
  // A longer buffer is still equal when its text ends at this point: "ab" against "ab", zero, "x"
  // gives 0.
  if (a.size() < b.size()) return b[common] == 0 ? 0 : -1;
  if (a.size() > b.size()) return a[common] == 0 ? 0 : 1;
  return 0;
}

int compare_texts_folded(str16_desc a, str16_desc b) {
  std::u16string folded_a(wstr_len_bounded(a), u'\0');
  std::u16string folded_b(wstr_len_bounded(b), u'\0');
  strip_accents(a, folded_a);
  strip_accents(b, folded_b);
  return compare_wstrings_nocase(folded_a, folded_b);
}

}  // namespace tavrin

/*
 * Cuts UTF-16 text into folded, upper-cased words and packs them one after another into a single
 * array of the caller. extract_domain_words resets the count and passes the name, then each
 * description line, to add_text_words, which moves the same count forward. A word therefore cannot
 * run from one line into the next, and a repeated word is stored again.
 */
#include "server/services/domain_words.h"

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/text_order.h"

namespace tavrin {

namespace {

bool is_word_character(char16_t folded) {
  return (folded >= u'A' && folded <= u'Z') || (folded >= u'a' && folded <= u'z') ||
         (folded >= u'0' && folded <= u'9') || folded >= 256;
}

char16_t stored_character(char16_t folded) {
  return (folded >= u'a' && folded <= u'z') ? char16_t(folded - 32) : folded;
}

char16_t folded_unit(const uint8_t* text, uint32_t i) {
  return fold_accent(char16_t(get_u16le(text + 2 * i)));
}

}  // namespace

void add_text_words(uint32_t& count, uint16_t* words, uint32_t capacity, const uint8_t* text,
                    uint32_t length) {
  uint32_t end = 0;
  while (end < length && get_u16le(text + 2 * end) != 0) ++end;
  uint32_t i = 0;
  while (i < end) {
    if (!is_word_character(folded_unit(text, i))) {
      ++i;
      continue;
    }
    uint32_t start = i;
    while (i < end && is_word_character(folded_unit(text, i))) ++i;
    uint32_t size = i - start;
    // i already stands past the run, so a single character is dropped without being scanned again.
    if (size < 2) continue;
    // The length unit needs room too: with capacity 165 and count 160, a word of 4 characters
    // still fits (160 + 1 + 4), one of 5 does not.
    if (count + 1 + size > capacity) return;
    words[count++] = uint16_t(size);
    for (uint32_t k = start; k < i; ++k) words[count++] = stored_character(folded_unit(text, k));
  }
}

void extract_domain_words(const uint8_t* name, const uint8_t* description, uint32_t capacity,
                          uint16_t* words, uint32_t& count) {
  if (capacity == 0) program_error("extract_domain_words: no room for a word list");
  count = 0;
  add_text_words(count, words, capacity, name, domain_text_line_units);
  for (uint32_t line = 0; line < domain_description_lines; ++line)
    add_text_words(count, words, capacity, description + 2 * domain_text_line_units * line,
                   domain_text_line_units);
  if (count == 0) words[count++] = 0;
}

}  // namespace tavrin

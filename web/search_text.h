// web/search_text.h: the text side of the forum search: stored message
// HTML turned into plain text, texts normalised for finding (accents of the
// Latin-1 range folded by a fixed table, then a..z as A..Z) and the
// keywords of a query.
//
// Pure functions; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t search_query_limit = 1024;   // bytes of "s" read
constexpr size_t search_word_limit = 64;      // bytes of one keyword
constexpr size_t search_keyword_limit = 10;   // keywords taken
constexpr size_t search_keyword_units = 128;  // units kept of one keyword

struct search_keyword {
  std::u16string text;   // normalised
  int32_t position = 0;  // where it was last found
};

// The HTML (to its first zero byte) rewritten as plain text: scripts,
// styles, comments and tags dropped, character references decoded, runs of
// blanks and control bytes made one blank between words. Markup does not
// separate words.
void html_to_plain_text(std::string& text);
// The same written to `out` (its former content dropped).
void html_to_plain_text(str_desc html, std::string& out);

// The UTF-8 text as UTF-16 (invalid sequences as "?"), normalised.
std::u16string normalise_search_text(str_desc text);
void normalise_search_text(str_desc text, std::u16string& out);
void normalise_wide_text(std::u16string& text);

// The query's words (split by blanks, to the first zero byte), each cut to
// 64 bytes, at most ten, normalised; the longest first (the first of equal
// lengths changes places with the first word). Returns 0, or -1 when the
// query holds no word.
int parse_search_keywords(str_desc query, std::vector<search_keyword>& keywords);

// True when every keyword occurs in the normalised text; each keyword's
// position is recorded.
bool contains_all_keywords(std::vector<search_keyword>& keywords, std::u16string_view text);

// The part of the display text that a hit shows: from a word boundary up
// to 25 units before `position`, at most 100 units, a full 100 cut at its
// last blank.
std::u16string search_excerpt(std::u16string_view text, int32_t position);

}  // namespace tavrin

// inventory/item_lines.h: the text of an inventory row as a line of the
// inventory window, and the folding of texts for its search.
//
// Line texts are 8-bit (Latin-1), at most 47 characters: the default
// folders show a fixed name in the user's language, other folders their
// name, and items "TYP name" with " (worn)" when worn.
//
// Plain value code: any thread.
#pragma once
#include <cstdint>
#include <string>

#include "inventory/inventory_rows.h"

namespace tavrin {

constexpr size_t item_line_length = 47;
constexpr size_t search_text_length = 32;

std::string format_item_line(const item_row& row);

// A..Z lower-cased, then every accented Latin-1 letter (192..255) replaced
// by its plain letter in lower case, in place.
void normalize_search_text(std::string& text);

// "*" + at most 32 characters of the typed text + "*", normalized.
std::string search_pattern_of(const std::string& typed);

// The line text of the row, normalized, matched against the pattern
// ('*' any run, '?' one character, whole text).
bool line_matches(const item_row& row, const std::string& pattern);

// The same with the pattern made ready once, for matching many rows.
class line_pattern {
 public:
  explicit line_pattern(const std::string& pattern);
  bool matches(const item_row& row) const;
  // The same on a row's bytes as the table holds them (item_field::size).
  bool matches(const uint8_t* row) const;

 private:
  std::u16string wide_;
  // "*text*" with no wildcard (nor zero) in the text: a match is the text
  // found anywhere in the line, which needs no matcher.
  bool plain_inside_ = false;
  std::string inside_;
};

}  // namespace tavrin

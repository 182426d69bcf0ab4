/*
 * Turns an inventory row into its display line and tests that line against a search pattern.
 * Display and search both build the line with write_item_line in a 47-byte stack buffer, so a
 * search sees exactly the text that is shown, including the language's folder names and worn
 * suffix. The pattern is folded beforehand by search_pattern_of, the line only while it is
 * matched. line_pattern decides once whether a plain substring search is enough or the wildcard
 * matcher is needed.
 */
#include "inventory/item_lines.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/language.h"
#include "foundation/wildcard_match.h"

namespace tavrin {

namespace {

struct folder_name {
  int64_t key;
  const char* names[3];  // French, English, German (Latin-1)
};

// "Maße" is split into two literals because a hex escape swallows every hex digit after it:
// unsplit, the e would join \xdf.
constexpr folder_name fixed_folder_names[] = {
    {root_folder, {"Inventaire", "Inventory", "Inventar"}},
    {objects_folder, {"Objets", "Objects", "Objekte"}},
    {bvh_folder, {"Animations", "Animations", "Animationen"}},
    {shapes_folder, {"Formes", "Shapes", "Ma\xdf" "e"}},
    {sounds_folder, {"Sons", "Sounds", "Ger\xe4usche"}},
    {textures_folder, {"Textures", "Textures", "Texturen"}},
    {library_folder, {"Biblioth\xe8que", "Library", "Bibliothek"}},
    {temporary_folder, {"Temporaire", "Temporary", "Tempor\xe4r"}},
    {trash_folder, {"Corbeille", "Trash", "Papierkorb"}},
};

// The longest suffix, the German one, has 11 bytes; with 3 for the type code, 1 space and 32 of
// name that makes exactly item_line_length, 47.
constexpr const char* worn_suffixes[3] = {" (port\xe9)", " (worn)", " (getragen)"};

// The plain letter of each Latin-1 code 192..255, in lower case like the
// folded A..Z (the letters without one, and the two signs, stay as they
// are).
constexpr char plain_letters[65] =
    "aaaaaaaceeeeiiii"  // 192..223
    "dnooooo\xd7ouuuuy\xde\xdf"
    "aaaaaaaceeeeiiii"  // 224..255
    "dnooooo\xf7ouuuuy\xfey";

// Any index beyond the three columns falls back to English, so the result can be used as a
// subscript unchecked.
uint8_t language() { return language_index < 3 ? language_index : uint8_t(language_english); }

constexpr uint8_t folded(uint8_t code) {
  if (code >= 'A' && code <= 'Z') return uint8_t(code + 32);
  if (code >= 192) return uint8_t(plain_letters[code - 192]);
  return code;
}

// folded() of every code, for folding whole lines.
constexpr std::array<uint8_t, 256> fold_table = [] {
  std::array<uint8_t, 256> table{};
  for (size_t code = 0; code < table.size(); ++code) table[code] = folded(uint8_t(code));
  return table;
}();

// Whether the folded `text` stands anywhere in line[0..length) once that is
// folded (folded byte by byte as it is compared).
bool contains_folded(const char* line, size_t length, const std::string& text) {
  const size_t n = text.size();
  if (n == 0) return true;
  const auto fold_at = [line](size_t i) { return char(fold_table[uint8_t(line[i])]); };
  // Written as i + n because length - n would wrap when the text is longer than the line; as it
  // stands the loop is then skipped and the answer is false.
  for (size_t i = 0; i + n <= length; ++i) {
    if (fold_at(i) != text[0]) continue;
    size_t same = 1;
    while (same < n && fold_at(i + same) == text[same]) ++same;
    if (same == n) return true;
  }
  return false;
}

// Appends up to the room left of item_line_length.
void append(char* line, size_t& length, const char* text, size_t size) {
  // length never exceeds item_line_length, so the subtraction cannot wrap. Text that does not fit
  // is cut silently, and no terminator is written.
  const size_t n = std::min(size, item_line_length - length);
  std::memcpy(line + length, text, n);
  length += n;
}

void append(char* line, size_t& length, const char* text) { append(line, length, text, std::strlen(text)); }

// The row's line text into `line`; its length.
size_t write_item_line(const uint8_t* row, char (&line)[item_line_length]) {
  const int64_t key = get_i64le(row + item_field::key);
  const char* name = reinterpret_cast<const char*>(row + item_field::name);
  const size_t name_length = strnlen(name, item_field::name_size);
  size_t length = 0;
  if (row[item_field::type] == item_folder) {
    const char* fixed_name = nullptr;
    // The fixed keys end at 1000, so folders with higher keys skip the table. A low key that is
    // not in it leaves fixed_name null and shows the row's own name.
    if (key <= trash_folder)
      for (const folder_name& fixed : fixed_folder_names)
        if (fixed.key == key) fixed_name = fixed.names[language()];
    if (fixed_name)
      append(line, length, fixed_name);
    else
      append(line, length, name, name_length);
  } else {
    const uint8_t type = row[item_field::type];
    append(line, length, type < item_type_count ? item_type_codes + 3 * type : "???", 3);
    append(line, length, " ");
    append(line, length, name, name_length);
    if (row[item_field::wear_data] != 0) append(line, length, worn_suffixes[language()]);
  }
  return length;
}

}  // namespace

std::string format_item_line(const item_row& row) {
  char line[item_line_length];
  return std::string(line, write_item_line(row.data(), line));
}

void normalize_search_text(std::string& text) {
  for (char& c : text) c = char(folded(uint8_t(c)));
}

// A typed "Été" becomes "*ete*", and empty text becomes "**", which matches every line. A typed *
// or ? stays a wildcard.
std::string search_pattern_of(const std::string& typed) {
  std::string pattern = "*" + typed.substr(0, search_text_length) + "*";
  normalize_search_text(pattern);
  return pattern;
}

line_pattern::line_pattern(const std::string& pattern) {
  // The cast through uint8_t keeps codes above 127 from being sign-extended where char is signed:
  // \xdf must become 0x00DF.
  for (char c : pattern) wide_.push_back(char16_t(uint8_t(c)));
  // Two characters are required so that a lone "*" does not count as both ends.
  if (pattern.size() >= 2 && pattern.front() == '*' && pattern.back() == '*') {
    inside_.assign(pattern.begin() + 1, pattern.end() - 1);
    // The explicit length 3 puts the zero byte into the searched set; without it the string would
    // end at "*?".
    plain_inside_ = inside_.find_first_of(std::string("*?\0", 3)) == std::string::npos;
  }
}

bool line_pattern::matches(const item_row& row) const { return matches(row.data()); }

// Only the line is folded here, so a pattern holding capitals or accented letters would not match
// them.
bool line_pattern::matches(const uint8_t* row) const {
  char line[item_line_length];
  const size_t length = write_item_line(row, line);
  if (plain_inside_) return contains_folded(line, length, inside_);
  char16_t wide_line[item_line_length];
  for (size_t i = 0; i < length; ++i) wide_line[i] = char16_t(folded(uint8_t(line[i])));
  return wildcard_match(str16_desc(wide_line, length), str16_desc(wide_), u'*', u'?');
}

bool line_matches(const item_row& row, const std::string& pattern) { return line_pattern(pattern).matches(row); }

}  // namespace tavrin

#include "inventory/item_lines.h"

#include <cstring>

#include "foundation/language.h"
#include "foundation/wildcard_match.h"

namespace tavrin {

namespace {

struct folder_name {
  int64_t key;
  const char* names[3];  // French, English, German (Latin-1)
};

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

constexpr const char* worn_suffixes[3] = {" (port\xe9)", " (worn)", " (getragen)"};

// The plain letter of each Latin-1 code 192..255, in lower case like the
// folded A..Z (the letters without one, and the two signs, stay as they
// are).
constexpr char plain_letters[65] =
    "aaaaaaaceeeeiiii"  // 192..223
    "dnooooo\xd7ouuuuy\xde\xdf"
    "aaaaaaaceeeeiiii"  // 224..255
    "dnooooo\xf7ouuuuy\xfey";

uint8_t language() { return language_index < 3 ? language_index : uint8_t(language_english); }

std::string row_name(const item_row& row) {
  const char* name = reinterpret_cast<const char*>(&row[item_field::name]);
  return std::string(name, strnlen(name, item_field::name_size));
}

}  // namespace

std::string format_item_line(const item_row& row) {
  const int64_t key = item_key(row);
  std::string text;
  if (is_folder(row)) {
    text = row_name(row);
    if (key <= trash_folder)
      for (const folder_name& fixed : fixed_folder_names)
        if (fixed.key == key) text = fixed.names[language()];
  } else {
    const uint8_t type = row[item_field::type];
    text = type < item_type_count ? std::string(item_type_codes + 3 * type, 3) : std::string("???");
    text += ' ';
    text += row_name(row);
    if (row[item_field::wear_data] != 0) text += worn_suffixes[language()];
  }
  if (text.size() > item_line_length) text.resize(item_line_length);
  return text;
}

void normalize_search_text(std::string& text) {
  for (char& c : text) {
    const uint8_t code = uint8_t(c);
    if (code >= 'A' && code <= 'Z') c = char(code + 32);
    else if (code >= 192) c = plain_letters[code - 192];
  }
}

std::string search_pattern_of(const std::string& typed) {
  std::string pattern = "*" + typed.substr(0, search_text_length) + "*";
  normalize_search_text(pattern);
  return pattern;
}

bool line_matches(const item_row& row, const std::string& pattern) {
  std::string line = format_item_line(row);
  normalize_search_text(line);
  std::u16string wide_line(line.begin(), line.end()), wide_pattern(pattern.begin(), pattern.end());
  for (char16_t& c : wide_line) c = char16_t(uint8_t(c));
  for (char16_t& c : wide_pattern) c = char16_t(uint8_t(c));
  return wildcard_match(str16_desc(wide_line), str16_desc(wide_pattern), u'*', u'?');
}

}  // namespace tavrin

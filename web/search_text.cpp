// Plain text, normalisation and keywords of the forum search.
#include "web/search_text.h"

#include <algorithm>
#include <cstring>

#include "platform/utf8.h"
#include "web/request_parameters.h"

namespace tavrin {

namespace {

constexpr size_t tag_name_limit = 256;
constexpr size_t entity_name_limit = 7;
constexpr uint32_t first_reference = 32;
constexpr uint32_t reference_end = 0xD800;
constexpr int32_t excerpt_lead = 25;
constexpr size_t excerpt_units = 100;

struct named_entity {
  const char* name;
  uint16_t code;
};

// The character entities of HTML 4 for the markup characters and the
// Latin-1 range, in code order; a non-breaking space reads as a blank.
const named_entity entity_table[] = {
    {"quot", 34},    {"amp", 38},     {"lt", 60},      {"gt", 62},      {"nbsp", 32},
    {"iexcl", 161},  {"cent", 162},   {"pound", 163},  {"curren", 164}, {"yen", 165},
    {"brvbar", 166}, {"sect", 167},   {"uml", 168},    {"copy", 169},   {"ordf", 170},
    {"laquo", 171},  {"not", 172},    {"shy", 173},    {"reg", 174},    {"macr", 175},
    {"deg", 176},    {"plusmn", 177}, {"sup2", 178},   {"sup3", 179},   {"acute", 180},
    {"micro", 181},  {"para", 182},   {"middot", 183}, {"cedil", 184},  {"sup1", 185},
    {"ordm", 186},   {"raquo", 187},  {"frac14", 188}, {"frac12", 189}, {"frac34", 190},
    {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},  {"Atilde", 195},
    {"Auml", 196},   {"Aring", 197},  {"AElig", 198},  {"Ccedil", 199}, {"Egrave", 200},
    {"Eacute", 201}, {"Ecirc", 202},  {"Euml", 203},   {"Igrave", 204}, {"Iacute", 205},
    {"Icirc", 206},  {"Iuml", 207},   {"ETH", 208},    {"Ntilde", 209}, {"Ograve", 210},
    {"Oacute", 211}, {"Ocirc", 212},  {"Otilde", 213}, {"Ouml", 214},   {"times", 215},
    {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219},  {"Uuml", 220},
    {"Yacute", 221}, {"THORN", 222},  {"szlig", 223},  {"agrave", 224}, {"aacute", 225},
    {"acirc", 226},  {"atilde", 227}, {"auml", 228},   {"aring", 229},  {"aelig", 230},
    {"ccedil", 231}, {"egrave", 232}, {"eacute", 233}, {"ecirc", 234},  {"euml", 235},
    {"igrave", 236}, {"iacute", 237}, {"icirc", 238},  {"iuml", 239},   {"eth", 240},
    {"ntilde", 241}, {"ograve", 242}, {"oacute", 243}, {"ocirc", 244},  {"otilde", 245},
    {"ouml", 246},   {"divide", 247}, {"oslash", 248}, {"ugrave", 249}, {"uacute", 250},
    {"ucirc", 251},  {"uuml", 252},   {"yacute", 253}, {"thorn", 254},  {"yuml", 255},
};
static_assert(sizeof entity_table / sizeof entity_table[0] == 100);

// U+00C0..U+00FF: what each unit becomes before upper-casing (0: stays).
const char latin1_folding[64] = {
    'A', 0,   0,   0,   'A', 'A', 0,   'C', 0,   'E', 0,   0,   0,   0,   0,   0,    // C0
    0,   'N', 0,   0,   0,   0,   'O', 0,   0,   0,   0,   0,   'U', 0,   0,   's',  // D0
    'a', 'a', 'a', 0,   'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // E0
    0,   'n', 'o', 'o', 'o', 0,   'o', 0,   0,   'u', 'u', 'u', 'u', 0,   0,   'y',  // F0
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(str_desc a, str_desc b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == ':' || c == '.';
}

// The position after the ">" that ends the tag from `at`; quoted values
// end at their quote or at a line end.
size_t skip_tag(str_desc text, size_t at) {
  char quote = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (quote) {
      if (c == quote || c == '\n' || c == '\r') quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    }
  }
  return text.size();
}

// Past the end of the first "</name" tag from `at` (case ignored).
size_t skip_element_body(str_desc text, size_t at, str_desc name) {
  for (; at + 2 + name.size() <= text.size(); ++at)
    if (text[at] == '<' && text[at + 1] == '/' &&
        equal_ignoring_case(text.substr(at + 2, name.size()), name))
      return skip_tag(text, at + 2 + name.size());
  return text.size();
}

// The position after the markup that starts with "<" at `at`.
size_t skip_markup(str_desc text, size_t at) {
  if (at + 1 >= text.size() || text[at + 1] == '/') return skip_tag(text, at + 1);
  size_t end = at + 1;
  while (end < text.size() && end - at - 1 < tag_name_limit && is_tag_name_char(text[end])) ++end;
  str_desc name = text.substr(at + 1, end - at - 1);
  if (equal_ignoring_case(name, "script")) return skip_element_body(text, end, "script");
  if (equal_ignoring_case(name, "style")) return skip_element_body(text, end, "style");
  if (name.empty() && text.substr(end, 3) == "!--") {
    size_t close = std::string_view(text).find("-->", end + 3);
    return close == std::string_view::npos ? text.size() : close + 3;
  }
  return skip_tag(text, end);
}

// The entity of that name: the exact name first, else the first whose name
// matches without regard to case; -1 when none.
int32_t find_entity(str_desc name) {
  for (const named_entity& e : entity_table)
    if (name == e.name) return e.code;
  for (const named_entity& e : entity_table)
    if (equal_ignoring_case(name, e.name)) return e.code;
  return -1;
}

// A character reference at `at` ("&#digits;" or "&name;"): its code and
// length, or false for an ordinary "&".
bool read_reference(str_desc text, size_t at, uint32_t& code, size_t& length) {
  size_t end = at + 1;
  if (end < text.size() && text[end] == '#') {
    uint64_t value = 0;
    size_t digits = ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && value < reference_end)
      value = value * 10 + uint64_t(text[end++] - '0');
    if (end == digits || end >= text.size() || text[end] != ';') return false;
    if (value < first_reference || value >= reference_end) return false;
    code = uint32_t(value);
    length = end + 1 - at;
    return true;
  }
  while (end < text.size() && end - at - 1 <= entity_name_limit && text[end] != ';') ++end;
  if (end >= text.size() || text[end] != ';' || end - at - 1 > entity_name_limit) return false;
  int32_t found = find_entity(text.substr(at + 1, end - at - 1));
  if (found < 0) return false;
  code = uint32_t(found);
  length = end + 1 - at;
  return true;
}

// What html_to_plain_text writes for each byte met outside markup and
// references: the byte itself, a blank for every byte up to the blank, and
// 0 for "<" and "&", which start markup or a reference.
struct plain_bytes {
  char written[256];
  plain_bytes() {
    for (uint32_t c = 0; c < 256; ++c) written[c] = c <= 0x20 ? ' ' : char(c);
    written[uint8_t('<')] = written[uint8_t('&')] = 0;
  }
};

const plain_bytes plain_table;

}  // namespace

// Written in place: the plain text is never longer than its HTML (a blank
// stands for at least one blank byte, a reference of n bytes gives at most
// n - 1), so the output is sized once and cut at the end. A blank is
// written at once unless the text is empty or already ends with one, and
// a blank left at the end is cut: the same text as a blank held back until
// a word follows, without a branch per byte.
void html_to_plain_text(str_desc html, std::string& out) {
  const str_desc source = html.substr(0, std::min(html.size(), std::string_view(html).find('\0')));
  out.resize(source.size());
  char* const begin = out.data();
  char* end_of_text = begin;
  char last = ' ';  // the last byte written; a blank at the start is none
  uint32_t code = 0;
  size_t length = 0;
  const size_t size = source.size();
  for (size_t at = 0; at < size;) {
    for (; at < size; ++at) {
      const char written = plain_table.written[static_cast<unsigned char>(source[at])];
      if (written == 0) break;
      *end_of_text = written;
      end_of_text += !(written == ' ' && last == ' ');
      last = written;
    }
    if (at >= size) break;
    if (source[at] == '<') {
      at = skip_markup(source, at);
    } else if (read_reference(source, at, code, length)) {
      at += length;
      std::string bytes;
      append_utf8(bytes, char32_t(code));
      if (code == ' ' && last == ' ') continue;
      std::memcpy(end_of_text, bytes.data(), bytes.size());
      end_of_text += bytes.size();
      last = bytes.back();
    } else {
      *end_of_text++ = '&';
      last = '&';
      ++at;
    }
  }
  if (end_of_text != begin && end_of_text[-1] == ' ') --end_of_text;
  out.resize(size_t(end_of_text - begin));
}

void html_to_plain_text(std::string& text) {
  std::string out;
  html_to_plain_text(text, out);
  text = std::move(out);
}

namespace {

// What each unit below U+0100 becomes: its Latin-1 folding, then upper case.
struct unit_folding {
  char16_t units[256];
  unit_folding() {
    for (uint32_t unit = 0; unit < 256; ++unit) {
      uint32_t folded = unit;
      if (unit >= 0xC0 && latin1_folding[unit - 0xC0]) folded = uint8_t(latin1_folding[unit - 0xC0]);
      if (folded >= 'a' && folded <= 'z') folded = folded - 'a' + 'A';
      units[unit] = char16_t(folded);
    }
  }
};

const unit_folding folding;

}  // namespace

void normalise_wide_text(std::u16string& text) {
  for (char16_t& unit : text)
    if (unit < 0x100) unit = folding.units[unit];
}

// ASCII bytes are folded as they are read; each run of other bytes is
// decoded on its own, which gives the units of the whole text's decoding
// since no sequence, whole or rejected, takes in an ASCII byte.
void normalise_search_text(str_desc text, std::u16string& out) {
  out.resize(text.size());  // every byte gives at most one unit
  char16_t* units = out.data();
  size_t count = 0;
  std::u16string decoded;
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      units[count++] = folding.units[c];
      ++at;
      continue;
    }
    size_t end = at + 1;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    utf8_to_utf16(text.substr(at, end - at), decoded);
    for (char16_t unit : decoded) units[count++] = unit < 0x100 ? folding.units[unit] : unit;
    at = end;
  }
  out.resize(count);
}

std::u16string normalise_search_text(str_desc text) {
  std::u16string wide;
  normalise_search_text(text, wide);
  return wide;
}

int parse_search_keywords(str_desc query, std::vector<search_keyword>& keywords) {
  keywords.clear();
  query = query.substr(0, std::min(query.size(), std::string_view(query).find('\0')));
  size_t at = 0;
  while (keywords.size() < search_keyword_limit) {
    while (at < query.size() && query[at] == ' ') ++at;
    if (at >= query.size()) break;
    size_t end = at;
    while (end < query.size() && query[end] != ' ') ++end;
    search_keyword word;
    word.text = normalise_search_text(query.substr(at, std::min(end - at, search_word_limit)));
    if (word.text.size() > search_keyword_units) word.text.resize(search_keyword_units);
    keywords.push_back(std::move(word));
    at = end;
  }
  if (keywords.empty()) return -1;
  size_t longest = 0;
  for (size_t i = 1; i < keywords.size(); ++i)
    if (keywords[i].text.size() > keywords[longest].text.size()) longest = i;
  std::swap(keywords[0], keywords[longest]);
  return 0;
}

namespace {

// The first place of `word` in `text` (npos when none), found by skipping
// along the text as far as the unit under the word's last place allows.
size_t find_units(std::u16string_view text, std::u16string_view word) {
  const size_t m = word.size();
  if (m < 3 || m > search_keyword_units || text.size() < m) return text.find(word);
  uint8_t shift[256];
  std::memset(shift, int(m), sizeof shift);
  for (size_t i = 0; i + 1 < m; ++i) shift[word[i] & 0xFF] = uint8_t(m - 1 - i);
  const char16_t last = word[m - 1];
  for (size_t at = 0; at + m <= text.size();) {
    const char16_t unit = text[at + m - 1];
    if (unit == last && std::memcmp(text.data() + at, word.data(), (m - 1) * sizeof(char16_t)) == 0)
      return at;
    at += shift[unit & 0xFF];
  }
  return std::u16string_view::npos;
}

}  // namespace

bool contains_all_keywords(std::vector<search_keyword>& keywords, std::u16string_view text) {
  for (search_keyword& keyword : keywords) {
    size_t found = find_units(text, keyword.text);
    if (found == std::u16string_view::npos) return false;
    keyword.position = int32_t(found);
  }
  return true;
}

std::u16string search_excerpt(std::u16string_view text, int32_t position) {
  size_t p = std::min(size_t(std::max(position, 0)), text.size());
  size_t start = 0;
  if (p >= size_t(excerpt_lead)) {
    start = p - excerpt_lead;
    size_t blank = text.substr(0, p).find(u' ', start);
    if (blank != std::u16string_view::npos) {
      start = blank;
      while (start < text.size() && text[start] == u' ') ++start;
    }
  }
  std::u16string excerpt(text.substr(start, excerpt_units));
  if (excerpt.size() == excerpt_units) {
    size_t last = excerpt.rfind(u' ');
    if (last != std::u16string::npos) excerpt.resize(last);
  }
  return excerpt;
}

}  // namespace tavrin

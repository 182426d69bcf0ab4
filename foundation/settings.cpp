/*
 * Turns a whole settings file into ordered lists of sections and keys, then answers reads from
 * those lists. The first request for a file name reads it, decodes it to one byte per character,
 * splits it into lines, strips comments and stores the result, even when the read failed. Readers
 * hold the cache lock from the call of cached_file until the value is copied out, because a flush
 * destroys the entries. Lookups by name go through maps of positions, while lookups by index use
 * the key list directly.
 */
#include "foundation/settings.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/sync.h"

namespace tavrin {
namespace {

struct key_entry {
  std::string name, value;
};

struct section_entry {
  std::string name;
  std::vector<key_entry> keys;                           // file order, duplicates kept
  // Holds positions rather than pointers, because the vector moves its elements as it grows.
  std::map<std::string, size_t, folded_less> key_index;  // first key of each name
};

struct file_entry {
  int32_t error = 0;
  std::vector<section_entry> sections;
  std::map<std::string, size_t, folded_less> section_index;  // first section of each name
};

struct ini_cache {
  critical_section lock;
  std::map<std::string, std::unique_ptr<file_entry>, folded_less> files;  // guarded by lock
};

// The local static is built on first use, so a read made during static initialisation still finds
// a working cache.
ini_cache& cache() {
  static ini_cache instance;
  return instance;
}

constexpr size_t max_line_characters = 4097;

// The unsigned cast matters where char is signed: without it bytes from 0x80 up would be negative
// and count as blank.
bool is_blank(char c) { return uint8_t(c) <= 0x20; }

// Decodes the file into one byte per character, as its byte-order mark says.
std::string decode_characters(const std::string& raw) {
  auto u = [&](size_t i) { return uint8_t(raw[i]); };
  std::string out;
  out.reserve(raw.size());
  // A code above 0xFF has no one-byte form here: U+00E9 becomes the byte 0xE9, U+20AC becomes '?'.
  auto put = [&](uint32_t cp) { out += cp > 0xFF ? '?' : char(cp); };
  if (raw.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
    bool little = u(0) == 0xFF;
    // The bound i + 1 leaves out an odd last byte, which cannot form a unit.
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
      uint32_t unit = little ? (u(i) | (u(i + 1) << 8)) : ((u(i) << 8) | u(i + 1));
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size()) i += 2;  // pair: one character
      put(unit);
    }
    return out;
  }
  if (raw.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
    std::u16string wide = utf8_to_utf16(std::string_view(raw).substr(3));
    for (size_t i = 0; i < wide.size(); ++i) {
      uint32_t unit = wide[i];
      // The second half of a pair is skipped and the first is above 0xFF, so the pair yields a
      // single '?'.
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size()) ++i;
      put(unit);
    }
    return out;
  }
  return raw;
}

// Next line of at most max_line_characters, with its line end read as '\n'.
bool read_line(const std::string& text, size_t& pos, std::string& line) {
  if (pos >= text.size()) return false;
  line.clear();
  // The limit counts the line end too. A longer line is cut and its rest comes back as a line of
  // its own: 5000 characters give 4097 and then 903.
  while (pos < text.size() && line.size() < max_line_characters) {
    char c = text[pos++];
    if (c == '\r') {
      if (pos < text.size() && text[pos] == '\n') ++pos;
      line += '\n';
      break;
    }
    line += c;
    if (c == '\n') break;
  }
  return true;
}

// Cuts the comment; "##" and ";;" become one literal character.
std::string strip_comment(const std::string& line) {
  std::string out;
  // A doubled sign is tested before the cut, so "a=x##y#z" becomes "a=x#y". Quotes have no effect,
  // and a mixed "#;" cuts at its first character.
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '#' || c == ';') {
      if (i + 1 < line.size() && line[i + 1] == c) {
        out += c;
        ++i;
        continue;
      }
      break;
    }
    out += c;
  }
  return out;
}

str_desc trim_leading(str_desc s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

str_desc trim_trailing(str_desc s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

void parse_section_line(file_entry& file, str_desc line) {
  line = trim_leading(line);
  // Text before the bracket, as in "abc[def]", makes the line count for nothing.
  if (line.empty() || line[0] != '[') return;
  line.remove_prefix(1);
  while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  size_t close = line.find(']');
  // Without a ']' the position is npos and the name runs to the end of the line. "[ Main ] x"
  // gives "Main".
  str_desc name = line.substr(0, close);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // No section is added for an empty name, so the key lines after it still go to the section
  // before.
  if (name.empty()) return;
  file.sections.push_back(section_entry{std::string(name), {}, {}});
  // emplace keeps an existing entry. A repeated section gets its own list, and its keys do not
  // join those of the first.
  file.section_index.emplace(std::string(name), file.sections.size() - 1);
}

void parse_key_line(file_entry& file, str_desc line, size_t equals) {
  str_desc key = trim_trailing(trim_leading(line.substr(0, equals)));
  if (key.empty() || file.sections.empty()) return;
  // Only the first '=' splits, so "path = a=b" has the value "a=b". Trailing blanks are already
  // gone, since parse_file trimmed the line. "key =" stores an empty value, which counts as found.
  str_desc value = trim_leading(line.substr(equals + 1));
  section_entry& section = file.sections.back();
  section.keys.push_back(key_entry{std::string(key), std::string(value)});
  section.key_index.emplace(std::string(key), section.keys.size() - 1);
}

std::unique_ptr<file_entry> parse_file(str_desc name) {
  auto entry = std::make_unique<file_entry>();
  std::string raw;
  // Any negative result is stored as ini_no_file in an entry without sections, so the caller gets
  // an entry in either case.
  if (read_whole_file(name, raw) < 0) {
    entry->error = ini_no_file;
    return entry;
  }
  std::string text = decode_characters(raw);
  std::string line;
  size_t pos = 0;
  while (read_line(text, pos, line)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::string content = strip_comment(line);
    // The view points into content, which must stay alive and unchanged until the line is parsed.
    str_desc view = trim_trailing(content);
    if (view.empty()) continue;
    // Whichever of the two signs comes first decides: "a=[b]" is a key line, while "a[1]=b" goes
    // to parse_section_line, which ignores it.
    size_t mark = view.find_first_of("[=");
    if (mark == str_desc::npos) continue;
    if (view[mark] == '[') parse_section_line(*entry, view);
    else parse_key_line(*entry, view, mark);
  }
  return entry;
}

// The caller must hold the cache lock, which also covers the parse, so two threads cannot parse
// one file at once. The reference stays good while other files are added, since each entry has its
// own allocation, but not after a flush.
file_entry& cached_file(str_desc name) {
  auto& files = cache().files;
  auto found = files.find(name);
  if (found == files.end()) found = files.emplace(std::string(name), parse_file(name)).first;
  return *found->second;
}

const section_entry* find_section(const file_entry& file, str_desc name) {
  auto found = file.section_index.find(name);
  return found == file.section_index.end() ? nullptr : &file.sections[found->second];
}

// Copies text into out, zero-filling the rest; -4 when it does not fit.
int32_t copy_into(out_buffer out, str_desc text, int32_t result_when_fits) {
  // A text of exactly the buffer's size fits: 4 bytes into 4 give the normal result, with no zero
  // after them.
  if (text.size() > out.size()) {
    std::memcpy(out.data(), text.data(), out.size());
    return ini_value_too_long;
  }
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  std::memset(out.data() + text.size(), 0, out.size() - text.size());
  return result_when_fits;
}

}  // namespace

int32_t read_ini_value(str_desc file, str_desc section, str_desc key, out_buffer out,
                       str_desc default_value) {
  section_guard guard(cache().lock);
  const file_entry& entry = cached_file(file);
  int32_t error = entry.error;
  // Each stage runs only while error is 0, so the first failure is the one reported.
  const section_entry* found_section = error == 0 ? find_section(entry, section) : nullptr;
  if (error == 0 && !found_section) error = ini_no_section;
  if (error == 0) {
    auto found_key = found_section->key_index.find(key);
    if (found_key == found_section->key_index.end()) error = ini_no_key;
    else return copy_into(out, found_section->keys[found_key->second].value, ini_ok);
  }
  int32_t copied = copy_into(out, default_value, error);
  // The lookup error outranks a cut default: a missing key with a 10-byte default and a 4-byte
  // buffer returns ini_no_key and the default's first 4 bytes.
  return copied == ini_value_too_long ? error : copied;
}

int32_t read_ini_value_by_index(str_desc file, str_desc section, int32_t index, out_buffer out) {
  section_guard guard(cache().lock);
  const file_entry& entry = cached_file(file);
  // Cleared before the checks, so every error return leaves zeros in the buffer; there is no
  // default here.
  if (!out.empty()) std::memset(out.data(), 0, out.size());
  if (entry.error) return entry.error;
  const section_entry* found = find_section(entry, section);
  if (!found) return ini_no_section;
  if (index < 0 || size_t(index) >= found->keys.size()) return ini_bad_index;
  return copy_into(out, found->keys[size_t(index)].value, ini_ok);
}

std::string read_ini_key_name_by_index(str_desc file, str_desc section, int32_t index) {
  section_guard guard(cache().lock);
  const file_entry& entry = cached_file(file);
  if (entry.error) return {};
  const section_entry* found = find_section(entry, section);
  if (!found || index < 0 || size_t(index) >= found->keys.size()) return {};
  // The name is copied into the result before the guard releases the lock.
  return found->keys[size_t(index)].name;
}

void flush_ini_cache() {
  section_guard guard(cache().lock);
  cache().files.clear();
}

ini_text read_ini_text(str_desc file, str_desc section, str_desc key, str_desc default_value,
                       size_t capacity) {
  std::string buffer(capacity, '\0');
  ini_text text;
  text.result = read_ini_value(file, section, key, out_buffer(buffer.data(), buffer.size()),
                               default_value);
  // A value that fills the buffer has no zero; the search then gives npos and substr keeps it all.
  size_t zero = buffer.find('\0');
  text.value = buffer.substr(0, zero);
  return text;
}

}  // namespace tavrin

/*
 * Reads single values out of a request (query, form body, header lines, domain path) and turns
 * UTF-8 text into UTF-16. The parameter and header readers cut a value to the caller's capacity
 * and fall back on a default, which is cut the same way. get_post_parameter chooses by body_kind
 * between a block in memory and a part in the spool file. A query name must match exactly once
 * decoded, while form, part and header names ignore ASCII case.
 */
#include "web/request_parameters.h"

#include <cstring>

#include "foundation/hex_text.h"
#include "foundation/trace.h"
#include "platform/file.h"

namespace tavrin {

namespace {

// Bounds both the scan for the end of the header text and the search in it; a line beyond this
// many bytes is not found.
constexpr size_t header_search_limit = 8192;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(str_desc a, str_desc b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

// "+" as a blank, "%hh" as its byte; a "%" without two digits stays.
std::string form_decode(str_desc text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // Decoded bytes are not looked at again, so "%2B" gives a plus sign and not a blank.
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += char(hex_digit(text[i + 1]) << 4 | hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The capacity counts bytes after decoding, not characters.
void set_cut(std::string& value, std::string text, size_t capacity) {
  if (text.size() > capacity) text.resize(capacity);
  value = std::move(text);
}

// Control bytes end a value too, so a line break after the last pair is not taken into it. The
// cast keeps bytes from 0x80 up from comparing as negative.
bool ends_form_value(char c) { return c == '&' || uint8_t(c) < 0x20; }

void post_from_form(const std::string& block, str_desc name, std::string& value,
                    size_t capacity, str_desc default_value) {
  str_desc text(block.c_str());  // up to the first zero byte
  size_t at = 0;
  while (at <= text.size()) {
    str_desc rest = text.substr(at);
    // A name is tried only at the start of a pair: in "xp=1&p=2", "p" fails at 0, is tried again
    // at 5 after the "&", and gives "2". The name in the block is compared without decoding.
    if (rest.size() > name.size() && rest[name.size()] == '=' &&
        equal_ignoring_case(rest.substr(0, name.size()), name)) {
      size_t start = name.size() + 1, end = start;
      while (end < rest.size() && !ends_form_value(rest[end])) ++end;
      set_cut(value, form_decode(rest.substr(start, end - start)), capacity);
      return;
    }
    size_t amp = text.find('&', at);
    if (amp == str_desc::npos) break;
    at = amp + 1;
  }
  set_cut(value, std::string(default_value), capacity);
}

void post_from_spool(const http_request& request, str_desc name, std::string& value,
                     size_t capacity, str_desc default_value) {
  for (const post_part* part = request.part_list.get(); part; part = part->next.get()) {
    if (!part->name || !equal_ignoring_case(*part->name, name)) continue;
    // Set before the file is opened, so a failed open or read leaves the default in place.
    set_cut(value, std::string(default_value), capacity);
    int file = file_open(request.spool_file_name, file_access::read,
                         file_disposition::open_existing);
    if (file < 0) {
      write_trace("error: get_post_parameter() : open file failed\n");
      return;
    }
    // The sign is tested before the cast, since a negative length would become a huge size. The
    // bytes are taken as they are, without form decoding.
    size_t count = part->data_length > 0 ? std::min(size_t(part->data_length), capacity) : 0;
    std::string bytes(count, '\0');
    int64_t read = file_read_at(file, bytes.data(), count, part->data_offset);
    file_close(file);
    if (read < 0 || size_t(read) != count) {
      write_trace("error: get_post_parameter() : read file failed\n");
      return;
    }
    value = std::move(bytes);
    return;
  }
  set_cut(value, std::string(default_value), capacity);
}

// Bytes of a sequence announced by its lead byte, 0 for a bad lead.
uint32_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point of the sequence at `at`, or -1 when it is rejected.
int32_t decode_sequence(str_desc s, size_t at, uint32_t length) {
  if (length == 0 || at + length > s.size()) return -1;
  uint8_t lead = uint8_t(s[at]);
  if (length == 1) return lead;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
  uint32_t value = lead & (0x7F >> length);
  for (uint32_t i = 1; i < length; ++i) {
    uint8_t c = uint8_t(s[at + i]);
    if ((c & 0xC0) != 0x80) return -1;
    value = value << 6 | (c & 0x3F);
  }
  // The smallest value that needs each length; a lower one was encoded too long, as C0 80 is for
  // zero.
  static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < minimum[length] || value > 0x10FFFF) return -1;
  // Surrogates are not characters of their own, and the last two values of each plane, such as
  // 0x1FFFE, are refused as well.
  if (value >= 0xD800 && value <= 0xDFFF) return -1;
  if ((value & 0xFFFF) == 0xFFFE || (value & 0xFFFF) == 0xFFFF) return -1;
  return int32_t(value);
}

}  // namespace

// Returns 0 when the name is found, even with an empty value, and -1 with the default in value
// otherwise. The first match wins. Pairs are split before decoding, so "%26" inside a value does
// not end it.
int get_query_parameter(const http_request& request, str_desc name, std::string& value,
                        size_t capacity, str_desc default_value) {
  set_cut(value, std::string(default_value), capacity);
  if (!request.url) return -1;
  str_desc query = url_text(request.url->rest, url_rest_size);
  if (query.empty() || query[0] != '?') return -1;
  query.remove_prefix(1);
  query = query.substr(0, query.find('#'));
  while (true) {
    size_t amp = query.find('&');
    str_desc pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string pair_name = form_decode(pair.substr(0, eq));
    if (pair_name == name) {
      set_cut(value, eq == str_desc::npos ? std::string() : form_decode(pair.substr(eq + 1)),
              capacity);
      return 0;
    }
    if (amp == str_desc::npos) return -1;
    query.remove_prefix(amp + 1);
  }
}

void get_post_parameter(const http_request& request, str_desc name, std::string& value,
                        size_t capacity, str_desc default_value) {
  value.clear();
  // With no room the value stays empty and the body is not looked at.
  if (capacity == 0) return;
  if (request.body_kind == body_parameters)
    post_from_form(request.parameter_block, name, value, capacity, default_value);
  else if (request.body_kind == body_spooled)
    post_from_spool(request, name, value, capacity, default_value);
  else
    set_cut(value, std::string(default_value), capacity);
}

void get_header_value(const http_request& request, str_desc name, std::string& value,
                      size_t capacity, str_desc default_value) {
  value.clear();
  if (request.header) {
    str_desc header(request.header, strnlen(request.header, header_search_limit));
    // The line break in front ties the name to the start of a line, so "Cookie" does not match
    // inside "X-Cookie". The first line of the text has none before it and is not matched.
    std::string wanted = "\r\n" + std::string(name) + ":";
    for (size_t at = 0; at + wanted.size() <= header.size(); ++at) {
      if (!equal_ignoring_case(header.substr(at, wanted.size()), wanted)) continue;
      size_t start = at + wanted.size();
      while (start < header.size() && (header[start] == ' ' || header[start] == '\t')) ++start;
      size_t end = header.find("\r\n", start);
      // A line without its closing line break may be cut short, so the default is used instead.
      if (end == str_desc::npos) break;
      set_cut(value, std::string(header.substr(start, end - start)), capacity);
      return;
    }
  }
  set_cut(value, std::string(default_value), capacity);
}

// "/domain12/addpanel.html" gives 12 and leaves "/addpanel.html" in rest. 0 means refused, with
// rest empty, so "/domain0" is refused too.
uint32_t parse_domain_path(str_desc path, std::string& rest) {
  rest.clear();
  if (path.size() < 7 || path.substr(0, 7) != "/domain") return 0;
  size_t end = 7;
  while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
  size_t digits = end - 7;
  // Eight digits reach 99999999 at most, which fits 32 bits without an overflow test.
  if (digits < 1 || digits > 8) return 0;
  uint32_t number = 0;
  for (size_t i = 7; i < end; ++i) number = number * 10 + uint32_t(path[i] - '0');
  if (number == 0) return 0;
  rest = std::string(path.substr(end));
  return number;
}

size_t utf8_to_utf16(str_desc source, std::u16string& out, char16_t replacement) {
  // Every byte gives at most one unit (a four-byte sequence gives two).
  out.resize(source.size());
  char16_t* units = out.data();
  size_t count = 0;
  size_t errors = 0;
  for (size_t at = 0; at < source.size();) {
    const uint8_t lead = uint8_t(source[at]);
    if (lead < 0x80) {
      units[count++] = char16_t(lead);
      ++at;
      continue;
    }
    uint32_t length = sequence_length(lead);
    int32_t value = decode_sequence(source, at, length);
    // A rejected lead byte and the continuation bytes after it become one replacement and one
    // error: 41 80 80 42 gives "A", the replacement and "B". A following byte that is no
    // continuation is read again as a new start.
    if (value < 0) {
      units[count++] = replacement;
      ++errors;
      ++at;
      while (at < source.size() && (uint8_t(source[at]) & 0xC0) == 0x80) ++at;
      continue;
    }
    if (value > 0xFFFF) {
      // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D and
      // 0xDE00.
      value -= 0x10000;
      units[count++] = char16_t(0xD800 + (value >> 10));
      units[count++] = char16_t(0xDC00 + (value & 0x3FF));
    } else {
      units[count++] = char16_t(value);
    }
    at += length;
  }
  out.resize(count);
  return errors;
}

}  // namespace tavrin

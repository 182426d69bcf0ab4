/*
 * Splits a URL text into the fixed arrays of a url_record, left to right, and resolves the path's
 * dot segments in place. parse_url passes one position from read_authority to read_path to
 * read_rest; each starts where the one before stopped, and the first nonzero code ends the parse.
 * remove_dot_segments runs after percent-decoding, so "%2E%2E" is resolved like "..". A text that
 * fills its array has no terminating zero, so fields are read with a bounded length.
 */
#include "foundation/url.h"

#include <cstring>

namespace tavrin {

namespace {

bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text up to its first zero byte, if any.
str_desc up_to_zero(str_desc text) {
  size_t zero = text.find('\0');
  return zero == str_desc::npos ? text : text.substr(0, zero);
}

bool ends_host(char c) {
  return c == '/' || c == '\\' || c == ':' || c == ';' || c == '?' || c == '#';
}

// The port after the host's ':': a run of decimal digits read as "%u" reads
// it (leading blanks and a sign allowed), which must fit 16 bits.
int32_t read_port(str_desc text, size_t& position, uint32_t& port) {
  size_t i = position;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits = i;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + uint64_t(text[i] - '0');
    // Checked after each digit, so a long run of digits cannot wrap the 64-bit value.
    if (value > 0xFFFFFFFFull) return url_bad_port;
    ++i;
  }
  // A ':' without digits fails, and so does "-0"; the position moves only on success.
  if (i == digits || negative || value > 0xFFFF) return url_bad_port;
  port = uint32_t(value);
  position = i;
  return 0;
}

int32_t read_authority(str_desc text, size_t& position, url_record& out) {
  if (text.substr(position, 2) != "//") return url_malformed;
  position += 2;
  size_t start = position;
  int depth = 0;
  for (; position < text.size(); ++position) {
    char c = text[position];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    // Colons inside brackets belong to the host: in "[::1]:80" the depth is back at 0 after the
    // ']', so the host is "[::1]" and the port 80.
    if (depth <= 0 && ends_host(c)) break;
    if (uint8_t(c) <= 0x20 || c == 0x7F) return url_bad_host;
  }
  size_t length = position - start;
  if (length == 0) return url_bad_host;
  if (length > url_host_size) return url_host_too_long;
  for (size_t i = 0; i < length; ++i) {
    char c = text[start + i];
    out.host[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  }
  if (position < text.size() && text[position] == ':') {
    ++position;
    int32_t rc = read_port(text, position, out.port);
    if (rc != 0) return rc;
  }
  if (position < text.size() && text[position] != '/') return url_malformed;
  return 0;
}

int32_t read_path(str_desc text, size_t& position, url_record& out) {
  size_t length = 0;
  while (position < text.size()) {
    char c = text[position];
    if (c == ';' || c == '?' || c == '#') break;
    uint8_t byte = uint8_t(c);
    // Without two hex digits inside the text the '%' is kept as a plain character. A decoded '?'
    // ("%3F") is stored and does not end the path.
    if (c == '%' && position + 2 < text.size() && hex_value(text[position + 1]) >= 0 &&
        hex_value(text[position + 2]) >= 0) {
      byte = uint8_t(hex_value(text[position + 1]) * 16 + hex_value(text[position + 2]));
      position += 3;
    } else {
      ++position;
    }
    // Tested after decoding, so "%00" fails here and cannot cut the stored path short.
    if (is_control(byte)) return url_malformed;
    if (length == url_path_size) return url_path_too_long;
    out.path[length++] = char(byte);
  }
  return 0;
}

int32_t read_rest(str_desc text, size_t position, url_record& out) {
  str_desc rest = text.substr(position);
  for (char c : rest)
    if (is_control(uint8_t(c))) return url_malformed;
  if (rest.size() > url_rest_size) return url_rest_too_long;
  std::memcpy(out.rest, rest.data(), rest.size());
  return 0;
}

}  // namespace

str_desc url_text(const char* field, uint32_t size) {
  return str_desc(field, ::strnlen(field, size));
}

int32_t parse_url(str_desc input, url_record& out) {
  std::memset(&out, 0, sizeof out);
  str_desc text = up_to_zero(input);
  size_t stop = text.find_first_of(":/");
  size_t position = 0;
  // A '/' before the first ':' means there is no scheme: "a/b:c" is read as a path alone.
  if (stop != str_desc::npos && text[stop] == ':') {
    if (stop > url_scheme_size) return url_scheme_too_long;
    std::memcpy(out.scheme, text.data(), stop);
    position = stop + 1;
    int32_t rc = read_authority(text, position, out);
    if (rc != 0) return rc;
  }
  int32_t rc = read_path(text, position, out);
  if (rc != 0) return rc;
  return read_rest(text, position, out);
}

int32_t make_absolute_url(str_desc text, url_record& out) {
  int32_t rc = parse_url(text, out);
  if (rc != 0) return rc;
  if (out.host[0] == 0) return url_no_host;
  if (out.path[0] == 0) {
    out.path[0] = '/';
    return 0;
  }
  return remove_dot_segments(out.path);
}

// Walks from '/' to '/' and cuts dot segments out in place. In "/a/b/../c" the ".." segment starts
// at 4, the cut goes back to the '/' at 2, and the "/c" at 7 moves there, giving "/a/c".
int32_t remove_dot_segments(char* path) {
  if (path[0] != '/') return url_path_not_rooted;
  size_t length = ::strnlen(path, url_path_size);
  size_t at = 0;  // the '/' that starts the current segment
  while (at < length) {
    size_t end = at + 1;
    while (end < length && path[end] != '/') ++end;
    str_desc segment(path + at + 1, end - at - 1);
    if (segment.empty()) {
      // A trailing '/' is allowed; an empty segment further in, as in "/a//b", is malformed.
      if (end == length) break;
      return url_malformed;
    }
    bool up = segment == "..";
    if (!up && segment != ".") {
      at = end;
      continue;
    }
    size_t cut_from = at;
    if (up) {
      if (at == 0) return url_climbs_above_root;
      // The search back stops at path[0] at the latest, which is known to be '/'.
      cut_from = at - 1;
      while (path[cut_from] != '/') --cut_from;
    }
    if (end == length) {
      // Nothing follows: the path ends with the '/' before the cut.
      path[cut_from + 1] = 0;
      length = cut_from + 1;
      std::memset(path + length, 0, url_path_size - length);
      break;
    }
    std::memmove(path + cut_from, path + end, length - end);
    length -= end - cut_from;
    std::memset(path + length, 0, url_path_size - length);
    at = cut_from;
  }
  return 0;
}

}  // namespace tavrin

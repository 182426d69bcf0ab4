/*
 * Searches, decodes and traces HTTP text. For the trace, traced_text_lines cuts the text at line
 * feeds, traced_line replaces secret header lines or passes the line to redact_form_fields, and
 * trace_text_lines writes the finished result line by line. Redaction is complete before the first
 * write_trace call.
 */
#include "web/http_text.h"

#include "foundation/base64_digit.h"
#include "foundation/trace.h"

namespace tavrin {

int64_t find_text_in_buffer(str_desc buffer, str_desc text) {
  // Keeps the loop bound from mattering for a text longer than the buffer; an empty text is found
  // at 0.
  if (text.size() > buffer.size()) return -1;
  for (size_t i = 0; i + text.size() <= buffer.size(); ++i)
    if (equal_folded(buffer.substr(i, text.size()), text)) return int64_t(i);
  return -1;
}

int64_t find_header_end(str_desc buffer) {
  size_t at = buffer.find("\r\n\r\n");
  return at == str_desc::npos ? -1 : int64_t(at);
}

std::string base64_decode(str_desc text, size_t capacity) {
  std::string out;
  for (size_t group = 0; group < text.size(); group += 4) {
    int values[4];
    int known = 0;
    for (int k = 0; k < 4; ++k) {
      values[k] = group + k < text.size() ? base64_value(text[group + k]) : -1;
      if (values[k] < 0) break;
      ++known;
    }
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits = bits << 6 | uint32_t(k < known ? values[k] : 0);
    // Four known digits carry 3 bytes, three carry 2, two carry 1; a single digit has just 6 bits
    // and gives none. "TWE=" has three known digits and decodes to "Ma".
    int bytes = known >= 2 ? known - 1 : 0;
    for (int k = 0; k < bytes && out.size() < capacity; ++k)
      out.push_back(char(bits >> (16 - 8 * k)));
    if (known < 4) break;
  }
  return out;
}

static bool starts_folded(str_desc line, str_desc word) {
  return line.size() >= word.size() && equal_folded(line.substr(0, word.size()), word);
}

std::string redact_form_fields(str_desc text) {
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    // Splitting at '?' as well lets a request line be covered: "GET /a?code=7KQ3PA HTTP/1.1"
    // becomes "GET /a?code=[redacted]", since the field runs to the next separator or the end.
    size_t end = text.find_first_of("&?", at);
    str_desc field = text.substr(at, end == str_desc::npos ? str_desc::npos : end - at);
    if (field.substr(0, 5) == "code=")
      out += "code=[redacted]";
    else
      out += field;
    if (end == str_desc::npos) break;
    out += text[end];
    at = end + 1;
  }
  return out;
}

static std::string traced_line(str_desc line) {
  for (str_desc secret : {str_desc("Cookie:"), str_desc("Authorization:")})
    if (starts_folded(line, secret)) return std::string(secret) + " [redacted]";
  return redact_form_fields(line);
}

std::string traced_text_lines(str_desc text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    str_desc line = text.substr(at, end == str_desc::npos ? str_desc::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "   \"" + traced_line(line) + "\"\n";
    if (end == str_desc::npos) break;
    at = end + 1;
  }
  return out;
}

void trace_text_lines(str_desc text) {
  std::string lines = traced_text_lines(text);
  size_t at = 0;
  while (at < lines.size()) {
    // traced_text_lines ends each line with a line feed, so the search succeeds here.
    size_t end = lines.find('\n', at);
    write_trace("%s\n", lines.substr(at, end - at));
    at = end + 1;
  }
}

}  // namespace tavrin

#include "ui/connect_link.h"

#include <cstring>

namespace tavrin {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, so bytes above 127 must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

size_t start_of_address(std::string_view typed, int32_t attempt) {
  size_t at = 0;
  if (attempt == 1 || attempt == 3)
    while (at < typed.size() && is_letter(typed[at])) ++at;
  while (at < typed.size() && !is_letter(typed[at]) && !is_digit(typed[at]) && typed[at] != '[') ++at;
  return at;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string cleaned_link(std::string_view typed, int32_t attempt) {
  std::string clean;
  bool keep_blank_as_dot = attempt == 0 || attempt == 1;
  for (size_t at = start_of_address(typed, attempt); at < typed.size(); ++at) {
    char c = typed[at];
    if (c == '#') {
      clean.append(typed.substr(at));
      break;
    }
    if (c == ',' || c == ';') c = '.';
    if (c == ' ') {
      if (!keep_blank_as_dot) continue;
      c = '.';
    }
    // The test sees the character after its replacement: on attempt 0, "10, 0" turns both the
    // comma and the blank into dots, and the result is "10.0".
    if (c == '.' && !clean.empty() && clean.back() == '.') continue;
    clean.push_back(c);
  }
  return "tavrin://" + clean;
}

typed_link read_typed_link(std::string_view typed) {
  // The cut comes before the trimming, so leading blanks use up part of the 300 characters.
  typed = trim_blanks(typed.substr(0, connect_link_size));
  typed_link result;
  for (int32_t attempt = 0; attempt < link_attempts; ++attempt) {
    result.link = cleaned_link(typed, attempt);
    if (make_absolute_url(str_desc(result.link), result.url) == 0 &&
        std::strcmp(result.url.scheme, "tavrin") == 0) {
      result.attempt = attempt;
      return result;
    }
  }
  return result;
}

std::string learned_server_link(std::string_view host, uint16_t port, std::u16string_view name) {
  std::string link = "tavrin://";
  link.append(host);
  if (port != default_connect_port) link += ":" + std::to_string(port);
  if (!name.empty()) {
    link += "/#";
    for (char16_t unit : name) link.push_back(unit < 256 ? char(uint8_t(unit)) : '?');
  }
  return link;
}

// False means either a repeat or a link that is too long; callers that need to know which check
// the size themselves.
bool add_link_once(std::vector<std::string>& links, std::string_view link) {
  if (link.size() > connect_link_size) return false;
  for (const std::string& present : links)
    if (equal_ignoring_case(present, link)) return false;
  links.emplace_back(link);
  return true;
}

}  // namespace tavrin

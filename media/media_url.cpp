/*
 * Judges an address by its scheme alone, in any ASCII letter case, and requires at least one
 * character after it.
 */
#include "media/media_url.h"

namespace tavrin {

namespace {

// Only the text is folded, so the prefix must be lower case.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_playable_media_url(std::string_view url) {
  std::string_view rest;
  if (starts_with_no_case(url, "http://"))
    rest = url.substr(7);
  else if (starts_with_no_case(url, "https://"))
    rest = url.substr(8);
  else
    return false;
  return !rest.empty();
}

}  // namespace tavrin

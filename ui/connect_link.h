// ui/connect_link.h: the texts of the Connect window without the window:
// cleaning a typed server text into a tavrin:// link, building the link of
// a learned server, and the list of links without repeats.
//
// A typed text is read in up to four attempts (0..3). Each starts at the
// first character (attempts 1 and 3 skip the leading letters, a typed
// scheme name), skips what is not a letter, a digit or "[", then copies the
// rest: from a "#" on unchanged; "," and ";" become "."; a blank becomes
// "." on attempts 0 and 1 and is dropped on 2 and 3; a "." after a copied
// "." is dropped. The attempt succeeds when "tavrin://" + the clean text
// parses as an absolute URL of scheme "tavrin".
//
// Pure functions, any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/url.h"

namespace tavrin {

constexpr int32_t link_attempts = 4;
constexpr size_t connect_link_size = 300;  // the combo's text length
constexpr uint16_t default_connect_port = 13000;

// Blanks cut at both ends.
std::string_view trim_blanks(std::string_view text);

// "tavrin://" + the cleaned text of attempt 0..3.
std::string cleaned_link(std::string_view typed, int32_t attempt);

struct typed_link {
  int32_t attempt = -1;  // the attempt that passed; -1: the text cannot be read
  std::string link;      // the link of that attempt (of attempt 3 on failure)
  url_record url{};
};
// The first attempt whose link parses; `typed` is trimmed first.
typed_link read_typed_link(std::string_view typed);

// "tavrin://host", ":port" unless 13000, "/#name" when the name is not
// empty (UTF-16 units above 255 become "?").
std::string learned_server_link(std::string_view host, uint16_t port, std::u16string_view name);

// Appends the link unless an entry already equals it ignoring the letter
// case; a link longer than the combo's 300 units is never listed. True when
// appended.
bool add_link_once(std::vector<std::string>& links, std::string_view link);

}  // namespace tavrin

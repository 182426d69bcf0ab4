// web/html_filter.h: the posted HTML filter. A message text is rebuilt from
// scratch out of a small set of tags and attributes, so nothing posted runs
// in another visitor's browser:
//   - tags b i u p div span hr br font img a, names compared with their
//     case; any other tag, comment, CDATA or "<!...>" is dropped (its
//     content text stays, as text);
//   - attribute values have their character references decoded and their
//     control characters removed before any test, and are written escaped
//     inside quotes; a value longer than 1024 bytes once decoded is dropped;
//   - "href" keeps http:, https:, mailto: and relative references;
//     "target" only "_blank" (which adds rel="noopener noreferrer"); "src"
//     only a forum picture "/img/<n>.jpg" the visitor may use (rewritten to
//     a link of the new message) or an emoticon "/icon<n>.gif"; "class"
//     only "emoticon"; "style" keeps the declarations of a fixed property
//     list with plain values; other plain attributes keep values of
//     letters, digits, blanks and "#%-.,";
//   - opening and closing tags are balanced: a closing tag without its
//     opening is dropped and open tags are closed at the end, so a message
//     never reaches into the page around it;
//   - runs of blanks and control characters become one blank, ">" in text
//     becomes "&gt;", a stray "<" "&lt;".
// One pass, output growing by doubling: linear in the input.
//
// Pictures need the caller's server transaction (link rows); without a
// link template every "/img/" source is dropped and no table is touched.
// Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t posted_name_limit = 32;
// In place of a handler: no visitor. Only the pictures that already belong
// to the template's message are kept (texts filtered again).
constexpr uint32_t no_visitor = UINT32_MAX;
constexpr size_t posted_value_limit = 1024;

// `link_template`: the FORUM_LINK typ 2 row of the new message (its nr
// counts the pictures taken over), or null. A picture whose link already
// belongs to that message is kept as it is. The text ends at its first
// zero byte.
std::string filter_posted_html(str_desc text, uint8_t* link_template, uint32_t handler);

// True when the attribute stays; `value` (already decoded) is rewritten in
// place to the form that is written.
bool check_posted_attribute(str_desc tag, str_desc attribute, std::string& value,
                            uint8_t* link_template, uint32_t handler);

// Character references decoded (decimal, hexadecimal, terminated or not, and
// a few named ones) into UTF-8; a reference to 0, a surrogate or beyond
// U+10FFFF gives U+FFFD.
std::string decode_character_references(str_desc value);

}  // namespace tavrin

// meshio/xml_reader_internal.h: the lexer's steps shared by the XML
// reader's files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "meshio/xml_reader.h"

namespace tavrin {

// Records the first error and gives the error token.
int32_t xml_fail(xml_reader& r, const char* text);
// Refills the window when at most the margin is left unread.
void fill_xml_buffer(xml_reader& r);
// Moves to the next byte, counting lines and columns.
void next_xml_char(xml_reader& r);
// Appends the current character and the ones after it to `out` while they
// are plain text of element content (neither markup nor whitespace), at
// most `room` bytes; what a run of character tokens would give, in one pass.
size_t take_xml_plain_run(xml_reader& r, std::string& out, size_t room);

}  // namespace tavrin

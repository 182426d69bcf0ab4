// meshio/xml_reader_internal.h: the lexer's steps shared by the XML
// reader's files.
#pragma once
#include <cstdint>

#include "meshio/xml_reader.h"

namespace tavrin {

// Records the first error and gives the error token.
int32_t xml_fail(xml_reader& r, const char* text);
// Refills the window when at most the margin is left unread.
void fill_xml_buffer(xml_reader& r);
// Moves to the next byte, counting lines and columns.
void next_xml_char(xml_reader& r);

}  // namespace tavrin

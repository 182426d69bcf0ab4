// chat/chat_dump.h: the stored chat lines as plain UTF-8 text, one line per
// stored line in their order, each formatted line as shown. A marker is
// written as "{m:p,...}": its unit m and its parameter units, in decimal
// (an emoticon of cell 0 is "{0:0}"; a marker cut short by the line's end
// takes the rest of the line).
//
// Pure function; any thread that owns the store.
#pragma once
#include <string>

#include "chat/chat_store.h"

namespace tavrin {

std::string chat_lines_as_text(const chat_store& store);

}  // namespace tavrin

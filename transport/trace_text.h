// transport/trace_text.h: writing text that is already formatted.
//
// The trace stamps a line when the previous call's format ended in a line
// feed; text passed through a bare "%s" format would leave the next line
// without its date and time. write_trace_text writes each line of the text
// through a format that itself ends in the line feed, so every line keeps
// its stamp. Any thread.
#pragma once
#include <string_view>

namespace tavrin {

void write_trace_text(std::string_view text);

}  // namespace tavrin

// web/http_text.h: text helpers of the HTTP loop: searching the request
// header, Base64 for Basic authentication, and the trace of received and
// sent text line by line (secrets written as "[redacted]").
// Pure functions but trace_text_lines; any thread.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

// The position of `text` in `buffer` (ASCII letters compared
// case-insensitively), or -1.
int64_t find_text_in_buffer(str_desc buffer, str_desc text);
// The exact position of CR LF CR LF, or -1.
int64_t find_header_end(str_desc buffer);

// Standard alphabet; '=' and any other byte outside it count as padding, as
// do characters missing from a last group. At most `capacity` bytes out.
std::string base64_decode(str_desc text, size_t capacity = 120);

// The lines as the trace shows them: each as three blanks and the line in
// double quotes. The values of Cookie and Authorization header lines and of
// a form field "code" are written "[redacted]".
std::string traced_text_lines(str_desc text);
void trace_text_lines(str_desc text);

// The text with the form field "code" (name=value&...) redacted.
std::string redact_form_fields(str_desc text);

}  // namespace tavrin

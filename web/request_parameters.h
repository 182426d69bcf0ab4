// web/request_parameters.h: what pages and actions read of a request: a
// query parameter, a POST parameter (form data or a spooled multipart
// part), a header value, the domain number of a "/domain<n>/..." path, and
// UTF-8 texts as UTF-16.
//
// A missing or malformed parameter yields the caller's default. Values are
// cut to the buffer's size. Any thread; a request belongs to one
// connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"
#include "web/http_server_config.h"

namespace tavrin {

// The query is the URL's rest when it starts with "?", up to its first "#";
// pairs split by "&", "+" as a blank and "%hh" decoded in names and values;
// the first pair whose name equals `name` exactly. 0 with the value (cut to
// `capacity` bytes), or -1 with the default.
int get_query_parameter(const http_request& request, str_desc name, std::string& value,
                        size_t capacity, str_desc default_value);

// Kind 1 (form data): the name compared ignoring ASCII case at the start of
// the block or after "&", followed by "="; the value runs to "&", a zero or
// a control byte, decoded as above. Kind 2 (multipart): the raw bytes of
// the first part of that name (case ignored), read from the spool file.
// At most `capacity` bytes; otherwise the default.
void get_post_parameter(const http_request& request, str_desc name, std::string& value,
                        size_t capacity, str_desc default_value);

// The value of the header field "\r\n<name>:" (case ignored) in the first
// 8192 bytes of the header, after blanks and tabs, to the next CR LF; cut
// to `capacity`; the default when absent.
void get_header_value(const http_request& request, str_desc name, std::string& value,
                      size_t capacity, str_desc default_value);

// "/domain<1..8 digits><rest>": the number (0 when none or 0) and the rest.
uint32_t parse_domain_path(str_desc path, std::string& rest);

// UTF-8 to UTF-16; each rejected sequence (bad lead or continuation byte,
// cut at the end, overlong, surrogate, U+FFFE/U+FFFF) yields one
// `replacement` unit and skips its lead and continuation bytes. Returns the
// number of replacements.
size_t utf8_to_utf16(str_desc source, std::u16string& out, char16_t replacement = u'?');

}  // namespace tavrin

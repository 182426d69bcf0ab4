// web/action_parameters.h: how the forum actions read their POST and query
// parameters: numbers read as "%u" or "%d" from the leading digits (a text
// that does not start as a number counts as 0), texts cut to their size,
// and UTF-8 names made UTF-16 fields of a fixed number of units.
//
// Any thread; a request belongs to one connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"
#include "web/http_server_config.h"

namespace tavrin {

// Leading blanks, then digits: "%u" (an optional sign is read as C does,
// a minus wrapping the value), 0 when no digit follows.
uint32_t read_unsigned_text(str_desc text);
// Leading blanks, an optional sign, then digits: "%d"; 0 when none.
int32_t read_signed_text(str_desc text);

uint32_t post_unsigned(const http_request& request, str_desc name, size_t capacity);
int32_t post_signed(const http_request& request, str_desc name, size_t capacity);
std::string post_text(const http_request& request, str_desc name, size_t capacity);
uint32_t query_unsigned(const http_request& request, str_desc name, size_t capacity);

// The UTF-16 text written zero-filled into `units` units at `field` (cut).
void put_utf16_field(uint8_t* field, size_t units, std::u16string_view text);
// The UTF-16 text of a zero-filled field of `units` units.
std::u16string get_utf16_field(const uint8_t* field, size_t units);

}  // namespace tavrin

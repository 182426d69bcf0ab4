// foundation/url.h: absolute URLs of the form scheme://host:port/path?rest.
//
// make_absolute_url splits a text into a url_record and cleans its path:
// the scheme as written, the host in lower case (an IPv6 literal keeps its
// brackets), the port (0 when none), the path percent-decoded with its dot
// segments removed ("/" when empty), and the rest from the first ';', '?'
// or '#' after the path on, undecoded. parse_url is its first half (no host
// check, no path clean-up), for callers that clean the path themselves.
// remove_dot_segments is the clean-up alone.
//
// Results: 0, or one of the negative codes below. The record is zero-filled
// first, so on failure it holds what was read before the fault.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr uint32_t url_scheme_size = 256;
constexpr uint32_t url_host_size = 256;
constexpr uint32_t url_path_size = 260;
constexpr uint32_t url_rest_size = 1024;

// Texts are zero-terminated inside their arrays when shorter than them.
struct url_record {
  char scheme[url_scheme_size];
  char host[url_host_size];
  uint32_t port;
  char path[url_path_size];
  char rest[url_rest_size];
};

enum : int32_t {
  url_scheme_too_long = -1,
  url_malformed = -2,
  url_bad_host = -3,
  url_host_too_long = -4,
  url_bad_port = -5,
  url_path_too_long = -6,
  url_no_host = -7,
  url_path_not_rooted = -8,
  url_climbs_above_root = -9,
  url_rest_too_long = -10,
};

int32_t make_absolute_url(str_desc text, url_record& out);
int32_t parse_url(str_desc text, url_record& out);
// The path is a zero-terminated text in a buffer of url_path_size bytes
// (it only shrinks).
int32_t remove_dot_segments(char* path);

// Field texts up to their first zero.
str_desc url_text(const char* field, uint32_t size);

}  // namespace tavrin

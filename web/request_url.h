// web/request_url.h: the URL of a request line resolved against the
// server's base URL (foundation/url): the path percent-decoded, its dot
// segments resolved (climbing above the root is refused), the query kept in
// the record's `rest`. Pure; any thread.
#pragma once
#include <cstdint>

#include "foundation/url.h"

namespace tavrin {

constexpr uint32_t request_url_size = 512;

// 0 or a negative url_* code: the base must have a host and a rooted path
// (url_path_not_rooted); a relative path joined to the base's folder must
// fit 260 characters (url_path_too_long).
int32_t resolve_request_url(str_desc url, const url_record& base, url_record& out);

}  // namespace tavrin

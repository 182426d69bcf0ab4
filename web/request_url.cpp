/*
 * Turns the URL of a request into a complete record by filling what it lacks from a base URL. The
 * parsed URL stays in `out` throughout: scheme, host and port come from the base when it names no
 * host, and a relative path is joined to the base's folder. Dot segments are removed last, so
 * those of a joined path are resolved too.
 */
#include "web/request_url.h"

#include <cstring>
#include <string>

namespace tavrin {

static void copy_text(char* field, uint32_t size, str_desc text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

int32_t resolve_request_url(str_desc url, const url_record& base, url_record& out) {
  if (base.host[0] == 0 || base.path[0] != '/') return url_path_not_rooted;
  int32_t rc = parse_url(url, out);
  if (rc != 0) return rc;
  str_desc path = url_text(out.path, url_path_size);
  if (out.host[0] != 0) {
    if (path.empty()) out.path[0] = '/';
  } else {
    std::memcpy(out.scheme, base.scheme, url_scheme_size);
    std::memcpy(out.host, base.host, url_host_size);
    out.port = base.port;
    if (path.empty()) std::memcpy(out.path, base.path, url_path_size);
  }
  path = url_text(out.path, url_path_size);
  if (!path.empty() && path[0] != '/') {
    str_desc folder = url_text(base.path, url_path_size);
    // Keeps the base path up to its last slash: base "/a/b" and path "c" give "/a/c".
    folder = folder.substr(0, folder.rfind('/') + 1);
    std::string joined = std::string(folder) + std::string(path);
    if (joined.size() > url_path_size) return url_path_too_long;
    copy_text(out.path, url_path_size, joined);
  }
  // A joined path of exactly url_path_size bytes passes the test above but leaves no room for the
  // ending zero, so it is refused here.
  if (::strnlen(out.path, url_path_size) == url_path_size) return url_path_too_long;
  return remove_dot_segments(out.path);
}

}  // namespace tavrin

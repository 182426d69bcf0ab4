/*
 * Keeps, in process memory, the set of server rows whose polls were answered, and tests rows
 * against it. polled_server_of reduces a row to the fields that identify it; trust_polled_server
 * stores such a value, and is_trusted_server_row builds one from the row in question and looks for
 * an equal entry. The vector is shared between threads, so each access to it is made under
 * trust_lock.
 */
#include "server/services/server_trust.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "server/core/tables/layout_server_url2.h"

namespace tavrin {

namespace {

critical_section trust_lock;
std::vector<polled_server> trusted;  // guarded by trust_lock

bool same_server(const polled_server& a, const polled_server& b) {
  // All four fields must agree: a row that kept its checksum but moved from port 13000 to 13001 no
  // longer matches.
  return std::memcmp(a.checksum, b.checksum, 16) == 0 &&
         std::memcmp(a.server_id, b.server_id, 8) == 0 && a.host == b.host && a.port == b.port;
}

bool same_row(const polled_server& a, const polled_server& b) {
  return std::memcmp(a.checksum, b.checksum, 16) == 0;
}

}  // namespace

polled_server polled_server_of(const uint8_t* row) {
  polled_server p;
  std::memcpy(p.checksum, row + server_url_checksum, 16);
  std::memcpy(p.server_id, row + server_url_server_id, 8);
  const char* host = reinterpret_cast<const char*>(row + server_url_host);
  // The host may fill all 256 bytes without a terminator, so the length is bounded.
  p.host.assign(host, strnlen(host, 256));
  p.port = get_u16le(row + server_url_port);
  return p;
}

void trust_polled_server(const polled_server& polled) {
  section_guard guard(trust_lock);
  // One entry per row: the newest poll's content replaces an older one.
  std::erase_if(trusted, [&](const polled_server& t) { return same_row(t, polled); });
  trusted.push_back(polled);
}

bool is_trusted_server_row(const uint8_t* row) {
  polled_server seen = polled_server_of(row);
  section_guard guard(trust_lock);
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const polled_server& t) { return same_server(t, seen); });
}

void forget_server_trust() {
  section_guard guard(trust_lock);
  trusted.clear();
}

}  // namespace tavrin

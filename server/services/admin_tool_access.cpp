/*
 * Decides whether a request has administrator rights, first by the session's flag and then by the
 * connection's address. Each address check asks for the setting and resolves its hosts anew; no
 * result is kept here between calls.
 */
#include "server/services/admin_tool_access.h"

#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings.h"
#include "platform/name_resolver.h"
#include "server/core/dispatch_io.h"
#include "server/core/login_settings.h"
#include "server/core/sessions.h"
#include "transport/address.h"

namespace tavrin {

namespace {

constexpr size_t setting_capacity = 1024;

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// The names of the setting, in order; empty when it is missing or blank.
std::vector<std::string> admin_tool_hosts() {
  std::string text =
      read_ini_text(login_settings_file(), "settings", "admin_tool_from", "", setting_capacity)
          .value;
  std::vector<std::string> names;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    // Separators at the end leave an empty piece, which is no name: "a, b," gives a and b.
    if (i > start) names.push_back(text.substr(start, i - start));
  }
  return names;
}

}  // namespace

bool is_admin_tool_address(const net_address& address) {
  std::vector<std::string> hosts = admin_tool_hosts();
  // This looks at the names, not at what they resolve to: a listed host without addresses does not
  // let loopback in again.
  if (hosts.empty()) return is_loopback_address(address);
  for (const std::string& host : hosts)
    for (const net_address& a : resolve_host_name(host))
      if (a == address) return true;
  return false;
}

bool is_admin_request(uint32_t session) {
  // Tested first, so a flagged session skips the address check, whose name lookups may block.
  if (is_session_valid(int32_t(session)) &&
      session_of(session).admin_flag(admin_flag_server_admin))
    return true;
  net_address address{};
  uint16_t port = 0;
  server_io().get_connection_address(connection_number{session}, address, port);
  return is_admin_tool_address(address);
}

}  // namespace tavrin

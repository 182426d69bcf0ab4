/*
 * Turns one settings section into the MD5 digests and the host list used at login. One call of the
 * reader replaces both globals, and the host check then only scans the list, so it answers false
 * for any host until the reader has run.
 */
#include "client/core/admin_settings.h"

#include <cstring>

#include "foundation/crypto/md5.h"
#include "foundation/settings.h"

namespace tavrin {

admin_digest_block admin_digests{};
std::vector<std::string> admin_servers;

namespace {

constexpr str_desc admin_section = "admin";
constexpr str_desc servers_key = "servers";

std::vector<std::string> split_hosts(str_desc text) {
  std::vector<std::string> hosts;
  std::string host;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!host.empty()) hosts.push_back(host);
      host.clear();
    } else {
      host.push_back(c);
    }
  }
  // The last host has no separator after it.
  if (!host.empty()) hosts.push_back(host);
  return hosts;
}

}  // namespace

void read_admin_digests(str_desc settings_file) {
  admin_digests = {};
  size_t digest = 0;
  // `index` counts keys and `digest` counts results: with `servers` as key 0, key 1 gives digest
  // 0.
  for (int32_t index = 0; digest < admin_digest_count; ++index) {
    std::string name = read_ini_key_name_by_index(settings_file, admin_section, index);
    if (name.empty()) break;
    if (equal_folded(name, servers_key)) continue;
    char value[admin_value_max + 1] = {};
    int32_t rc = read_ini_value_by_index(settings_file, admin_section, index,
                                         out_buffer(value, admin_value_max));
    // A value over 64 characters does not end the loop; its first 64 are digested.
    if (rc != ini_ok && rc != ini_value_too_long) break;
    size_t length = ::strnlen(value, admin_value_max);
    if (length < admin_value_min) break;
    md5(value, length, admin_digests[digest].data());
    ++digest;
  }
  admin_servers = split_hosts(
      read_ini_text(settings_file, admin_section, servers_key, "", 1024).value);
}

bool is_admin_server(str_desc host) {
  for (const std::string& server : admin_servers)
    if (equal_folded(server, host)) return true;
  return false;
}

}  // namespace tavrin

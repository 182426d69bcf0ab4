/*
 * Picks the process role from the last component of the invocation path; "server" is tested first,
 * so a name containing both words is a server.
 */
#include "foundation/role.h"

#include "platform/system_info.h"

namespace tavrin {

uint8_t process_role = role_full_client;

uint8_t role_from_path(str_desc path) {
  size_t separator = path.find_last_of("/\\");
  str_desc name = separator == str_desc::npos ? path : path.substr(separator);
  if (contains_folded(name, "server")) return role_server;
  if (contains_folded(name, "chat")) return role_chat;
  return role_full_client;
}

void choose_role() { process_role = role_from_path(invocation_path()); }

}  // namespace tavrin

// server/services/admin_tool_access.h: who may use the server's administration
// requests (storing website pages and the like).
//
// A request is an administrator's when it comes from a logged-in session
// holding administrator flag 4, or from a connection whose address is one of
// the [settings] `admin_tool_from` of the server's settings file (the file
// of login_settings.h): host names or addresses separated by commas or
// blanks, each resolved to all of its addresses. Without the setting (or
// with an empty one) only loopback addresses qualify; with it, only the
// addresses it lists.
//
// Any thread; the resolver may block while it looks a name up.
#pragma once
#include <cstdint>

#include "platform/net_address.h"

namespace tavrin {

// Whether the address is one from which the administration tool is accepted.
bool is_admin_tool_address(const net_address& address);

// Whether the connection's request is an administrator's (see above).
bool is_admin_request(uint32_t session);

}  // namespace tavrin

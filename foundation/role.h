// foundation/role.h: which program this process is, chosen once from the
// executable's own file name before either main function runs.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

enum : uint8_t { role_server = 0, role_full_client = 1, role_chat = 2 };

// Set by choose_role; read by the client to decide what to show.
extern uint8_t process_role;

// "server" in the file name (ASCII case ignored) runs the server, else
// "chat" runs the chat edition, else the full client. Only the file name
// counts, from its last '/' or '\'.
uint8_t role_from_path(str_desc path);
void choose_role();

}  // namespace tavrin

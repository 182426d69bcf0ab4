// client/core/login_start.h: the start of a login from a tavrin:// link
// without the connect window, for clients that have no windows (the test
// clients); the program's own clients log in through the connect window.
//
// connect_from_command_line (state 8, once per run): the
// link's host is resolved (the first address), the port is the link's or
// 13000, a path of at most 16 characters becomes the invite text; the
// login record gets the URL, host, port and own signature; the state becomes
// 10, the connection is opened (server_session, server_address) and
// REQUEST_TYPE_CLIENT_LOGIN leaves on channel 2. A link that cannot be read,
// resolved or connected writes a trace line and leaves the state at 9.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tavrin {

// True when a command-line link waits to be used.
bool command_line_link_pending();
// 0 when the login job left, else negative (state 9).
int32_t connect_from_command_line();
// REQUEST_TYPE_CLIENT_LOGIN (version 305, the signature) on channel 2 of
// the server connection.
void send_client_login(const std::array<uint8_t, 16>& signature);
// Uses this link (tests).
void set_command_line_link(const std::string& url);

}  // namespace tavrin

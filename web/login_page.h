// web/login_page.h: "/login.html": a visitor without an account chooses a
// nickname or identifies with a single-use code; a visitor tied to an
// account is shown a code (web/login_codes.h) with which the account logs
// in from a phone within 3 minutes. Connection threads; no transaction.
#pragma once
#include <cstdint>

#include "tcpip/tcp_connection.h"

namespace tavrin {

void write_login_page(uint32_t handler, tcp_handler& connection);

}  // namespace tavrin

// app/script_tcp_settings.h: the server's [settings] key of the scripts'
// own TCP connections.
//
//   script_tcp_allow   addresses or networks ("127.0.0.1, 10.0.0.0/8, ::1")
//                      that scripts may reach although they are loopback,
//                      private, link-local, multicast or the server's own;
//                      empty when absent. A bad entry is traced, and it and
//                      the entries after it are left out.
#pragma once
#include "foundation/str_desc.h"

namespace tavrin {

void install_script_tcp_settings(str_desc settings_file);

}  // namespace tavrin

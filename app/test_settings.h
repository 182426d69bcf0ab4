// app/test_settings.h: settings that only test builds read, from a
// program's own settings file (the client's tavrin.ini, the server's
// tavrin_server.ini), section [test]:
//
//   silence_limit_ms   the transport's silence limit (at least 1000), so
//                      that a process test sees a lost peer in seconds
//   distributed_executable   the file a server hands to clients older than
//                      itself in place of its own program (a small signed
//                      program, where the test build's server is large and
//                      unsigned)
//   executable_key     a file holding a 260-byte public key: executables
//                      signed with it pass the signature check in place of
//                      those signed with the built-in key (a test key pair)
//
// Release builds read nothing.
#pragma once
#include "foundation/str_desc.h"

namespace tavrin {

void apply_test_settings(str_desc settings_file);

}  // namespace tavrin

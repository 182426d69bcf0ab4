// app/entry.h: the process entry and the two main functions it chooses
// between. The program is assembled here, at the top: foundation/ splits
// the command line and chooses the role; this folder runs the server's or
// the client's start-up.
#pragma once
#include <cstdint>

#include "foundation/command_line.h"

namespace tavrin {

// Splits the command line, chooses the role and runs its main function.
// Returns the process exit code (the server main does not return).
int entry(int argc, const char* const* argv);

[[noreturn]] void server_main();
int client_main(uint32_t count, const str_desc* arguments);

}  // namespace tavrin

#include "app/entry.h"

#include <cstdio>

#include "foundation/role.h"
#include "foundation/trace.h"
#include "platform/crash_io.h"

namespace tavrin {

int entry(int argc, const char* const* argv) {
  std::string line = join_command_line(argc, argv);
  static argument_list arguments;  // lives until the process ends
  arguments = split_command_line(line);
  choose_role();
  if (process_role == role_server) server_main();
  client_main(arguments.count(), arguments.arguments.data());
  // The client's channel threads still wait for jobs: the process ends here,
  // before the exit would destroy what they use. Its files are closed.
  process_trace().close();
  std::fflush(nullptr);
  raw_exit(0);
}

}  // namespace tavrin

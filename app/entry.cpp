#include "app/entry.h"

#include "foundation/role.h"

namespace tavrin {

int entry(int argc, const char* const* argv) {
  std::string line = join_command_line(argc, argv);
  static argument_list arguments;  // lives until the process ends
  arguments = split_command_line(line);
  choose_role();
  if (process_role == role_server) server_main();
  client_main(arguments.count(), arguments.arguments.data());
  return 0;
}

}  // namespace tavrin

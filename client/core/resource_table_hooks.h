// client/core/resource_table_hooks.h: the scene's resource tables as the
// module reset reaches them. The tables live in a floor that client core
// does not name; the program's assembly sets these hooks once before the
// first module reset. While a hook is empty, the named stand-in of
// client_stand_ins.h answers instead.
//
//   free    frees the tables (every signature-keyed table must be empty)
//   create  makes them again, empty
//   reset   the reset switch of the deferred GPU releases
//
// Threads: set before the state machine starts; called by the module reset.
#pragma once

namespace tavrin {

struct client_resource_table_hooks {
  void (*free)() = nullptr;
  void (*create)() = nullptr;
  void (*reset)() = nullptr;
};

void set_client_resource_table_hooks(const client_resource_table_hooks& hooks);
const client_resource_table_hooks& client_resource_tables();

}  // namespace tavrin

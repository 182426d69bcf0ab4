// The one table of the world's handlers and of the world steps the server
// core calls, each next to the function that serves it.
#include "server/world/world_bindings.h"

namespace tavrin {

void bind_world_rows(dispatch_table&) {}

void bind_world_hooks(server_hooks&) {}

}  // namespace tavrin

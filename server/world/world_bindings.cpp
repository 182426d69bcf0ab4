// The one table of the world's handlers and of the world steps the server
// core calls, each next to the function that serves it.
//
// World steps of the start-up (app/server_start.cpp calls them in order,
// before the channel threads):
//   resume an unfinished derivation of picture levels: resume_texture_levels
//     (server/world/texture_levels.h)
#include "server/world/world_bindings.h"

#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/world_sessions.h"

namespace tavrin {

void bind_world_rows(dispatch_table& table) {
  // Containers.
  table.bind(REQUEST_TYPE_LOAD_CONTAINERS, treat_request_load_containers);
  table.bind(REQUEST_TYPE_LOAD_CONTAINERS_SLOW, treat_request_load_containers_slow);
  table.bind(REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER, treat_request_wait_then_load_container);
}

void bind_world_hooks(server_hooks& h) {
  // Sessions.
  TAVRIN_BIND_HOOK(h, world_session_released_1, release_world_session);
  // Containers.
  TAVRIN_BIND_HOOK(h, reply_load_containers, reply_load_containers);
  TAVRIN_BIND_HOOK(h, reply_load_containers_slow, reply_load_containers_slow);
  TAVRIN_BIND_HOOK(h, world_session_released_slow, release_session_container_queue);
  TAVRIN_BIND_HOOK(h, store_container, store_container);
  TAVRIN_BIND_HOOK(h, update_server_container_references, replace_server_container_reference);
  TAVRIN_BIND_HOOK(h, touch_unreferenced_container, touch_unreferenced_container);
}

}  // namespace tavrin

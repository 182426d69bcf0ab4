/*
 * Supplies the object editor with storage in the client cache, a way to send jobs, and threads for
 * imports. The client core gets two hooks in return: one opens the editor on the edited object,
 * the other parses item messages and pushes them on the editor's event queue.
 */
#include "app/object_editor_bindings.h"

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/object_editor_hooks.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "ui/object_editor_window.h"

namespace tavrin {

namespace {

// Stores a container made here in the client cache: 0, or -1 when it was
// refused.
int store_in_cache(uint8_t kind, const meshed_texture_key& key, const std::vector<uint8_t>& bytes) {
  if (db_begin_transaction(cache_tables.database) != 0)
    program_error("object editor : the client-cache transaction failed");
  // A refusal is only remembered here, because the transaction still has to be ended before
  // returning.
  const bool stored = cache_container_blob(kind, key.data(), bytes.data(), uint32_t(bytes.size()));
  if (db_end_transaction(cache_tables.database) != 0) program_error("object editor : the client-cache transaction failed");
  return stored ? 0 : -1;
}

bool start_detached(std::function<void()> body) {
  try {
    // A detached thread cannot be joined, so the body must own or keep alive everything it uses.
    // If no thread can be created the body does not run, and the caller learns it from false.
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    write_trace("warning: object editor : no thread for the import\n");
    return false;
  }
}

void queue_item_message(std::vector<uint8_t> message) {
  object_item_event event;
  // A message that cannot be parsed is traced and dropped, so the queue receives parsed events
  // only.
  if (!object_item_event_from_message(message, event)) {
    write_trace("warning: object editor : item message of %u bytes dropped\n", uint32_t(message.size()));
    return;
  }
  object_editor_item_events().push(std::move(event));
}

}  // namespace

void bind_object_editor() {
  object_editor_services s;
  s.store_texture = [](const meshed_texture_key& key, const std::vector<uint8_t>& bytes) {
    // Textures are stored as container kind 1, meshes as kind 0; swapping them would file a
    // container under the wrong kind.
    return store_in_cache(1, key, bytes);
  };
  s.store_mesh = [](const meshed_texture_key& key, const std::vector<uint8_t>& blob) {
    return store_in_cache(0, key, blob);
  };
  s.send_job = [](const std::vector<uint8_t>& job) { put_server_job(6, job.data(), uint32_t(job.size())); };
  s.start_thread = start_detached;
  set_object_editor_services(std::move(s));
  set_object_editor_hooks({open_object_editor_on_edited_object, queue_item_message});
}

}  // namespace tavrin

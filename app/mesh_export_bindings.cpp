/*
 * Gives the mesh export its access to the client: cache transactions and lookups, requests to the
 * server, the author's name, the client folder and user messages. In the other direction, a
 * container arrival reported through the object editor's hook is passed on to the export queue.
 */
#include "app/mesh_export_bindings.h"

#include <cstring>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/container_waiting_lists.h"
#include "client/core/profile.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/program_error.h"
#include "gui/dialogs.h"
#include "meshio/export_queue.h"
#include "meshio/export_services.h"
#include "platform/system_info.h"
#include "ui/message_window.h"

namespace tavrin {

namespace {

// Begins or ends the cache transaction depending on the flag. A nonzero result goes first to the
// general database check and then to program_error with this module's own message.
void cache_transaction(bool begin) {
  const int32_t rc = begin ? db_begin_transaction(cache_tables.database) : db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error("mesh export : the client-cache transaction failed");
}

std::optional<std::vector<uint8_t>> find_full_container(uint8_t kind, const export_key& key) {
  // Asks for the full level, the level export_full_level names, whatever the kind.
  return lookup_cached_container(kind, key.data(), export_full_level);
}

void send_on_channel6(const std::vector<uint8_t>& job) {
  // The session is loaded at each send, so a job goes to the server that is current at that
  // moment.
  client_io().put_job(channel_number{6}, connection_number{uint32_t(server_session.load())}, job.data(),
                      uint32_t(job.size()));
}

std::u16string avatar_name() {
  cache_transaction(true);  // the database lock also guards the profile's table
  std::u16string name = get_profile_avatar_name();
  cache_transaction(false);
  return name;
}

}  // namespace

void bind_mesh_export() {
  export_services s;
  s.begin_transaction = [] { cache_transaction(true); };
  s.end_transaction = [] { cache_transaction(false); };
  s.find_cached = find_full_container;
  s.send_request = send_on_channel6;
  s.author = avatar_name;
  s.client_folder = [] { return folder_of(invocation_path()); };
  s.show_info_message = [](const std::u16string& text) { show_message_window(u"", text); };
  s.notify_dialog = [](int32_t dialog, int32_t value) { notify_dialog(dialog, value); };
  set_export_services(s);
  set_object_editor_arrival_hook([](uint8_t kind, const uint8_t signature[16]) {
    export_key key;
    // The caller's signature must hold at least key.size() bytes; the copy gives the queue a key
    // in its own type.
    std::memcpy(key.data(), signature, key.size());
    export_container_arrived(kind, key);
  });
}

}  // namespace tavrin

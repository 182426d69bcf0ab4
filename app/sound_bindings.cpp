/*
 * Gives the sound import window its services: storing a sound in the client cache, reading one
 * back by its signature, and sending a job to the server. Both cache services run their one
 * container call between begin_cache_transaction and end_cache_transaction, and a non-zero
 * database result in either goes to program_error.
 */
#include "app/sound_bindings.h"

#include "ui/sound_import_window.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

void begin_cache_transaction() {
  if (db_begin_transaction(cache_tables.database) != 0) program_error("sound import : the client-cache transaction failed");
}

void end_cache_transaction() {
  if (db_end_transaction(cache_tables.database) != 0) program_error("sound import : the client-cache transaction failed");
}

}  // namespace

void bind_sound_import() {
  sound_import_services s;
  s.store_sound = [](const uint8_t signature[16], const std::vector<uint8_t>& bytes) {
    begin_cache_transaction();
    cache_container_blob(cached_sound_kind, signature, bytes.data(), uint32_t(bytes.size()));
    end_cache_transaction();
  };
  s.read_sound = [](const uint8_t signature[16]) {
    begin_cache_transaction();
    // Kept in a local so that the transaction has ended before the content goes back to the
    // caller.
    std::optional<container_bytes> content = read_cached_container(cached_sound_kind, 0, signature);
    end_cache_transaction();
    return content;
  };
  s.send_job = [](const std::vector<uint8_t>& job) { put_server_job(6, job.data(), uint32_t(job.size())); };
  set_sound_import_services(std::move(s));
}

}  // namespace tavrin

/*
 * Keeps the object editor's records that wait for containers and moves them on when one arrives.
 * An arrival marks matching entries of the first record inside a cache transaction, and the
 * owner's step and the arrival hook run after that transaction has ended. Removal and reset open
 * no transaction themselves, so the caller provides it.
 */
#include "client/core/container_waiting_lists.h"

#include <cstring>
#include <utility>

#include "client/core/cache_database.h"
#include "client/core/client_stand_ins.h"
#include "database/database.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

container_waiting_list object_editor;
std::function<void(uint8_t, const uint8_t*)> object_editor_arrival_hook;

// A negative result goes to check_cache_db_result first and then ends in program_error, so work
// never runs without a begun transaction.
void run_in_transaction(const std::function<void()>& work) {
  int32_t rc = db_begin_transaction(cache_tables.database);
  if (rc < 0) {
    check_cache_db_result(rc);
    program_error("container waiting list : the cache transaction cannot begin");
  }
  work();
  rc = db_end_transaction(cache_tables.database);
  if (rc < 0) {
    check_cache_db_result(rc);
    program_error("container waiting list : the cache transaction cannot end");
  }
}

void container_arrived(container_waiting_list& list, uint8_t kind, const uint8_t signature[16],
                       const char* owner) {
  bool waited = false;
  run_in_transaction([&] {
    if (list.records.empty()) return;
    waited = true;
    // One arrival marks every duplicate of the same kind and signature; entries with a loaded
    // picture stay as they are.
    for (awaited_container& entry : list.records.front().awaited)
      if (entry.kind == kind && std::memcmp(entry.signature, signature, 16) == 0 &&
          !entry.picture_loaded && entry.state == awaited_container_waiting)
        entry.state = awaited_container_arrived;
  });
  // The step runs whenever a first record exists, even if no entry matched.
  if (!waited) return;
  if (list.owner_step)
    list.owner_step();
  else
    note_stand_in_call(owner);
}

}  // namespace

container_waiting_list& object_editor_waiting_list() { return object_editor; }

void container_arrived_for_object_editor(uint8_t kind, const uint8_t signature[16]) {
  container_arrived(object_editor, kind, signature, "object_editor_containers_arrived");
  // Called for every arrival, also when the list is empty.
  if (object_editor_arrival_hook) object_editor_arrival_hook(kind, signature);
}

void set_object_editor_arrival_hook(std::function<void(uint8_t kind, const uint8_t signature[16])> hook) {
  object_editor_arrival_hook = std::move(hook);
}

size_t waiting_list_length(const container_waiting_list& list) { return list.records.size(); }

void remove_waiting_record(container_waiting_list& list, size_t index) {
  if (index >= list.records.size()) return;
  release_waiting_record_entries(list.records[index]);
  list.records.erase(list.records.begin() + std::ptrdiff_t(index));
}

void release_waiting_record_entries(container_waiting_record& record) {
  if (record.release) record.release();
  // Cleared after the call, so a second release of the same record gives nothing back twice.
  record.release = nullptr;
  record.awaited.clear();
}

void reset_container_waiting_lists() {
  for (container_waiting_record& record : object_editor.records) release_waiting_record_entries(record);
  object_editor.records.clear();
}

}  // namespace tavrin

/*
 * Parks a script run in PAUSEdt while an avatar's clothes are incomplete, and later puts it back
 * in the scheduler. The two public calls meet in the appearance record's clothes_ready and
 * clothes_waiters, which are touched under the session lock, and in the table rows found by
 * session id. The lock is held just for the flag access and is given up before any table work
 * starts.
 */
#include "script/machine/clothes_waits.h"

#include <cstring>

#include "foundation/bytes.h"
#include "platform/sync.h"
#include "script/machine/avatar_access.h"
#include "script/machine/event_queues.h"
#include "script/machine/machine.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_pausedt.h"
#include "server/world/avatar_appearance.h"

namespace tavrin {
namespace {

// Clears the waiting flag: whether it was set.
bool take_waiting_flag(uint32_t session) {
  section_guard guard(session_lock());
  avatar_appearance_record& record = appearance_of(session);
  const bool waiting = record.clothes_waiters != 0;
  record.clothes_waiters = 0;
  return waiting;
}

void mark_clothes_ready(uint32_t session) {
  section_guard guard(session_lock());
  appearance_of(session).clothes_ready = 1;
}

// Every script waiting for the session id goes back to its priority.
void release_waiting_scripts(uint16_t waiting_for) {
  server_transaction transaction;
  const table_handle table = server_tables[table_pausedt];
  // Each pass deletes the row it found, so the same search from a zeroed object and item yields
  // the next one. A row of another session id, or no row, ends the loop.
  for (;;) {
    uint8_t paused[paused_row_size] = {};
    put_u16le(paused + paused_avatar, waiting_for);
    if (!find_row(table, paused, sizeof paused, search_greater, "ai") ||
        get_u16le(paused + paused_avatar) != waiting_for)
      return;
    // The object id fills the low half and the item number the high half: object 5, item 2 gives
    // 0x0000000200000005.
    const script_key key = uint64_t(get_u32le(paused + paused_object)) |
                           uint64_t(get_u32le(paused + paused_item)) << 32;
    float priority = 0;
    // A priority below the mark does not carry the raise, so it is left as it is; the row is
    // deleted either way.
    if (scheduler_priority(key, priority) && priority >= scheduler_clothes_mark)
      set_scheduler_priority(key, priority - scheduler_clothes_mark);
    delete_row(table, paused, sizeof paused, "ai");
  }
}

// Whether the clothes are in place; when not, the record is marked as
// waited for.
bool clothes_in_place(uint32_t session) {
  // The test and the mark share one hold of the lock, so clothes_ready cannot change between them.
  section_guard guard(session_lock());
  avatar_appearance_record& record = appearance_of(session);
  if (record.clothes_ready) return true;
  record.clothes_waiters = 1;
  return false;
}

}  // namespace

bool wait_for_clothes(const script::event_context& script, const uint8_t avatar[16]) {
  const int32_t session = script::find_session_of_avatar(avatar);
  // The sign is tested before the cast, since a negative "not found" would turn into a huge
  // session index.
  if (session < 0 || clothes_in_place(static_cast<uint32_t>(session))) return false;
  uint8_t paused[paused_row_size] = {};
  put_u32le(paused + paused_object, script.object_id);
  put_u32le(paused + paused_item, script.item_number);
  put_u16le(paused + paused_avatar, session_id(static_cast<uint32_t>(session)));
  // A script that waits again while its row is still there adds no second row.
  insert_row_unless_present(server_tables[table_pausedt], paused, sizeof paused);
  return true;
}

void release_clothes_waits(uint32_t session) {
  if (session >= session_count) return;
  if (take_waiting_flag(session)) release_waiting_scripts(session_id(session));
  mark_clothes_ready(session);
}

}  // namespace tavrin

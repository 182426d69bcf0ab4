/*
 * Turns one reported shot into events for the scripts worn by the two avatars involved. The
 * handler checks the sender and the target, builds a 20-byte parameter block for each side, and
 * then walks the worn script items of each session inside one transaction. A miss or a stale
 * target still gives the shooter's scripts their event.
 */
#include "script/machine/shot_events.h"

#include <cstring>

#include "foundation/bytes.h"
#include "protocol/jobs_scripts.h"
#include "script/machine/event_queues.h"
#include "script/machine/script_items.h"
#include "server/core/attachment_ids.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object_item2.h"

namespace tavrin {
namespace {

// The session's arm power, as the script built-in set it.
int32_t arm_power_of(uint32_t slot) {
  return int32_t(session_of(slot).u32(session_script_value32));
}

// The event for every running script of the objects worn by the session
// `session_id` (generation plus slot) that handles it.
void queue_for_worn_scripts(uint16_t session_id, int32_t event, const uint8_t parameters[20]) {
  const table_handle items = server_tables[table_object_item2];
  // The session id sits above a low byte that numbers the worn objects, so one session owns 256
  // ids: session id 0x0403 covers 0x040300 to 0x0403FF, plus the attachment bit.
  const uint32_t base = attachment_id_bit | (uint32_t(session_id) << 8);
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  put_u32le(row + item_object_id, base);
  // The first search may land on the starting key itself; later ones must step strictly past the
  // row just found, or the loop would never advance.
  uint16_t mode = search_greater_or_equal;
  while (find_row(items, row, sizeof row, mode, "key3")) {
    mode = search_greater;
    if (row[item_type] != item_type_script || get_u32le(row + item_object_id) >= base + 256) return;
    if (row[item_state] != item_state_running || !script_handles_event(uint32_t(event), row))
      continue;
    count_script_event(row);
    queue_script_event_for_row(row, uint32_t(event), 20, parameters, true, false);
    update_row(items, row, sizeof row, "key1");
  }
}

}  // namespace

int32_t treat_request_shot(uint8_t, uint32_t session, const uint8_t* job) {
  if (!is_session_valid(int32_t(session))) return -1;
  const uint16_t shooter_id = session_id(session);
  const uint16_t target_id = get_u16le(job + request_shot::session_id);
  // The low ten bits are the slot: id 3077 gives slot 5. Comparing the whole id below rejects one
  // left over from an earlier session in that slot.
  const uint32_t target_slot = target_id & 1023u;
  uint8_t target_key[16] = {};
  const bool target_valid = job[request_shot::hit] != 0 && is_session_valid(int32_t(target_slot)) &&
                            session_id(target_slot) == target_id;
  if (target_valid) std::memcpy(target_key, session_of(target_slot).at(session_signature), 16);
  // The target's signature and the shooter's arm power; without a valid target the signature stays
  // zero.
  uint8_t shot[20] = {};
  std::memcpy(shot, target_key, 16);
  put_i32le(shot + 16, arm_power_of(session));
  // Here the signature is the shooter's, so the target's scripts learn who fired.
  uint8_t damage[20] = {};
  std::memcpy(damage, session_of(session).at(session_signature), 16);
  put_i32le(damage + 16, arm_power_of(session));
  server_transaction transaction;
  queue_for_worn_scripts(shooter_id, script_event_shot, shot);
  if (target_valid) queue_for_worn_scripts(target_id, script_event_damage, damage);
  return 0;
}

}  // namespace tavrin

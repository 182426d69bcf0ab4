/*
 * Handles the rows tied to an avatar or a session by index searches: the key goes into a zeroed
 * row buffer, find_row fills that buffer with the row it finds, and comparing the key ends the
 * walk once the index reaches another owner. The blocking and presence walks go on from the row
 * just handled, while the mesh lock walk starts over because it deletes what it finds. Blockings
 * and colours leave as jobs for the session's connection.
 */
#include "server/core/session_rows.h"

#include <cstring>
#include <vector>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "protocol/jobs_avatars.h"
#include "protocol/jobs_colours.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_locked_meshes.h"
#include "server/core/tables/layout_olg2.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t blockings_per_event = 8;

// Walks the avatar's BLOCKING rows in the order of index "avatar" (time
// stamp, then object) until `visit` returns false.
template <class Visit>
void for_each_blocking(const uint8_t signature[16], Visit visit) {
  table_handle table = server_tables[table_blocking];
  uint8_t row[blocking_row_size] = {};
  std::memcpy(row + blocking_avatar, signature, 16);
  // The stamp is ordered as a signed number, so a zero here would skip rows with negative stamps.
  put_u64le(row + blocking_stamp, 0x8000000000000000ull);  // the smallest signed stamp
  uint16_t mode = search_greater_or_equal;
  while (find_row(table, row, sizeof row, mode, "avatar")) {
    if (std::memcmp(row + blocking_avatar, signature, 16) != 0) break;
    if (!visit(row)) break;
    // Steps past the row just visited; searching with greater-or-equal again would return the same
    // row without end.
    mode = search_greater;
  }
}

}  // namespace

void release_session_mesh_locks(uint32_t session) {
  table_handle table = server_tables[table_locked_meshes];
  // Each round deletes the row it found, so the same search then yields the next one, until the
  // index holds no row of this session.
  for (;;) {
    uint8_t row[locked_mesh_size] = {};
    put_u32le(row + locked_mesh_session, session);
    if (!find_row(table, row, sizeof row, search_greater_or_equal, "session")) return;
    if (get_u32le(row + locked_mesh_session) != session) return;
    delete_row(table, row, sizeof row, "session");
  }
}

void set_avatar_presence_for_scripts(const uint8_t signature[16], uint32_t flag) {
  table_handle table = server_tables[table_olg2];
  uint8_t row[presence_row_size] = {};
  std::memcpy(row + presence_signature, signature, 16);
  uint16_t mode = search_greater_or_equal;
  while (find_row(table, row, sizeof row, mode, "ava")) {
    if (std::memcmp(row + presence_signature, signature, 16) != 0) return;
    core_hooks().notify_presence_watcher(signature, get_u32le(row + presence_object),
                                         get_u32le(row + presence_item), flag);
    row[presence_flag] = uint8_t(flag);
    update_row(table, row, sizeof row, "ava");
    mode = search_greater;
  }
}

void send_blockings(uint32_t session, bool only_if_flagged) {
  std::vector<uint8_t> job(event_blockings::head_size);
  uint32_t count = 0, all_flags = 0;
  for_each_blocking(session_of(session).at(session_signature), [&](const uint8_t* row) {
    job.insert(job.end(), row + blocking_object, row + blocking_object + blocking_entry_size);
    all_flags |= get_u32le(row + blocking_flags);
    // The count rises before the test, so the eighth row is still added and then stops the walk (8
    // < 8 is false).
    return ++count < blockings_per_event;
  });
  // Only the rows gathered above count here. Without only_if_flagged, an avatar with no blockings
  // still gets a job with count 0.
  if (only_if_flagged && all_flags == 0) return;
  // The head is filled last because the count is known only now, and because inserting entries may
  // have moved the vector's storage.
  put_u32le(job.data(), EVENT_TYPE_BLOCKINGS);
  put_u32le(job.data() + event_blockings::count, count);
  server_io().put_job(channel_number{2}, connection_number{session}, job.data(), uint32_t(job.size()));
}

bool avatar_has_blocking_flags(uint32_t session) {
  bool flagged = false;
  for_each_blocking(session_of(session).at(session_signature), [&](const uint8_t* row) {
    // Unlike send_blockings, this looks past the eighth row and tests two bits only: flags 0x22
    // give 0x20 and match, flags 0x02 give 0 and the walk goes on.
    flagged = (get_u32le(row + blocking_flags) & 0x21u) != 0;
    return !flagged;
  });
  return flagged;
}

void send_tavrin_colors(uint32_t session) {
  uint8_t job[event_get_tavrin_colors::size];
  core_hooks().build_tavrin_colors(job);
  server_io().put_job(channel_number{6}, connection_number{session}, job, sizeof job);
}

}  // namespace tavrin

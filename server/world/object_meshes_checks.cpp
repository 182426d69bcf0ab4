/*
 * Loads an object's page 0 and decides whether a session may go on with a mesh request, answering
 * refusals on the way. check_mesh_request fills the caller's record through read_page_zero, so
 * after a pass the handler works on that same row. The listening test takes the area from the
 * record and so has to follow the lookup. Activity bits are kept apart from the checks, in the
 * session's own state.
 */
#include "server/world/object_meshes_checks.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/world/area_listeners.h"
#include "server/world/object_errors.h"
#include "server/world/object_records.h"

namespace tavrin {

namespace {

bool read_page_zero(uint32_t id, uint8_t record[object_row_size]) {
  std::memset(record, 0, object_row_size);
  put_u32le(record + object_row_id, id);
  return find_row(server_tables[table_object4], record, object_row_size, search_equal, "id");
}

}  // namespace

mesh_check check_mesh_request(const mesh_request& r, uint8_t record[object_row_size]) {
  if (!read_page_zero(r.object_id, record)) {
    write_trace("warning: %s() : object %u was not found\n", r.handler, r.object_id);
    send_object_error(r.channel, r.session, r.type, object_error_not_found);
    return mesh_check::refused;
  }
  if (record[object_exists] == 0) {
    write_trace("warning: %s() : object %u was deleted\n", r.handler, r.object_id);
    send_object_error(r.channel, r.session, r.type, object_error_deleted);
    return mesh_check::refused;
  }
  if (!may_modify_object(record, r.session)) {
    send_object_error(r.channel, r.session, r.type, object_error_no_right);
    return mesh_check::refused_cancelled;
  }
  // For not_required the listener lookup is skipped. Otherwise a session that does not listen is
  // turned away, with an answer under the refused rule and silently under ignored.
  if (r.listening == area_listening::not_required ||
      find_area_listener(r.session, object_area(record)))
    return mesh_check::passed;
  if (r.listening == area_listening::refused) send_object_error(r.channel, r.session, r.type, object_error_not_listening);
  return mesh_check::refused_cancelled;
}

void mark_session_activity(uint32_t session, uint32_t bits) {
  session_state& s = session_of(session);
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | bits);
}

}  // namespace tavrin

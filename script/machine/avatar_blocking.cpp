/*
 * Keeps the rows that bar avatars from a box around an object, and sends avatars their blockings
 * after a change. block_avatars reads the object's place and rotation once, then passes a named
 * avatar to block_one; for the zero key it first adds rows for avatars standing in the box, then
 * runs block_one over the object's rows. avatar_in_space does the geometry for both ways. The
 * readers search the same "id" index with the same key row.
 */
#include "script/machine/avatar_blocking.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "script/machine/avatar_access.h"
#include "script/machine/machine.h"
#include "script/machine/speaker_places.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/bans.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"

namespace tavrin::script {

namespace {

// Sessions within this range (1/100 m) of the object are blocked by the
// zero key.
constexpr uint32_t block_all_range = 102400;
// Divided rather than scaled by 0.001, so that a place exactly on a face
// of the space stays on it.
constexpr float millimetres_per_metre = 1000.0f;
const uint8_t zero_key[16] = {};

bool is_zero_key(const uint8_t key[16]) { return std::memcmp(key, zero_key, 16) == 0; }

// A row holding only the (object, avatar) key of the "id" index.
void key_row(uint8_t row[blocking_row_size], const uint8_t avatar[16], uint32_t object_id) {
  std::memset(row, 0, blocking_row_size);
  std::memcpy(row + blocking_avatar, avatar, 16);
  put_u32le(row + blocking_object, object_id);
}

// The stamp is taken anew at each call, so a rewritten row also gets a new time.
void fill_row(uint8_t row[blocking_row_size], const uint8_t avatar[16], uint32_t object_id, int32_t options,
              const float space[6]) {
  key_row(row, avatar, object_id);
  put_u64le(row + blocking_stamp, system_filetime());
  put_u32le(row + blocking_flags, static_cast<uint32_t>(options));
  for (int i = 0; i < 6; i++) put_f32le(row + blocking_space + 4 * i, space[i]);
}

bool session_hidden(uint32_t slot) {
  section_guard guard(session_lock());
  return session_of(slot).admin_flag(admin_flag_hidden);
}

// Read once per block_avatars call, so that all avatars of one call are tested against the same
// place and rotation.
struct object_frame {
  uint32_t position[3];
  quat rotation;
};

bool place_in_space(uint32_t slot, const object_frame& frame, const float space[6]) {
  uint32_t place[3];
  avatar_place(slot, place);
  return avatar_in_space(place, frame.position, frame.rotation, space);
}

// One avatar: its row deleted (options 0) or rewritten, or made when it
// stands in the space; then it gets its blockings.
void block_one(const event_context& script, const uint8_t avatar[16], uint32_t object_id, int32_t options,
               const float space[6], const object_frame& frame) {
  uint8_t row[blocking_row_size];
  key_row(row, avatar, object_id);
  // A hit overwrites the row with the stored one, which is why fill_row below builds it again from
  // the key on.
  const bool present = find_row(server_tables[table_blocking], row, sizeof row, search_equal, "id");
  if (options == 0) {
    if (present) delete_row(server_tables[table_blocking], row, sizeof row, "id");
    send_blockings_to_user(avatar);
    return;
  }
  fill_row(row, avatar, object_id, options, space);
  // An existing row is rewritten without a test of session, place or permission, so it can be
  // changed while the avatar is offline or outside the box. Those tests guard only the making of a
  // new row.
  if (present) {
    update_row(server_tables[table_blocking], row, sizeof row, "id");
    send_blockings_to_user(avatar);
    return;
  }
  const int32_t slot = find_session_of_avatar(avatar);
  if (slot < 0) return;
  if (place_in_space(static_cast<uint32_t>(slot), frame, space) && may_act_on_avatar(script, avatar))
    insert_row(server_tables[table_blocking], row, sizeof row);
  // Reached for an online avatar whether or not the row was made; an offline one has returned
  // above.
  send_blockings_to_user(avatar);
}

// Every visible avatar in range standing in the space gets a row (an
// existing row stays as it is).
void block_avatars_in_space(const event_context& script, uint32_t object_id, int32_t options, const float space[6],
                            const object_frame& frame) {
  // The range of 1024 m is only a coarse filter around the object, and place_in_space decides
  // exactly.
  for (uint32_t slot : sessions_in_range(frame.position, object_id, block_all_range, session_count)) {
    uint8_t avatar[16];
    {
      // The key is copied in a scope of its own, so that the lock is released before
      // session_hidden takes it again and before the row work.
      section_guard guard(session_lock());
      std::memcpy(avatar, session_of(slot).at(session_signature), 16);
    }
    if (session_hidden(slot) || !place_in_space(slot, frame, space) || !may_act_on_avatar(script, avatar)) continue;
    uint8_t row[blocking_row_size];
    fill_row(row, avatar, object_id, options, space);
    // A row left as it was here still gets the new options and space, because block_avatars walks
    // the object's rows next.
    insert_row_unless_present(server_tables[table_blocking], row, sizeof row);
  }
}

}  // namespace

bool object_position_and_rotation(uint32_t object_id, uint32_t position[3], quat& rotation) {
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  // read_object_by_id returns 0 when it has found the object.
  if (read_object_by_id(parts, record, object_id) != 0) return false;
  object_row_place(record, position);
  unpack_rotation(get_u64le(record + object_rotation), rotation);
  return true;
}

bool avatar_in_space(const uint32_t place[3], const uint32_t position[3], const quat& rotation,
                     const float space[6]) {
  auto millimetres = [&](int axis) {
    // The unsigned difference wraps and is then read as signed, which gives the short way across
    // the edge of the coordinates: 0x00000100 less 0xFFFFFF00 is 0x200, or 2 mm. The shift drops
    // the fraction of a millimetre.
    return static_cast<float>(static_cast<int32_t>(place[axis] - position[axis]) >> 8);
  };
  // The vector has its vertical axis second, so y and z change places here and change back when x,
  // y and z are read from local.
  const vec3 d{millimetres(0), millimetres(2), millimetres(1)};
  quat inverse;
  // The inverse rotation brings the offset into the object's frame, where the box lies along the
  // axes and six comparisons are enough.
  quat_conjugate(rotation, inverse);
  mat3 turn;
  quat_to_mat3(inverse, turn);
  vec3 local;
  vec3_mul_mat3(d, turn, local);
  const float x = local.x / millimetres_per_metre;
  const float z = local.y / millimetres_per_metre;
  const float y = local.z / millimetres_per_metre;
  // A box with a minimum above its maximum, or with a NaN bound, contains no place.
  return space[0] <= x && x <= space[3] && space[1] <= y && y <= space[4] && space[2] <= z && z <= space[5];
}

bool block_avatars(const event_context& script, const uint8_t avatar[16], uint32_t object_id, int32_t options,
                   const float space[6]) {
  object_frame frame;
  if (!object_position_and_rotation(object_id, frame.position, frame.rotation)) return false;
  if (!is_zero_key(avatar)) {
    block_one(script, avatar, object_id, options, space, frame);
    return true;
  }
  // Unblocking adds no rows; it only needs the walk below.
  if (options != 0) block_avatars_in_space(script, object_id, options, space, frame);
  uint8_t row[blocking_row_size];
  key_row(row, zero_key, object_id);
  // The walk also visits the rows just added, and so sends those avatars their blockings. It ends
  // at the first row of another object.
  while (find_row(server_tables[table_blocking], row, sizeof row, search_greater, "id") &&
         get_u32le(row + blocking_object) == object_id) {
    uint8_t blocked[16];
    // Copied out because block_one may delete the row. The next search then goes on from this key,
    // which need not exist any more.
    std::memcpy(blocked, row + blocking_avatar, 16);
    block_one(script, blocked, object_id, options, space, frame);
    key_row(row, blocked, object_id);
  }
  return true;
}

void read_blocking(const uint8_t avatar[16], uint32_t object_id, uint8_t out[40]) {
  std::memset(out, 0, blocking_entry_size);
  uint8_t row[blocking_row_size];
  key_row(row, avatar, object_id);
  // The 40 bytes are the object id (4), stamp (8), options (4) and space (24), which lie together
  // in the row.
  if (find_row(server_tables[table_blocking], row, sizeof row, search_equal, "id"))
    std::memcpy(out, row + blocking_object, blocking_entry_size);
}

bool next_blocked_avatar(uint32_t object_id, const uint8_t avatar[16], uint8_t out[16]) {
  std::memset(out, 0, 16);
  uint8_t row[blocking_row_size];
  key_row(row, avatar, object_id);
  // The search is for a greater key, so a caller can go on from an avatar whose row has since been
  // deleted.
  if (!find_row(server_tables[table_blocking], row, sizeof row, search_greater, "id") ||
      get_u32le(row + blocking_object) != object_id)
    return false;
  std::memcpy(out, row + blocking_avatar, 16);
  return true;
}

}  // namespace tavrin::script

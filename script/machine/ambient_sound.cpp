/*
 * Replaces the sound record inside a local copy of the object's row, then writes that copy back
 * and sends it to the area.
 */
#include "script/machine/ambient_sound.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_bursts.h"
#include "server/world/object_pages.h"

namespace tavrin::script {

namespace {

constexpr uint8_t world_channel = 6;

}  // namespace

bool set_ambient_sound(const uint8_t record[sound_record_size], uint32_t object_id) {
  uint8_t parts[object_parts_size];
  uint8_t row[object_row_size];
  // Ids with the top bit set are refused before the read.
  if (static_cast<int32_t>(object_id) < 0 || read_object_by_id(parts, row, object_id) != 0) return false;
  // Drawn before the row's own stamp, so that the change counts as later than the time handed to
  // the area send.
  const time_stamp since = new_time_stamp();
  const time_stamp stamp = new_time_stamp();
  // The old reference must be released before memcpy overwrites the signature that names it.
  update_server_container_references(sound_container_kind, row + object_sound_signature, false);
  put_i64le(row + object_sound_stamp, stamp);
  std::memcpy(row + object_sound_signature, record, sound_record_size);
  update_server_container_references(sound_container_kind, row + object_sound_signature, true);
  if (write_object_and_meshes(parts, row) != 0) program_error("the script's object could not be written");
  send_area_objects(world_channel, row, since);
  return true;
}

}  // namespace tavrin::script

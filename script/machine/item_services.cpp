/*
 * Creates objects from a script object's items and queues items for an avatar to wear. Both jobs
 * look the name up among the items of the script's object and check the item's type before acting.
 * Creation then loads the container named by the item's content, checks its size and counts, puts
 * the new owner into a copy of its header and passes the pieces to rezz_object. Giving packs
 * fields of the item row into one job for the avatar's session.
 */
#include "script/machine/item_services.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/object_ownership.h"
#include "script/machine/avatar_access.h"
#include "server/core/dispatch_io.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/containers.h"
#include "server/world/object_ids.h"
#include "server/world/object_pages.h"
#include "server/world/object_rezzing.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint16_t access_owner_copies = 16;
constexpr uint16_t access_others_copy = 64;

// The copy flag of an item given to `avatar`: for a worn object bit 4 of
// its access word; for a placed object bit 4 when the avatar owns the
// object, else bit 6.
uint8_t copy_flag(builtin_call& call, const uint8_t avatar[16]) {
  // A worn object is judged by its own access word alone, so the avatar makes no difference here.
  if (call.worn()) return (worn_object_access(call.object_id()) & access_owner_copies) ? 1 : 0;
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  // An object that cannot be read gives 0, so the item goes out without the copy flag.
  if (read_object_by_id(parts, record, call.object_id()) != 0) return 0;
  const uint16_t access = get_u16le(record + object_attribute_bits);
  const bool owner = std::memcmp(record + object_owner, avatar, 16) == 0;
  return (access & (owner ? access_owner_copies : access_others_copy)) ? 1 : 0;
}

// Takes the type the caller wanted, not the one found; anything but texture and animation gets the
// shape line.
const char* type_line(uint8_t type) {
  switch (type) {
    case item_type_texture: return "item is not texture";
    case item_type_animation: return "item is not bvh";
    default: return "item is not shape";
  }
}

}  // namespace

int32_t rezz_object_item(builtin_call& call, const quat& rotation, const uint32_t position[3], script_text name) {
  uint8_t item_name_bytes[script_name_size];
  if (name.length == 0 || make_item_name(item_name_bytes, name) < 0) {
    report_failure(call, "object name invalid");
    return rezz_item_refused;
  }
  uint8_t row[item_row_size];
  if (find_object_item(call.event(), item_name_bytes, row) < 0) {
    report_failure(call, "object not found");
    return rezz_item_refused;
  }
  if (row[item_type] != item_type_object) {
    report_failure(call, "item is not object");
    return rezz_item_refused;
  }
  uint8_t owner[16];
  if (!script_owner_signature(call.event(), owner)) return report_script_object_gone(call);
  // The head is looked up first, so a missing container is refused before the whole of it is
  // retrieved.
  uint8_t head[container_row_size];
  if (!read_container_head(object_container_kind, row + item_content, head)) return rezz_content_missing;
  const std::vector<uint8_t> container = retrieve_container(object_container_kind, row + item_content, 0);
  // The size must be one header plus a whole number of items. The first test also keeps the
  // unsigned subtraction in the second from wrapping on a short container.
  if (container.size() < object_container_header_size ||
      (container.size() - object_container_header_size) % object_container_item_size != 0)
    return rezz_content_missing;
  const uint32_t item_count =
      static_cast<uint32_t>((container.size() - object_container_header_size) / object_container_item_size);
  const uint32_t part_count = container[header_part_count];
  // Both counts come from stored data and are bounded here, before rezz_object walks the arrays
  // they describe.
  if (item_count > rezz_item_limit || part_count > object_container_max_parts) return rezz_content_missing;
  // The script's owner takes the object over, whatever owner the item's
  // header names.
  std::vector<uint8_t> header(container.begin(), container.begin() + object_container_header_size);
  take_object_ownership(header.data(), owner, object_day());
  uint64_t packed = 0;
  pack_rotation(rotation, packed);
  uint8_t rotation_bytes[8];
  put_u64le(rotation_bytes, packed);
  // Drops the 8 fraction bits: 0x12380 becomes 0x123. The height is shifted as a signed number so
  // that it stays negative below zero: 0xFFFFFF00 (-256) becomes -1, where an unsigned shift would
  // give 0x00FFFFFF.
  const absolute_object_position place = {position[0] >> 8, position[1] >> 8,
                                          static_cast<uint32_t>(static_cast<int32_t>(position[2]) >> 8)};
  uint32_t id = 0;
  const int32_t rc = rezz_object(id, call.object_id(), container.data() + object_container_header_size, item_count,
                                 header.data() + header_first_part, part_count, header.data() + header_attributes,
                                 header.data() + header_move_settings, rotation_bytes, place, owner);
  // Charged whether or not the world accepted the object; the refusals above return before this
  // charge.
  charge_slice(call, slice_cost_per_object_created);
  return rc < 0 ? rc : static_cast<int32_t>(id);
}

uint8_t item_copy_flag(builtin_call& call, const uint8_t avatar[16]) { return copy_flag(call, avatar); }

int32_t give_and_wear_item(builtin_call& call, const uint8_t avatar[16], script_text name, bool permanent, uint8_t type,
                           uint32_t extra) {
  uint8_t name_bytes[script_name_size];
  if (make_item_name(name_bytes, name) < 0) return report_failure(call, "item_name invalid");
  // Zeroed because a removal looks up no item: its content and settings then go out as zeros.
  uint8_t row[item_row_size] = {};
  const bool removes_override = type == item_type_animation && name.length == 0;
  if (!removes_override) {
    // An empty name that is not an animation removal is reported as not found without a lookup.
    if (name.length == 0 || find_object_item(call.event(), name_bytes, row) < 0)
      return report_failure(call, "item_name not found");
    if (row[item_type] != type) return report_failure(call, type_line(type));
  }
  const int32_t session = find_session_of_avatar(avatar);
  // Comes after the name and type checks, so a script hears of a wrong item even when the avatar
  // is offline.
  if (session < 0 || !may_act_on_avatar(call.event(), avatar)) return 0;
  uint8_t event[give_simple_item_event_size] = {};
  put_u32le(event, EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  event[4] = type;
  std::memcpy(event + 5, row + item_content, 16);
  std::memcpy(event + 21, name_bytes, script_name_size);
  std::memcpy(event + 53, row + item_settings, 20);
  event[73] = copy_flag(call, avatar);
  // Bytes 74 to 79 are what sets this job apart from the plain give in item_builtins.cpp, which
  // leaves them zero: 74 is 0 for permanent and 1 otherwise, 75 is 1, and 76 to 79 hold `extra`.
  event[74] = permanent ? 0 : 1;
  event[75] = 1;
  put_u32le(event + 76, extra);
  server_io().put_job(channel_number{6}, connection_number{static_cast<uint32_t>(session)}, event, sizeof event);
  charge_slice(call, slice_cost_per_item_given);
  return 0;
}

}  // namespace tavrin::script

/*
 * Builds one table of the channel-6 jobs on first use, sorted by type, and checks and dispatches
 * received jobs through it. The rows come from a hand-written list and from the shared list of
 * jobs without a handler, whose channel-6 entries get a common fallback. The channel-6 loop first
 * asks whether a job may wait in the event cache, and otherwise has it run here: type, session and
 * size are checked in that order before the row's handler is called. A negative result, from a
 * check or from a handler, makes the loop drop the connection.
 */
#include "client/core/cnet6_job_table.h"

#include <algorithm>
#include <array>

#include "client/core/animation_requests.h"
#include "client/core/appearance_events.h"
#include "client/core/area_events.h"
#include "client/core/editing_events.h"
#include "client/core/inventory_hooks.h"
#include "client/core/money_sync.h"
#include "client/core/setting_events.h"
#include "client/core/client_job_table.h"
#include "client/core/container_replies.h"
#include "client/core/mesh_events.h"
#include "client/core/object_events.h"
#include "client/core/not_handled_yet.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Fills the handler column for types that come from the not-handled list. The result of
// not_handled_yet goes back to the loop unchanged, so a value below 0 drops the connection here
// too.
int32_t later_handler(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return not_handled_yet(6, session, job, size);
}
// Adds the channel number and keeps in_transaction: a reply with the pushed-move tag can be held,
// so this handler has to know whether a transaction is already open.
int32_t containers_reply(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction) {
  return treat_reply_containers(6, session, job, size, in_transaction);
}
// This type is never holdable, so the transaction flag is dropped.
int32_t test_containers_reply(uint32_t session, const uint8_t* job, uint32_t size, bool) {
  return treat_reply_test_containers_exist(6, session, job, size);
}

// is_holdable_job decides by this list and not by the held column of the rows, so a type added or
// removed here needs the same change in its row below.
constexpr uint32_t cached_types[] = {
    EVENT_TYPE_DELETE_OBJECTS,
    EVENT_TYPE_LOAD_OBJECTS_FIXED_PART,
    EVENT_TYPE_MOVE_OBJECTS_STATIC,
    EVENT_TYPE_MOVE_OBJECTS_DYNAMIC,
    EVENT_TYPE_OBJECT_SOUNDS,
    EVENT_TYPE_OBJECT_ANIMATIONS,
    EVENT_TYPE_CREATE_MESH_PARTS,
    EVENT_TYPE_UPDATE_MESH_POSITION_STATIC,
    EVENT_TYPE_UPDATE_MESH_OPTION,
    EVENT_TYPE_UPDATE_MESH_SIGNATURE,
    EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE,
    EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE,
    EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART,
    EVENT_TYPE_AREAS_ENTERED,
};
// Pins the length only. Agreement with the held column is not checked at compile time, so both
// places have to be edited together.
static_assert(std::size(cached_types) == 14);

constexpr bool is_cached(uint32_t type) {
  for (uint32_t t : cached_types)
    if (t == type) return true;
  return false;
}


// The array has a fixed capacity of cnet6_table_size and count tells how many rows are filled. The
// hand-written list alone has 54 rows, equal to that capacity, so a further row from either source
// needs the constant raised first: the filling steps do not check the bound.
struct table_builder {
  std::array<cnet6_row, cnet6_table_size> rows{};
  size_t count = 0;
  table_builder() {
    // The size column is the whole job including its 4-byte type, so a row of size 4 is a job that
    // consists of the type alone. The rows may stand in any order because they are sorted
    // afterwards.
    const cnet6_row built[] = {
        {EVENT_TYPE_AREA_OPEN, 17, false, treat_event_area_open},
        {EVENT_TYPE_AREAS_ENTERED, any_job_size, true, treat_event_areas_entered},
        {EVENT_TYPE_AREA_SHORT_INFO_CHANGED, 15, false, treat_event_area_short_info_changed},
        {EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED, 251, false, treat_event_domain_enter_info_changed},
        {REPLY_TYPE_CONTAINERS, any_job_size, false, containers_reply},
        {REPLY_TYPE_TEST_CONTAINERS_EXIST, any_job_size, false, test_containers_reply},
        // Objects and their mesh parts.
        {EVENT_TYPE_DELETE_OBJECTS, any_job_size, true, treat_event_delete_objects},
        {EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, any_job_size, true, treat_event_load_objects_fixed_part},
        {EVENT_TYPE_MOVE_OBJECTS_STATIC, any_job_size, true, treat_event_move_objects_static},
        {EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA, 31, false, treat_event_move_object_to_new_area},
        {EVENT_TYPE_VEHICLE_OBJECTS, any_job_size, false, treat_event_vehicle_objects},
        {EVENT_TYPE_MOVE_OBJECTS_DYNAMIC, any_job_size, true, treat_event_move_objects_dynamic},
        {EVENT_TYPE_OBJECT_SOUNDS, any_job_size, true, treat_event_object_sounds},
        {EVENT_TYPE_OBJECT_ANIMATIONS, any_job_size, true, treat_event_object_animations},
        {EVENT_TYPE_CREATE_MESH_PARTS, any_job_size, true, treat_event_create_mesh_parts},
        {EVENT_TYPE_UPDATE_MESH_POSITION_STATIC, any_job_size, true, treat_event_update_mesh_position_static},
        {EVENT_TYPE_UPDATE_MESH_OPTION, any_job_size, true, treat_event_update_mesh_option},
        {EVENT_TYPE_UPDATE_MESH_SIGNATURE, any_job_size, true, treat_event_update_mesh_signature},
        {EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE, any_job_size, true, treat_event_update_mesh_particle_signature},
        {EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE, any_job_size, true, treat_event_update_mesh_texture_signature},
        {EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART, 26, true, treat_event_insert_update_or_delete_mesh_part},
        {EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, any_job_size, false, treat_event_update_object_attributes},
        {EVENT_TYPE_ALL_OBJECT_ATTRIBUTES_LOADED, 18, false, treat_event_all_object_attributes_loaded},
        {EVENT_TYPE_MESH_LOCKED, 13, false, treat_event_mesh_locked},
        // Editing, items and payment questions.
        {EVENT_TYPE_EDIT_OBJECT, 8, false, treat_event_edit_object},
        {EVENT_TYPE_OBJECT_ERROR, 12, false, treat_event_object_error},
        {EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT, 60, false, treat_event_ask_money_to_buy_object},
        {EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS, any_job_size, false, treat_event_get_object_container_and_items},
        {EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY, 80, false, treat_event_give_simple_item},
        {EVENT_TYPE_LOAD_OBJECT_ITEMS, any_job_size, false, treat_event_load_object_items},
        {EVENT_TYPE_OBJECT_ITEM_ADDED, 88, false, treat_event_object_item_added},
        {EVENT_TYPE_OBJECT_ITEM_UPDATED, 88, false, treat_event_object_item_updated},
        {EVENT_TYPE_OBJECT_ITEM_DELETED, 12, false, treat_event_object_item_deleted},
        {EVENT_TYPE_SCRIPT_LOCK, 13, false, treat_event_script_lock},
        {EVENT_TYPE_COMPILE_ERROR, 124, false, treat_event_compile_error},
        // Appearance, sound, money and the settings scripts give.
        {EVENT_TYPE_SKIN_UNKNOWN, 8, false, treat_event_skin_unknown},
        {EVENT_TYPE_SHAPE_UNKNOWN, 4, false, treat_event_shape_unknown},
        {EVENT_TYPE_ANIMATION_OVERRIDE_UNKNOWN, 8, false, treat_event_animation_override_unknown},
        {EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN, 41, false, treat_event_personal_animation_unknown},
        {EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION, 22, false, treat_event_ask_authorization_animation},
        {EVENT_TYPE_PLAY_SOUND, 28, false, treat_event_play_sound},
        {EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS, 45, false, treat_event_unwear_simple_containers},
        {EVENT_TYPE_BLOCK_WORN_ATTACHMENT, 40, false, treat_event_block_worn_attachment},
        {EVENT_TYPE_SAVE_DATA_IN_INVENTORY, 2160, false, treat_event_save_data_in_inventory},
        {EVENT_TYPE_LOAD_DATA_FROM_INVENTORY, 120, false, treat_event_load_data_from_inventory},
        {EVENT_TYPE_UNWEAR_OBJECT, 9, false, treat_event_unwear_object},
        {EVENT_TYPE_PAY_MONEY, 84, false, treat_event_pay_money},
        {EVENT_TYPE_ASK_PAY, 64, false, treat_event_ask_pay},
        {EVENT_TYPE_SHOW_MONEY_DIALOG, 4, false, treat_event_show_money_dialog},
        {EVENT_TYPE_ARM_RANGE, 8, false, treat_event_arm_range},
        {EVENT_TYPE_GET_TAVRIN_COLORS, 168, false, treat_event_get_tavrin_colors},
        {EVENT_TYPE_GET_DOMAIN_COLORS, 179, false, treat_event_get_domain_colors},
        {EVENT_TYPE_ENABLE_CONTROL_KEYS, 12, false, treat_event_enable_control_keys},
        {EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK, 23, false, treat_event_enable_camera_focus_check},
    };
    for (const cnet6_row& row : built) rows[count++] = row;
// Entries of other channels expand to a condition that is false and add nothing. The held value is
// taken from is_cached, so these rows follow the list above without further care.
#define TAVRIN_CNET6_ADD_LATER(channel, type, size, name) \
  if (channel == 6) rows[count++] = cnet6_row{type, size, is_cached(type), later_handler};
    // A type may appear only once across both sources. With two rows of equal type the sort could
    // put either one first, and the lookup would find only that one; a type that gets a real
    // handler must therefore leave the not-handled list.
    TAVRIN_CLIENT_NOT_HANDLED_ROWS(TAVRIN_CNET6_ADD_LATER)
#undef TAVRIN_CNET6_ADD_LATER
    std::sort(rows.begin(), rows.begin() + ptrdiff_t(count),
              [](const cnet6_row& a, const cnet6_row& b) { return a.type < b.type; });
  }
};

// The local static is built by the first caller, and the language makes other threads wait until
// it is complete. Nothing changes it afterwards, so it is read without a lock.
const table_builder& table() {
  static const table_builder built;
  return built;
}

// The type in the trace is 0 when the job was too short to hold one.
int32_t refuse(uint32_t session, uint32_t type) {
  write_trace("channel=%u  session=%d : received illegal job type %u - disconnect\n", 6u, int32_t(session), type);
  return -1;
}

}  // namespace

// Covers only the filled rows. The span and the row pointers taken from it stay valid until the
// program ends.
std::span<const cnet6_row> cnet6_job_table() { return {table().rows.data(), table().count}; }

const cnet6_row* find_cnet6_row(uint32_t type) {
  std::span<const cnet6_row> rows = cnet6_job_table();
  // Finds the first row whose type is not below the wanted one. With rows 10, 20 and 30, asking
  // for 20 gives its row, 25 lands on 30 and 35 lands on the end; the last two fail the test below
  // and give null.
  auto at = std::lower_bound(rows.begin(), rows.end(), type,
                             [](const cnet6_row& row, uint32_t t) { return row.type < t; });
  return at != rows.end() && at->type == type ? &*at : nullptr;
}

bool is_cached_event_type(uint32_t type) { return is_cached(type); }

// Looks at type, tag and size only; the session is not examined here.
bool is_holdable_job(const uint8_t* job, uint32_t size) {
  if (size < 4) return false;
  uint32_t type = get_u32le(job);
  // This reply is not in cached_types, because only one of its tags may wait. The size test comes
  // first so that byte 4 is read only when it exists; a 4-byte reply is not holdable.
  if (type == REPLY_TYPE_CONTAINERS) return size >= 5 && job[4] == pushed_move_container_tag;
  if (!is_cached(type)) return false;
  const cnet6_row* row = find_cnet6_row(type);
  // The row is used without a null test, which relies on every type in cached_types having a row.
  // For the one held type with a fixed size, 26 bytes is holdable, while 25 is not and goes on to
  // run_cnet6_job, which refuses it.
  return row->size == any_job_size || row->size == size;  // another size is refused at once
}

int32_t run_cnet6_job(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction) {
  // A job under 4 bytes gets type 0 without being read. Type 0 is not looked up, so a short job
  // and one that really carries 0 end in the same refusal.
  uint32_t type = size >= 4 ? get_u32le(job) : 0;
  const cnet6_row* row = type == 0 ? nullptr : find_cnet6_row(type);
  if (!row || !is_server_session(session)) return refuse(session, type);
  // Rows with any_job_size pass with whatever length arrived, from 4 bytes up, so checking the
  // length of the list is left to their handlers.
  if (row->size != any_job_size && size != row->size) {
    write_trace("channel=6  session=%d : received job type %u of %u bytes, not %u - disconnect\n",
                int32_t(session), type, size, row->size);
    return -1;
  }
  return row->handler(session, job, size, in_transaction);
}

}  // namespace tavrin

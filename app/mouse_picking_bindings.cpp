/*
 * Supplies the 3D view's picking with what it needs from the client: window size, modifiers,
 * cached meshes, the camera's and the own avatar's place, and the calls that act on a pick.
 * Results flow back through the file-drop and item-drop functions and through dialog
 * notifications. The editor's gizmo gets its own small set of sources, with the same pick ray.
 * Most functions here are adapters that read current state at each call and keep none of their
 * own.
 */
#include "app/mouse_picking_bindings.h"

#include <cstring>

#include "app/camera_bindings.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_window_event.h"
#include "client/core/item_world_drag.h"
#include "client/core/main_window.h"
#include "client/core/mouse_input.h"
#include "client/core/picture_drops.h"
#include "client/core/request_senders.h"
#include "client/core/server_connection.h"
#include "client/core/setting_events.h"
#include "database/database.h"
#include "foundation/program_error.h"
#include "graphics/passes/object_gizmo.h"
#include "gui/dialogs.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_movement_state.h"
#include "scene/view/camera.h"
#include "scene/view/mouse_picking.h"
#include "scene/view/mouse_picking_hooks.h"
#include "winsys/window_system.h"

namespace tavrin {

namespace {

constexpr uint8_t mesh_container_kind = 0;

void cache_transaction(bool begin) {
  const int32_t rc = begin ? db_begin_transaction(cache_tables.database) : db_end_transaction(cache_tables.database);
  if (rc == 0) return;
  check_cache_db_result(rc);
  program_error("mouse picking : the client-cache transaction failed");
}

// Copies a mesh container out of the client cache; on a miss it returns false and leaves out
// unchanged.
bool read_mesh_blob(const uint8_t signature[16], std::vector<uint8_t>& out) {
  cache_transaction(true);
  std::optional<container_bytes> content = read_cached_container(mesh_container_kind, 0, signature);
  // Ended before the result is tested, so a miss does not leave the transaction open.
  cache_transaction(false);
  if (!content) return false;
  out = std::move(*content);
  return true;
}

void warp_cursor(int32_t x, int32_t y) {
  window_system* system = main_window_system();
  // Without a main window the request is dropped.
  if (system) system->host().warp_pointer(x, y);
}

// The host warps in client coordinates: the centre is half the client size.
void main_window_frame(window_frame& out) {
  // Zeroed first, so a caller without a main window gets a size of 0 by 0 and has to allow for
  // that before dividing by it.
  out = window_frame{};
  window_system* system = main_window_system();
  if (!system) return;
  const host_rect client = system->host().client_rect();
  out.client_width = client.width();
  out.client_height = client.height();
}

void client_size(int32_t& width, int32_t& height) {
  window_frame frame;
  main_window_frame(frame);
  width = frame.client_width;
  height = frame.client_height;
}

uint32_t modifiers() { return last_key_modifiers.load(); }
bool shooting_mode() { return combat_mode.load(); }

// The arm range arrives as the bits of an f32 (0: none yet).
float arm_range_metres() {
  const uint32_t bits = arm_range();
  // Until a range has arrived, 1024 metres applies. Otherwise the bits are copied into a float,
  // not converted as a number: 0x42800000 becomes 64.0.
  if (bits == 0) return 1024.0f;
  float range = 0;
  std::memcpy(&range, &bits, sizeof range);
  return range;
}

bool own_seated() {
  // The call needs somewhere to write the seat object's id, but picking uses only the yes or no.
  uint32_t object_id = 0;
  return own_avatar_seated(object_id);
}

// Takes a copy of the camera inputs, so the zoom is the value at the time of the call.
float camera_zoom() { return copy_camera_inputs().zoom; }

// The client core's camera drag follows the mouse while the focus is on.
void focus_started(int32_t centre_x, int32_t centre_y, uint32_t modifiers) {
  camera_drag_start start;
  // Start and anchor are the same point, so the drag begins with no offset; later movement counts
  // from the centre.
  start.x0 = start.anchor_x = centre_x;
  start.y0 = start.anchor_y = centre_y;
  start.modifiers = modifiers;
  start_camera_drag(start);
}

// A file dropped onto an object: the drop slot waiting at the pointer takes
// what the picking found there.
bool fill_file_drop(int32_t x, int32_t y, const file_drop_target& found, bool& uploaded, int32_t& slot) {
  // Converts the picked target into the client core's type field by field; uploaded and slot are
  // filled by place_file_drop, and its result is returned as it is.
  drop_target target;
  target.object_id = found.object_id;
  target.part_index = found.part_index;
  for (size_t i = 0; i < 3; ++i) {
    target.world[i] = found.world[i];
    target.mesh[i] = found.mesh[i];
  }
  return place_file_drop(x, y, target, uploaded, slot);
}

// An inventory item dropped onto the world lands where the picking found
// the point under the pointer.
bool item_drop_place_of_pick(item_drop_place& out) {
  const position_record point = copy_window_results().drop_point;
  out.position = point.position;
  // Packs the two area coordinates into one number, x in the low byte and y in the high byte: x 3
  // and y 2 give 3 | 512 = 515. The level stays separate.
  out.area = uint16_t(point.area_x | (point.area_y << 8));
  out.level = point.area_z;
  // Reports success in every case, so the place is whatever drop point the latest window results
  // hold.
  return true;
}

void send_drop_image(int32_t slot) { send_dropped_image(uint32_t(slot)); }

void notify_window(int32_t dialog, int32_t value) { notify_dialog(dialog, value); }
// Gives the gizmo the current pick ray, so dragging and picking work from the same ray.
void pick_ray(screen_ray& out) { out = current_pick_ray(); }

}  // namespace

void bind_mouse_picking() {
  mouse_picking_hooks hooks;
  hooks.client_size = client_size;
  hooks.read_mesh_blob = read_mesh_blob;
  hooks.put_job = put_server_job;
  hooks.notify_main_window = notify_main_window;
  hooks.warp_cursor = warp_cursor;
  hooks.main_window_frame = main_window_frame;
  hooks.modifiers = modifiers;
  hooks.shooting_mode = shooting_mode;
  hooks.arm_range = arm_range_metres;
  hooks.mesh_editor_open = is_mesh_editor_open;
  hooks.own_session = own_session_number;
  hooks.own_seated = own_seated;
  hooks.own_place = copy_own_avatar_position;
  hooks.camera_place = camera_place_or_own;
  hooks.camera_angles = camera_yaw_and_pitch;
  hooks.camera_zoom = camera_zoom;
  hooks.aim_camera_at = aim_camera_at;
  hooks.focus_started = focus_started;
  // Paired with focus_started: the drag begun at the start of the focus is ended by this hook.
  hooks.focus_ended = end_camera_drag;
  hooks.fill_file_drop = fill_file_drop;
  hooks.send_drop_image = send_drop_image;
  set_mouse_picking_hooks(hooks);
  // The item drop reader is registered separately from the picking hooks, since the item drag code
  // asks for it.
  set_item_drop_place_reader(item_drop_place_of_pick);

  gizmo_sources gizmo;
  gizmo.left_button = mouse_left_held;
  gizmo.pick_ray = pick_ray;
  gizmo.notify_dialog = notify_window;
  set_gizmo_sources(gizmo);
}

}  // namespace tavrin

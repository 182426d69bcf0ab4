/*
 * Stands in for the client around mouse picking, so tests can script what the cursor meets and
 * read back what was sent. The hook functions answer from one shared picking_world and append
 * jobs, commands, cursor moves and drops to its lists. set_up_picking_scene clears everything,
 * builds the default scene and installs the hooks; a test then changes the world, calls frame to
 * run mouse_step and inspects the lists. Scripting has to follow the setup, because the setup
 * starts from a fresh world.
 */
#include "tests/scene/view/picking_fixture.h"

#include <cstring>

#include "foundation/bytes.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {

namespace {

// Reset by assignment, not replaced, so a reference from world_of_test stays valid across setups.
picking_world the_world;
// Object slots hold pointers to these entries. A std::map keeps its elements in place while others
// are added, which a vector would not.
std::map<uint32_t, mesh_resource> meshes;  // by area and object number

// The length is passed explicitly, so a zero byte in the signature doesn't cut the key short.
std::string key_of(const uint8_t signature[16]) { return std::string(reinterpret_cast<const char*>(signature), 16); }

uint32_t read_id(int32_t, int32_t) { return the_world.object_id_under_cursor; }
// The id is ignored: whichever one is under the cursor resolves to the scripted entry, or to
// nothing when entry_resolves is false.
bool resolve(uint32_t, uint8_t entry[8]) {
  if (!the_world.entry_resolves) return false;
  std::memcpy(entry, the_world.entry, 8);
  return true;
}
void ray_at(int32_t, int32_t, screen_ray& out) { out = the_world.ray; }
// An unknown signature returns false and leaves out as it was, which lets a test present a mesh
// whose data is missing by erasing its blob.
bool read_blob(const uint8_t signature[16], std::vector<uint8_t>& out) {
  const auto found = the_world.blobs.find(key_of(signature));
  if (found == the_world.blobs.end()) return false;
  out = found->second;
  return true;
}
void put_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  the_world.jobs.push_back({channel, std::vector<uint8_t>(job, job + size)});
}
void notify(uint32_t command) { the_world.commands.push_back(command); }
void warp(int32_t x, int32_t y) { the_world.warps.push_back({x, y}); }
void frame_of_window(window_frame& out) { out = {100, 50, 4, 30, 808, 630}; }
uint32_t modifiers() { return the_world.modifiers; }
bool shooting() { return the_world.shooting; }
float arm_range() { return the_world.arm_range; }
bool seated() { return the_world.seated; }
bool editor_open() { return the_world.editor_open; }
bool available() { return the_world.available; }
touch_restrictions restrictions() { return the_world.limits; }
uint16_t own_session() { return the_world.own_session; }
void own_place(position_record& out) { out = the_world.own; }
void camera_place(position_record& out) { out = the_world.camera; }
// Session 7 with slot 2 gives 0x80000702. Slots must stay within 0 to 255 to keep clear of the
// session bits.
uint32_t attachment_id(uint16_t session, int16_t slot) { return 0x80000000u | uint32_t(session) << 8 | uint32_t(slot); }
void camera_angles(float& yaw, float& pitch) {
  yaw = 0.5f;
  pitch = -0.25f;
}
float camera_zoom() { return 3000.0f; }
// Returns the number written, not the number present; entries beyond capacity are dropped.
uint32_t copy_blockings(blocking_entry* out, uint32_t capacity) {
  uint32_t n = 0;
  for (const blocking_entry& b : the_world.blockings)
    if (n < capacity) out[n++] = b;
  return n;
}
bool find_test_avatar(uint16_t session, position_record& out) {
  const auto found = the_world.avatars.find(session);
  if (found == the_world.avatars.end()) return false;
  out = found->second;
  return true;
}

void focus_started(int32_t x, int32_t y, uint32_t modifiers) {
  the_world.drag.push_back("start " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(modifiers));
}
// One worn part exists, part 0 of slot 2. It uses the flat square's mesh, unplaced, so its blob
// comes from read_blob like that of an area object.
bool own_worn_part(int16_t slot, uint8_t part_index, screen_worn_part& out) {
  if (slot != 2 || part_index != 0) return false;
  mat4_identity(out.placement);
  std::memcpy(out.signature, square_signature, 16);
  out.attachment_point = the_world.worn_attachment_point;
  return true;
}
void client_size(int32_t& width, int32_t& height) {
  width = the_world.client_width;
  height = the_world.client_height;
}
void focus_ended() { the_world.drag.push_back("end"); }
// Away from drop_at nothing is recorded and the outputs stay untouched. At drop_at the slot
// reported is 3, the number to expect in drops_sent.
bool fill_file_drop(int32_t x, int32_t y, const file_drop_target& target, bool& uploaded, int32_t& slot) {
  if (std::make_pair(x, y) != the_world.drop_at) return false;
  the_world.drop_targets.push_back(target);
  uploaded = the_world.drop_uploaded;
  slot = 3;
  return true;
}
void send_drop_image(int32_t slot) { the_world.drops_sent.push_back(slot); }

position_record place_in_test_area(float x, float y, float z) {
  position_record p;
  p.position = {x, y, z};
  p.area_x = 3;
  p.area_y = 4;
  return p;
}

}  // namespace

picking_world& world_of_test() { return the_world; }

std::vector<uint8_t> flat_square_blob(bool skinned) {
  mesh_blob_fixture f;
  f.points = 4;
  // Point units are hundredths of a millimetre, so 50000 is 500 mm and the side is 1 m.
  f.coordinates = {{-50000, 0, -50000}, {50000, 0, -50000}, {50000, 0, 50000}, {-50000, 0, 50000}};
  fixture_group g;
  g.flags = 2;
  // The second polygon lists the same points backwards. Mesh hits are one-sided, so this is what
  // lets a ray from below hit the square too.
  g.polygons = {fixture_polygon{{{0, 1, 2, 3}}, false}, fixture_polygon{{{3, 2, 1, 0}}, false}};
  f.groups = {g};
  f.skinned = skinned;
  if (skinned) f.joints = 1;
  return f.build();
}

void show_square_object(uint32_t object_id, uint16_t number, const uint8_t signature[16]) {
  show_square_at(test_area, number, object_id, {1000, 0, 2000}, signature);
}

void show_square_at(uint16_t area_key, uint16_t number, uint32_t object_id, const vec3& centre,
                    const uint8_t signature[16]) {
  int32_t found = areas_in_view().find(area_key);
  // An area already in view is reused, so several squares can share it. Slots grow to fit number
  // and never shrink here, leaving gaps as empty slots.
  area_in_view& area = found >= 0 ? areas_in_view().at(found) : areas_in_view().add(area_key);
  if (area.slots.size() <= number) area.slots.resize(size_t(number) + 1);
  object_slot& slot = area.slots[number];
  slot.object_id = object_id;
  const uint32_t area_x = area_key & 0xFF, area_y = area_key >> 8;
  // The top 8 bits hold the area and the low 24 the place in 1/256 mm, as 65536 * 256 = 2^24. Area
  // 3 with x = 1000 gives 3 * 2^24 + 256000 = 50587648. Therefore x and z must be at least 0 and
  // below 65536, or they spill into the area bits. Height comes third and carries no area.
  slot.world_position = {int32_t(area_x << 24 | uint32_t(centre.x * 256)), int32_t(area_y << 24 | uint32_t(centre.z * 256)),
                         int32_t(centre.y * 256)};
  pack_rotation(quat{0, 0, 0, 1}, slot.rotation);
  slot.parts.resize(1);
  mat4_identity(slot.parts[0].placement);
  // The part's placement is in millimetres from the area's corner, unlike world_position above,
  // which includes the area. Both must describe the same centre.
  slot.parts[0].placement.m[12] = centre.x;
  slot.parts[0].placement.m[13] = centre.y;
  slot.parts[0].placement.m[14] = centre.z;
  // Area and number together make the key, so equal slot numbers in two areas don't clash. Showing
  // a slot again rewrites its signature in place.
  mesh_resource& mesh = meshes[uint32_t(area_key) << 16 | number];
  std::memcpy(mesh.signature.data(), signature, 16);
  slot.parts[0].mesh = &mesh;
  set_object_location(number, area_key, object_id);
}

void remove_square_object(uint16_t number) {
  // Works on test_area only, which must be in view, since the result of find is used unchecked.
  area_in_view& area = areas_in_view().at(areas_in_view().find(test_area));
  // The id is read from the slot, so this has to come before the slot is cleared.
  remove_object_location(test_area, area.slots[number].object_id);
  // Emptied rather than erased, so the slots after it keep their numbers.
  area.slots[number] = object_slot{};
}

screen_ray vertical_ray(float x, float z) {
  screen_ray ray;
  ray.start = {x, 5000.0f, z};
  ray.end = {x, -5000.0f, z};
  ray.direction = {0, -1, 0};
  ray.length = 10000.0f;
  return ray;
}

// Writes the entry as kind 3, part in byte 1, area in bytes 4 and 5, slot number in bytes 6 and 7,
// both little endian. It has no effect with front_end_graphics, as read_id and resolve are not
// installed then.
void script_part_pick(uint16_t number, uint8_t part) {
  the_world.object_id_under_cursor = 40;
  std::memset(the_world.entry, 0, 8);
  the_world.entry[0] = 3;
  the_world.entry[1] = part;
  put_u16le(&the_world.entry[4], test_area);
  put_u16le(&the_world.entry[6], number);
}

void script_kind_pick(uint8_t kind) {
  // Kind 0 gets 0xFFFFFF, the value a fresh picking_world starts with.
  the_world.object_id_under_cursor = kind == 0 ? 0xFFFFFF : 41;
  std::memset(the_world.entry, 0, 8);
  the_world.entry[0] = kind;
}

void script_avatar_pick(uint16_t session, int16_t slot) {
  the_world.object_id_under_cursor = 42;
  std::memset(the_world.entry, 0, 8);
  the_world.entry[0] = 4;
  put_u16le(&the_world.entry[4], session);
  // A negative slot is kept as its two's complement: -1 is stored as FF FF.
  put_u16le(&the_world.entry[6], uint16_t(slot));
}

void frame(uint8_t left, uint8_t middle, uint8_t right, uint8_t drop, uint8_t file) {
  // The cursor stays at (400, 300), which is also the default drop_at, so a drop is taken unless a
  // test moves one of them.
  const uint8_t buttons[5] = {left, middle, right, drop, file};
  mouse_step(400, 300, buttons);
}

void set_up_picking_scene(bool front_end_graphics) {
  // Has to come first: it replaces the_world, so anything set earlier would be lost.
  tear_down_picking_scene();
  the_world.own = place_in_test_area(1000, 0, 3000);
  the_world.camera = place_in_test_area(1000, 1700, 5000);
  the_world.blobs[key_of(square_signature)] = flat_square_blob(false);
  the_world.blobs[key_of(skinned_signature)] = flat_square_blob(true);
  show_square_object(777, 0, square_signature);

  mouse_picking_hooks hooks;
  // With front_end_graphics these four hooks are left at their defaults, and the scripted id,
  // entry and ray are not consulted.
  if (!front_end_graphics) {
    hooks.read_object_id = read_id;
    hooks.resolve_pick_id = resolve;
    hooks.ray_at = ray_at;
    hooks.view_ray_at = ray_at;
  }
  hooks.read_mesh_blob = read_blob;
  hooks.put_job = put_job;
  hooks.notify_main_window = notify;
  hooks.warp_cursor = warp;
  hooks.main_window_frame = frame_of_window;
  hooks.modifiers = modifiers;
  hooks.shooting_mode = shooting;
  hooks.arm_range = arm_range;
  hooks.own_seated = seated;
  hooks.mesh_editor_open = editor_open;
  hooks.picking_available = available;
  hooks.restrictions = restrictions;
  hooks.own_session = own_session;
  hooks.own_place = own_place;
  hooks.camera_place = camera_place;
  hooks.attachment_id = attachment_id;
  hooks.camera_angles = camera_angles;
  hooks.camera_zoom = camera_zoom;
  hooks.focus_started = focus_started;
  hooks.focus_ended = focus_ended;
  hooks.own_worn_part = own_worn_part;
  hooks.client_size = client_size;
  hooks.fill_file_drop = fill_file_drop;
  hooks.send_drop_image = send_drop_image;
  set_mouse_picking_hooks(hooks);
  own_movement_hooks movement;
  movement.copy_blockings = copy_blockings;
  set_own_movement_hooks(movement);
  set_avatar_finder_for_tests(find_test_avatar);
}

void tear_down_picking_scene() {
  while (areas_in_view().used() > 0) areas_in_view().remove(0);
  clear_object_map();
  // Cleared after the areas are gone, since their slots point into this map.
  meshes.clear();
  the_world = picking_world{};
  reset_mouse_picking();
  set_mouse_picking_hooks({});
  set_own_movement_hooks({});
  set_avatar_finder_for_tests(nullptr);
}

}  // namespace tavrin

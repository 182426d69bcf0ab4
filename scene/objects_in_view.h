// scene/objects_in_view.h: the drawn world around the user. For every area
// in view the table keeps one slot per object number, each the object's
// mesh parts placed in the area's space (millimetres, x east, y up, z
// north) with their meshes, textures and materials, plus the object's
// animations, program states and sound.
//
// The object loader (on a network thread) and the resource builders queue
// records; once per frame update_objects_in_view applies them on the render
// thread within the frame's budget (half the previous frame's duration, at
// least one record). Records (the client core's byte form, u32 kind first,
// an area as x byte then y byte):
//
//    0 area entered          area, slot count u32, domain key (9)
//    1 area domain changed   area, domain key (9)
//    2 domain flag a changed domain id u32, value
//    3 domain flag b changed domain id u32, value
//    4 objects removed       area, first u16, count u16
//    5 object loaded         object row (500), 32 parts of 96, animation row (448)
//   12 area left             area
//   13 vehicle move          object id u32, vehicle move record (270)
//
// and kinds 6 to 11, the built resources (scene/resources/resource_queue.h),
// which complete the resource cache. A record shorter than its kind or of an
// unknown kind is a program error. Records for an area not in view are
// dropped. Rows come from other users through the server: an object number
// of 65536 or more, a part count above 32 or a slot count above 65536 drop
// the record with a trace line.
//
// A reloaded object acquires its new resources before it releases the old
// ones, so resources shared by both versions stay loaded.
//
// The drawing side reads the table, the slots and their parts, and clears
// area_table_changed once it has seen a change. The object map
// (scene/object_map.h) is the only part other threads read.
//
// Render thread only.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/core/cached_object_rows.h"
#include "client/core/layout_cache_oash.h"
#include "client/core/object_loader_queues.h"
#include "geometry/math3d.h"
#include "scene/collision/area_keyed_table.h"
#include "scene/collision/collision_areas.h"
#include "scene/object_stand_ins.h"
#include "scene/resources/resource_cache.h"

namespace tavrin {

// ---- Records ---------------------------------------------------------------

// The vehicle move kind; the others are the client core's object record
// kinds and the built resource kinds.
constexpr uint32_t record_vehicle_move = 13;
constexpr uint32_t queued_vehicle_move_size = 270;

// The object row, its part records and the animation row are the client
// cache's rows (client/core/layout_cached_object.h, cached_object_rows.h,
// layout_cache_oash.h); the row's offsets inside the area are in the order
// east, up, north.

// ---- Parts and slots -------------------------------------------------------

constexpr uint32_t material_size = 32;
using material_block = std::array<uint8_t, material_size>;

// Bytes of a part's material block.
namespace material_at {
constexpr size_t render_flags = 0;
constexpr size_t emissive = 1;  // 3 bytes
constexpr size_t flags = 9;     // u16
constexpr size_t enabled = 11;
constexpr size_t colour = 12;  // RGBA; alpha inverted as received
constexpr size_t alpha = 15;
constexpr size_t light = 16;         // byte, colour (3), byte, light value u16
constexpr size_t light_colour = 17;  // 3 bytes
constexpr size_t light_value = 21;   // u16
constexpr size_t texture_animation = 23;  // 9 bytes
}  // namespace material_at

constexpr uint32_t texture_roles = 3;

// One mesh part of an object, placed in its area.
struct object_part {
  mat4 placement;  // part space to area space (mm), row vectors
  quat orientation;
  float camera_distance = -1.0f;  // written by the drawing side
  uint8_t has_particle_system = 0;
  material_block material{};  // alpha stored as received XOR 0xFF
  mesh_resource* mesh = nullptr;
  // Per texture role, one entry per material group of the mesh: the texture
  // level counter the part holds on that group's texture, -1 for none.
  // Written by the drawing side; part_texture names the texture.
  std::array<std::vector<int32_t>, texture_roles> texture_levels;
  texture_resource* texture = nullptr;  // the part's own texture, role 0
  int32_t texture_level = -1;           // the counter held on it, -1 for none
  uint64_t gpu_resource = 0;            // released with the part
  std::array<uint8_t, 6> position_bytes{};
  uint64_t rotation = 0;  // packed, as received
};

// The texture a level counter of texture_levels[role][group] is held on:
// the part's own texture for role 0 when it has one, else the group's.
texture_resource* part_texture(const object_part& part, size_t group, size_t role);

struct animation_reference {
  resource_entry* animation = nullptr;
  uint8_t remove_from_pose = 0;
};

// The animations of an object whose row says it animates.
struct animation_holder {
  std::array<std::array<uint8_t, cache_oash_block_size>, cache_oash_block_count> entries{};
  std::array<animation_reference, cache_oash_block_count> references{};
  uint8_t changed = 0;
  pose_record pose;
};

struct moving_object_record;

// One object number of an area; object_id 0 when empty.
struct object_slot {
  bool has_parts = false;
  std::vector<object_part> parts;
  moving_object_record* moving = nullptr;
  uint32_t object_id = 0;
  std::array<int32_t, 3> world_position{};  // absolute, 24.8 fixed point
  uint64_t rotation = 0;
  int8_t level = 0;
  uint8_t object_flags = 0;
  uint8_t sound_active = 0;
  uint8_t one_shot_sound_pending = 0;
  uint8_t has_sound = 0;  // a positional sound has played from the object
  std::unique_ptr<animation_holder> animations;
  std::array<int32_t, 3> previous_position{};
  uint64_t previous_rotation = 0;
};

// One area in view.
struct area_in_view {
  uint16_t area = 0;
  std::vector<object_slot> slots;  // by object number
  domain_key domain{};
  int32_t moving_object_count = 0;
  uint8_t domain_flag_a = 0;  // byte 14 of the domain's enter information
  uint8_t domain_flag_b = 0;  // byte 15
};

using object_area_table = area_keyed_table<area_in_view>;

object_area_table& areas_in_view();
area_in_view* find_area_in_view(uint16_t area);
// Set by every change of the table; cleared by the drawing side.
uint8_t& area_table_changed();

// ---- Steps -----------------------------------------------------------------

struct objects_side_hooks {
  // Everything the object loader queued so far, in order.
  std::vector<std::vector<uint8_t>> (*take_records)() = nullptr;
  void (*open_domain)(uint32_t domain_id) = nullptr;
  void (*close_domain)(uint32_t domain_id) = nullptr;
  // The land window's domain of the area under the user.
  void (*set_current_area_domain)(const uint8_t key[9]) = nullptr;
  // Bytes 14 and 15 of a domain's enter information; false while the
  // domain's information has not arrived.
  bool (*domain_flags)(uint32_t domain_id, uint8_t& flag_a, uint8_t& flag_b) = nullptr;
  // The millisecond clock, the tick at the frame's start and the frame's
  // budget (half the previous frame).
  uint32_t (*now)() = nullptr;
  uint32_t (*frame_start)() = nullptr;
  uint32_t (*budget)() = nullptr;
  // Releases a part's GPU resource.
  void (*release_gpu_resource)(uint64_t resource) = nullptr;
  // Applies another driver's vehicle move record (kind 13) to the object;
  // unset, the record is dropped.
  void (*apply_vehicle_record)(uint32_t object_id, const uint8_t record[queued_vehicle_move_size]) = nullptr;
};
void set_objects_side_hooks(const objects_side_hooks& hooks);

// The frame step.
void update_objects_in_view();
// Drains the queue within the budget; at least one record when any waits.
void apply_object_queue();
// Records taken from the queues but not applied yet.
size_t object_records_waiting();

// Releases everything an occupied slot holds and empties it.
void unload_object_slot(object_slot& slot, uint16_t object_number, area_in_view& area);

// Sets the has-sound byte of every slot that shows the object (the object
// map's and, for a moving object, each of its locations).
void mark_object_slots_have_sound(uint32_t object_id);

// The module reset: waiting records dropped, every slot unloaded, the area
// table, the moving object records and the object sounds freed.
void reset_objects_in_view();

}  // namespace tavrin

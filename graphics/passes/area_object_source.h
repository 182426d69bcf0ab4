// graphics/passes/area_object_source.h: what the object walk of the drawing
// reads of the scene's object slots and parts, and the few things it hands
// back (the part lights). The scene lives in a higher floor; the program's
// assembly sets the source. Unset, every area reads as empty.
//
// A slot is read into a `slot_view` the walk keeps and reuses: the slot's
// fields by value, one `part_view` per part and the material groups of all
// parts one after the other. A source that keeps views of its own may
// instead point the slot view at its part views and each part view at its
// groups in place: nothing is copied per slot, and they stay valid as long
// as the part views' other pointers. The pointers of a part view (camera distance,
// material block, bone buffer) point into the scene's part and stay valid
// until the scene next applies its object queue (the next frame's update):
// the walk writes the camera distance, the texture animation's play-once
// progress and the bone buffer through them.
//
// Threads: the render thread only; the source is set before the engine starts.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/math3d.h"
#include "graphics/front_end.h"

namespace tavrin {

// One material group of a part's mesh with the textures the part draws it with.
struct group_view {
  int32_t vertex_count = 0, first_vertex = 0;
  float colour[4] = {1, 1, 1, 1};  // alpha is the group's alpha
  float emissive[3]{};
  int8_t sort_bias = 0;
  uint32_t flags = 0;
  float metallic = 0, smoothness = 0, translucency = 0;
  float radius = 0;
  float bounds_min[3]{}, bounds_max[3]{};
  texture_set textures;
  bool land_textured = false;  // drawn with the land's materials
  bool media_picture = false;  // the base texture is a media picture: drawn translucent
};

// Bytes of a part's 32-byte material block.
namespace part_material_at {
constexpr uint32_t render_flags = 0;
constexpr uint32_t emissive = 1;  // 3 bytes
constexpr uint32_t flags = 9;     // u16
constexpr uint32_t enabled = 11;
constexpr uint32_t colour = 12;  // u32, bytes red, green, blue, alpha
constexpr uint32_t light_cone = 16;
constexpr uint32_t light_colour = 17;  // 3 bytes
constexpr uint32_t light_intensity = 20;
constexpr uint32_t light_range = 21;  // u16
constexpr uint32_t animation_p0 = 23;  // f32
constexpr uint32_t animation_p1 = 27;  // f32
constexpr uint32_t animation_mode = 31;
constexpr uint32_t size = 32;
}  // namespace part_material_at

// Part flag bits (the u16 at part_material_at::flags).
enum part_flag_bits : uint16_t {
  part_zone_bits = 0x0F,
  part_deferred_0 = 0x10,
  part_deferred_1 = 0x20,
  part_cuts_land = 0x40,
  part_zone_list_or_cut_bits = 0x7F,
  part_not_pickable = 0x100,
};

struct part_view {
  const mat4* placement = nullptr;    // part space to the area's space (mm)
  float* camera_distance = nullptr;   // -1 until the walk first measures it
  uint8_t* material = nullptr;        // the 32-byte block (part_material_at)
  gpu_handle* bones = nullptr;        // the part's own bone buffer, 0 until made
  bool has_mesh = false;
  gpu_handle vertices = 0;
  bool rigged = false;
  int32_t joint_count = 0;            // joints of a rigged mesh
  int32_t first_group = 0, group_count = 0;  // into slot_view::groups
  const group_view* groups = nullptr;  // when set: the groups in place, first_group unused
};

struct slot_view {
  uint32_t object_id = 0;
  int8_t level = 0;
  vec3 own_offset;  // the object's millimetres within its area (x, up, z)
  uint8_t object_flags = 0;
  bool has_animations = false;
  bool has_moving_record = false;
  bool has_vehicle_state = false;  // the moving record holds its vehicle
  std::vector<part_view> parts;
  std::vector<group_view> groups;
  // When set: the slot's parts in place (`parts` unused).
  const part_view* parts_in_place = nullptr;
  int32_t parts_in_place_count = 0;
};

// The slot's parts, in place or in its list.
inline std::span<const part_view> parts_of_slot(const slot_view& slot) {
  if (slot.parts_in_place) return {slot.parts_in_place, size_t(slot.parts_in_place_count)};
  return slot.parts;
}

// The part's group `i` (0 .. group_count - 1), in place or in the slot's list.
inline const group_view& group_of_part(const part_view& part, const std::vector<group_view>& slot_groups, int32_t i) {
  return part.groups ? part.groups[i] : slot_groups[size_t(part.first_group + i)];
}

// One light a part carries, handed to the scene's light table.
struct part_light {
  uint32_t owner = 0;  // object id
  uint32_t part = 0;
  float distance = 0;
  vec3 position, direction;  // the cell's coordinates; direction = the matrix's x axis
  uint8_t cone = 0;
  uint8_t colour[3]{};
  uint8_t intensity = 0;
  uint16_t range = 0;
};

struct area_object_source {
  // The slot `number` of the area at `area_index`; false when it is empty
  // or has no parts (`out` is then left in any state).
  bool (*read_slot)(int32_t area_index, int32_t number, slot_view& out) = nullptr;
  // Where an object id is shown: its area and object number.
  bool (*find_object)(uint32_t object_id, uint16_t& area, uint16_t& number) = nullptr;
  void (*add_part_light)(const part_light& light) = nullptr;
  // The view distance in millimetres (256000 when unset).
  float (*view_distance)() = nullptr;
  // Mouse-look mode: nothing drawn is pickable.
  bool (*mouse_look)() = nullptr;
  // The object open in the object editor (0 none).
  uint32_t (*edited_object)() = nullptr;
  // The area of the vehicle the user drives, -1 when none.
  int32_t (*driven_vehicle_area)() = nullptr;
  // True when the mesh editor edits this very part (it draws it itself).
  bool (*mesh_editor_edits)(uint32_t object_id, uint32_t part) = nullptr;
};
void set_area_object_source(const area_object_source& source);
const area_object_source& area_objects_source();

constexpr float default_view_distance = 256000.0f;
float view_distance();

}  // namespace tavrin

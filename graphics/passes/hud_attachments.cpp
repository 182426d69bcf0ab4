/*
 * Draws the own avatar's screen-attached parts over the scene, placing each by its own matrix
 * combined with the camera's. run_hud_step decides whether to draw, draw_hud_attachments sets the
 * lighting and starts the pick entry, and the worn-object and group functions fill in the rest per
 * slot, part and group. `hud_present` closes a loop between frames: the step clears it, and
 * drawing sets it again for as long as a screen part is still found.
 */
#include "graphics/passes/hud_attachments.h"

#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/translucent_pass.h"

namespace tavrin {

std::atomic<uint8_t> hud_present{0};
std::atomic<uint8_t> hud_drawn{0};

namespace {

hud_source source;

// Stores the low byte first: 0x1234 at offset 2 puts 0x34 in byte 2 and 0x12 in byte 3.
void put_u16(pick_entry& entry, size_t at, uint16_t value) {
  entry.bytes[at] = uint8_t(value);
  entry.bytes[at + 1] = uint8_t(value >> 8);
}

mat4 camera_matrix() {
  vec3 rows[3]{};
  vec3 position{};
  if (source.camera) source.camera(rows, position);
  mat4 m;
  for (int r = 0; r < 3; ++r) {
    m.m[r * 4 + 0] = rows[r].x;
    m.m[r * 4 + 1] = rows[r].y;
    m.m[r * 4 + 2] = rows[r].z;
  }
  m.m[12] = position.x;
  m.m[13] = position.y;
  m.m[14] = position.z;
  m.m[15] = 1;
  return m;
}

// White ambient light, a black sun and an empty light list keep the scene's own lighting off the
// screen parts.
void set_hud_frame_state() {
  gpu().set_ambient_light(vec3{1, 1, 1});
  gpu().set_sun_light(vec3{0, 0, 0}, vec3{1, 0, 0});
  gpu().set_fog(0, 0, vec3{0.62f, 0.62f, 0.62f}, 1.0f);
  gpu().set_lights(0, nullptr);
}

material_record hud_material(const hud_part& part, const hud_group& group) {
  material_record m{};
  tint_colour(group.colour, part.colour, m.colour);
  add_emissive_bytes(group.emissive, part.emissive, m.emissive);
  m.metallic = group.metallic;
  m.smoothness = group.smoothness;
  m.translucency = group.translucency;
  // The flags are joined, so either the part or the group alone can switch ambient or sun light
  // off.
  const uint32_t f = part.render_flags | group.flags;
  m.ambient_on = (f & no_ambient_flag) == 0;
  m.sun_on = (f & no_sun_flag) == 0;
  return m;
}

void draw_hud_group(hud_part& part, int32_t g, const mat4& world, uint32_t object_id, pick_entry pick,
                    int32_t part_index) {
  const hud_group& group = part.groups[size_t(g)];
  // Asked before the visibility tests, so the hook runs for groups that are then skipped as well.
  const texture_set textures = source.part_textures ? source.part_textures(part, g, object_id) : group.textures;
  if (group.vertex_count <= 0 || group.alpha <= 0.0f || (part.colour >> 24) == 0) return;
  uint32_t pick_id = no_pick_id;
  // Only a group that will really be drawn adds a pick entry. `pick` is a copy, so the part index
  // written here does not reach the caller's entry.
  if ((part.part_flags & part_not_pickable_flag) == 0) {
    pick.bytes[1] = uint8_t(part_index);
    pick_id = render_frame_list_append(pick);
  }
  gpu().set_material(hud_material(part, group));
  apply_texture_animation(part.animation);
  gpu().set_world_matrix(world.m);
  gpu().draw(part.vertices, group.first_vertex, group.vertex_count, textures, pick_id);
  reset_texture_animation(part.animation);
  count_draw(uint32_t(group.vertex_count));
}

}  // namespace

void set_hud_source(const hud_source& s) { source = s; }

// With aspect 1.5, an x position of 100 becomes 150 on any joint. Joint 159 also scales the x
// column of the three axis rows by 1.5, and joint 160 the x and y columns; the y and z positions
// stay as they are.
void scale_hud_placement(mat4& p, uint32_t joint, float aspect) {
  if (joint == 159 || joint == 160)
    for (int row = 0; row < 3; ++row) p.m[row * 4] *= aspect;
  if (joint == 160)
    for (int row = 0; row < 3; ++row) p.m[row * 4 + 1] *= aspect;
  p.m[12] *= aspect;
}

void draw_hud_worn_object(int32_t slot_index, const mat4& camera, const hud_worn_slot& worn, pick_entry pick) {
  hud_avatar avatar;
  const bool own = source.own_avatar && source.own_avatar(avatar);
  const uint32_t object_id = source.attachment_id && own ? source.attachment_id(avatar.session, slot_index) : 0;
  for (size_t i = 0; i < worn.parts.size(); ++i) {
    hud_part part = worn.parts[i];
    if (!part.enabled) continue;
    uint32_t joint = part.joint;
    mat4 placement = part.placement;
    // The hook gets references and may have changed them even when it answers false, so both
    // values are taken from the part again in that case.
    if (!(source.edited_part && source.edited_part(slot_index, int32_t(i), joint, placement))) {
      joint = part.joint;
      placement = part.placement;
    }
    if (joint < first_screen_joint) continue;
    // Set before the mesh test below, so an enabled screen part whose vertices are still 0 keeps
    // the pass running next frame.
    hud_present.store(1, std::memory_order_release);
    scale_hud_placement(placement, joint, source.window_aspect ? source.window_aspect() : 1.0f);
    mat4 world;
    mat4_mul(placement, camera, world);
    if (part.vertices == 0) continue;
    for (size_t g = 0; g < part.groups.size(); ++g)
      draw_hud_group(part, int32_t(g), world, object_id, pick, int32_t(i));
  }
}

void draw_hud_attachments() {
  hud_avatar avatar;
  if (!source.own_avatar || !source.own_avatar(avatar) || !avatar.slots) return;
  // Entry layout: byte 0 the kind, byte 1 the part, bytes 2-3 the list index, 4-5 the session and
  // 6-7 the slot.
  pick_entry pick;
  pick.bytes[0] = pick_worn_on_screen;
  put_u16(pick, 2, avatar.list_index);
  put_u16(pick, 4, avatar.session);
  const mat4 camera = camera_matrix();
  set_hud_frame_state();
  for (int32_t k = 0; k < worn_slot_count; ++k) {
    put_u16(pick, 6, uint16_t(k));
    draw_hud_worn_object(k, camera, avatar.slots[k], pick);
  }
}

void run_hud_step() {
  if (source.own_wears_screen_parts && source.own_wears_screen_parts()) hud_present.store(1, std::memory_order_release);
  if (hud_present.load(std::memory_order_acquire) != 0) {
    // Cleared before drawing so that only parts met in this pass set it again. Once the last one
    // is gone, one more pass runs, finds nothing and leaves the flag at 0.
    hud_present.store(0, std::memory_order_release);
    draw_hud_attachments();
  }
  hud_drawn.store(hud_present.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace tavrin

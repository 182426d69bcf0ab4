/*
 * Draws the listed avatars for one pass and, in the main pass, the webcam pictures and speaking
 * markers above them. draw_avatars takes the frame from the avatar source and sends each record
 * through draw_one_avatar, which tests the view, assigns the pick id, draws the body and hands the
 * worn slots to draw_avatar_worn_object. Webcams and markers follow, because they read the pick
 * ids and visibility flags that the avatar loop has just written. Those flags and the round-robin
 * counters live in one shared pass_state. main_pass_flag decides whether translucent parts are
 * drawn directly or listed for later.
 */
#include "graphics/passes/avatar_pass.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <utility>

#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"

namespace tavrin {

namespace {

// Positions 0 to 19 of the list have a visibility flag. An avatar at 20 or later is still drawn,
// but gets no webcam picture or speaking marker.
constexpr int32_t visible_room = 20;
constexpr float view_box_size = 74136.0f, light_radius = 8600.0f, shadow_margin = 8600.0f;
constexpr float cell_size = 65536.0f;
constexpr uint32_t speaking_window_ms = 300;
constexpr int32_t webcam_age_limit = 2000;
constexpr uint32_t render_flags_outside = 4, render_flags_inside = 8;

struct pass_state {
  uint8_t visible[visible_room]{};
  int32_t lod_frame = 0;  // 0..63
  int32_t robin_frames = 0, robin_index = 0;
};
pass_state state;

mat4 identity_matrix() {
  mat4 m;
  mat4_identity(m);
  return m;
}

vec3 translation_of(const mat4& m) { return {m.m[12], m.m[13], m.m[14]}; }

// Shifts the cell-relative world matrix by whole cells, making it relative to the camera's cell.
// With cell_dx = -1 and m[12] = 500, the x translation becomes 500 - 65536 = -65036.
mat4 drawing_matrix(const avatar_record& avatar) {
  mat4 m = avatar.world;
  m.m[12] += float(avatar.cell_dx) * cell_size;
  m.m[13] += float(avatar.cell_dy) * cell_size;
  m.m[14] += float(avatar.cell_dz) * cell_size;
  return m;
}

uint8_t colour_byte(uint32_t colour, int32_t index) { return uint8_t(colour >> (8 * index)); }

material_record avatar_material(const avatar_frame& frame) {
  material_record m{};
  std::fill(std::begin(m.colour), std::end(m.colour), 1.0f);
  m.ambient_on = frame.lighting_on;
  m.sun_on = frame.lighting_on;
  m.ambient_downwards = 1;
  m.no_ambient_sun_underground = frame.own_underground;
  return m;
}

// Two-byte fields are stored low byte first: list index 2047 (0x7FF) gives bytes[2] = 0xFF and
// bytes[3] = 7. Slot 0xFFFF stands for the body, since worn slots end at 31.
pick_entry avatar_pick(int32_t list_index, uint16_t session, uint16_t slot, uint8_t part) {
  pick_entry e;
  e.bytes[0] = pick_avatar;
  e.bytes[1] = part;
  e.bytes[2] = uint8_t(list_index);
  e.bytes[3] = uint8_t(list_index >> 8);
  e.bytes[4] = uint8_t(session);
  e.bytes[5] = uint8_t(session >> 8);
  e.bytes[6] = uint8_t(slot);
  e.bytes[7] = uint8_t(slot >> 8);
  return e;
}

// In view for this pass; under the ray-traced renderer an avatar outside
// the box is still drawn, flagged.
bool avatar_in_view(const avatar_frame& frame, const vec3& at) {
  if (main_pass_flag) {
    const bool inside = gpu().box_visible(at, {view_box_size, view_box_size, view_box_size});
    if (frame.ray_traced) {
      gpu().set_render_flags(inside ? render_flags_inside : render_flags_outside);
    } else if (!inside) {
      return false;
    }
    // Lights are chosen around the avatar here, before its draws; the ray-traced case reaches this
    // even when the box is out of view.
    select_lights_near(true, light_radius, at);
    return true;
  }
  // Outside the main pass all four corners are zero, so the size of the tested area comes from
  // shadow_margin alone.
  const vec3 corners[4]{};
  return gpu().quad_visible(at, corners, shadow_margin);
}

void draw_body(const avatar_record& avatar, uint32_t pick_id) {
  const texture_set textures{avatar.skin, 0, 0};
  for (const avatar_body_slot& slot : avatar.body) {
    if (!slot.present || slot.vertex_count <= 0) continue;
    gpu().draw_skinned_indexed(slot.vertices, 0, slot.indices, 0, slot.vertex_count, avatar.bones, textures, pick_id);
    if (main_pass_flag) count_draw(uint32_t(slot.vertex_count));
  }
}

// Each early return leaves the avatar's visibility flag at the 0 draw_avatars gave it, and its
// pick_id from an earlier pass. Anything reading pick_id must therefore check avatar_visible
// first, as draw_webcams does.
void draw_one_avatar(const avatar_frame& frame, avatar_record& avatar, int32_t list_index) {
  if (avatar.blocked) return;
  const mat4 matrix = drawing_matrix(avatar);
  if (!avatar_in_view(frame, translation_of(matrix))) return;
  if (avatar.bones == 0) return;
  if (avatar.own && avatar.own_invisible) return;
  // The own body is left out of the main pass only, so the other pass still draws it. Its worn
  // objects are drawn in both cases.
  const bool body_drawn = !(avatar.own && main_pass_flag && frame.hide_own_body);
  gpu().set_world_matrix(matrix.m);
  const bool unpickable = avatar.own && frame.mouse_look;
  // Must be stored before the body and worn objects are drawn, because worn_part_pick falls back
  // to this id for parts without an entry of their own.
  avatar.pick_id = unpickable ? no_pick_id : render_frame_list_append(avatar_pick(list_index, avatar.session, 0xFFFF, 0));
  gpu().set_material(avatar_material(frame));
  if (body_drawn) draw_body(avatar, avatar.pick_id);
  for (int32_t slot = 0; slot < avatar_worn_slots; ++slot) {
    worn_object_context context;
    context.avatar = &avatar;
    context.list_index = list_index;
    context.slot = slot;
    context.body_drawn = body_drawn;
    context.mouse_look = frame.mouse_look;
    context.matrix = matrix;
    draw_avatar_worn_object(context);
  }
  if (list_index < visible_room) state.visible[list_index] = body_drawn;
}

// Refreshes the worn textures of one avatar of the table every 16th main pass, so a table of 5 is
// covered in 80. The modulo also brings the index back into range when the table has shrunk, and
// the count check before it prevents a division by zero.
void advance_round_robin(const avatar_frame& frame) {
  if (++state.robin_frames < 16) return;
  state.robin_frames = 0;
  if (frame.table_count <= 0) return;
  state.robin_index = (state.robin_index + 1) % frame.table_count;
  const avatar_source& source = current_avatar_source();
  if (!source.refresh_worn_object_textures) return;
  for (int32_t slot = 0; slot < avatar_worn_slots; ++slot) source.refresh_worn_object_textures(state.robin_index, slot);
}

void set_view(int32_t session, const webcam_view& view) {
  const avatar_source& source = current_avatar_source();
  if (source.set_webcam_view) source.set_webcam_view(session, view.scale, view.quality);
}

// White emissive and no lights keep the pictures independent of the scene's lighting. The
// reception is set before the age test, so a watched webcam whose picture is too old to draw still
// has its quality adjusted.
void draw_webcams(const avatar_frame& frame) {
  material_record white{};
  std::fill(std::begin(white.colour), std::end(white.colour), 1.0f);
  std::fill(std::begin(white.emissive), std::end(white.emissive), 1.0f);
  gpu().set_material(white);
  clear_lights();
  for (size_t i = 0; i < frame.list.size(); ++i) {
    avatar_record* avatar = frame.list[i];
    if (!avatar) continue;
    const bool visible = avatar_visible(int32_t(i));
    const float h = webcam_height(*avatar);
    if (avatar->own) {
      if (!frame.own_webcam_running) continue;
    } else {
      if (!avatar->has_webcam) continue;
      if (avatar->viewer_session >= 0) {
        if (!visible) {
          // Out of view, or beyond the first 20 positions, the stream drops to the smallest scale
          // and quality 0 instead of being left at its last setting.
          set_view(avatar->viewer_session, {1, 0});
        } else {
          set_view(avatar->viewer_session, watched_webcam_view(*avatar));
        }
      }
    }
    if (!visible || avatar->webcam_age > webcam_age_limit) continue;
    mat4 raised = drawing_matrix(*avatar);
    raised.m[13] += h;
    draw_webcam_billboard(avatar->pick_id, avatar->webcam_texture, raised);
  }
}

// Builds a matrix whose first three rows are the camera's axes, so the marker faces the camera,
// and places it above the avatar: 2200 mm up for gender 0 at scale 1, 2000 mm for gender 1.
void draw_speaking_markers(const avatar_frame& frame) {
  clear_lights();
  for (size_t i = 0; i < frame.list.size(); ++i) {
    const avatar_record* avatar = frame.list[i];
    if (!avatar || !avatar_visible(int32_t(i)) || !avatar->has_spoken) continue;
    // The unsigned difference stays right when the millisecond clock wraps: now 100 and last
    // 0xFFFFFFF0 give 116, still inside the window.
    if (frame.now_ms - avatar->last_speaking_ms > speaking_window_ms) continue;
    mat4 m = identity_matrix();
    for (int32_t row = 0; row < 3; ++row) {
      m.m[row * 4 + 0] = frame.camera_axes[row].x;
      m.m[row * 4 + 1] = frame.camera_axes[row].y;
      m.m[row * 4 + 2] = frame.camera_axes[row].z;
    }
    const mat4 placed = drawing_matrix(*avatar);
    m.m[12] = placed.m[12] + avatar->position_offset.x;
    m.m[13] = placed.m[13] + 2000.0f * avatar->scale + float(1 - avatar->gender) * 200.0f + avatar->position_offset.y;
    m.m[14] = placed.m[14] + avatar->position_offset.z;
    material_record marker{};
    std::fill(std::begin(marker.colour), std::end(marker.colour), 1.0f);
    const vec3 e = speaking_marker_emissive(avatar->voice_level);
    marker.emissive[0] = e.x;
    marker.emissive[1] = e.y;
    marker.emissive[2] = e.z;
    gpu().set_material(marker);
    draw_speaking_marker(m);
  }
}

// The own avatar's index in the list, or -1.
int32_t own_index(const avatar_frame& frame) {
  for (size_t i = 0; i < frame.list.size(); ++i)
    if (frame.list[i] && frame.list[i]->own) return int32_t(i);
  return -1;
}

// The order of the tests matters: in mouse look every part takes the avatar's id, or none for the
// own avatar, before part flags count. Otherwise flag bit 8 wins over pickable_by_itself.
uint32_t worn_part_pick(const worn_object_context& c, const worn_object_record& worn, const worn_part_record& part,
                        int32_t part_index) {
  if (c.mouse_look) return c.avatar->own ? no_pick_id : c.avatar->pick_id;
  if (part.flags & 0x100) return no_pick_id;
  if (worn.pickable_by_itself)
    return render_frame_list_append(avatar_pick(c.list_index, c.avatar->session, uint16_t(c.slot), uint8_t(part_index)));
  return c.avatar->pick_id;
}

void draw_worn_part(const worn_object_context& c, const worn_part_record& part, const mat4& matrix, uint32_t pick_id) {
  const texture_set textures = update_part_textures(part);
  // Only the main pass defers translucent parts; the other pass draws them at once like opaque
  // ones.
  if (main_pass_flag && part.translucent) {
    add_translucent_worn_part(part, matrix, pick_id);
    return;
  }
  if (part.rigged) {
    // A part with its own bones is placed by its own matrix; one that shares the avatar's bones
    // uses the avatar's matrix, and its placement and joint have no effect.
    const bool own_bones = part.own_bones != 0;
    gpu().set_world_matrix(own_bones ? matrix.m : c.matrix.m);
    gpu().draw_skinned(part.vertices, 0, part.vertex_count, own_bones ? part.own_bones : c.avatar->bones, textures,
                       pick_id);
  } else {
    gpu().set_world_matrix(matrix.m);
    gpu().draw(part.vertices, 0, part.vertex_count, textures, pick_id);
  }
  if (main_pass_flag) count_draw(uint32_t(part.vertex_count));
}

}  // namespace

// The negated test also turns NaN into 0. Lengths from 2e10 mm up are capped before the
// conversion, which would otherwise overflow int32_t. 1239 mm gives 123.
int32_t whole_centimetres(float millimetres) {
  if (!(millimetres > 0)) return 0;
  return millimetres >= 2e10f ? INT32_MAX : int32_t(millimetres / 10.0f);
}

float webcam_height(const avatar_record& avatar) {
  return 2000.0f * avatar.scale + float(1 - avatar.gender) * 200.0f + 200.0f + 90.0f;
}

webcam_view watched_webcam_view(const avatar_record& avatar) {
  const float h = webcam_height(avatar);
  const vec3 to{avatar.offset_from_camera.x, avatar.offset_from_camera.y + h, avatar.offset_from_camera.z};
  return webcam_view_for(whole_centimetres(vec3_length(to)), gpu().pixel_factor());
}

// Picks the scale from the estimated size f and, at scale 1, lowers quality by 5 per metre. With
// factor 1000, 250 cm gives f = 128 and quality 79 - 10 - 2 = 67; 40 cm gives f = 800 and {4, 80}.
// Distance 0 skips the division and gets scale 8.
webcam_view webcam_view_for(int32_t distance_cm, float pixel_factor) {
  const float f = distance_cm > 0 ? 32.0f / float(distance_cm) * pixel_factor : 1e30f;
  // Splitting into metres and remainder avoids distance_cm * 5, which would overflow for the
  // INT32_MAX that whole_centimetres can return. Quality reaches 0 at 1580 cm.
  if (f <= 320.0f) return {1, std::max(0, 79 - distance_cm / 100 * 5 - distance_cm % 100 * 5 / 100)};
  if (f <= 640.0f) return {2, 80};
  if (f <= 1280.0f) return {4, 80};
  return {8, 80};
}

// Fades from grey to green as the voice rises: level 0 gives {0.8, 0.8, 0.8}, level 8192 about
// {0.3, 0.8, 0.3}. The cap, reached near level 13107, keeps red and blue from going negative.
vec3 speaking_marker_emissive(int32_t voice_level) {
  const float v = std::min(float(voice_level) * 6.103701889514923e-05f, 0.8f);
  return {0.8f - v, 0.8f, 0.8f - v};
}

bool avatar_visible(int32_t list_index) {
  return list_index >= 0 && list_index < visible_room && state.visible[list_index] != 0;
}

void draw_avatars() {
  note_pass_step("draw_avatars");
  const avatar_source& source = current_avatar_source();
  if (!source.frame) return;
  avatar_frame& frame = source.frame();
  // Cuts the source's own list in place, which keeps each index within the two bytes of a pick
  // entry.
  if (frame.list.size() > size_t(avatar_list_limit)) frame.list.resize(avatar_list_limit);
  state.lod_frame = (state.lod_frame + 1) & 63;
  const int32_t own = frame.mouse_look ? own_index(frame) : -1;
  const int32_t last = int32_t(frame.list.size()) - 1;
  // In mouse look the own avatar is drawn last. A found index means the list is not empty, so last
  // is valid here.
  if (own >= 0) std::swap(frame.list[size_t(own)], frame.list[size_t(last)]);
  std::fill(std::begin(state.visible), std::end(state.visible), uint8_t(0));
  for (size_t i = 0; i < frame.list.size(); ++i)
    if (frame.list[i]) draw_one_avatar(frame, *frame.list[i], int32_t(i));
  // Restores the flags for later draws, as the last avatar may have left them at
  // render_flags_outside.
  if (frame.ray_traced) gpu().set_render_flags(render_flags_inside);
  if (main_pass_flag) {
    advance_round_robin(frame);
    if (frame.webcams_shown) draw_webcams(frame);
    draw_speaking_markers(frame);
  }
  // Undone only after webcams and markers, because state.visible is indexed by the swapped
  // positions.
  if (own >= 0) std::swap(frame.list[size_t(own)], frame.list[size_t(last)]);
}

void draw_avatar_worn_object(const worn_object_context& c) {
  if (!c.avatar || c.slot < 0 || c.slot >= avatar_worn_slots) return;
  const worn_object_record& worn = c.avatar->worn[size_t(c.slot)];
  if (!worn.present) return;
  const avatar_source& source = current_avatar_source();
  for (size_t p = 0; p < worn.parts.size(); ++p) {
    const worn_part_record& part = worn.parts[p];
    // The joint test keeps the index below inside the 159 matrices of joint_matrices.
    if (!part.enabled || part.joint >= avatar_screen_joint) continue;
    const mat4 joint = c.avatar->joint_matrices ? c.avatar->joint_matrices[part.joint] : identity_matrix();
    mat4 partial, matrix;
    // The point goes from part space through the joint and then the avatar's matrix; swapping the
    // factors would misplace the part.
    mat4_mul(part.placement, joint, partial);
    mat4_mul(partial, c.matrix, matrix);
    // Emitters and lights are handled before the mesh and alpha tests, so a part with no mesh or
    // fully transparent still gives particles and light.
    if (part.has_particles && main_pass_flag && source.worn_part_emitter)
      source.worn_part_emitter(*c.avatar, c.slot, int32_t(p), matrix);
    if (main_pass_flag && source.worn_part_light) source.worn_part_light(*c.avatar, c.slot, int32_t(p), matrix);
    if (part.vertices == 0 || part.vertex_count <= 0) continue;
    if (part.group_alpha <= 0 || colour_byte(part.colour, 3) == 0) continue;
    draw_worn_part(c, part, matrix, worn_part_pick(c, worn, part, int32_t(p)));
  }
}

void draw_webcam_billboard(uint32_t pick_id, gpu_handle texture, const mat4& matrix) {
  gpu().set_world_matrix(matrix.m);
  gpu().draw(builtin().screen_quad, 0, 12, texture_set{texture, 0, 0}, pick_id);
}

void draw_speaking_marker(const mat4& matrix) {
  gpu().set_world_matrix(matrix.m);
  gpu().draw(builtin().speaking_marker.vertices, 0, 12, texture_set{builtin().speaking_marker.texture, 0, 0},
             no_pick_id);
}

texture_set update_part_textures(const worn_part_record& part) { return part.textures; }

void add_translucent_worn_part(const worn_part_record& part, const mat4& matrix, uint32_t pick_id) {
  translucent_draw_record record;
  record.group.vertices = part.vertices;
  record.group.rigged = part.rigged;
  record.group.vertex_count = part.vertex_count;
  record.group.colour[3] = part.group_alpha;
  record.block.colour = part.colour;
  record.bones = part.rigged ? part.own_bones : 0;
  record.pick_id = pick_id;
  record.textures = update_part_textures(part);
  record.placement = matrix;
  add_translucent_record(record);
  count_translucent_draw(uint32_t(part.vertex_count));
}

#ifdef TAVRIN_TEST_HOOKS
void reset_avatar_pass() { state = pass_state{}; }
#endif

}  // namespace tavrin

/*
 * Draws the parts of area objects group by group, sending each group to a direct draw, the land
 * drawing or the translucent list, or skipping it. begin_object_walk must come first: it stores
 * the camera, pass, back end and tables in the one frame record the part code reads. The caller
 * then runs set_slot_facts on a place and calls draw_object_part or draw_slot_parts, which pick
 * one of eight template instances. Main raster walks also fill the deferred lists and the
 * translucent animations, which write_back_translucent_animations later stores in the material
 * blocks.
 */
#include "graphics/passes/object_parts.h"

#include <cmath>
#include <deque>

#include "foundation/bytes.h"
#include "graphics/passes/area_objects.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/object_gizmo.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/schedule_stand_ins.h"
#include "graphics/passes/texture_animation.h"
#include "graphics/passes/translucent_pass.h"
#include "graphics/passes/translucent_parts.h"
#include "graphics/passes/zone_state.h"

namespace tavrin {

namespace {

namespace at = part_material_at;

constexpr float part_clip_radius = 56800.0f;
constexpr uint32_t deferred_first_capacity = 16;
constexpr uint32_t ray_traced_cuts_land = 0x10, ray_traced_deferred_0 = 0x20, ray_traced_deferred_1 = 0x40;
constexpr int32_t main_size_threshold = 0, shadow_size_threshold = 2;
constexpr int32_t max_bones = 192;

object_walk_frame frame;
std::vector<deferred_part> deferred[2];

// A translucent part's texture animation, kept while the translucent list
// refers to it, and the material block it came from.
struct animation_link {
  texture_animation animation;
  uint8_t* material = nullptr;
};
// A deque keeps its elements in place when more are pushed, so the pointers held by translucent
// records stay valid; a growing vector would move them.
std::deque<animation_link> translucent_animations;

vec3 translation_of(const mat4& m) { return {m.m[12], m.m[13], m.m[14]}; }

float distance_between(const vec3& a, const vec3& b) {
  vec3 d;
  vec3_sub(a, b, d);
  return vec3_length(d);
}

// The point is a row vector and the translation sits in elements 12 to 14, as in translation_of.
// No w is computed, so the matrix must be affine.
vec3 point_times(const vec3& p, const mat4& m) {
  return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

uint16_t part_flags(const uint8_t* material) { return get_u16le(material + at::flags); }
uint8_t colour_alpha(const uint8_t* material) { return material[at::colour + 3]; }

texture_animation read_animation(const uint8_t* material) {
  texture_animation a;
  a.p0 = get_f32le(material + at::animation_p0);
  a.p1 = get_f32le(material + at::animation_p1);
  a.mode = material[at::animation_mode];
  return a;
}

// Play once may have ended the animation: mode and p1 go back to the block.
void write_animation(const texture_animation& a, uint8_t* material) {
  // The mode decides: while it is unchanged the block is not touched, even if p1 differs.
  if (material[at::animation_mode] == a.mode) return;
  put_f32le(material + at::animation_p1, a.p1);
  material[at::animation_mode] = a.mode;
}

// The choices that hold for a whole walk: the pass, the back end (raster or
// ray traced) and whether drawn groups get pick entries (not in mouse-look).
// The part code below is one template over them, made once for each
// combination, so that its tests of them are settled when it is compiled
// instead of part by part.
template <bool main, bool rasterised, bool pickable>
struct walk_choices {
  static constexpr bool main_pass = main, raster = rasterised, picking = pickable;
};

// Zone bits and the deferred lists, for a part with some of the zone, list
// and cut bits; true when the part is drawn no further here.
template <class W>
[[gnu::noinline]] bool collect_zone_and_defer(const part_draw_place& place, const part_view& part, uint16_t flags) {
  if (W::main_pass && (flags & part_zone_bits) != 0) {
    vec3 camera;
    // camera_inside_part works with the bare placement, so the area offset is taken off the camera
    // instead of being added to the part.
    vec3_sub(frame.camera, place.area_offset, camera);
    if (camera_inside_part(part, place.slot->groups, camera)) camera_zone().bits |= uint16_t(flags & part_zone_bits);
  }
  // Ray traced walks defer nothing; they draw such parts in place and pass the bits on as render
  // flags in draw_group.
  if (!W::raster || (flags & (part_deferred_0 | part_deferred_1)) == 0) return false;
  const int32_t list = (flags & part_deferred_0) ? draw_deferred_0 : draw_deferred_1;
  // A walk over one deferred list lets through only that list's parts. A part with both bits
  // belongs to list 0.
  if (place.mode != draw_normally) return place.mode != list;
  // In normal mode both passes skip the part here, but only the main pass queues it. The list
  // constant doubles as the array index, so the two constants must be 0 and 1.
  if (W::main_pass) deferred[list].push_back({place.slot->object_id, place.part_index});
  return true;
}

// Hands the light of a part whose light range is not 0 to the source.
[[gnu::noinline]] void add_light_of(const area_object_source& source, const part_view& part,
                                    const part_draw_place& place, const mat4& matrix, uint16_t range) {
  const uint8_t* m = part.material;
  const bool black = m[at::light_colour] == 0 && m[at::light_colour + 1] == 0 && m[at::light_colour + 2] == 0;
  if (black) return;
  if (!source.add_part_light) return;
  part_light light;
  light.owner = place.slot->object_id;
  light.part = place.part_index;
  light.position = translation_of(matrix);
  light.distance = distance_between(light.position, frame.camera);
  // The direction is the matrix's first row, the part's x axis, and is not normalised: a scaled
  // placement gives a longer or shorter vector.
  light.direction = {matrix.m[0], matrix.m[1], matrix.m[2]};
  light.cone = m[at::light_cone];
  for (int k = 0; k < 3; ++k) light.colour[k] = m[at::light_colour + k];
  light.intensity = m[at::light_intensity];
  light.range = range;
  source.add_part_light(light);
}

// The part's clip test and the lights of a moving object; false: not drawn.
template <class W>
bool near_enough(const object_walk_frame& f, const part_draw_place& place, const vec3& translation) {
  const pass_calls& calls = *f.calls;
  if (W::raster && !calls.clip_test(translation, part_clip_radius)) return false;
  if constexpr (W::main_pass) {
    // This selection changes the lights for the draws that follow too, so first_in_area, when
    // given, is set to let the caller know.
    if (place.slot->object_flags != 0) {
      select_lights_near(true, part_clip_radius, translation);
      if (place.first_in_area) *place.first_in_area = true;
    }
    return true;
  } else {
    // Squared values are compared to avoid a root. The main pass has no such test here; its
    // distance limit is applied to each group in draw_group.
    return vec3_dot_f32(translation, translation) <= f.view_distance_squared;
  }
}

void update_part_bones(const part_view& part) {
  if (!part.bones) return;
  // Joints past 192 are not uploaded: a part with 250 gets a buffer of 192. The buffer is created
  // on first use and its handle kept through part.bones, where 0 means none yet.
  const int32_t count = part.joint_count < max_bones ? part.joint_count : max_bones;
  if (*part.bones == 0) *part.bones = gpu().create_bone_buffer(count);
  const std::vector<float> matrices = part_skinning_matrices(count);
  gpu().update_bone_buffer(*part.bones, count, matrices.data());
}

// The part's own bone buffer, or the shared one while it has none.
gpu_handle part_bones(const part_view& part) {
  return part.bones && *part.bones ? *part.bones : builtin().default_bones;
}

translucent_group group_fields(const part_view& part, const group_view& g) {
  translucent_group r;
  r.vertices = part.vertices;
  r.rigged = part.rigged;
  r.first_vertex = g.first_vertex;
  r.vertex_count = g.vertex_count;
  for (int k = 0; k < 4; ++k) r.colour[k] = g.colour[k];
  for (int k = 0; k < 3; ++k) r.emissive[k] = g.emissive[k];
  r.flags = g.flags;
  r.metallic = g.metallic;
  r.smoothness = g.smoothness;
  r.translucency = g.translucency;
  return r;
}

translucent_block block_fields(const uint8_t* m) {
  translucent_block r;
  r.flag_byte = m[at::render_flags];
  for (int k = 0; k < 3; ++k) r.emissive[k] = m[at::emissive + k];
  r.flags_word = part_flags(m);
  r.colour = get_u32le(m + at::colour);
  return r;
}

translucent_draw_record group_record(const part_draw_place& place, const part_view& part, const group_view& g,
                                     int32_t group_index, const mat4& matrix, uint32_t pick_id) {
  const uint8_t* m = part.material;
  translucent_draw_record r;
  r.depth_write = (g.flags & 0x10) == 0;
  r.sort_bias = g.sort_bias;
  r.domain_flag_b = place.area->domain_flag_b;
  r.group_index = uint16_t(group_index);
  r.group = group_fields(part, g);
  r.block = block_fields(m);
  r.bones = part.rigged ? part_bones(part) : 0;
  r.pick_id = pick_id;
  r.textures = g.textures;
  r.placement = matrix;
  return r;
}

// Out of line: the record is large and most groups are opaque.
[[gnu::noinline]] void hand_to_translucent_list(const part_draw_place& place, const part_view& part,
                                               const group_view& g, int32_t group_index, const mat4& matrix,
                                               uint32_t pick_id) {
  translucent_draw_record r = group_record(place, part, g, group_index, matrix, pick_id);
  // Each group gets its own copy of the animation, even when groups share a material block. At
  // write-back the first copy with a changed mode updates the block, and later copies with that
  // same mode are skipped.
  translucent_animations.push_back({read_animation(part.material), part.material});
  r.block.animation = &translucent_animations.back().animation;
  add_translucent_part(r, {g.bounds_min[0], g.bounds_min[1], g.bounds_min[2]},
                       {g.bounds_max[0], g.bounds_max[1], g.bounds_max[2]}, frame.camera);
}

template <class W>
[[gnu::always_inline]] inline uint32_t group_pick_id(const part_draw_place& place, uint16_t flags) {
  // Groups that cannot be picked add nothing to the list.
  if (!W::picking || (flags & part_not_pickable)) return no_pick_id;
  // Built as one word and stored whole: the list reads the entry back at
  // once, and a read of a word just written in pieces waits for them.
  const uint64_t part_byte = uint64_t(uint8_t(place.part_index)) << 8;
  pick_entry entry;
  // Only byte 1, the part index, differs from the slot's template: part 5 puts 0x0500 into the
  // little-endian word. The index is cut to eight bits, so part 300 is stored as 44.
  put_u64le(entry.bytes.data(), (get_u64le(place.pick_template.bytes.data()) & ~uint64_t(0xFF00)) | part_byte);
  return render_frame_list_append(entry);
}

// The rejecting tests run before the pick entry is made, so a group that is too far, too small,
// empty or fully transparent takes no entry. What remains goes to the land drawing, to the
// translucent list or to a direct draw, in that order of choice.
template <class W>
[[gnu::always_inline]] inline void draw_group(const object_walk_frame& f, const part_draw_place& place,
                                              const part_view& part, const group_view& g, int32_t group_index,
                                              const mat4& matrix, uint16_t flags) {
  const pass_calls& calls = *f.calls;
  const float camera_distance = *part.camera_distance;
  // This is the distance to the near side of the group's sphere: 5000 with a radius of 800 gives
  // 4200. With the camera inside the sphere it is negative, and the clamp to 1 below keeps
  // group_big_enough from rejecting the group.
  float d = camera_distance - g.radius;
  if (d > f.view_distance) return;
  if (d < 1.0f) d = 1.0f;
  if (!group_big_enough(g.radius, d, f.pixel_size_exponent, W::main_pass)) return;
  if (g.vertex_count <= 0) return;
  const uint8_t alpha = colour_alpha(part.material);
  // Zero alpha in the block or the group hides it, except for parts with part_deferred_1, which
  // are drawn regardless.
  if ((alpha == 0 || g.colour[3] <= 0) && !(flags & part_deferred_1)) return;
  const uint32_t pick_id = group_pick_id<W>(place, flags);
  // These groups leave here, before the material, the texture animation and the draw count are
  // touched.
  if (g.land_textured) {
    draw_land_textured_part(pick_id, place.area->domain_flag_b, g.vertex_count, g.first_vertex, part.vertices);
    return;
  }
  // In raster walks a block alpha below 255, a group alpha other than 1 or a media picture makes a
  // group translucent: the main pass queues it and the other pass drops it. Ray traced walks and
  // the walk over deferred list 1 go on and draw it directly.
  if ((alpha < 0xFF || g.colour[3] != 1.0f || g.media_picture) && W::raster && place.mode != draw_deferred_1) {
    if (W::main_pass) hand_to_translucent_list(place, part, g, group_index, matrix, pick_id);
    return;
  }
  // Every applied animation is reset after its draw: a part without one
  // has nothing to apply or reset.
  const bool animated = part.material[at::animation_mode] != 0;
  texture_animation animation;
  if (animated) animation = read_animation(part.material);
  if constexpr (W::main_pass) {
    const uint8_t* m = part.material;
    calls.set_material(group_material(g, m[at::render_flags], m + at::emissive, get_u32le(m + at::colour),
                                      place.area->domain_flag_b, *f.zone));
    if (animated) apply_texture_animation(animation);
  }
  const bool cuts_land = (flags & part_cuts_land) != 0;
  if constexpr (W::raster) {
    // Paired with the second call after the draw, so the changed depth state holds for this group
    // alone.
    if (cuts_land) calls.set_depth_state_high(false, true);
  } else {
    // The bits add up: a part that cuts the land and has part_deferred_0 sends 0x10 | 0x20 = 0x30.
    uint32_t render_flags = cuts_land ? ray_traced_cuts_land : 0;
    if (flags & part_deferred_0) render_flags |= ray_traced_deferred_0;
    if (flags & part_deferred_1) render_flags |= ray_traced_deferred_1;
    if (render_flags) calls.set_render_flags(render_flags);
  }
  if (part.rigged)
    calls.draw_skinned(part.vertices, g.first_vertex, g.vertex_count, part_bones(part), g.textures, pick_id);
  else
    calls.draw(part.vertices, g.first_vertex, g.vertex_count, g.textures, pick_id);
  if (W::raster && cuts_land) calls.set_depth_state_high(false, false);
  if (animated) {
    reset_texture_animation(animation);
    // A direct draw is finished here, so its state can go back at once; groups in the translucent
    // list wait for write_back_translucent_animations.
    write_animation(animation, part.material);
  }
  if (W::main_pass) count_draw(uint32_t(g.vertex_count));
}

// Inlined into the loop over a slot's parts as well as made on its own.
template <class W>
[[gnu::always_inline]] inline void draw_one_part(const object_walk_frame& f, const part_draw_place& place,
                                                 const part_view& part) {
  const area_object_source& source = *f.source;
  const slot_view& slot = *place.slot;
  if (source.mesh_editor_edits && source.mesh_editor_edits(slot.object_id, place.part_index)) return;
  const uint16_t flags = part_flags(part.material);
  // Most parts have none of the zone, list and cut bits: tested here, inline.
  if ((flags & part_zone_list_or_cut_bits) != 0 && collect_zone_and_defer<W>(place, part, flags)) return;
  // Tested after the zone and list step, so a disabled part still sets its zone bits and still
  // enters the deferred lists.
  if (part.material[at::enabled] == 0) return;
  // The offset goes onto a copy; added to the stored placement it would pile up with every draw.
  mat4 matrix = *part.placement;
  // Parts of the edited object are placed by the gizmo instead of their area, so they follow a
  // drag.
  const vec3 offset = place.edited ? moving_part_offset(slot) : place.area_offset;
  matrix.m[12] += offset.x;
  matrix.m[13] += offset.y;
  matrix.m[14] += offset.z;
  // Most parts carry no light (range 0): tested here, inline.
  if (W::main_pass) {
    // The light is handed over before the clip test, so a lamp outside the view can still light
    // what is inside it.
    if (const uint16_t range = get_u16le(part.material + at::light_range); range != 0)
      add_light_of(source, part, place, matrix, range);
  }
  const vec3 translation = translation_of(matrix);
  if (!near_enough<W>(f, place, translation)) return;
  if (part.group_count <= 0 || !part.has_mesh) return;
  f.calls->set_world_matrix(matrix.m);
  // The distance is cached in the part and refreshed only on the object's turn. The negated test
  // also catches zero and NaN, so a part without a usable distance gets one at once.
  if (!(*part.camera_distance > 0) || place.distance_due)
    *part.camera_distance = distance_between(translation, f.camera);
  // Must come before the groups, which fetch the handle through part_bones: the buffer may be
  // created in this very call.
  if (part.rigged && slot.has_animations) update_part_bones(part);
  for (int32_t i = 0; i < part.group_count; ++i)
    draw_group<W>(f, place, part, group_of_part(part, slot.groups, i), i, matrix, flags);
}

template <class W>
void draw_part(const part_draw_place& place, const part_view& part) {
  draw_one_part<W>(frame, place, part);
}

template <class W>
void draw_parts(part_draw_place& place, std::span<const part_view> parts) {
  // A copy of its own: the front end's calls cannot change it, so its
  // fields are read once for the slot, not again after every call.
  const object_walk_frame f = frame;
  for (size_t i = 0; i < parts.size(); ++i) {
    place.part_index = uint32_t(i);
    draw_one_part<W>(f, place, parts[i]);
  }
}

// The part code made for one combination of the walk's choices.
struct part_drawers {
  void (*part)(const part_draw_place& place, const part_view& part);
  void (*parts)(part_draw_place& place, std::span<const part_view> parts);
};

template <int choice>  // bit 2: the main pass; bit 1: raster; bit 0: picking
constexpr part_drawers drawers_for() {
  using W = walk_choices<(choice & 4) != 0, (choice & 2) != 0, (choice & 1) != 0>;
  return {&draw_part<W>, &draw_parts<W>};
}

constexpr part_drawers drawers_by_choice[8] = {drawers_for<0>(), drawers_for<1>(), drawers_for<2>(), drawers_for<3>(),
                                               drawers_for<4>(), drawers_for<5>(), drawers_for<6>(), drawers_for<7>()};

// The drawers of the choices read by begin_object_walk.
const part_drawers& walk_drawers() {
  // The bits must match those that drawers_for decodes and the order of the table: a main raster
  // pass outside mouse-look gives 4 | 2 | 1 = 7, and a ray traced one in mouse-look gives 4.
  return drawers_by_choice[(frame.main_pass ? 4 : 0) | (frame.raster ? 2 : 0) | (frame.mouse_look ? 0 : 1)];
}

}  // namespace

object_walk_frame& walk_frame() { return frame; }

// Flags, distances and the camera are copied and stay fixed until the next call. The front end,
// the source and the zone are kept as pointers, so they must outlive the walk, and changes to them
// show during it.
void begin_object_walk() {
  const frame_inputs in = read_frame_inputs();
  const area_object_source& source = area_objects_source();
  frame.camera = in.camera_position;
  frame.camera_area[0] = in.camera_area[0];
  frame.camera_area[1] = in.camera_area[1];
  frame.camera_level = in.camera_level;
  frame.view_distance = view_distance();
  frame.view_distance_squared = frame.view_distance * frame.view_distance;
  frame.main_pass = main_pass_flag != 0;
  frame.raster = !gpu().uses_ray_tracing();
  frame.mouse_look = source.mouse_look && source.mouse_look();
  frame.edited_object = source.edited_object ? source.edited_object() : 0;
  frame.pixel_size_exponent = area_objects().pixel_size_exponent;
  frame.frame_counter = area_objects().frame_counter;
  frame.calls = &gpu();
  frame.source = &source;
  frame.zone = &camera_zone();
}

// Builds the entry that serves as a slot's template. Byte 1 must stay the part index, because
// group_pick_id replaces exactly that byte; the area index is cut to 16 bits.
pick_entry area_object_pick(uint32_t part_index, int32_t area_index, uint16_t area, uint16_t object_number) {
  pick_entry e;
  e.bytes[0] = pick_area_object;
  e.bytes[1] = uint8_t(part_index);
  put_u16le(&e.bytes[2], uint16_t(area_index));
  put_u16le(&e.bytes[4], area);
  put_u16le(&e.bytes[6], object_number);
  return e;
}

void set_slot_facts(part_draw_place& place) {
  const uint32_t id = place.slot->object_id;
  // An edited id of 0 stands for no object, so a slot whose own id is 0 must not match it.
  place.edited = id != 0 && id == frame.edited_object;
  // Spreads the distance updates over 64 counter values: object 130 is due when the counter is 2.
  // The counter has to stay within 0 to 63, or no object comes due.
  place.distance_due = place.object_number % 64 == frame.frame_counter;
}

// The caller sets place.part_index beforehand; draw_slot_parts sets it itself for each part.
void draw_object_part(const part_draw_place& place, const part_view& part) { walk_drawers().part(place, part); }

void draw_slot_parts(part_draw_place& place, std::span<const part_view> parts) {
  walk_drawers().parts(place, parts);
}

// The camera is brought into the part's own space by the inverse placement, so the groups' bounds
// can be compared axis by axis without transforming boxes. A camera exactly on a face counts as
// inside, and one matching group is enough.
bool camera_inside_part(const part_view& part, const std::vector<group_view>& groups, const vec3& camera) {
  if (!part.has_mesh) return false;
  mat4 inverse;
  mat4_invert(*part.placement, inverse);
  const vec3 p = point_times(camera, inverse);
  for (int32_t i = 0; i < part.group_count; ++i) {
    const group_view& g = group_of_part(part, groups, i);
    if (p.x >= g.bounds_min[0] && p.x <= g.bounds_max[0] && p.y >= g.bounds_min[1] && p.y <= g.bounds_max[1] &&
        p.z >= g.bounds_min[2] && p.z <= g.bounds_max[2])
      return true;
  }
  return false;
}

// Locks the gizmo state on each call, that is, once for each part of the edited object that gets
// this far.
vec3 moving_part_offset(const slot_view& slot) {
  return gizmo_placement_offset(frame.camera_area, frame.camera_level, slot.own_offset);
}

// Exponents are compared instead of dividing radius by distance, so the size is judged in powers
// of two. Radius 1024 at distance 4096 differs by -2; with a pixel size exponent of 4, e is 2,
// enough for the main pass (above 0) but not for the other (above 2). The negated tests also
// reject NaN.
bool group_big_enough(float radius, float distance, int32_t pixel_size_exponent, bool main_pass) {
  if (!(radius > 0) || !(distance > 0)) return false;
  const int64_t e = int64_t(float_exponent(radius)) + pixel_size_exponent - float_exponent(distance);
  return e > (main_pass ? main_size_threshold : shadow_size_threshold);
}

std::vector<deferred_part>& deferred_list(int32_t list) { return deferred[list == draw_deferred_0 ? 0 : 1]; }

// Clearing keeps the memory, so the reserve takes effect on first use and later frames reuse what
// the lists have grown to.
void empty_deferred_lists() {
  for (std::vector<deferred_part>& list : deferred) {
    list.clear();
    if (list.capacity() < deferred_first_capacity) list.reserve(deferred_first_capacity);
  }
}

// Belongs after the translucent list is drawn, when play-once animations may have ended. Clearing
// leaves the records' animation pointers dangling, so the list must not be drawn again afterwards,
// and the material blocks must still exist.
void write_back_translucent_animations() {
  for (const animation_link& link : translucent_animations) write_animation(link.animation, link.material);
  translucent_animations.clear();
}

// Drops the animations without following their material pointers, so it also works when the blocks
// are already gone; a play-once end not yet written back is lost.
void forget_translucent_animations() { translucent_animations.clear(); }

}  // namespace tavrin

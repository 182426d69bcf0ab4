/*
 * Stands in for the real front end: each entry of the call table writes to one shared recording or
 * answers from it. Setters such as material, world matrix and light count leave their values
 * there, and a later draw copies them into its own draw_call. Tests set the answers for clock,
 * visibility and ray tracing in the same recording, and assign a fresh one to start over. Handles
 * are derived from the list sizes, so they depend on the order of creation.
 */
#include "recording_front_end.h"

#include <cstring>

#include "graphics/vertex_layouts.h"

namespace tavrin::testing_front_end {

namespace {

// Lives at namespace scope so that the lambdas of the table can reach it without capturing
// anything.
recording state;

std::string pair(bool a, bool b) { return std::string("(") + (a ? "1" : "0") + "," + (b ? "1" : "0") + ")"; }

// Compares bytes, not numbers, so a matrix holding -0.0 where the identity has 0.0 counts as
// different.
bool is_identity(const mat4& m) {
  mat4 i;
  mat4_identity(i);
  return std::memcmp(i.m, m.m, sizeof i.m) == 0;
}

// Takes a snapshot of the state in force, so settings changed after the draw don't alter what it
// recorded. The kind goes into the call list too, which places the draw among the state calls
// around it.
void add_draw(const char* kind, gpu_handle vertices, int32_t first, int32_t count, gpu_handle bones,
              const texture_set& textures, uint32_t id) {
  draw_call d;
  d.kind = kind;
  d.vertices = vertices;
  d.bones = bones;
  d.first = first;
  d.count = count;
  d.textures = textures;
  d.pick_id = id;
  d.material = state.material;
  d.world = state.world;
  std::memcpy(d.uv, state.uv, sizeof d.uv);
  d.light_count = state.light_count;
  state.draws.push_back(d);
  state.calls.push_back(kind);
}

}  // namespace

recording& rec() { return state; }

pass_calls recording_calls() {
  pass_calls c{};
  c.set_shadow_matrices = [](const float*) { state.calls.push_back("shadow_matrices"); };
  // Flags are logged as digits, so test on and write off reads "depth(1,0)".
  c.set_depth_state = [](bool t, bool w) { state.calls.push_back("depth" + pair(t, w)); };
  c.set_depth_state_high = [](bool e, bool i) { state.calls.push_back("stencil" + pair(e, i)); };
  c.clear_stencil = [] { state.calls.push_back("clear_stencil"); };
  c.set_fog = [](float, float, const vec3&, float) { state.calls.push_back("fog"); };
  // Leaves no entry in the call list; the material shows up through the draws that follow.
  c.set_material = [](const material_record& m) { state.material = m; };
  // Stores the matrix before naming it, because the identity check reads the stored copy.
  c.set_world_matrix = [](const float m[16]) {
    std::memcpy(state.world.m, m, sizeof state.world.m);
    state.calls.push_back(is_identity(state.world) ? "world(identity)" : "world");
  };
  c.set_blend_mode = [](int32_t mode) { state.calls.push_back("blend(" + std::to_string(mode) + ")"); };
  c.set_ambient_light = [](const vec3&) { state.calls.push_back("ambient"); };
  c.set_sun_light = [](const vec3&, const vec3&) { state.calls.push_back("sun"); };
  c.set_lights = [](int32_t count, const shader_light*) {
    state.light_count = count;
    state.calls.push_back("lights(" + std::to_string(count) + ")");
  };
  c.set_renderer_block = [](const uint8_t*) { state.calls.push_back("renderer_block"); };
  c.draw = [](gpu_handle v, int32_t first, int32_t count, const texture_set& t, uint32_t id) {
    add_draw("draw", v, first, count, 0, t, id);
  };
  // The unnamed integer and the second buffer handle are not recorded, so a test can't tell two
  // indexed draws apart by them.
  c.draw_indexed = [](gpu_handle v, int32_t, gpu_handle, int32_t first, int32_t count, const texture_set& t,
                      uint32_t id) { add_draw("draw_indexed", v, first, count, 0, t, id); };
  c.uses_ray_tracing = [] { return state.ray_traced; };
  c.step = [](const char* name) { state.calls.push_back(name); };
  c.draw_skinned = [](gpu_handle v, int32_t first, int32_t count, gpu_handle bones, const texture_set& t,
                      uint32_t id) { add_draw("draw_skinned", v, first, count, bones, t, id); };
  c.draw_skinned_indexed = [](gpu_handle v, int32_t, gpu_handle, int32_t first, int32_t count, gpu_handle bones,
                              const texture_set& t, uint32_t id) {
    add_draw("draw_skinned_indexed", v, first, count, bones, t, id);
  };
  c.set_uv_transform = [](const float values[6]) {
    std::memcpy(state.uv, values, sizeof state.uv);
    state.calls.push_back("uv");
  };
  c.set_texture_animation = [](bool on, float, float) {
    state.clock_on = on;
    state.calls.push_back(on ? "clock(on)" : "clock(off)");
  };
  // Flags go to a list of their own and leave the order in the call list untouched.
  c.set_render_flags = [](uint32_t flags) { state.render_flags.push_back(flags); };
  // Copies count * sizeof(vertex_static) bytes, so the caller's vertices must have that layout.
  // The handle is the size after adding: the first buffer gets 1, and 0 is never given out.
  c.create_vertex_buffer = [](int32_t count, const void* vertices, bool) -> gpu_handle {
    const auto* bytes = static_cast<const uint8_t*>(vertices);
    state.buffers.emplace_back(bytes, bytes + size_t(count) * sizeof(vertex_static));
    state.calls.push_back("create_vertex_buffer(" + std::to_string(count) + ")");
    return gpu_handle(state.buffers.size());
  };
  // The bytes stay in the recording, so a test can still read a buffer that was released in the
  // same step.
  c.release_buffer = [](gpu_handle b) {
    state.released.push_back(b);
    state.calls.push_back("release");
  };
  c.frame_clock = [] { return state.clock; };
  c.box_visible = [](const vec3&, const vec3&) { return state.box_in_view; };
  c.quad_visible = [](const vec3&, const vec3[4], float) { return state.quad_in_view; };
  c.clip_test = [](const vec3&, float) { return state.clip_in_view; };
  // The size has already grown by one here, hence the - 1: the first bone buffer gets 1000 and the
  // second 1001.
  c.create_bone_buffer = [](int32_t count) -> gpu_handle {
    state.bone_buffers.push_back(count);
    state.calls.push_back("create_bone_buffer(" + std::to_string(count) + ")");
    return gpu_handle(1000 + state.bone_buffers.size() - 1);
  };
  // Counts updates and keeps no matrices.
  c.update_bone_buffer = [](gpu_handle, int32_t, const float*) { ++state.bone_updates; };
  c.pixel_factor = [] { return state.pixel_factor; };
  // Numbers start at 5001, apart from the small vertex buffer handles, which makes a mixed-up
  // handle easy to spot.
  c.create_texture = [](const rgba_image& image, bool, bool mipmapped, bool) -> gpu_handle {
    state.textures.push_back(image);
    state.calls.push_back(mipmapped ? "create_texture(mipmapped)" : "create_texture");
    return gpu_handle(5000 + state.textures.size());
  };
  // Handle 0 is skipped without a trace, so releasing a texture that was not created adds no call.
  c.release_texture = [](gpu_handle t) {
    if (t == 0) return;
    state.released_textures.push_back(t);
    state.calls.push_back("release_texture");
  };
  return c;
}

}  // namespace tavrin::testing_front_end

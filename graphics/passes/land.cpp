/*
 * Builds and draws the flat ground quads around the avatar's area. refresh_land_buffers decides
 * whether anything changed, then collects the area offsets, turns them into two vertex buffers and
 * starts the area sort. draw_land only reads those buffers, so a refresh has to come first for it
 * to show current land. One shared state holds the lists, handles, vertex counts and the centre
 * they were built for. Textured land parts go through the same layer drawing but bring their own
 * vertices.
 */
#include "graphics/passes/land.h"

#include <algorithm>
#include <cstdlib>

#include "graphics/mesh_statistics.h"
#include "graphics/passes/area_table_view.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/passes/schedule_stand_ins.h"
#include "graphics/passes/sky_passes.h"
#include "graphics/passes/zone_state.h"

namespace tavrin {

namespace {

constexpr uint8_t land_area_type = 0, open_area_type = 1;
constexpr float open_area_repeats = 32.0f;  // -32..32: 64 repeats per area
constexpr float open_area_smoothness = 0.1f;

land_state state;
land_materials_source materials_source = nullptr;

// Area coordinates are bytes that wrap around, and the signed result takes the short way: 2 minus
// 255 gives 3, and 255 minus 2 gives -3.
int8_t byte_difference(uint8_t a, uint8_t b) { return int8_t(uint8_t(a - b)); }

vertex_static land_vertex(float x, float z, float u, float v, float normal_y) {
  vertex_static p{};
  p.position[0] = x;
  p.position[2] = z;
  p.normal[1] = normal_y;
  // u runs along x on every quad: that is each triangle's tangent.
  p.tangent[0] = 1;
  p.colour[0] = p.colour[1] = p.colour[2] = p.colour[3] = 255;
  p.u = u;
  p.v = v;
  return p;
}

// `vertices` must still hold the count the buffer was made with, because the same number is taken
// off the mesh statistics again. Both references are zeroed, so a repeated call does nothing.
void release_buffer(gpu_handle& buffer, int32_t& vertices) {
  if (buffer) {
    gpu().release_buffer(buffer);
    count_mesh_vertices(-int64_t(vertices));
  }
  buffer = 0;
  vertices = 0;
}

// The old buffer goes first, even when the new list is empty. In that case the handle stays 0,
// which draw_land takes as nothing to draw.
void make_buffer(const std::vector<area_offset>& offsets, bool above, float uv_low, float uv_high,
                 gpu_handle& buffer, int32_t& count) {
  release_buffer(buffer, count);
  const std::vector<vertex_static> vertices = build_land_vertices(offsets, above, uv_low, uv_high);
  if (vertices.empty()) return;
  count = int32_t(vertices.size());
  buffer = gpu().create_vertex_buffer(count, vertices.data(), false);
  count_mesh_vertices(count);
}

// The centre area's place at level 0, from the camera's cell.
mat4 land_world_matrix(const frame_inputs& in) {
  mat4 m;
  mat4_identity(m);
  // The quads are stored relative to the centre area, so camera movement changes only this matrix.
  // With centre x byte 12 and camera x byte 10 the land shifts by 2 areas, 131072 units; at camera
  // level 2 it lies 131072 units down.
  m.m[12] = float(byte_difference(uint8_t(state.centre_area & 0xFF), in.camera_area[0])) * area_size;
  m.m[13] = -float(in.camera_level) * area_size;
  m.m[14] = float(byte_difference(uint8_t(state.centre_area >> 8), in.camera_area[1])) * area_size;
  return m;
}

material_record land_material_record(const land_material& layer, const land_materials& materials,
                                     uint8_t underground) {
  const zone_state& zone = camera_zone();
  material_record m{};
  std::copy(layer.colour, layer.colour + 4, m.colour);
  m.metallic = layer.metallic;
  m.smoothness = layer.smoothness;
  m.parallax_factor = -0.001f * layer.depth;
  m.ambient_on = zone.lighting_on;
  // The sun needs both the zone's lighting and a sky that has a sun, while ambient light depends
  // on the zone alone.
  m.sun_on = zone.lighting_on && !materials.no_sun;
  m.ambient_downwards = 1;
  m.no_ambient_sun_underground = underground;
  return m;
}

// Every call appends a new entry to the frame's pick list, so call it once per draw that needs an
// id.
uint32_t land_pick_id() {
  pick_entry entry;
  entry.bytes[0] = pick_land;
  return render_frame_list_append(entry);
}

// Draws the vertices once per land layer: two layers (the first without
// depth write) when layering is on in the main pass, else the single one.
void draw_layers(const land_materials& materials, uint8_t underground, gpu_handle vertices, int32_t first,
                 int32_t count, uint32_t pick_id) {
  auto draw_layer = [&](const land_material& layer) {
    land_material drawn = layer;
    gpu().set_material(land_material_record(drawn, materials, underground));
    apply_texture_animation(drawn.animation);
    gpu().draw(vertices, first, count, drawn.textures, pick_id);
    reset_texture_animation(drawn.animation);
    count_draw(uint32_t(count));
  };
  // Both layers use the same vertices, and only the second writes depth. In the shadow pass
  // `main_pass_flag` is 0, so the single layer is drawn even when layering is on.
  if (materials.layering && main_pass_flag) {
    gpu().set_depth_state(true, false);
    draw_layer(materials.first);
    gpu().set_depth_state(true, true);
    draw_layer(materials.second);
  } else {
    draw_layer(materials.single);
  }
}

// Open areas take a plain white material and an empty texture set, without layers or animation.
// The caller has already checked that buffer B exists.
void draw_open_areas() {
  material_record m{};
  m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
  m.smoothness = open_area_smoothness;
  const zone_state& zone = camera_zone();
  m.ambient_on = zone.lighting_on;
  m.sun_on = zone.lighting_on && !current_land_materials().no_sun;
  m.ambient_downwards = 1;
  gpu().set_material(m);
  gpu().draw(state.buffer_b, 0, state.vertices_b, texture_set{}, land_pick_id());
  count_draw(uint32_t(state.vertices_b));
}

}  // namespace

land_state& land() { return state; }

void set_land_materials_source(land_materials_source source) { materials_source = source; }

land_materials current_land_materials() {
  if (materials_source) return materials_source();
  land_materials m;
  m.single.textures.base = builtin().ground_texture;
  return m;
}

int8_t level_sign(int8_t level) { return level < 0 ? int8_t(-128) : int8_t(0); }

std::vector<vertex_static> build_land_vertices(const std::vector<area_offset>& offsets, bool above_ground,
                                               float uv_low, float uv_high) {
  std::vector<vertex_static> out;
  out.reserve(offsets.size() * 6);
  const float normal_y = above_ground ? 1.0f : -1.0f;
  for (const area_offset& o : offsets) {
    // An offset names the quad's low corner: dx -1 covers x from -65536 to 0, and dx 0 covers 0 to
    // 65536.
    const float x0 = float(o.dx) * area_size, z0 = float(o.dy) * area_size;
    const float x1 = x0 + area_size, z1 = z0 + area_size;
    const vertex_static a = land_vertex(x0, z0, uv_low, uv_low, normal_y);
    const vertex_static b = land_vertex(x0, z1, uv_low, uv_high, normal_y);
    const vertex_static c = land_vertex(x1, z1, uv_high, uv_high, normal_y);
    const vertex_static d = land_vertex(x1, z0, uv_high, uv_low, normal_y);
    // Clockwise seen from above faces up; below ground the other way round.
    const vertex_static up[6] = {a, b, c, a, c, d};
    // The same two triangles along the a-c diagonal, each with its last two corners swapped to
    // reverse the winding.
    const vertex_static down[6] = {a, c, b, a, d, c};
    out.insert(out.end(), above_ground ? up : down, (above_ground ? up : down) + 6);
  }
  return out;
}

void collect_land_areas() {
  const frame_inputs in = read_frame_inputs();
  // The centre follows the avatar's area, while the level sign comes from the camera. Both are
  // stored so that refresh_land_buffers can compare against them later.
  state.centre_area = avatar_area();
  state.centre_level_sign = level_sign(in.camera_level);
  state.list_a.clear();
  state.list_b.clear();
  for (const area_view& a : read_area_table()) {
    // The low byte of an area number is its x coordinate and the high byte its z coordinate.
    const area_offset o{byte_difference(uint8_t(a.area & 0xFF), uint8_t(state.centre_area & 0xFF)),
                        byte_difference(uint8_t(a.area >> 8), uint8_t(state.centre_area >> 8))};
    if (a.area_type == land_area_type)
      state.list_a.push_back(o);
    else if (a.area_type == open_area_type && a.domain_id == 0)
      state.list_b.push_back(o);
  }
  // Clearing the flag here means build_land_buffers has to follow, or the old buffers would pass
  // for current ones.
  state.rebuild_needed = 0;
}

void build_land_buffers() {
  const bool above = read_frame_inputs().camera_level >= 0;
  make_buffer(state.list_a, above, 0.0f, 1.0f, state.buffer_a, state.vertices_a);
  make_buffer(state.list_b, above, -open_area_repeats, open_area_repeats, state.buffer_b, state.vertices_b);
}

void refresh_land_buffers() {
  // The answer is kept in the state because asking takes the change mark. `rebuild_needed` also
  // starts at 1, so the first refresh builds even if nothing else changed.
  if (area_table().take_table_changed && area_table().take_table_changed()) state.rebuild_needed = 1;
  const frame_inputs in = read_frame_inputs();
  // Only the sign of the level counts: going from level 3 to 5 keeps the buffers, while going from
  // 0 to -1 rebuilds them with the quads facing down.
  if (!state.rebuild_needed && avatar_area() == state.centre_area &&
      level_sign(in.camera_level) == state.centre_level_sign)
    return;
  // The order matters, since the buffers are made from the lists collected just before.
  collect_land_areas();
  build_land_buffers();
  start_area_sort();
}

void draw_land() {
  const frame_inputs in = read_frame_inputs();
  const land_materials materials = current_land_materials();
  gpu().set_world_matrix(land_world_matrix(in).m);
  upload_all_lights();
  // Level 17 still draws and level 18 does not. Widening to 32 bits first lets level -128 become
  // 128.
  if (std::abs(int32_t(in.camera_level)) <= land_level_limit) {
    const bool raster = !gpu().uses_ray_tracing();
    if (state.buffer_a) {
      if (raster) gpu().set_depth_state_high(true, false);  // not where parts cut the land away
      draw_layers(materials, 0, state.buffer_a, 0, state.vertices_a, land_pick_id());
      // Switched back before the open areas are drawn, so the cut-outs apply to buffer A only.
      if (raster) gpu().set_depth_state_high(false, false);
    }
    if (state.buffer_b) draw_open_areas();
  }
  // Outside the level test, so the sky lighting is set even when no land was drawn.
  set_sky_lighting();
}

void draw_land_textured_part(uint32_t pick_id, uint8_t domain_flag_b, int32_t vertex_count, int32_t first_vertex,
                             gpu_handle vertices) {
  const bool raster = !gpu().uses_ray_tracing();
  // Swaps the two arguments draw_land uses for the whole land, and is switched off again after the
  // draw so that later draws do not inherit it.
  if (raster) gpu().set_depth_state_high(false, true);
  // Both the domain's flag and the camera zone's permission must be set; the whole land in
  // draw_land always passes 0.
  const uint8_t underground = domain_flag_b && camera_zone().underground_switch_allowed;
  draw_layers(current_land_materials(), underground, vertices, first_vertex, vertex_count, pick_id);
  if (raster) gpu().set_depth_state_high(false, false);
}

// The buffers are freed before the state is replaced, because the assignment discards the handles.
void release_land() {
  release_buffer(state.buffer_a, state.vertices_a);
  release_buffer(state.buffer_b, state.vertices_b);
  state = land_state{};
}

// Frees nothing itself, so call it only after the handles have been released. The fresh state has
// `rebuild_needed` at 1, which makes the next refresh build the land again.
void forget_land_buffers() { state = land_state{}; }

}  // namespace tavrin

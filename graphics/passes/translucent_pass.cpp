/*
 * Points the reference array at the records, has it sorted, then walks it once, changing depth and
 * light state only where neighbouring records call for it. Particle batches give up their vertex
 * buffers as they are drawn, so a list can be drawn only once. Afterwards the default state is
 * restored and the arrays may be halved, which also drops the records.
 */
#include "graphics/passes/translucent_pass.h"

#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/draw_statistics.h"
#include "graphics/passes/light_selection.h"
#include "graphics/passes/object_parts.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/pick_lists.h"
#include "graphics/passes/translucent_sort.h"
#include "graphics/passes/zone_state.h"

namespace tavrin {

namespace {

constexpr float byte_to_unit = 1.0f / 255.0f;
constexpr float group_light_radius = 56800.0f;

material_record plain_white() {
  material_record m{};
  m.colour[0] = m.colour[1] = m.colour[2] = m.colour[3] = 1;
  m.ambient_on = m.sun_on = 1;
  return m;
}

void draw_mesh_group(translucent_draw_record& r) {
  gpu().set_world_matrix(r.placement.m);
  // Elements 12 to 14 hold the placement's translation, so lights are chosen around the part's
  // origin, not around the group's box.
  select_lights_near(true, group_light_radius, {r.placement.m[12], r.placement.m[13], r.placement.m[14]});
  gpu().set_material(translucent_material(r));
  if (r.block.animation) apply_texture_animation(*r.block.animation);
  const bool stencil = (r.block.flags_word & block_stencil_flag) != 0;
  if (stencil) gpu().set_depth_state_high(true, false);
  const translucent_group& g = r.group;
  if (g.rigged)
    gpu().draw_skinned(g.vertices, g.first_vertex, g.vertex_count, r.bones, r.textures, r.pick_id);
  else
    gpu().draw(g.vertices, g.first_vertex, g.vertex_count, r.textures, r.pick_id);
  if (stencil) gpu().set_depth_state_high(false, false);
  if (r.block.animation) reset_texture_animation(*r.block.animation);
  // A negative count is taken as 0, since the cast to unsigned would make it huge.
  count_translucent_draw(uint32_t(g.vertex_count > 0 ? g.vertex_count : 0));
}

void draw_sorted(translucent_list_state& list) {
  // Taken afresh in append order, which also decides between records with equal sort keys.
  for (int32_t i = 0; i < list.count; ++i) list.references[size_t(i)] = &list.records[size_t(i)];
  sort_translucent(list.count, list.references.data(), 0);
  gpu().set_depth_state(true, true);
  uint8_t depth_write = 1;
  bool lights_set = false;
  for (int32_t i = 0; i < list.count; ++i) {
    translucent_draw_record& r = *list.references[size_t(i)];
    if (r.depth_write != depth_write) {
      gpu().set_depth_state(true, r.depth_write != 0);
      depth_write = r.depth_write;
    }
    if (r.kind == translucent_mesh_group) {
      draw_mesh_group(r);
      // The mesh draw replaced the world matrix and the light selection, so the next particle
      // batch must set both again; batches in a row share one set-up.
      lights_set = false;
      continue;
    }
    if (!lights_set) {
      mat4 identity;
      mat4_identity(identity);
      gpu().set_world_matrix(identity.m);
      upload_all_lights();
      lights_set = true;
    }
    draw_particle_batch(r.batch);
  }
}

void shrink_translucent_list(translucent_list_state& list) {
  // At capacity 4096, a count of 700 gives 3824 and halves the arrays, while 768 gives 4096 and
  // keeps them. A capacity of 1024 never passes the test.
  if (4 * int64_t(list.count) + 1024 < list.capacity) remake_translucent_arrays(list.capacity / 2);
}

}  // namespace

// Channel k reads the byte at bit 8k, so block 0x80FFFFFF scales only alpha, by 128 / 255.
void tint_colour(const float group[4], uint32_t block, float out[4]) {
  for (int k = 0; k < 4; ++k)
    out[k] = block == 0xFFFFFFFF ? group[k] : group[k] * float((block >> (8 * k)) & 0xFF) * byte_to_unit;
}


material_record part_group_material(const translucent_group& group, const translucent_block& block,
                                     uint8_t domain_flag_b) {
  return group_material(group, block.flag_byte, block.emissive, block.colour, domain_flag_b, camera_zone());
}

material_record translucent_material(const translucent_draw_record& r) {
  return part_group_material(r.group, r.block, r.domain_flag_b);
}

void draw_translucent_list() {
  translucent_list_state& list = translucent_list();
  if (list.count > 0) draw_sorted(list);
  write_back_translucent_animations();
  gpu().set_depth_state(true, true);
  gpu().set_material(plain_white());
  shrink_translucent_list(list);
}

void draw_particle_batch(particle_batch& batch) {
  gpu().set_material(batch.material);
  apply_texture_animation(batch.animation);
  gpu().draw_indexed(batch.vertices, 0, builtin().quad_indices, 0, int32_t(batch.index_count), batch.textures,
                     no_pick_id);
  gpu().release_buffer(batch.vertices);
  // The record outlives the draw, so its handle is cleared to stop it naming a released buffer.
  batch.vertices = 0;
  reset_texture_animation(batch.animation);
  if (gpu().uses_ray_tracing())
    count_draw(batch.vertex_count);
  else
    count_translucent_draw(batch.vertex_count);
}

}  // namespace tavrin

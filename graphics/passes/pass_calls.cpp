/*
 * Routes the draw steps' graphics calls through one table of function pointers. gpu() exposes the
 * table in force, set_pass_calls overwrites it by value, and note_pass_step goes through it too,
 * so a replacement takes over the calls made afterwards.
 */
#include "graphics/passes/pass_calls.h"

namespace tavrin {

namespace {

// Fills `step` so that note_pass_step can call the pointer without a null test.
void no_step(const char*) {}

pass_calls current = front_end_pass_calls();

}  // namespace

pass_calls front_end_pass_calls() {
  // Zeroed first, so a member added to the struct but not assigned here stays null.
  pass_calls c{};
  c.set_shadow_matrices = gfx_set_shadow_matrices;
  c.set_depth_state = gfx_set_depth_state;
  c.set_depth_state_high = gfx_set_depth_state_high;
  c.clear_stencil = gfx_clear_stencil;
  c.set_fog = gfx_set_fog;
  c.set_material = gfx_set_material;
  c.set_world_matrix = gfx_set_world_matrix;
  c.set_blend_mode = gfx_set_blend_mode;
  c.set_ambient_light = gfx_set_ambient_light;
  c.set_sun_light = gfx_set_sun_light;
  c.set_lights = gfx_set_lights;
  c.set_renderer_block = gfx_set_renderer_block;
  c.draw = gfx_draw;
  c.draw_indexed = gfx_draw_indexed;
  c.uses_ray_tracing = gfx_uses_ray_tracing;
  c.step = no_step;
  c.draw_skinned = gfx_draw_skinned;
  c.draw_skinned_indexed = gfx_draw_skinned_indexed;
  c.set_uv_transform = gfx_set_uv_transform;
  c.set_texture_animation = gfx_set_texture_animation;
  c.set_render_flags = gfx_set_render_flags;
  c.create_vertex_buffer = gfx_create_vertex_buffer;
  c.release_buffer = gfx_release_buffer;
  c.frame_clock = gfx_frame_clock;
  c.box_visible = gfx_box_visible;
  c.quad_visible = gfx_quad_visible;
  c.clip_test = gfx_clip_test;
  c.create_bone_buffer = gfx_create_bone_buffer;
  c.update_bone_buffer = gfx_update_bone_buffer;
  c.pixel_factor = gfx_pixel_factor;
  c.create_texture = gfx_create_texture;
  c.release_texture = gfx_release_texture;
  return c;
}

const pass_calls& gpu() { return current; }
// The copy lands in the same object, so a reference already obtained from gpu() sees the new
// table.
void set_pass_calls(const pass_calls& calls) { current = calls; }
void note_pass_step(const char* name) { current.step(name); }

}  // namespace tavrin

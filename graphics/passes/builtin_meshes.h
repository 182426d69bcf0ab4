// graphics/passes/builtin_meshes.h: the GPU resources that do not come from
// the world, made once by the engine's init callback before the first
// frame: the globe of the loading view, the sky dome, the ground texture,
// the cloud cone, sun, moon and star field, the editors' gizmo buffers, the
// shared index buffer of particle quads, the two built-in bodies
// (builtin_bodies.h), the screen quad and the speaking marker, and the
// default bone buffer. Pictures and the star catalogue are program
// resources (foundation/compression/program_resources.h) under fixed
// numbers; a picture that does not decode is a program error.
//
// Threads: the render thread only (the steps call the front end).
#pragma once
#include <cstdint>

#include "graphics/front_end.h"
#include "images/rgba_image.h"

namespace tavrin {

// Program resource numbers.
enum builtin_resource_id : int32_t {
  earth_colour_picture = 1100,
  earth_normal_picture = 1101,
  ground_picture = 1900,
  default_land_picture = 2000,
  sun_picture = 2010,
  moon_picture = 2020,
  star_catalogue = 5500,
  star_picture = 5510,
  microphone_picture = 8000,
};

struct gizmo_slot {
  gpu_handle vertices = 0;  // 39 dynamic vertices, written by the editors
  int32_t state = 0;        // 0 waiting for the button's release, 1 armed
  float drag_offset[3]{};
  int32_t selected_handle = -1;
  float drag_origin[3]{};
  float drag_direction[3]{};
};

struct builtin_meshes {
  gpu_handle default_bones = 0;
  struct {
    gpu_handle vertices = 0, indices = 0;
    int32_t vertex_count = 0, index_count = 0;
    texture_set textures;
  } globe;
  // The sky's meshes keep how near their surface comes to their origin
  // (dome, cone, stars) or how far their corners reach (sun, moon).
  struct {
    gpu_handle vertices = 0, indices = 0;
    int32_t index_count = 0;
    double nearest = 0;
  } sky_dome;
  gpu_handle ground_texture = 0;
  struct {
    gpu_handle vertices = 0;
    int32_t vertex_count = 0;
    double nearest = 0;
  } cloud_cone;
  struct {
    gpu_handle vertices = 0, texture = 0;
    int32_t vertex_count = 0;
    double farthest = 0;
  } sun;
  struct {
    gpu_handle vertices = 0, indices = 0, texture = 0;
    int32_t index_count = 0;
    double farthest = 0;
  } moon;
  struct {
    gpu_handle vertices = 0, texture = 0;
    int32_t vertex_count = 0;
    double nearest = 0;
  } stars;
  struct {
    gizmo_slot slots[2];
    gpu_handle indices = 0;
    int32_t index_count = 0;
    uint32_t index_list[144]{};
  } move_gizmo;
  struct {
    gpu_handle vertices = 0, indices = 0;
  } rotate_gizmo;
  gpu_handle quad_indices = 0;
  gpu_handle screen_quad = 0;
  struct {
    gpu_handle texture = 0, vertices = 0;
  } speaking_marker;
};

builtin_meshes& builtin();

// The start values of the cloud layers' parameters: two sets (current and
// next) of two layers (upper, lower).
struct cloud_layer_start {
  int32_t cells = 0;
  float shade_base = 0, shade_gain = 0, alpha_gain = 0;
  float weight = 0;
};
extern cloud_layer_start cloud_layer_parameters[2][2];
void init_cloud_layer_parameters();

// The preferences the first two init steps hand to the renderer, read
// through app/ (they live in the client core); unset readings hand nothing.
struct renderer_preference_source {
  bool (*hdr_monitor)() = nullptr;
  float (*hdr_brightness)() = nullptr;
  uint8_t (*renderer_option)() = nullptr;
};
void set_renderer_preference_source(const renderer_preference_source& source);

// The init steps, in the order run_builtin_init_steps calls them.
void gfx_pass_hdr_settings();     // the HDR preferences; nothing on the raster renderer
void gfx_pass_renderer_option();  // the renderer option byte; nothing on the raster renderer
void create_default_bone_buffer();
void create_globe();
void create_sky_dome_and_ground_texture();
void create_cloud_cone();
void create_sun_and_moon();
void create_star_field();
void create_move_gizmo_buffers();
void create_rotate_gizmo_buffers();
void create_quad_index_buffer();
void create_screen_quad();
void create_speaking_marker();
void run_builtin_init_steps();

// Index count, vertex buffer and index buffer of a UV sphere.
void build_uv_sphere(float radius, int32_t& index_count, gpu_handle& vertices, gpu_handle& indices);
void build_billboard_quad(float side, int32_t& vertex_count, gpu_handle& vertices);

// A picture resource decoded (a program error when it does not).
rgba_image load_picture_resource(int32_t id);

// Forgets every handle (the release of the engine frees what it frees;
// tests start again from zero).
void forget_builtin_meshes();

}  // namespace tavrin

// graphics/passes/cloud_layers.h: the two cloud layers of the sky (upper:
// large clouds, 8 noise cells across; lower: small ones, 32 cells), their
// life cycle and their drawing on the cloud cone around the camera.
//
// Two sets of two layer records, current and next. `draw_cloud_layers`
// runs each frame in the draw callback after the sun and, in this order:
//   1. the local day (`cloud_day_number` of the area's whole-hour offset
//      minus 3: the day changes at 03:00 area time);
//   2. the camera's world millimetres (area x 65536 + local, east and
//      north) and the altitude factor ((level x 65536 + y) >> 4, x 2^-19);
//   3. the cloud clock: the server's time in milliseconds since
//      2023-12-04 07:04:43.392 UTC, modulo 2^31;
//   4. the u and v offsets of all four records;
//   5. the fade (no worker outstanding, a rebuild running): the next set's
//      weights rise from 0 to 1 over the fade duration, then the sets swap,
//      the old textures go and the cloud target becomes the product of the
//      two variants' cloud factors;
//   6. the collection: every finished picture becomes a texture (not
//      mipmapped), its worker is joined; the fade starts when the last one
//      has come in;
//   7. the start (nothing outstanding, no rebuild, clouds enabled): when
//      the wanted variants, the local day or the light direction (a turn of
//      more than about 30 degrees; a reversed light counts as the same)
//      changed, two workers compute the next set's pictures; the fade will
//      take 30 s after a change of the daily noise variants, else 0.25 s;
//   8. the drawing (not when the sky is hidden, nor on the ray-traced
//      renderer): every record with a variant and a texture, upper layer
//      first, current set before next, with its weight times the sky alpha
//      as alpha and its layer's cloud colour as emissive colour, pickable as
//      sky.
// Variants above 9 count as 9.
//
// What is read of the sky, the environment and the camera comes through
// `cloud_layer_source`, set by the program's assembly; unset, clouds are
// off and nothing is drawn. The cloud target goes back through the same
// source.
//
// Workers: one thread per layer and rebuild, at most two at a time. A
// worker gets its parameters by value, writes its record's picture and
// then stores the record's state 2 (release); the render thread reads the
// picture only after loading state 2 (acquire). A worker that cannot be
// started is not counted as outstanding (its record returns to idle).
// `stop_cloud_layers` joins every worker and forgets the textures (the
// engine that made them has stopped): the next frame with clouds starts a
// new rebuild. `join_cloud_workers` only waits for the workers (the module
// reset); finished pictures are collected by the next frame.
//
// Threads: everything on the render thread except the worker bodies;
// stop_cloud_layers and join_cloud_workers on the thread that stops the
// engine or resets the modules, while no frame runs.
#pragma once
#include <atomic>
#include <cstdint>

#include "geometry/math3d.h"
#include "graphics/front_end.h"
#include "graphics/passes/cloud_picture.h"
#include "images/rgba_image.h"

namespace tavrin {

struct cloud_layer {
  std::atomic<int32_t> state{0};  // 0 idle, 1 being computed, 2 picture ready
  int32_t u_offset = 0, v_offset = 0;  // 24-bit texture offsets
  float speed_u = 0, speed_v = 0;      // mm of the world per 1/16 ms of the cloud clock
  int32_t variant = 0;                 // 0..9, 0 no clouds
  float seed = 0;
  int32_t cells = 0;
  float shade_base = 0, shade_gain = 0, alpha_gain = 0;
  rgba_image picture;
  gpu_handle texture = 0;
  float weight = 1;  // share in the cross-fade
};

enum cloud_layer_state : int32_t { cloud_idle = 0, cloud_computing = 1, cloud_ready = 2 };
enum cloud_layer_index : int32_t { upper_cloud_layer = 0, lower_cloud_layer = 1 };

// What one frame of the cloud step reads.
struct cloud_inputs {
  // The environment in use.
  bool clouds_enabled = false;
  uint8_t cloud_variants = 0;         // 0: the daily noise variants; else (upper << 4 | lower) + 1
  int32_t noise_variants[2] = {0, 0};  // upper, lower
  bool noise_changed = false;
  // The sky state.
  vec3 light_direction;
  vec3 upper_cloud_colour, lower_cloud_colour;
  float sky_alpha = 1;
  bool sky_hidden = false;
  // The camera record and its area's offset from UTC.
  uint8_t camera_area[2]{};  // x (east), y (north)
  int8_t camera_level = 0;
  vec3 camera_position;  // millimetres within the area: x east, y up, z north
  int32_t area_time_offset_s = 0;
};

struct cloud_layer_source {
  void (*read_inputs)(cloud_inputs& out) = nullptr;
  void (*clear_noise_changed)() = nullptr;
  void (*set_cloud_target)(float target) = nullptr;
  // UTC in 100 ns units since 1601 (the system clock when unset) and the
  // server's clock minus the local one in the same units (0 when unset).
  uint64_t (*utc_filetime)() = nullptr;
  int64_t (*clock_delta)() = nullptr;
};
void set_cloud_layer_source(const cloud_layer_source& source);

constexpr float cloud_factor[10] = {1, 1, 1, 1, 1, 0.95f, 0.9f, 0.85f, 0.8f, 0.75f};
constexpr int32_t cloud_variant_limit = 9;
constexpr uint32_t cloud_picture_size = 1024;
constexpr int64_t cloud_clock_origin_ms = 13346147083392;  // 2023-12-04 07:04:43.392 UTC since 1601
constexpr float cloud_rebuild_dot = 0.866f;
constexpr float noise_fade_s = 30.0f, quick_fade_s = 0.25f;

// The pass state (tests and the debug windows read it).
struct cloud_pass_state {
  uint32_t local_day = 0, last_local_day = 0;
  int32_t camera_world_x = 0, camera_world_z = 0;
  float altitude_factor = 0;
  uint32_t cloud_clock = 0;
  int32_t variants_in_use[2] = {0, 0};
  vec3 remembered_light;
  int32_t outstanding = 0;
  bool rebuilding = false;
  float fade_duration = 0;
  uint32_t fade_start = 0;
  int32_t current_set = 0;
};
const cloud_pass_state& cloud_pass();
// Record `layer` (0 upper, 1 lower) of the current (next = false) or next set.
cloud_layer& cloud_layer_record(bool next, int32_t layer);

void draw_cloud_layers();
// Days since 1 January 1901 of the current UTC time moved by `hour_offset` hours.
uint32_t cloud_day_number(int32_t hour_offset);
void update_cloud_offsets(cloud_layer& layer);
// Prepares the next set's record `index` and starts its worker.
void start_cloud_layer(int32_t index);
// The worker body: the record's picture, then state 2.
void cloud_layer_thread(cloud_layer& layer, const cloud_shading& shading);

// The variant (0..9) of one half of a cloud variants byte, or of a noise variant.
int32_t bounded_cloud_variant(int32_t variant);

void stop_cloud_layers();
void join_cloud_workers();
// The worker threads still to be joined (tests).
int32_t cloud_workers_alive();

#ifdef TAVRIN_TEST_HOOKS
// While set, no worker thread starts (as when the system refuses one).
void refuse_cloud_workers(bool refuse);
#endif

}  // namespace tavrin

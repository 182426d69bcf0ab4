// graphics/passes/particle_pass.h: the particle emitter step of the frame.
// The scene's emitter table adds, moves, releases and drops emitters here
// (through the hooks the program's assembly binds); `draw_particle_emitters`
// runs them once per frame: removal of released emitters without
// particles (a released emitter bursts no more), starts once the definition arrived, camera distances and the
// nearest-first order, the texture level every 64 frames, ageing and
// bursts, the particle budget shared nearest first, quads built farthest
// first onto the translucent list, the statistics, and the leash physics.
//
// Threads: the render thread only; the source is set before the engine starts.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/passes/particle_emitter.h"
#include "graphics/passes/particle_quads.h"

namespace tavrin {

struct particle_pass_source {
  // The camera of the frame; false leaves everything where it was.
  bool (*camera)(particle_camera& out) = nullptr;
  // Particle distance preference (metres) and particle budget (count).
  float (*distance_preference)() = nullptr;
  int32_t (*budget)() = nullptr;
  // The texture level preference and the exponent of the pixel size.
  int32_t (*texture_level_preference)() = nullptr;
  int32_t (*pixel_size_exponent)() = nullptr;
  // The emitter's texture at that level (requested when missing); 0 none.
  gpu_handle (*texture)(int32_t object_id, int32_t part_index, const uint8_t signature[16], int32_t level) = nullptr;
  // The frame tick (ms) and the server time (100 ns units).
  void (*clock)(particle_clock& out) = nullptr;
  // A released emitter's last particle died: the scene frees its record.
  void (*removed)(int32_t object_id, int32_t part_index) = nullptr;
};
void set_particle_pass_source(const particle_pass_source& source);

// One listed emitter.
struct listed_emitter {
  particle_emitter emitter;
  const uint8_t* definition = nullptr;  // the 680 bytes, held by the scene
  bool released = false;
  float distance_mm = 1.0e13f;
};

// The emitter list, nearest first once sorted.
struct particle_emitter_list {
  std::vector<std::unique_ptr<listed_emitter>> listed;
  bool sort_needed = false;
  int32_t frame_counter = 0;
  bool camera_known = false;
  local_position camera_copy;
  int32_t last_drawn_particles = 0;  // the statistics
};
particle_emitter_list& particle_emitters();

void add_drawn_emitter(int32_t object_id, int32_t part_index, const particle_placement& placement,
                       const uint8_t* definition);
// The owner moved: the new placement, particles kept.
void prepare_object_batch(int32_t object_id, int32_t part_index, const particle_placement& placement);
void release_drawn_emitter(int32_t object_id, int32_t part_index);
void drop_drawn_emitter(int32_t object_id, int32_t part_index);

// The frame step (drawing or not).
void draw_particle_emitters(bool draw);

// The list sorted by camera distance, nearest first: a quicksort that hands
// ranges of 10 or fewer, and those below recursion depth 32, to an
// insertion sort.
void find_visible_objects(std::vector<std::unique_ptr<listed_emitter>>& list);

// Particles an emitter draws under the budget, nearest first: the share of
// each of `counts`.
std::vector<int32_t> share_particle_budget(const std::vector<int32_t>& counts, int32_t budget);

}  // namespace tavrin

// graphics/passes/particle_pass.cpp: the particle emitter step.
#include "graphics/passes/particle_pass.h"

#include <algorithm>
#include <cstring>

#include "foundation/trace.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/translucent_list.h"
#include "graphics/passes/translucent_parts.h"
#include "graphics/passes/translucent_pass.h"

namespace tavrin {
namespace {

particle_pass_source pass_source;
particle_emitter_list emitter_list;

constexpr int32_t insertion_sort_size = 10;
constexpr int32_t sort_depth_limit = 32;
constexpr int32_t top_texture_level = 12;

using emitter_ref = std::unique_ptr<listed_emitter>;

// Linear search that returns the first match or null. Entries are held through unique_ptr, so
// sorting moves only the pointers and the result stays valid until its own entry is erased.
listed_emitter* find_listed(int32_t object_id, int32_t part_index) {
  for (emitter_ref& l : emitter_list.listed)
    if (l->emitter.object_id == object_id && l->emitter.part_index == part_index) return l.get();
  return nullptr;
}

void measure(listed_emitter& l, const local_position& camera) {
  l.emitter.camera_distance = local_position_distance(camera, placement_position(l.emitter.current));
}

void insertion_sort(emitter_ref* a, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    emitter_ref x = std::move(a[i]);
    int32_t j = i;
    for (; j > 0 && a[j - 1]->emitter.camera_distance > x->emitter.camera_distance; --j) a[j] = std::move(a[j - 1]);
    a[j] = std::move(x);
  }
}

void quicksort(emitter_ref* a, int32_t n, int32_t depth) {
  while (n > insertion_sort_size && depth < sort_depth_limit) {
    // The pivot is kept as a value because the swaps may move the emitter it came from. Elements
    // equal to it stop both scans, which keeps i and j inside the range.
    const float pivot = a[n / 2]->emitter.camera_distance;
    int32_t i = 0, j = n - 1;
    while (i <= j) {
      while (a[i]->emitter.camera_distance < pivot) ++i;
      while (a[j]->emitter.camera_distance > pivot) --j;
      if (i <= j) std::swap(a[i++], a[j--]);
    }
    ++depth;
    // The smaller side recursively, the larger one in the loop.
    if (j + 1 < n - i) {
      // After the partition 0..j holds distances not above the pivot and i..n-1 those not below
      // it; anything between is already in place. Recursing only into the smaller side keeps the
      // call depth near log2 of the size.
      quicksort(a, j + 1, depth);
      a += i, n -= i;
    } else {
      quicksort(a + i, n - i, depth);
      n = j + 1;
    }
  }
  insertion_sort(a, n);
}

void remove_finished(particle_emitter_list& list) {
  // Stays true while a released emitter still has particles, so that the flag written at the end
  // brings this step back next frame; otherwise the list is not walked again until another
  // release.
  bool waiting = false;
  for (size_t i = 0; i < list.listed.size();) {
    listed_emitter& l = *list.listed[i];
    if (!l.released) {
      ++i;
      continue;
    }
    if (!l.emitter.particles.empty()) {
      waiting = true;
      ++i;
      continue;
    }
    // The ids are copied first because the erase destroys l. i is not advanced, since the next
    // entry has slid into its slot, and the callback runs only once the list no longer holds the
    // emitter.
    const int32_t id = l.emitter.object_id, part = l.emitter.part_index;
    list.listed.erase(list.listed.begin() + ptrdiff_t(i));
    if (pass_source.removed) pass_source.removed(id, part);
  }
  particle_records_released() = waiting;
}

void choose_texture_level(listed_emitter& l) {
  if (!pass_source.texture) return;
  const int32_t pixel = pass_source.pixel_size_exponent ? pass_source.pixel_size_exponent() : 0;
  const int32_t preference =
      pass_source.texture_level_preference ? pass_source.texture_level_preference() : top_texture_level;
  // A preference of 9 or more lifts the cap to 12, a negative one lowers it to 0. With a size
  // exponent of 9, a pixel exponent of 5 and a preference of 2, 9 + 5 - 11 = 3 is cut to level 2.
  const int32_t limit = preference >= 9 ? top_texture_level : std::max(preference, 0);
  const int32_t level = std::clamp(float_exponent(l.emitter.largest_size) + pixel - 11, 0, limit);
  l.emitter.texture = pass_source.texture(l.emitter.object_id, l.emitter.part_index,
                                          l.emitter.definition.texture.data(), level);
}

void start_waiting(particle_emitter_list& list, const particle_camera& camera) {
  for (emitter_ref& l : list.listed) {
    if (l->emitter.started) continue;
    const int32_t not_finite = start_particle_emitter(l->emitter, l->definition);
    if (not_finite > 0)
      write_trace("warning: particle definition with %d values not finite : taken as 0\n", not_finite);
    if (!l->emitter.started) continue;
    // Measured here because step 3 of the frame measures the list again only when the camera has
    // moved.
    measure(*l, camera.position);
    choose_texture_level(*l);
    list.sort_needed = true;
  }
}

bool camera_moved(const particle_emitter_list& list, const local_position& camera) {
  return !list.camera_known || std::memcmp(&list.camera_copy, &camera, sizeof camera) != 0;
}

void append_batch(const listed_emitter& l, const particle_camera& camera, int32_t n) {
  static std::vector<vertex_static> scratch;
  const particle_quads q = build_particle_quads(l.emitter, camera, scratch, n);
  if (q.vertex_count == 0) return;
  translucent_draw_record r;
  r.kind = translucent_particles;
  r.sort_bias = l.emitter.front ? 3 : -3;
  r.batch.vertices = gpu().create_vertex_buffer(q.vertex_count, scratch.data(), false);
  r.batch.vertex_count = uint32_t(q.vertex_count);
  // Two triangles share the four vertices of a quad: 40 vertices are 10 quads and need 60 indices.
  r.batch.index_count = uint32_t(q.vertex_count / 4 * 6);
  r.batch.textures = texture_set{l.emitter.texture, 0, 0};
  r.batch.material = q.material;
  r.batch.animation = l.emitter.animation;
  mat4 identity;
  mat4_identity(identity);
  const vec3 eye{camera.position.x, camera.position.y, camera.position.z};
  translucent_part_bounds({q.box_min[0], q.box_min[1], q.box_min[2]}, {q.box_max[0], q.box_max[1], q.box_max[2]},
                          identity, eye, translucent_list().yaw, r);
  // The ray-traced renderer draws the batch at once; the raster one sorts
  // it with the other translucent draws.
  if (gpu().uses_ray_tracing && gpu().uses_ray_tracing()) {
    draw_particle_batch(r.batch);
    return;
  }
  add_translucent_record(r);
}

}  // namespace

void set_particle_pass_source(const particle_pass_source& source) { pass_source = source; }
particle_emitter_list& particle_emitters() { return emitter_list; }

// The definition is kept as a pointer and read when start_waiting runs, so its bytes must still
// exist then. The start, not this call, asks for the sort.
void add_drawn_emitter(int32_t object_id, int32_t part_index, const particle_placement& placement,
                       const uint8_t* definition) {
  auto l = std::make_unique<listed_emitter>();
  l->emitter.object_id = object_id;
  l->emitter.part_index = part_index;
  l->emitter.first = l->emitter.current = placement;
  l->definition = definition;
  emitter_list.listed.push_back(std::move(l));
}

void prepare_object_batch(int32_t object_id, int32_t part_index, const particle_placement& placement) {
  listed_emitter* l = find_listed(object_id, part_index);
  // An unchanged placement returns early and so costs no new sort. Only current moves; first keeps
  // the placement the emitter was added with.
  if (!l || same_placement(l->emitter.current, placement)) return;
  l->emitter.current = placement;
  if (emitter_list.camera_known) measure(*l, emitter_list.camera_copy);
  emitter_list.sort_needed = true;
}

void release_drawn_emitter(int32_t object_id, int32_t part_index) {
  listed_emitter* l = find_listed(object_id, part_index);
  if (!l) return;
  l->released = true;
  particle_records_released() = true;
}

// Erases at once, particles included, and without calling removed. All entries with this pair go,
// and the rest keep their order, so no new sort is needed.
void drop_drawn_emitter(int32_t object_id, int32_t part_index) {
  auto& v = emitter_list.listed;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const emitter_ref& l) {
                           return l->emitter.object_id == object_id && l->emitter.part_index == part_index;
                         }),
          v.end());
}

void find_visible_objects(std::vector<std::unique_ptr<listed_emitter>>& list) {
  quicksort(list.data(), int32_t(list.size()), 0);
}

std::vector<int32_t> share_particle_budget(const std::vector<int32_t>& counts, int32_t budget) {
  std::vector<int32_t> share(counts.size(), 0);
  int64_t total = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    // Counts 100, 50 and 30 with a budget of 120 give 100, 20 and 0: total grows by the full
    // count, so once the budget is passed the later emitters get nothing.
    if (total < budget) share[i] = int32_t(std::min<int64_t>(counts[i], budget - total));
    total += counts[i];
  }
  return share;
}

void draw_particle_emitters(bool draw) {
  particle_emitter_list& list = emitter_list;
  if (pass_source.clock) pass_source.clock(particle_time());
  particle_camera camera;
  const bool have_camera = pass_source.camera && pass_source.camera(camera);
  // Without a camera this frame the last known position stands in, so emitters starting now get
  // distances comparable with the rest.
  if (!have_camera && list.camera_known) camera.position = list.camera_copy;
  // 1. Released emitters whose particles died.
  if (particle_records_released()) remove_finished(list);
  // 2. Starts.
  start_waiting(list, camera);
  // 3. Camera distances.
  if (have_camera && camera_moved(list, camera.position)) {
    list.camera_copy = camera.position;
    list.camera_known = true;
    list.sort_needed = true;
    for (emitter_ref& l : list.listed) measure(*l, camera.position);
  }
  // 4. Nearest first.
  if (list.sort_needed) {
    find_visible_objects(list.listed);
    list.sort_needed = false;
  }
  // 5. Limits.
  const float preference = pass_source.distance_preference ? pass_source.distance_preference() : 1.0e9f;
  // view_distance() is scaled by 0.001 to match the preference in metres: 100000 becomes 100, and
  // a preference of 60 then wins.
  const float maximum_distance = std::min(preference, view_distance() * 0.001f);
  const int32_t budget = pass_source.budget ? pass_source.budget() : particle_emitter_limit;
  // 6. Ageing, bursts and the budget.
  const bool level_frame = (list.frame_counter & 64) == 0;
  // Indexed like the list, which must keep its order until the quads are built. An emitter that
  // has not started keeps 0 and gets no share.
  std::vector<int32_t> counts(list.listed.size(), 0);
  for (size_t i = 0; i < list.listed.size(); ++i) {
    listed_emitter& l = *list.listed[i];
    if (!l.emitter.started) continue;
    if (level_frame) choose_texture_level(l);
    age_particles(l.emitter);
    if (l.released) {
      // A released emitter bursts no more (an endless one would never
      // leave); its particles live out their stages, a rope goes at once.
      if (l.emitter.leash_id != 0) l.emitter.particles.clear();
    } else {
      // Setting next_burst to now makes a rope due each frame until it is finished. The loop then
      // emits until emit_particles returns false, so one frame can hold several bursts.
      if (l.emitter.leash_id != 0 && !l.emitter.finished) l.emitter.next_burst = particle_time().now;
      while (emit_particles(l.emitter, maximum_distance)) {
      }
    }
    counts[i] = int32_t(l.emitter.particles.size());
  }
  const std::vector<int32_t> share = share_particle_budget(counts, budget);
  // 7.
  ++list.frame_counter;
  // 8. Quads, farthest first.
  int32_t drawn = 0;
  if (draw) {
    // The list is nearest first, so it is walked from the end; testing before the decrement also
    // copes with an empty list.
    for (size_t i = list.listed.size(); i-- > 0;) {
      if (share[i] == 0) continue;
      append_batch(*list.listed[i], camera, share[i]);
      drawn += share[i];
    }
  }
  // 9. The statistics.
  list.last_drawn_particles = drawn;
  // 10. The leash physics.
  for (size_t i = list.listed.size(); i-- > 0;)
    if (list.listed[i]->emitter.leash_physics) follow_emitter_owner(list.listed[i]->emitter);
}

}  // namespace tavrin

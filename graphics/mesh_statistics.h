// graphics/mesh_statistics.h: what the GPU holds of textures and meshes,
// for the statistics window: resident texture pixels (shown >> 18 as MB)
// and resident mesh vertices (shown x 48 >> 20 as MB). Every code that
// creates or frees textures and meshes it counts keeps them up to date.
//
// Threads: written on the render thread, read by the window thread.
#pragma once
#include <atomic>
#include <cstdint>

namespace tavrin {

struct mesh_statistics_counters {
  std::atomic<uint32_t> texture_pixels{0};
  std::atomic<uint32_t> mesh_vertices{0};
};

mesh_statistics_counters& mesh_statistics();
void count_texture_pixels(int64_t pixels);  // negative when freed
void count_mesh_vertices(int64_t vertices);

}  // namespace tavrin

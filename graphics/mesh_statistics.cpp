/*
 * Keeps both totals in one static pair of atomics; a negative count subtracts because the unsigned
 * addition wraps around.
 */
#include "graphics/mesh_statistics.h"

namespace tavrin {

mesh_statistics_counters& mesh_statistics() {
  static mesh_statistics_counters counters;
  return counters;
}

void count_texture_pixels(int64_t pixels) { mesh_statistics().texture_pixels += uint32_t(pixels); }
void count_mesh_vertices(int64_t vertices) { mesh_statistics().mesh_vertices += uint32_t(vertices); }

}  // namespace tavrin

// graphics/passes/particle_random.cpp: the particle generator and draws.
#include "graphics/passes/particle_random.h"

#include <cstring>

namespace tavrin {
namespace {

uint64_t generator_state = 0x9E3779B97F4A7C15ull;

}  // namespace

// Seed 0 gives back the initial state, so the sequence starts over.
void seed_particle_random(uint64_t seed) { generator_state = seed ^ 0x9E3779B97F4A7C15ull; }

uint32_t next_particle_random() {
  // splitmix64: every seed, zero included, gives a full-period sequence.
  uint64_t z = (generator_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return uint32_t((z ^ (z >> 31)) >> 32);
}

float uniform_between(float a, float b) {
  if (a == b) return a;
  // k runs from 0 to 16777216, so both ends can be drawn, and a float holds each value exactly:
  // 8388608 gives the middle.
  const uint32_t k = next_particle_random() % 16777217u;
  return a + (b - a) * (float(k) * (1.0f / 16777216.0f));
}

uint32_t random_between(uint32_t a, uint32_t b) {
  const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
  // 64 bits, because the range 0 to 0xFFFFFFFF has 2^32 values, which would wrap to a zero divisor
  // in 32.
  const uint64_t span = uint64_t(hi) - lo + 1;
  return lo + uint32_t(next_particle_random() % span);
}

vec3 random_on_segment_vec3(const vec3& min, const vec3& max) {
  if (std::memcmp(&min, &max, sizeof(vec3)) == 0) return min;
  // One factor serves all axes, so the point lies on the line from min to max, not anywhere in the
  // box.
  const float f = uniform_between(0.0f, 1.0f);
  return {min.x + (max.x - min.x) * f, min.y + (max.y - min.y) * f, min.z + (max.z - min.z) * f};
}

vec2 random_on_segment_vec2(const vec2& min, const vec2& max) {
  if (std::memcmp(&min, &max, sizeof(vec2)) == 0) return min;
  const float f = uniform_between(0.0f, 1.0f);
  return {min.x + (max.x - min.x) * f, min.y + (max.y - min.y) * f};
}

uint32_t random_colour_between(uint32_t a, uint32_t b) {
  if (a == b) return a;
  uint32_t out = 0;
  // Each channel is drawn on its own, so the result need not lie on the straight blend.
  for (int k = 0; k < 4; ++k)
    out |= random_between((a >> (8 * k)) & 0xFF, (b >> (8 * k)) & 0xFF) << (8 * k);
  return out;
}

}  // namespace tavrin

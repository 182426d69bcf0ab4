// graphics/passes/particle_random.h: the random draws of particle emission
// over one seedable generator (a 64-bit xorshift-multiply sequence).
//
// Threads: the render thread only (the generator is shared).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"

namespace tavrin {

void seed_particle_random(uint64_t seed);
// The next 32 random bits.
uint32_t next_particle_random();

// a + (b - a) x k x 2^-24, k random in 0..2^24 inclusive; a when a = b.
float uniform_between(float a, float b);
// A random integer between a and b inclusive, in either order.
uint32_t random_between(uint32_t a, uint32_t b);
// min + (max - min) x uniform_between(0, 1), one factor for all components;
// min when the two are byte-equal.
vec3 random_on_segment_vec3(const vec3& min, const vec3& max);
vec2 random_on_segment_vec2(const vec2& min, const vec2& max);
// Each of the four bytes random between the two bytes; a when a = b.
uint32_t random_colour_between(uint32_t a, uint32_t b);

}  // namespace tavrin

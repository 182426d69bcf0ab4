// server/world/land_generation.h: the first land of a new world: squares of
// 32, 16, 8 and 4 areas a side, the first ones at fixed places and the
// others at random places; overlapping squares merge. Each new land area
// counts its land neighbours (8 around it, wrapping), and the land areas
// around it count it.
#pragma once
#include <cstdint>
#include <functional>

namespace tavrin {

// A random integer in [0, 255].
using land_random = std::function<uint8_t()>;

// Draws from the system's random source.
uint8_t system_land_random();

// Raises the land; inside the caller's transaction. An area that has a row
// already is left as it is.
void generate_world_land(const land_random& random);

}  // namespace tavrin

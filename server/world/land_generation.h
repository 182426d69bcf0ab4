// server/world/land_generation.h: the first land of a new world: squares of
// 32, 16, 8 and 4 areas a side, the first ones at fixed places and the
// others at random places; overlapping squares merge.
#pragma once
#include <cstdint>
#include <functional>

namespace tavrin {

// A random integer in [0, 255].
using land_random = std::function<uint8_t()>;

// Draws from the system's random source.
uint8_t system_land_random();

// Raises the land; inside the caller's transaction.
void generate_world_land(const land_random& random);

// Makes the area land unless it has a row already; its land neighbours
// learn of it. Inside the caller's transaction.
void create_land_area(uint8_t x, uint8_t y);

}  // namespace tavrin

// scene/movement/materials.h: the constant table of collision materials,
// indexed by a collision triangle's material number (23 rows). The avatar
// uses the friction; vehicles the density and restitution.
//
// Constant data: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

struct collision_material {
  float friction;
  float density;  // kg/m3
  float restitution;
};

constexpr uint32_t collision_material_count = 23;
// Material 1 reports contacts and never blocks.
constexpr uint8_t passing_material = 1;

inline constexpr collision_material collision_materials[collision_material_count] = {
    {0, 0, 0},          {0, 1.2f, 0.9f},     {0, 100, 0.2f},      {0.005f, 916, 0.5f},  {0.01f, 100, 0.1f},
    {0.03f, 2330, 0.8f}, {0.1f, 1400, 0.1f},  {0.25f, 650, 0.5f},  {0.5f, 1000, 0.1f},   {0.6f, 1500, 0.05f},
    {0.6f, 2700, 0.6f},  {0.6f, 1800, 0.2f},  {0.7f, 1100, 0.96f}, {0.8f, 2000, 0.2f},   {0.85f, 5515, 0.2f},
    {0.9f, 240, 0.8f},   {1.0f, 1350, 0.1f},  {1.0f, 1500, 0.06f}, {1.0f, 2000, 0.5f},   {1.0f, 7800, 0.4f},
    {1.0f, 7820, 0.4f},  {1.0f, 19320, 0.4f}, {1.0f, 20, 0.05f},
};

// The friction of a material number; a number past the table (which the
// collision mesh builder never stores) counts as material 0.
inline float material_friction(uint8_t material) {
  return material < collision_material_count ? collision_materials[material].friction : 0.0f;
}

}  // namespace tavrin

// scene/surface_textures.h: the textures an object part draws a material
// group with, and the texture levels the part holds on them.
//
// A part holds one level counter per texture role and group
// (object_part::texture_levels, made on first use and filled with -1) on
// the texture that part_texture names. Each time a group is drawn, or the
// refresh walk passes by, the counter moves to the level that suits the
// distance:
//
//   level = base + 2 - float_exponent(distance) + detail bias,
//           clamped to 0 .. the maximum level
//
// where base is the group's texture-scale exponent. set_object_batch_slot
// keeps the texture's per-level user counts in step and asks for a finer
// picture than the one loaded (the texture's download is then pending).
// While a texture's download is pending its counters stay where they are.
//
// A part with its own texture draws it in slot 0 instead of the group's.
//
// Render thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"

namespace tavrin {

struct texture_detail {
  int32_t bias = 0;       // the pixel-size exponent of the view
  int32_t max_level = 9;  // the texture-level preference (0..12)
};

// The level that suits the distance (millimetres, positive).
int32_t surface_texture_level(int32_t base_level, float distance, const texture_detail& detail);

// Moves a level counter `entry` (-1 none) of `texture` to min(level, the
// texture's full level); a level finer than the loaded picture is asked for.
void set_object_batch_slot(int32_t level, int32_t& entry, texture_resource& texture, bool urgent);

// The group's textures by role, each null when absent.
struct part_group_textures {
  texture_resource* role[texture_roles] = {};
  bool own_texture = false;  // slot 0 is the part's own texture
};

// The textures of group `group` of the part's mesh; with a distance above 0
// (millimetres from the camera, less the group's radius) the part's level
// counters for the group move to it first.
part_group_textures select_part_textures(object_part& part, size_t group, float distance,
                                         const texture_detail& detail);

}  // namespace tavrin

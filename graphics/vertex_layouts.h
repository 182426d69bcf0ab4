// graphics/vertex_layouts.h: the two vertex records every mesh is drawn
// with, as the draw operations of front_end.h read them: `vertex_static`
// (48 bytes) and `vertex_skinned` (64 bytes, four bone numbers and four
// weights). Plain data: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

struct vertex_static {
  float position[3];
  float normal[3];
  float tangent[3];
  uint8_t colour[4];  // red, green, blue, alpha
  float u, v;
};
static_assert(sizeof(vertex_static) == 48 && offsetof(vertex_static, colour) == 36 &&
              offsetof(vertex_static, u) == 40);

struct vertex_skinned {
  float position[3];
  float normal[3];
  float tangent[3];
  float u, v;
  uint8_t bones[4];
  float weights[4];
};
static_assert(sizeof(vertex_skinned) == 64 && offsetof(vertex_skinned, u) == 36 &&
              offsetof(vertex_skinned, bones) == 44 && offsetof(vertex_skinned, weights) == 48);

}  // namespace tavrin

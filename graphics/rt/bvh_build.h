// graphics/rt/bvh_build.h: bounding-volume hierarchies over boxes, the
// skeleton of every acceleration structure of the tracer (the triangles of
// a mesh, the instances of a frame).
//
// A hierarchy is an array of 32-byte nodes; node 0 is the root. An inner
// node's children are nodes `first` and `first + 1`; a leaf holds `count`
// items from position `first` of the item order the build returns. Depth
// never exceeds max_bvh_depth, so a traversal stack of that size is enough.
//
// Two qualities: fast_trace splits by the surface-area heuristic over 16
// bins and keeps leaves of at most 4 items (meshes built once and traced for
// many frames); fast_build uses 8 bins and leaves of at most 8 (structures
// built again every frame).
//
// Threads: any; a build touches only its arguments.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint32_t max_bvh_depth = 64;

struct bvh_box {
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
};

struct bvh_node {
  float lo[3];
  uint32_t first;  // inner: the left child; leaf: the first item
  float hi[3];
  uint32_t count;  // 0: inner node
};
static_assert(sizeof(bvh_node) == 32);

enum class bvh_quality : uint8_t { fast_trace, fast_build };

struct bvh_layout {
  std::vector<bvh_node> nodes;
  std::vector<uint32_t> order;  // item numbers in leaf order
};

// Boxes must be finite; an empty list gives no nodes.
bvh_layout build_bvh(const std::vector<bvh_box>& boxes, bvh_quality quality);

void bvh_box_grow(bvh_box& box, const float point[3]);
void bvh_box_merge(bvh_box& box, const bvh_box& other);
bvh_box bvh_empty_box();

}  // namespace tavrin

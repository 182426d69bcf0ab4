// geometry/collision_tree.h: the search tree of axis-aligned splits over a
// mesh's triangles, walked by collision sweeps and ray tests.
//
// A node splits its triangles by a plane on one axis into those wholly
// below it (low child), those wholly above it (high child) and those that
// straddle it; a range that no plane separates becomes a leaf. Splits are
// chosen to balance the two separated sides, by a sweep over the sorted box
// bounds of the range on each axis. Triangles are stored leaf by leaf in
// depth-first order (low, straddling, high), so a leaf is one contiguous
// run ending at the triangle marked last-in-leaf.
//
// Node 0 is the root and always exists, also for no triangles. Coordinates
// are the mesh's integers (1/100 mm). Building touches no shared state; any
// thread.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

// A triangle while the tree is built: its corners, box and material.
struct working_triangle {
  int32_t corners[3][3] = {};
  int32_t box_min[3] = {};
  int32_t box_max[3] = {};
  uint8_t material = 0;
};

// The built triangle (40 bytes).
struct collision_triangle {
  int32_t corners[3][3] = {};
  uint8_t material = 0;      // the group flag; 1 marks a closed volume
  uint8_t last_in_leaf = 0;  // 1 on the last triangle of a leaf
};
static_assert(sizeof(collision_triangle) == 40);

// Child references: empty, a leaf (its first triangle | leaf_reference) or
// a node index.
constexpr uint32_t empty_child = 0xFFFFFFFF;
constexpr uint32_t leaf_reference = 0x80000000;

// A split node (20 bytes).
struct collision_node {
  int8_t axis = 0;  // 0 x, 1 y, 2 z
  int32_t split = 0;
  uint32_t low = empty_child;
  uint32_t straddling = empty_child;
  uint32_t high = empty_child;
};
static_assert(sizeof(collision_node) == 20);

struct built_collision_mesh {
  std::vector<collision_node> nodes;
  std::vector<collision_triangle> triangles;
};

// The most triangles one tree holds.
constexpr uint32_t collision_triangle_limit = 33554431;

// Each triangle's box from its corners.
void triangle_box(working_triangle& triangle);

// Builds the tree of the triangles (their boxes are computed here); the
// working triangles end in the order of the built triangle array, or are
// left as they were when the caller has no use for them. More than
// collision_triangle_limit triangles is a program error.
enum class working_order { reorder, leave };
void build_collision_tree(std::vector<working_triangle>& triangles, built_collision_mesh& out,
                          working_order order = working_order::reorder);

}  // namespace tavrin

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
#include <algorithm>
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

// Whether the triangle's corners reach into the box (mesh units).
inline bool triangle_meets_box(const collision_triangle& triangle, const int32_t box_min[3],
                               const int32_t box_max[3]) {
  for (int axis = 0; axis < 3; ++axis) {
    const int32_t a = triangle.corners[0][axis], b = triangle.corners[1][axis], c = triangle.corners[2][axis];
    if (std::max(a, std::max(b, c)) < box_min[axis] || std::min(a, std::min(b, c)) > box_max[axis]) return false;
  }
  return true;
}

// Calls visit(triangle) for each triangle of the tree cells the box (mesh
// units) reaches whose corners reach into the box: a sweep or a ray held
// inside the box cannot meet the others.
template <class Visit>
void for_each_triangle_in_box(const built_collision_mesh& mesh, const int32_t box_min[3], const int32_t box_max[3],
                              Visit&& visit) {
  thread_local std::vector<uint32_t> stack;
  stack.assign(1, 0);
  while (!stack.empty()) {
    const uint32_t reference = stack.back();
    stack.pop_back();
    if (reference == empty_child) continue;
    if (reference & leaf_reference) {
      for (uint32_t i = reference & ~leaf_reference; i < mesh.triangles.size(); ++i) {
        if (triangle_meets_box(mesh.triangles[i], box_min, box_max)) visit(mesh.triangles[i]);
        if (mesh.triangles[i].last_in_leaf) break;
      }
      continue;
    }
    if (reference >= mesh.nodes.size()) continue;
    const collision_node& node = mesh.nodes[reference];
    const int axis = node.axis;
    if (box_max[axis] >= node.split) stack.push_back(node.high);
    stack.push_back(node.straddling);
    if (box_min[axis] <= node.split) stack.push_back(node.low);
  }
}

}  // namespace tavrin

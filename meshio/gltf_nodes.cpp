// meshio/gltf_nodes.cpp: the node hierarchy of the scene with each node's
// world matrix (points are column vectors: W = parent x local, local =
// T x R x S unless the node gives a matrix).
//
// The walk keeps its own stack instead of recursing, refuses a node that is
// its own ancestor and stops after gltf_node_instance_limit node
// instances, so a small file cannot make it run without end.
#include <cmath>

#include "meshio/gltf_document.h"

namespace tavrin {

namespace {

// Reads exactly `count` numbers of an array member: 0 and the numbers, 1
// when the member is absent or has another length (ignored), -1 with
// `message` when an element is not a number.
int read_numbers(gltf_context& ctx, const json_value* node, std::u16string_view name, uint32_t count,
                 double* out, std::string_view message) {
  const json_value* array = json_get_member(node, name);
  if (json_get_count(array) != count) return 1;
  for (uint32_t k = 0; k < count; ++k) {
    const json_value* v = json_get_element(array, k);
    if (v->kind != json_kind::number) return ctx.fail(message);
    out[k] = v->number;
  }
  return 0;
}

// The local matrix of a node (row-major storage, column-vector use).
int local_matrix(gltf_context& ctx, const json_value* node, mat4& local) {
  mat4_identity(local);
  double m[16];
  const int has_matrix = read_numbers(ctx, node, u"matrix", 16, m, "matrix expected");
  if (has_matrix < 0) return -1;
  if (has_matrix == 0) {
    for (int k = 0; k < 16; ++k) local.m[(k % 4) * 4 + k / 4] = float(m[k]);
    return 0;
  }
  double t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
  if (read_numbers(ctx, node, u"translation", 3, t, "translation expected") < 0) return -1;
  if (read_numbers(ctx, node, u"scale", 3, s, "scale expected") < 0) return -1;
  if (read_numbers(ctx, node, u"rotation", 4, q, "rotation expected") < 0) return -1;
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                       2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                       2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) local.m[row * 4 + col] = float(r[row * 3 + col] * s[col]);
    local.m[row * 4 + 3] = float(t[row]);
  }
  return 0;
}

struct walk_frame {
  int64_t node;
  mat4 world;
  uint32_t next_child;
};

// Enters a node: its world matrix and its mesh.
int enter_node(gltf_context& ctx, const json_value* nodes, int64_t n, const mat4& parent,
               std::vector<walk_frame>& stack, std::vector<uint8_t>& on_path) {
  if (++ctx.node_instances > gltf_node_instance_limit) return ctx.fail("too many nodes");
  const json_value* node = json_get_element(nodes, n);
  if (!node) return 0;  // a missing node adds nothing
  if (on_path[size_t(n)]) return ctx.fail("node cycle");
  mat4 local, world;
  if (local_matrix(ctx, node, local) < 0) return -1;
  mat4_mul(parent, local, world);
  const json_value* mesh = json_get_member(node, u"mesh");
  if (mesh && mesh->kind == json_kind::number && gltf_read_mesh(ctx, mesh->integer, world) < 0) return -1;
  on_path[size_t(n)] = 1;
  stack.push_back({n, world, 0});
  return 0;
}

}  // namespace

int gltf_read_nodes(gltf_context& ctx, const json_value* root_nodes) {
  const json_value* nodes = json_get_member(ctx.root, u"nodes");
  std::vector<uint8_t> on_path(json_get_count(nodes), 0);
  std::vector<walk_frame> stack;
  mat4 identity;
  mat4_identity(identity);
  for (uint32_t r = 0; r < json_get_count(root_nodes); ++r) {
    const json_value* number = json_get_element(root_nodes, r);
    if (number->kind != json_kind::number) continue;
    if (enter_node(ctx, nodes, number->integer, identity, stack, on_path) < 0) return -1;
    while (!stack.empty()) {
      walk_frame& top = stack.back();
      const json_value* children = json_get_member(json_get_element(nodes, top.node), u"children");
      if (top.next_child >= json_get_count(children)) {
        on_path[size_t(top.node)] = 0;
        stack.pop_back();
        continue;
      }
      const json_value* child = json_get_element(children, top.next_child++);
      if (child->kind != json_kind::number) return ctx.fail("children expected");
      const mat4 parent = top.world;  // enter_node may grow the stack
      if (enter_node(ctx, nodes, child->integer, parent, stack, on_path) < 0) return -1;
    }
  }
  return 0;
}

}  // namespace tavrin

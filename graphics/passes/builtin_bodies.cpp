/*
 * Turns packed program resources into the two built-in avatar bodies. load_builtin_body clears a
 * record, loads its skeleton and then its parts; each part is unpacked, decoded into points and
 * corners, joined by build_skinned_part and uploaded as a vertex and an index buffer. The results
 * stay in the static bodies array, which builtin_body_record hands out by reference. Malformed
 * skeletons and corners end in program_error, while a part without vertices just leaves an empty
 * entry.
 */
#include "graphics/passes/builtin_bodies.h"

#include <cstring>
#include <unordered_map>

#include "foundation/compression/program_resources.h"
#include "foundation/program_error.h"
#include "geometry/object_matrix.h"

namespace tavrin {

namespace {

constexpr uint32_t joint_record_size = 72, vertex_record_size = 32, corner_record_size = 12;
// In records, these limits are 160 joints, 48000 vertices and 120000 corners.
constexpr uint32_t joint_bytes_limit = 11520, vertex_bytes_limit = 1536000, corner_bytes_limit = 1440000;
// Marks a vertex that no corner has claimed yet; build_skinned_part tests it together with v == 0.
constexpr float unassigned_u = 1024.0f;

builtin_body bodies[2];

float read_f32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The records of a resource: count and bytes (the count cut to what unpacked).
std::vector<uint8_t> unpack_records(int32_t id, uint32_t record_size, uint32_t limit, uint32_t& count) {
  std::vector<uint8_t> bytes(limit);
  const int32_t produced = load_inflated_resource(id, count, bytes.data(), limit);
  // The product is taken in 64 bits so a large stored count cannot wrap past the test. With count
  // 10, 32-byte records and 100 bytes produced, count becomes 3 and the vector 96 bytes.
  if (uint64_t(count) * record_size > uint64_t(produced)) count = uint32_t(produced) / record_size;
  bytes.resize(size_t(count) * record_size);
  return bytes;
}

// The key of a vertex-key map: the bits of a position and a texture coordinate.
struct vertex_key {
  // Compared as raw bits, so 0.0 and -0.0 are different keys, and equality always agrees with the
  // hash.
  uint32_t bits[5];
  bool operator==(const vertex_key& o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
};

struct vertex_key_hash {
  size_t operator()(const vertex_key& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    return size_t(h);
  }
};

// The coordinate is passed separately because v may already hold that of another corner.
vertex_key key_of(const vertex_skinned& v, float u, float vv) {
  vertex_key k;
  std::memcpy(k.bits, v.position, 12);
  std::memcpy(&k.bits[3], &u, 4);
  std::memcpy(&k.bits[4], &vv, 4);
  return k;
}

vec3 position_of(const vertex_skinned& v) { return {v.position[0], v.position[1], v.position[2]}; }

// Adds each triangle's unnormalised cross product to its three vertices, so larger triangles weigh
// more, then normalises the sums. Normals must start at zero and the corner indexes must already
// be checked.
void add_triangle_normals(std::vector<vertex_skinned>& vertices, const std::vector<body_corner_record>& corners) {
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    vertex_skinned* v[3] = {&vertices[corners[t].vertex], &vertices[corners[t + 1].vertex],
                            &vertices[corners[t + 2].vertex]};
    vec3 ab, ac, n;
    vec3_sub(position_of(*v[1]), position_of(*v[0]), ab);
    vec3_sub(position_of(*v[2]), position_of(*v[0]), ac);
    vec3_cross(ab, ac, n);
    for (vertex_skinned* x : v) {
      x->normal[0] += n.x;
      x->normal[1] += n.y;
      x->normal[2] += n.z;
    }
  }
  for (vertex_skinned& x : vertices) {
    vec3 n{x.normal[0], x.normal[1], x.normal[2]};
    vec3_normalize(n);
    x.normal[0] = n.x;
    x.normal[1] = n.y;
    x.normal[2] = n.z;
  }
}

}  // namespace

// Any index other than 0 gives the second body.
builtin_body& builtin_body_record(int32_t index) { return bodies[index == 0 ? 0 : 1]; }

std::vector<body_vertex_record> read_body_vertices(const uint8_t* bytes, uint32_t count) {
  std::vector<body_vertex_record> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = bytes + size_t(i) * vertex_record_size;
    for (int k = 0; k < 3; ++k) out[i].position[k] = read_f32(r + 4 * k);
    std::memcpy(out[i].bones, r + 12, 4);
    for (int k = 0; k < 4; ++k) out[i].weights[k] = read_f32(r + 16 + 4 * k);
  }
  return out;
}

std::vector<body_corner_record> read_body_corners(const uint8_t* bytes, uint32_t count) {
  std::vector<body_corner_record> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = bytes + size_t(i) * corner_record_size;
    out[i] = {read_u32(r), read_f32(r + 4), read_f32(r + 8)};
  }
  return out;
}

void build_skinned_part(const std::vector<body_vertex_record>& points, const std::vector<body_corner_record>& corners,
                        std::vector<vertex_skinned>& vertices, std::vector<uint32_t>& indices) {
  const size_t nv = points.size();
  // Checked before anything else, since the normals and the loop below index vertices by these
  // numbers without a test.
  for (const body_corner_record& c : corners)
    if (c.vertex >= nv) program_error("a body part's corner names no vertex");
  vertices.assign(nv, vertex_skinned{});
  vertices.reserve(2 * nv);
  for (size_t i = 0; i < nv; ++i) {
    vertex_skinned& v = vertices[i];
    std::memcpy(v.position, points[i].position, 12);
    std::memcpy(v.bones, points[i].bones, 4);
    std::memcpy(v.weights, points[i].weights, 16);
    v.tangent[1] = -1.0f;
    v.u = unassigned_u;
  }
  // Runs before vertices are split, so the copies made at a texture seam inherit the same smooth
  // normal.
  add_triangle_normals(vertices, corners);
  std::unordered_map<vertex_key, uint32_t, vertex_key_hash> by_key;
  indices.clear();
  indices.reserve(corners.size());
  for (const body_corner_record& c : corners) {
    vertex_skinned& v = vertices[c.vertex];
    // The first corner to reach a vertex writes its coordinate in place; later ones reuse a vertex
    // with the same key or append a copy. With 100 points, corners naming point 5 with (0.1, 0.2),
    // (0.1, 0.2) and (0.7, 0.2) give indices 5, 5 and 100.
    if (v.u == unassigned_u && v.v == 0.0f) {
      v.u = c.u;
      v.v = c.v;
      by_key[key_of(v, c.u, c.v)] = c.vertex;
      indices.push_back(c.vertex);
      continue;
    }
    const vertex_key key = key_of(v, c.u, c.v);
    auto found = by_key.find(key);
    if (found != by_key.end()) {
      indices.push_back(found->second);
      continue;
    }
    // Copied before push_back, which may move the array and leave v dangling.
    vertex_skinned copy = v;
    copy.u = c.u;
    copy.v = c.v;
    vertices.push_back(copy);
    const uint32_t added = uint32_t(vertices.size() - 1);
    by_key[key] = added;
    indices.push_back(added);
  }
  // Cut to the vertices in use: the array holds exactly those appended.
  vertices.shrink_to_fit();
}

void load_body_skeleton(builtin_body& body, int32_t resource_id) {
  uint32_t count = 0;
  const std::vector<uint8_t> bytes = unpack_records(resource_id, joint_record_size, joint_bytes_limit, count);
  // The stored count is read again from the resource because unpack_records has already cut count
  // to what fitted, at most 160, and would hide an oversized skeleton.
  uint32_t stored = 0;
  const program_resource* resource = find_program_resource(resource_id);
  std::memcpy(&stored, resource->data, 4);
  if (stored > uint32_t(body_joint_limit)) program_error("a built-in skeleton has more than 160 joints");
  body.joint_count = count;
  joint_matrix_record records[body_joint_limit];
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = bytes.data() + size_t(i) * joint_record_size;
    body.joints[i].joint = read_u32(r);
    body.joints[i].parent = int32_t(read_u32(r + 4));
    for (int k = 0; k < 16; ++k) body.joints[i].matrix.m[k] = read_f32(r + 8 + 4 * k);
    records[i] = {body.joints[i].joint, body.joints[i].parent, body.joints[i].matrix};
  }
  // Derives joint_matrices from the records' parent links; a false result means a parent is not
  // among them.
  if (!build_object_matrix(std::span<const joint_matrix_record>(records, count),
                           std::span<mat4>(body.joint_matrices, count)))
    program_error("a built-in skeleton names a parent it does not hold");
}

void load_body_part(int32_t resource_id, body_part_entry& entry) {
  // Resetting first means that a part without vertices leaves handles of 0, which mark it as
  // absent.
  entry = body_part_entry{};
  uint32_t nv = 0, nc = 0;
  const std::vector<uint8_t> point_bytes = unpack_records(resource_id, vertex_record_size, vertex_bytes_limit, nv);
  if (nv == 0) return;
  const std::vector<uint8_t> corner_bytes = unpack_records(resource_id + 1, corner_record_size, corner_bytes_limit, nc);
  std::vector<vertex_skinned> vertices;
  std::vector<uint32_t> indices;
  build_skinned_part(read_body_vertices(point_bytes.data(), nv), read_body_corners(corner_bytes.data(), nc), vertices,
                     indices);
  entry.index_count = int32_t(indices.size());
  entry.vertices = gfx_create_land_buffer(int32_t(vertices.size()), vertices.data());
  entry.indices = gfx_create_index_buffer(int32_t(indices.size()), indices.data(), false);
}

void load_builtin_body(builtin_body& body, bool full) {
  body = builtin_body{};
  load_body_skeleton(body, full ? skeleton_resource[0] : skeleton_resource[1]);
  if (full) {
    // Resource 3004 (k = 2) goes to entry 5, for example; the nine entries not named here stay
    // empty.
    const int32_t entries[4] = {0, 1, 5, 10};
    for (int32_t k = 0; k < 4; ++k) load_body_part(3000 + 2 * k, body.parts[entries[k]]);
  } else {
    for (int32_t k = 0; k < body_part_entries; ++k) load_body_part(3100 + 2 * k, body.parts[k]);
  }
}

void load_builtin_bodies() {
  load_builtin_body(bodies[0], true);
  load_builtin_body(bodies[1], false);
}

// Resets the records, handles included, so readers find no parts until the bodies are loaded
// again; it makes no front-end call itself.
void forget_builtin_bodies() {
  for (builtin_body& body : bodies) body = builtin_body{};
}

}  // namespace tavrin

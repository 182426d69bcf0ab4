// meshio/gltf_primitives.cpp: meshes and their triangle primitives: the
// accessor checks, element reading with its conversions, corners and the
// welding of triangles into the model.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "meshio/gltf_document.h"
#include "meshio/large_vector.h"

namespace tavrin {

namespace {

constexpr int64_t component_u8 = 5121;
constexpr int64_t component_u16 = 5123;
constexpr int64_t component_u32 = 5125;
constexpr int64_t component_f32 = 5126;

struct primitive_numbers {
  int64_t position = -1, texcoord = -1, colour = -1, joints = -1, weights = -1, indices = -1;
  int64_t material = -1, mode = -1;
};

// One accessor's elements, checked to lie inside its view.
struct accessor_data {
  const json_value* record = nullptr;
  std::span<const uint8_t> bytes;
  uint64_t stride = 0;
  int64_t component = 0;
  const uint8_t* element(uint64_t k) const { return bytes.data() + k * stride; }
};

int64_t member_number(const json_value* object, std::u16string_view name) {
  const json_value* v = json_get_member(object, name);
  return v && v->kind == json_kind::number ? v->integer : -1;
}

bool type_is(const json_value* accessor, std::u16string_view type) {
  const auto t = json_get_string(json_get_member(accessor, u"type"));
  return t && t->size() <= 64 && *t == type;
}

bool component_in(int64_t component, std::initializer_list<int64_t> allowed) {
  for (int64_t a : allowed) {
    if (component == a) return true;
  }
  return false;
}

uint64_t element_size(std::u16string_view attribute, int64_t component) {
  const uint64_t width = component == component_u8 ? 1 : component == component_u16 ? 2 : 4;
  if (attribute == u"indices") return width;
  if (attribute == u"POSITION") return 12;
  if (attribute == u"TEXCOORD_0") return 2 * width;
  return 4 * width;  // JOINTS_0, WEIGHTS_0, COLOR_0 read as four
}

// Resolves the bytes of `count` elements of an accessor.
int resolve_accessor(gltf_context& ctx, const json_value* accessor, std::u16string_view attribute, uint64_t count,
                     accessor_data& out) {
  out.record = accessor;
  out.component = member_number(accessor, u"componentType");
  const uint64_t size = element_size(attribute, out.component);
  const int64_t view = member_number(accessor, u"bufferView");
  const json_value* view_record = json_get_element(json_get_member(ctx.root, u"bufferViews"), view);
  const int64_t view_stride = member_number(view_record, u"byteStride");
  out.stride = view_stride > 0 ? uint64_t(view_stride) : size;
  int64_t offset = member_number(accessor, u"byteOffset");
  if (offset < 0) offset = 0;
  const uint64_t span = (count - 1) * out.stride + size;
  return gltf_view_bytes(ctx, view, uint64_t(offset), span, out.bytes);
}

float unit_of(const uint8_t* p, int64_t component, int k) {
  if (component == component_u8) return float(p[k]) * (1.0f / 255.0f);
  if (component == component_u16) return float(get_u16le(p + 2 * k)) * (1.0f / 65535.0f);
  return get_f32le(p + 4 * k);
}

uint32_t index_of(const accessor_data& a, uint64_t k) {
  const uint8_t* p = a.element(k);
  if (a.component == component_u8) return p[0];
  if (a.component == component_u16) return get_u16le(p);
  return get_u32le(p);
}

struct primitive_accessors {
  const json_value* position = nullptr;
  const json_value* texcoord = nullptr;
  const json_value* colour = nullptr;
  const json_value* joints = nullptr;
  const json_value* weights = nullptr;
  const json_value* indices = nullptr;
};

const json_value* accessor_record(gltf_context& ctx, int64_t n) {
  return n < 0 ? nullptr : json_get_element(json_get_member(ctx.root, u"accessors"), n);
}

int check_counts(gltf_context& ctx, const primitive_accessors& a, int64_t nv) {
  struct rule { const json_value* accessor; const char* message; };
  const rule rules[] = {{a.texcoord, "bad TEXCOORD_n count"}, {a.colour, "bad COLOR_n count"},
                        {a.joints, "bad JOINTS_n count"}, {a.weights, "bad WEIGHTS_n count"}};
  for (const rule& r : rules) {
    if (r.accessor && member_number(r.accessor, u"count") != nv) return ctx.fail(r.message);
  }
  return 0;
}

int check_types(gltf_context& ctx, const primitive_accessors& a) {
  const json_value* p = a.position;
  if (!type_is(p, u"VEC3") || member_number(p, u"componentType") != component_f32)
    return ctx.fail("POSITION must have type VEC3 5126");
  if (a.indices) {
    if (!type_is(a.indices, u"SCALAR")) return ctx.fail("indexes must have type SCALAR");
    if (!component_in(member_number(a.indices, u"componentType"), {component_u8, component_u16, component_u32}))
      return ctx.fail("indexes bad componentType");
  }
  if (a.texcoord) {
    if (!type_is(a.texcoord, u"VEC2")) return ctx.fail("TEXCOORD_n must have type VEC2");
    if (!component_in(member_number(a.texcoord, u"componentType"), {component_u8, component_u16, component_f32}))
      return ctx.fail("TEXCOORD_n bad componentType");
  }
  if (a.colour) {
    if (!type_is(a.colour, u"VEC3") && !type_is(a.colour, u"VEC4")) return ctx.fail("COLOR_n must have type VEC3 or VEC4");
    if (!component_in(member_number(a.colour, u"componentType"), {component_u8, component_u16, component_f32}))
      return ctx.fail("COLOR_n bad componentType");
  }
  if (a.joints) {
    if (!type_is(a.joints, u"VEC4")) return ctx.fail("JOINTS_n must have type VEC4");
    if (!component_in(member_number(a.joints, u"componentType"), {component_u8, component_u16}))
      return ctx.fail("JOINTS_n bad componentType");
  }
  if (a.weights) {
    if (!type_is(a.weights, u"VEC4")) return ctx.fail("WEIGHTS_n must have type VEC4");
    if (!component_in(member_number(a.weights, u"componentType"), {component_u8, component_u16, component_f32}))
      return ctx.fail("WEIGHTS_n bad componentType");
  }
  const json_value* order[] = {a.position, a.indices, a.texcoord, a.colour, a.joints, a.weights};
  for (const json_value* accessor : order) {
    if (accessor && json_get_member(accessor, u"sparse")) return ctx.fail("sparse not supported");
  }
  return 0;
}

void transform_point(const mat4& w, const float in[3], float out[3]) {
  for (int row = 0; row < 3; ++row) {
    out[row] = w.m[row * 4] * in[0] + w.m[row * 4 + 1] * in[1] + w.m[row * 4 + 2] * in[2] + w.m[row * 4 + 3];
  }
}

// The skin of one vertex; the error text for a joint beyond the skin's
// joint list or a weight that is not a number in 0..1, else nullptr.
const char* read_skin(const gltf_context& ctx, const accessor_data& joints, const accessor_data& weights, uint64_t v,
                      meshed_skin& skin) {
  const uint8_t* j = joints.element(v);
  const uint8_t* w = weights.element(v);
  for (int k = 0; k < 4; ++k) {
    const float weight = unit_of(w, weights.component, k);
    if (!std::isfinite(weight) || weight < 0.0f || weight > 1.0f) return "bad WEIGHTS_n value";
    skin.weights[k] = weight;
    if (weight == 0.0f) continue;  // an unused influence keeps bone 0
    const uint32_t joint = joints.component == component_u8 ? j[k] : get_u16le(j + 2 * k) & 0xFFu;
    if (joint >= ctx.joint_map.size()) return "bad JOINTS_n value";
    skin.bones[k] = ctx.joint_map[joint];
  }
  return nullptr;
}

// The elements of one primitive and the point each vertex became. Within a
// primitive a vertex always gives the same weld key (its position under the
// node's matrix, its skin, its texture coordinates and the slot), so it is
// welded once, when a triangle first names it.
//
// The primitive is read in three passes: the order in which triangles
// first name their vertices, the welds in that order, then the triangles.
// The welds go in the order the triangles give, so points are numbered and
// errors found as when each is welded at its first corner; meanwhile the
// keys of the next few vertices are made and their table slots loaded.
struct primitive_reader {
  gltf_context& ctx;
  const mat4& world;
  uint32_t slot = 0;
  bool has_indices = false, has_texcoord = false, skinned = false;
  accessor_data position, texcoord, joints, weights, indices;
  std::vector<uint32_t> point_of_vertex;
  std::vector<uint32_t> weld_order;  // vertices in the order triangles first name them

  static constexpr uint32_t unset = UINT32_MAX;
  static constexpr uint32_t named = UINT32_MAX - 1;  // in weld_order, not welded yet
  static constexpr size_t lookahead = 8;  // welds between a key's slot being loaded and its weld

  primitive_reader(gltf_context& c, const mat4& w) : ctx(c), world(w) {}

  uint32_t vertex_of(uint64_t k) const { return has_indices ? index_of(indices, k) : uint32_t(k); }

  // The weld key of vertex v; the error text of its skin, else nullptr.
  const char* key_of(uint32_t v, gltf_weld_key& key) const {
    key = gltf_weld_key{};
    float local[3];
    const uint8_t* p = position.element(v);
    for (int i = 0; i < 3; ++i) local[i] = get_f32le(p + 4 * i);
    transform_point(world, local, key.position);
    if (has_texcoord) {
      const uint8_t* t = texcoord.element(v);
      key.uv[0] = unit_of(t, texcoord.component, 0);
      key.uv[1] = unit_of(t, texcoord.component, 1);
    }
    key.material = slot;
    return skinned ? read_skin(ctx, joints, weights, v, key.skin) : nullptr;
  }

  int weld(uint32_t v, const gltf_weld_key& key, uint64_t hash) {
    size_t place = 0;
    uint32_t found = ctx.welds.find(key, hash, place);
    if (found == gltf_weld_table::absent) {
      if (ctx.model.points.size() >= import_point_limit) return ctx.fail("too many points");
      found = uint32_t(ctx.model.points.size());
      // Written in place: a copy through the stack would wait on its own stores.
      import_point& point = ctx.model.points.emplace_back();
      std::memcpy(point.position, key.position, sizeof point.position);
      std::memcpy(&point.skin, &key.skin, sizeof point.skin);
      std::memcpy(&ctx.model.uvs.emplace_back(), key.uv, sizeof(import_uv));
      ctx.welds.insert(key, hash, place);
    }
    point_of_vertex[v] = found;
    return 0;
  }

  void name_corners(const uint64_t corners[3]) {
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = vertex_of(corners[c]);
      if (point_of_vertex[v] != unset) continue;
      point_of_vertex[v] = named;
      weld_order.push_back(v);
    }
  }

  struct pending_key {
    gltf_weld_key key;
    uint64_t hash = 0;
    const char* error = nullptr;
  };

  // The ring of pending keys: a key is made `2 * lookahead` welds ahead,
  // hashed and its slot loaded `lookahead` welds ahead (by then the key's
  // bytes are no longer waiting in the processor's stores).
  void make_key(size_t k, pending_key& p) const { p.error = key_of(weld_order[k], p.key); }
  void hash_key(pending_key& p) const {
    if (p.error) return;
    p.hash = gltf_weld_hash(p.key);
    ctx.welds.prefetch(p.hash);
  }

  int weld_in_order() {
    constexpr size_t ring_size = 2 * lookahead;
    pending_key ring[ring_size];
    const size_t count = weld_order.size();
    for (size_t k = 0; k < count && k < ring_size; ++k) make_key(k, ring[k]);
    for (size_t k = 0; k < count && k < lookahead; ++k) hash_key(ring[k]);
    for (size_t k = 0; k < count; ++k) {
      pending_key& p = ring[k % ring_size];
      if (k + lookahead < count) hash_key(ring[(k + lookahead) % ring_size]);
      if (p.error) return ctx.fail(p.error);
      if (weld(weld_order[k], p.key, p.hash) < 0) return -1;
      if (k + ring_size < count) make_key(k + ring_size, p);
    }
    std::vector<uint32_t>().swap(weld_order);
    return 0;
  }

  void add_triangle(const uint64_t corners[3]) {
    import_triangle t;
    for (int c = 0; c < 3; ++c) {
      const uint32_t point = point_of_vertex[vertex_of(corners[c])];
      t.points[c] = point;
      t.uvs[c] = point;  // welded points share their coordinates
    }
    t.material = uint16_t(slot);
    ctx.model.triangles.push_back(t);
  }
};

int resolve_elements(primitive_reader& r, const primitive_accessors& a, int64_t nv, int64_t ni) {
  gltf_context& ctx = r.ctx;
  if (resolve_accessor(ctx, a.position, u"POSITION", uint64_t(nv), r.position) < 0) return -1;
  r.has_indices = a.indices != nullptr;
  if (r.has_indices && resolve_accessor(ctx, a.indices, u"indices", uint64_t(ni), r.indices) < 0) return -1;
  r.has_texcoord = a.texcoord != nullptr;
  if (r.has_texcoord && resolve_accessor(ctx, a.texcoord, u"TEXCOORD_0", uint64_t(nv), r.texcoord) < 0) return -1;
  r.skinned = !ctx.joint_map.empty() && a.joints && a.weights;
  if (r.skinned && (resolve_accessor(ctx, a.joints, u"JOINTS_0", uint64_t(nv), r.joints) < 0 ||
                    resolve_accessor(ctx, a.weights, u"WEIGHTS_0", uint64_t(nv), r.weights) < 0))
    return -1;
  for (int64_t k = 0; r.has_indices && k < ni; ++k) {
    if (index_of(r.indices, uint64_t(k)) >= uint64_t(nv)) return ctx.fail("index out of range");
  }
  assign_for_filling(r.point_of_vertex, size_t(nv), primitive_reader::unset);
  return 0;
}

// The element numbers of triangle t in a list (4), strip (5) or fan (6).
void triangle_corners(int64_t mode, int64_t t, uint64_t corners[3]) {
  const uint64_t u = uint64_t(t);
  if (mode == 4) {
    corners[0] = 3 * u, corners[1] = 3 * u + 1, corners[2] = 3 * u + 2;
  } else if (mode == 5) {
    const bool odd = t % 2 != 0;
    corners[0] = u, corners[1] = odd ? u + 2 : u + 1, corners[2] = odd ? u + 1 : u + 2;
  } else {
    corners[0] = u + 1, corners[1] = u + 2, corners[2] = 0;
  }
}

int read_primitive(gltf_context& ctx, const primitive_numbers& n, const mat4& world) {
  primitive_accessors a;
  a.position = accessor_record(ctx, n.position);
  a.texcoord = accessor_record(ctx, n.texcoord);
  a.colour = accessor_record(ctx, n.colour);
  a.joints = accessor_record(ctx, n.joints);
  a.weights = accessor_record(ctx, n.weights);
  a.indices = accessor_record(ctx, n.indices);
  const int64_t nv = member_number(a.position, u"count");
  const int64_t ni = n.indices >= 0 ? member_number(a.indices, u"count") : nv;
  if (nv <= 0 || ni <= 0) return ctx.fail("vertex or index count missing");
  if (check_counts(ctx, a, nv) < 0 || check_types(ctx, a) < 0) return -1;
  if (ni < 3) return ctx.fail("nb vertexes at least 3");
  int64_t triangles = ni - 2;
  if (n.mode == 4) {
    if (ni % 3 != 0) return ctx.fail("nb vertexes not multiple of 3");
    triangles = ni / 3;
  }
  if (int64_t(ctx.model.triangles.size()) + triangles > int64_t(import_triangle_limit))
    return ctx.fail("too many triangles");
  primitive_reader r(ctx, world);
  int32_t slot = 0;
  if (gltf_material_slot(ctx, n.material, slot) < 0) return -1;
  r.slot = uint32_t(slot);
  if (resolve_elements(r, a, nv, ni) < 0) return -1;
  // Room for the primitive's triangles at once (the count is within the
  // model's limit), growing by doubling when primitives follow each other.
  std::vector<import_triangle>& list = ctx.model.triangles;
  if (list.size() + size_t(triangles) > list.capacity())
    reserve_for_filling(list, std::max(list.size() + size_t(triangles),
                                       std::min<size_t>(2 * list.capacity(), import_triangle_limit)));
  // Each vertex welds at most one new point, within the model's limit.
  std::vector<import_point>& points = ctx.model.points;
  const size_t more = std::min<size_t>(size_t(nv), import_point_limit - std::min<size_t>(points.size(), import_point_limit));
  ctx.welds.reserve(more);
  if (points.size() + more > points.capacity()) {
    reserve_for_filling(points, std::max(points.size() + more,
                                         std::min<size_t>(2 * points.capacity(), import_point_limit)));
    reserve_for_filling(ctx.model.uvs, points.capacity());
  }
  for (int64_t t = 0; t < triangles; ++t) {
    uint64_t corners[3];
    triangle_corners(n.mode, t, corners);
    r.name_corners(corners);
  }
  if (r.weld_in_order() < 0) return -1;
  for (int64_t t = 0; t < triangles; ++t) {
    uint64_t corners[3];
    triangle_corners(n.mode, t, corners);
    r.add_triangle(corners);
  }
  return 0;
}

}  // namespace

int gltf_read_mesh(gltf_context& ctx, int64_t mesh, const mat4& world) {
  const json_value* record = json_get_element(json_get_member(ctx.root, u"meshes"), mesh);
  const json_value* primitives = json_get_member(record, u"primitives");
  for (uint32_t k = 0; k < json_get_count(primitives); ++k) {
    const json_value* primitive = json_get_element(primitives, k);
    const json_value* attributes = json_get_member(primitive, u"attributes");
    primitive_numbers n;
    n.position = member_number(attributes, u"POSITION");
    n.texcoord = member_number(attributes, u"TEXCOORD_0");
    n.colour = member_number(attributes, u"COLOR_0");
    n.joints = member_number(attributes, u"JOINTS_0");
    n.weights = member_number(attributes, u"WEIGHTS_0");
    n.indices = member_number(primitive, u"indices");
    n.material = member_number(primitive, u"material");
    n.mode = member_number(primitive, u"mode");
    if (n.mode == -1) n.mode = 4;
    if (n.mode < 4 || n.mode > 6 || n.position < 0) continue;
    if (read_primitive(ctx, n, world) < 0) return -1;
  }
  return 0;
}

}  // namespace tavrin

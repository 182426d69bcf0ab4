// meshio/gltf_primitives.cpp: meshes and their triangle primitives: the
// accessor checks, element reading with its conversions, corners and the
// welding of triangles into the model.
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "meshio/gltf_document.h"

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
  const std::u16string* t = json_get_string(json_get_member(accessor, u"type"));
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

struct corner {
  float position[3] = {0, 0, 0};
  float uv[2] = {0, 0};
  meshed_skin skin;
};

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

int add_triangle(gltf_context& ctx, const corner* const corners[3], uint32_t slot, const mat4& world) {
  import_triangle t;
  for (int c = 0; c < 3; ++c) {
    gltf_weld_key key{};
    transform_point(world, corners[c]->position, key.position);
    key.skin = corners[c]->skin;
    key.uv[0] = corners[c]->uv[0];
    key.uv[1] = corners[c]->uv[1];
    key.material = slot;
    auto found = ctx.welds.find(key);
    uint32_t point;
    if (found != ctx.welds.end()) {
      point = found->second;
    } else {
      if (ctx.model.points.size() >= import_point_limit) return ctx.fail("too many points");
      point = uint32_t(ctx.model.points.size());
      import_point p;
      std::memcpy(p.position, key.position, sizeof p.position);
      p.skin = key.skin;
      ctx.model.points.push_back(p);
      ctx.welds.emplace(key, point);
    }
    t.points[c] = point;
    t.uv[c][0] = key.uv[0];
    t.uv[c][1] = key.uv[1];
  }
  t.material = uint16_t(slot);
  ctx.model.triangles.push_back(t);
  return 0;
}

// The skin of one vertex; -1 for a joint beyond the skin's joint list or a
// weight that is not a number in 0..1.
int read_skin(gltf_context& ctx, const accessor_data& joints, const accessor_data& weights, uint64_t v,
              meshed_skin& skin) {
  const uint8_t* j = joints.element(v);
  const uint8_t* w = weights.element(v);
  for (int k = 0; k < 4; ++k) {
    const float weight = unit_of(w, weights.component, k);
    if (!std::isfinite(weight) || weight < 0.0f || weight > 1.0f) return ctx.fail("bad WEIGHTS_n value");
    skin.weights[k] = weight;
    if (weight == 0.0f) continue;  // an unused influence keeps bone 0
    const uint32_t joint = joints.component == component_u8 ? j[k] : get_u16le(j + 2 * k) & 0xFFu;
    if (joint >= ctx.joint_map.size()) return ctx.fail("bad JOINTS_n value");
    skin.bones[k] = ctx.joint_map[joint];
  }
  return 0;
}

int read_corners(gltf_context& ctx, const primitive_accessors& a, int64_t nv, int64_t ni, std::vector<corner>& out) {
  accessor_data position, texcoord, joints, weights, indices;
  if (resolve_accessor(ctx, a.position, u"POSITION", uint64_t(nv), position) < 0) return -1;
  if (a.indices && resolve_accessor(ctx, a.indices, u"indices", uint64_t(ni), indices) < 0) return -1;
  if (a.texcoord && resolve_accessor(ctx, a.texcoord, u"TEXCOORD_0", uint64_t(nv), texcoord) < 0) return -1;
  const bool skinned = !ctx.joint_map.empty() && a.joints && a.weights;
  if (skinned && (resolve_accessor(ctx, a.joints, u"JOINTS_0", uint64_t(nv), joints) < 0 ||
                  resolve_accessor(ctx, a.weights, u"WEIGHTS_0", uint64_t(nv), weights) < 0))
    return -1;
  out.resize(size_t(ni));
  for (int64_t k = 0; k < ni; ++k) {
    uint64_t v = uint64_t(k);
    if (a.indices) {
      v = index_of(indices, uint64_t(k));
      if (v >= uint64_t(nv)) return ctx.fail("index out of range");
    }
    corner& c = out[size_t(k)];
    const uint8_t* p = position.element(v);
    for (int i = 0; i < 3; ++i) c.position[i] = get_f32le(p + 4 * i);
    if (a.texcoord) {
      const uint8_t* t = texcoord.element(v);
      c.uv[0] = unit_of(t, texcoord.component, 0);
      c.uv[1] = unit_of(t, texcoord.component, 1);
    }
    if (skinned && read_skin(ctx, joints, weights, v, c.skin) < 0) return -1;
  }
  return 0;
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
  int32_t slot = 0;
  if (gltf_material_slot(ctx, n.material, slot) < 0) return -1;
  std::vector<corner> corners;
  if (read_corners(ctx, a, nv, ni, corners) < 0) return -1;
  for (int64_t t = 0; t < triangles; ++t) {
    const corner* c[3];
    if (n.mode == 4) {
      c[0] = &corners[size_t(3 * t)], c[1] = &corners[size_t(3 * t + 1)], c[2] = &corners[size_t(3 * t + 2)];
    } else if (n.mode == 5) {
      const bool odd = t % 2 != 0;
      c[0] = &corners[size_t(t)];
      c[1] = &corners[size_t(odd ? t + 2 : t + 1)];
      c[2] = &corners[size_t(odd ? t + 1 : t + 2)];
    } else {
      c[0] = &corners[size_t(t + 1)], c[1] = &corners[size_t(t + 2)], c[2] = &corners[0];
    }
    if (add_triangle(ctx, c, uint32_t(slot), world) < 0) return -1;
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

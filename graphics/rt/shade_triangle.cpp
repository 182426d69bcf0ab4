#include "graphics/rt/shade_triangle.h"

#include <cstring>

namespace tavrin {

namespace {

bool vertex_number(const shading_inputs& in, const LINK& link, uint32_t primitive, uint32_t k, uint32_t& number) {
  uint64_t position = uint64_t(link.offset) + 3ull * primitive + k;
  if (link.iid == 0) {
    if (position > UINT32_MAX) return false;
    number = uint32_t(position);
    return true;
  }
  const resource_source* indices = find_source(*in.resources, link.iid, resource_kind::indices);
  if (!indices || position >= indices->count) return false;
  std::memcpy(&number, indices->bytes + position * 4, 4);
  return true;
}

}  // namespace

bool fetch_triangle(const shading_inputs& in, const LINK& link, uint32_t primitive, surface_triangle& out) {
  if (!in.resources) return false;
  const resource_source* vertices = find_source(*in.resources, link.vid, resource_kind::vertices);
  if (!vertices) return false;
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t number = 0;
    if (!vertex_number(in, link, primitive, k, number) || number >= vertices->count) return false;
    VERTEX_PACKED v;
    std::memcpy(&v, vertices->bytes + size_t(number) * sizeof(VERTEX_PACKED), sizeof v);
    out.world[k] = transform_point(link.object_to_world_3x4, make_f3(v.position));
    if (!finite3(out.world[k])) return false;
    out.normal[k] = make_f3(v.normal);
    out.tangent[k] = make_f3(v.tangent);
    out.uv[k][0] = v.u;
    out.uv[k][1] = v.v;
    for (int c = 0; c < 4; ++c) out.colour[k][c] = float(v.colour[c]);
  }
  return true;
}

void point_barycentrics(const surface_triangle& tri, f3 point, float& b1, float& b2) {
  f3 e1 = tri.world[1] - tri.world[0], e2 = tri.world[2] - tri.world[0], q = point - tri.world[0];
  float d00 = dot(e1, e1), d01 = dot(e1, e2), d11 = dot(e2, e2), d20 = dot(q, e1), d21 = dot(q, e2);
  float den = d00 * d11 - d01 * d01;
  if (!(den > 0) || !std::isfinite(den)) {
    b1 = b2 = 0;
    return;
  }
  b1 = saturate((d20 * d11 - d21 * d01) / den);
  b2 = saturate((d21 * d00 - d20 * d01) / den);
}

void barycentrics_along_normal(const surface_triangle& tri, f3 point, f3 normal, float out[3]) {
  const f3* w = tri.world;
  float area = dot(cross(w[1] - w[0], w[2] - w[0]), normal);
  if (area == 0 || !std::isfinite(area)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  out[0] = dot(cross(w[1] - point, w[2] - point), normal) / area;
  out[1] = dot(cross(w[2] - point, w[0] - point), normal) / area;
  out[2] = dot(cross(w[0] - point, w[1] - point), normal) / area;
}

}  // namespace tavrin

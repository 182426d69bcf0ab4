// graphics/passes/particle_quads.cpp: the quads of a particle batch.
#include "graphics/passes/particle_quads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {
namespace {

constexpr float corner_factors[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
constexpr float corner_uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
constexpr float worn_reach_squared = 4.096e9f;  // 64 m from a worn emitter

vec3 add(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 sub(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 scale(const vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 times(const vec3& v, const mat3& m) {
  vec3 out;
  vec3_mul_mat3(v, m, out);
  return out;
}

struct visible_scratch {
  std::vector<visible_particle_entry> entries;
  std::vector<std::pair<float, int32_t>> order;  // squared camera distance, entry
  std::vector<visible_particle_entry> sorted;
};
visible_scratch& shared_visible() {
  static visible_scratch scratch;
  return scratch;
}

// The rows of the quad's frame for orientation 1 (along the motion on screen).
mat3 motion_frame(const vec3& m, const particle_camera& camera) {
  if (std::sqrt(dot(m, m)) <= 0.001f) return camera.rotation;
  vec3 unit;
  vec3_normalize_to(m, unit);
  quat inverse;
  quat_conjugate(camera.orientation, inverse);
  mat3 to_camera;
  quat_to_mat3(inverse, to_camera);
  const vec3 s = times(unit, to_camera);
  const float length = std::sqrt(s.x * s.x + s.y * s.y);
  if (length <= 0.001f) return camera.rotation;
  const float dx = s.x / length, dy = s.y / length;
  const mat3 turn{{dy, -dx, 0, dx, dy, 0, 0, 0, 1}};
  mat3 out;
  mat3_mul(turn, camera.rotation, out);
  return out;
}

void write_corners(vertex_static* v, const vec3 corners[4], const vec3& normal, uint32_t colour) {
  for (int c = 0; c < 4; ++c) {
    vertex_static& x = v[c];
    x.position[0] = corners[c].x, x.position[1] = corners[c].y, x.position[2] = corners[c].z;
    x.normal[0] = normal.x, x.normal[1] = normal.y, x.normal[2] = normal.z;
    x.tangent[0] = 0, x.tangent[1] = -1, x.tangent[2] = 0;
    std::memcpy(x.colour, &colour, 4);
    x.u = corner_uv[c][0], x.v = corner_uv[c][1];
  }
}

void grow_box(particle_quads& q, const vec3& p, bool first) {
  const float v[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k) {
    q.box_min[k] = first ? v[k] : std::min(q.box_min[k], v[k]);
    q.box_max[k] = first ? v[k] : std::max(q.box_max[k], v[k]);
  }
}

material_record batch_material(const particle_definition& d, const particle_camera& camera) {
  material_record m{};
  for (float& c : m.colour) c = 1;
  for (int k = 0; k < 3; ++k) m.emissive[k] = float((d.emissive_color >> (8 * k)) & 0xFF) / 255.0f;
  m.metallic = d.metal;
  m.smoothness = d.smooth;
  m.translucency = d.translucid;
  m.parallax_factor = 0;
  m.ambient_on = d.ambiant && camera.lighting_on;
  m.sun_on = d.sunlight && camera.lighting_on;
  m.ambient_downwards = 0;
  m.no_ambient_sun_underground = camera.underground;
  return m;
}

}  // namespace

vec2 particle_size_at(const particle_record& p, float u) {
  if (std::memcmp(&p.begin_size, &p.end_size, sizeof(vec2)) == 0) return p.begin_size;
  return {p.begin_size.x + (p.end_size.x - p.begin_size.x) * u, p.begin_size.y + (p.end_size.y - p.begin_size.y) * u};
}

uint32_t particle_colour_at(const particle_record& p, float u) {
  if (p.begin_colour == p.end_colour) return p.begin_colour;
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const int32_t b = int32_t((p.begin_colour >> (8 * k)) & 0xFF), e = int32_t((p.end_colour >> (8 * k)) & 0xFF);
    const float step = float(e - b) * u;
    const int32_t moved = std::isfinite(step) ? int32_t(std::clamp(step, -255.0f, 255.0f)) : 0;
    out |= (uint32_t(b + moved) & 0xFF) << (8 * k);
  }
  return out;
}

particle_quads build_particle_quads(const particle_emitter& e, const particle_camera& camera,
                                    std::vector<vertex_static>& scratch, int32_t n) {
  particle_quads q;
  const particle_definition& d = e.definition;
  const bool rope = e.leash_id != 0;
  const particle_placement& base = d.dont_follow_emitter ? e.first : e.current;
  const uint8_t camera_area[2] = {camera.position.area_x, camera.position.area_z};
  vec3 base_offset;
  byte_deltas_to_vec3(base.area, camera_area, base.level, camera.position.level, base_offset);
  base_offset = add(base_offset, base.translation);
  const uint32_t now = particle_time().now;

  visible_scratch& vs = shared_visible();
  vs.entries.clear();
  for (size_t i = 0; i < e.particles.size() && vs.entries.size() < size_t(particle_visible_limit); ++i) {
    const particle_record& r = e.particles[i];
    const float t = particle_stage_time(r, now);
    vec3 p = rope ? r.start : particle_position_at(r, t);
    vec3 m = particle_motion_at(r, t);
    if (e.object_id < 0 && dot(p, p) > worn_reach_squared) continue;
    if (!rope) {
      p = times(p, base.rotation);
      m = times(m, base.rotation);
    }
    p = add(add(p, base_offset), r.offset);
    grow_box(q, p, vs.entries.empty());
    vs.entries.push_back({int32_t(i), p, m});
  }
  const vec3 eye{camera.position.x, camera.position.y, camera.position.z};
  std::vector<visible_particle_entry>* list = &vs.entries;
  if (d.sort) {
    vs.order.resize(vs.entries.size());
    for (size_t k = 0; k < vs.entries.size(); ++k) {
      const vec3 to = sub(vs.entries[k].position, eye);
      vs.order[k] = {dot(to, to), int32_t(k)};
    }
    const auto farther = [](const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) {
      return a.first > b.first;
    };
    std::make_heap(vs.order.begin(), vs.order.end(), farther);
    std::sort_heap(vs.order.begin(), vs.order.end(), farther);
    vs.sorted.resize(vs.entries.size());
    for (size_t k = 0; k < vs.order.size(); ++k) vs.sorted[k] = vs.entries[size_t(vs.order[k].second)];
    list = &vs.sorted;
  }
  const int32_t count = int32_t(list->size());
  const int32_t first = count - std::min(count, std::max(n, 0));
  const float rope_step = count > 0 ? 1.0f / float(count) : 1.0f;
  scratch.resize(size_t(particle_vertex_limit));
  const vec3 back = times(vec3{0, 0, -1}, camera.rotation);
  int32_t written = 0;
  for (int32_t k = first; k < count && written + 4 <= particle_vertex_limit; ++k) {
    const visible_particle_entry& v = (*list)[size_t(k)];
    const particle_record& r = e.particles[size_t(v.index)];
    const float u = rope ? float(k) * rope_step : particle_stage_time(r, now) * r.rate;
    const vec2 size = particle_size_at(r, u);
    const uint32_t colour = particle_colour_at(r, u);
    const int32_t orientation = d.life[size_t(std::clamp(r.stage, 0, 2))].orientation;
    vec3 corners[4];
    vec3 normal = back;
    if (orientation == 3) {
      const float length = std::sqrt(dot(v.motion, v.motion));
      const vec3 a = length < 0.0001f ? vec3{1, 1, 1} : scale(v.motion, 1.0f / length);
      const vec3 c = add(v.position, scale(a, dot(sub(eye, v.position), a)));
      vec3_normalize_to(sub(eye, c), normal);
      vec3 side;
      vec3_cross(normal, a, side);
      for (int j = 0; j < 4; ++j)
        corners[j] = add(add(scale(side, corner_factors[j][0] * size.x), scale(a, corner_factors[j][1] * size.y)),
                         v.position);
    } else if (orientation == 2) {
      quat o = d.dont_follow_emitter ? r.orientation : base.orientation;
      quat_normalize(o);
      mat3 frame;
      quat_to_mat3(o, frame);
      normal = {0, 1, 0};
      for (int j = 0; j < 4; ++j)
        corners[j] = add(times(vec3{corner_factors[j][0] * size.x, 0, corner_factors[j][1] * size.y}, frame),
                         v.position);
    } else {
      const mat3 frame = orientation == 1 ? motion_frame(v.motion, camera) : camera.rotation;
      for (int j = 0; j < 4; ++j)
        corners[j] = add(times(vec3{corner_factors[j][0] * size.x, corner_factors[j][1] * size.y, 0}, frame),
                         v.position);
    }
    write_corners(&scratch[size_t(written)], corners, normal, colour);
    written += 4;
  }
  q.vertex_count = written;
  if (written > 0) q.material = batch_material(d, camera);
  return q;
}

}  // namespace tavrin

// graphics/passes/particle_quads.cpp: the quads of a particle batch.
#include "graphics/passes/particle_quads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {
namespace {

// Corners run top left, top right, bottom right, bottom left, the order corner_uv follows too. The
// half factors centre the quad on the particle, so size is its full width and height.
constexpr float corner_factors[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
constexpr float corner_uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// Positions are in millimetres here: 64000 * 64000 = 4.096e9. Comparing squares saves a root per
// particle.
constexpr float worn_reach_squared = 4.096e9f;  // 64 m from a worn emitter

vec3 add(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 sub(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 scale(const vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The row vector v times m.
inline vec3 times(const vec3& v, const mat3& m) {
  const float* r = m.m;
  return {v.x * r[0] + v.y * r[3] + v.z * r[6], v.x * r[1] + v.y * r[4] + v.z * r[7],
          v.x * r[2] + v.y * r[5] + v.z * r[8]};
}

// What a visible particle looks like at its age (taken in list order, so
// that the drawing order reads no particle record).
struct particle_look {
  vec2 size;
  uint32_t colour = 0;
  int32_t orientation = 0;
};

struct visible_scratch {
  std::vector<visible_particle_entry> entries;
  std::vector<particle_look> looks;
  std::vector<uint32_t> keys, order, swap_keys, swap_order;
};
visible_scratch& shared_visible() {
  static visible_scratch scratch;
  return scratch;
}

// `order` (entries 0..n-1) farthest first by `distance` (squared, never
// negative), equal distances in list order: a stable radix sort of the
// complemented float bits, which order non-negative floats as integers, in
// three passes of 11 bits.
void sort_farthest_first(visible_scratch& vs) {
  const size_t n = vs.keys.size();
  vs.order.resize(n);
  vs.swap_keys.resize(n);
  vs.swap_order.resize(n);
  for (size_t k = 0; k < n; ++k) vs.order[k] = uint32_t(k);
  uint32_t* keys = vs.keys.data();
  uint32_t* order = vs.order.data();
  uint32_t* other_keys = vs.swap_keys.data();
  uint32_t* other_order = vs.swap_order.data();
  for (int shift = 0; shift < 33; shift += 11) {
    // Each count is stored one slot up, so after the running sum counts[b] is where bucket b
    // starts. Digits 5, 2, 5 give start 0 for 2 and start 1 for 5. Filling in list order keeps
    // equal digits in order, which the later passes rely on.
    uint32_t counts[2049] = {};
    for (size_t k = 0; k < n; ++k) ++counts[((keys[k] >> shift) & 2047) + 1];
    for (int b = 0; b < 2048; ++b) counts[b + 1] += counts[b];
    for (size_t k = 0; k < n; ++k) {
      const uint32_t at = counts[(keys[k] >> shift) & 2047]++;
      other_keys[at] = keys[k];
      other_order[at] = order[k];
    }
    std::swap(keys, other_keys);
    std::swap(order, other_order);
  }
  // Three passes: the result sits in the swap arrays.
  if (order != vs.order.data()) vs.order.swap(vs.swap_order);
}

// The keys are sorted ascending, so the complement puts the farthest first: 4.0 is 0x40800000 and
// gives 0xBF7FFFFF, below the 0xC07FFFFF of 1.0.
uint32_t farthest_first_key(float squared_distance) {
  uint32_t bits;
  std::memcpy(&bits, &squared_distance, 4);
  if (bits & 0x80000000u) bits = 0;  // -0 (no distance is negative)
  return ~bits;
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
  // Motion along the view line has almost no extent on screen; without this test the division
  // below could be by zero.
  if (length <= 0.001f) return camera.rotation;
  const float dx = s.x / length, dy = s.y / length;
  // Row 1 sends the quad's height along the motion and row 0 its width across it. Motion straight
  // up the screen, (0, 1), gives the identity; motion to the right, (1, 0), lays the height along
  // the camera's right axis.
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
    // The first point replaces the initial zeros; otherwise the box would always reach to the
    // origin.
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

// Equal sizes are returned bit for bit, whatever u is. Otherwise the blend is linear and u is not
// clamped: 10 to 20 at 0.25 gives 12.5.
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
    // A NaN or a float outside the integer range must not be converted, hence the two guards. The
    // conversion drops the fraction: from 10 to 20 at u 0.25 the step 2.5 becomes 2 and the
    // channel 12.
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
  // With dont_follow_emitter the particles stay with the placement the emitter was added with;
  // otherwise they move with its owner.
  const particle_placement& base = d.dont_follow_emitter ? e.first : e.current;
  const uint8_t camera_area[2] = {camera.position.area_x, camera.position.area_z};
  vec3 base_offset;
  byte_deltas_to_vec3(base.area, camera_area, base.level, camera.position.level, base_offset);
  base_offset = add(base_offset, base.translation);
  const uint32_t now = particle_time().now;

  visible_scratch& vs = shared_visible();
  vs.entries.clear();
  vs.looks.clear();
  for (size_t i = 0; i < e.particles.size() && vs.entries.size() < size_t(particle_visible_limit); ++i) {
    const particle_record& r = e.particles[i];
    const float t = particle_stage_time(r, now);
    vec3 p = rope ? r.start : particle_position_at(r, t);
    vec3 m = particle_motion_at(r, t);
    // Tested before the offsets are added, while p is still measured from the emitter itself.
    if (e.object_id < 0 && dot(p, p) > worn_reach_squared) continue;
    if (!rope) {
      p = times(p, base.rotation);
      m = times(m, base.rotation);
    }
    p = add(add(p, base_offset), r.offset);
    // empty() must be read before the push below, as it marks the first point.
    grow_box(q, p, vs.entries.empty());
    vs.entries.push_back({int32_t(i), p, m});
    const float u = t * r.rate;
    vs.looks.push_back({particle_size_at(r, u), particle_colour_at(r, u),
                        d.life[size_t(std::clamp(r.stage, 0, 2))].orientation});
  }
  const vec3 eye{camera.position.x, camera.position.y, camera.position.z};
  // The drawing order: farthest first when sorting (equal distances in
  // list order), else the list order.
  if (d.sort) {
    vs.keys.resize(vs.entries.size());
    for (size_t k = 0; k < vs.entries.size(); ++k) {
      const vec3 to = sub(vs.entries[k].position, eye);
      vs.keys[k] = farthest_first_key(dot(to, to));
    }
    sort_farthest_first(vs);
  } else {
    vs.order.resize(vs.entries.size());
    for (size_t k = 0; k < vs.order.size(); ++k) vs.order[k] = uint32_t(k);
  }
  const int32_t count = int32_t(vs.order.size());
  // The last n places are drawn, which after sorting are the nearest. With 10 entries and n = 4
  // first is 6, so places 6 to 9 are written; a negative n draws nothing.
  const int32_t first = count - std::min(count, std::max(n, 0));
  const float rope_step = count > 0 ? 1.0f / float(count) : 1.0f;
  // Sized to the limit up front, so that the loop writes without growing it; only the first
  // vertex_count vertices belong to this batch.
  scratch.resize(size_t(particle_vertex_limit));
  const vec3 back = times(vec3{0, 0, -1}, camera.rotation);
  const vec3 camera_right = times(vec3{1, 0, 0}, camera.rotation), camera_up = times(vec3{0, 1, 0}, camera.rotation);
  int32_t written = 0;
  for (int32_t k = first; k < count && written + 4 <= particle_vertex_limit; ++k) {
    const uint32_t at = vs.order[size_t(k)];
    const visible_particle_entry& v = vs.entries[at];
    particle_look look = vs.looks[at];
    // A rope takes its look from the place in the drawing order, not from age: with 4 points u
    // runs 0, 0.25, 0.5, 0.75. The step uses the whole count, so a smaller n does not change the
    // look of the points still drawn.
    if (rope) {
      const particle_record& r = e.particles[size_t(v.index)];
      const float u = float(k) * rope_step;
      look.size = particle_size_at(r, u);
      look.colour = particle_colour_at(r, u);
    }
    const vec2 size = look.size;
    const uint32_t colour = look.colour;
    const int32_t orientation = look.orientation;
    vec3 corners[4];
    vec3 normal = back;
    if (orientation == 3) {
      const float length = std::sqrt(dot(v.motion, v.motion));
      const vec3 a = length < 0.0001f ? vec3{1, 1, 1} : scale(v.motion, 1.0f / length);
      // c is the point on the particle's axis nearest the eye, so the normal is square to the axis
      // and the quad turns about it to face the eye. For a particle at the origin with axis (0, 1,
      // 0) and the eye at (3, 5, 4), c is (0, 5, 0) and the normal (0.6, 0, 0.8).
      const vec3 c = add(v.position, scale(a, dot(sub(eye, v.position), a)));
      vec3_normalize_to(sub(eye, c), normal);
      vec3 side;
      vec3_cross(normal, a, side);
      for (int j = 0; j < 4; ++j)
        corners[j] = add(add(scale(side, corner_factors[j][0] * size.x), scale(a, corner_factors[j][1] * size.y)),
                         v.position);
    } else if (orientation == 2) {
      // The quad lies in the x-z plane of this orientation. A particle that does not follow uses
      // its own stored one, since the emitter may have turned meanwhile. The copy is normalised
      // because the matrix is a pure rotation only for a unit quaternion.
      quat o = d.dont_follow_emitter ? e.particles[size_t(v.index)].orientation : base.orientation;
      quat_normalize(o);
      mat3 frame;
      quat_to_mat3(o, frame);
      normal = {0, 1, 0};
      for (int j = 0; j < 4; ++j)
        corners[j] = add(times(vec3{corner_factors[j][0] * size.x, 0, corner_factors[j][1] * size.y}, frame),
                         v.position);
    } else if (orientation == 1) {
      const mat3 frame = motion_frame(v.motion, camera);
      for (int j = 0; j < 4; ++j)
        corners[j] = add(times(vec3{corner_factors[j][0] * size.x, corner_factors[j][1] * size.y, 0}, frame),
                         v.position);
    } else {
      // Facing the camera: the camera's right and up axes.
      const vec3 r = scale(camera_right, 0.5f * size.x), u = scale(camera_up, 0.5f * size.y);
      // The same corner order as corner_factors, so the texture coordinates that write_corners
      // assigns by index fit.
      corners[0] = add(sub(v.position, r), u);
      corners[1] = add(add(v.position, r), u);
      corners[2] = sub(add(v.position, r), u);
      corners[3] = sub(sub(v.position, r), u);
    }
    write_corners(&scratch[size_t(written)], corners, normal, colour);
    written += 4;
  }
  q.vertex_count = written;
  if (written > 0) q.material = batch_material(d, camera);
  return q;
}

}  // namespace tavrin

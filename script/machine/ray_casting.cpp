// cast_ray(ray_casting): a sphere swept along a ray from a world position
// against the meshes of the objects of the areas it crosses (the area mesh
// index) and against avatars (spheres of 500 mm): the nearest hit.
//
// The ray is worked in millimetres relative to the corner of the origin's
// area, in the order x, height, y of the mesh index; heights are absolute
// (level x 65536 + millimetres). Areas the ray may reach that are not in
// the index are loaded first, and the call is made again in a later slice.
#include "script/machine/ray_casting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "foundation/bytes.h"
#include "geometry/swept_sphere.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/server_builtins.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/area_mesh_index.h"
#include "server/world/area_quotas.h"
#include "server/world/relay_queries.h"

namespace tavrin::script {

namespace {

constexpr double area_mm = 65536.0;
constexpr double units_per_mm = 256.0;
constexpr double mesh_units_per_mm = 100.0;
constexpr double avatar_radius_mm = 500.0;
constexpr uint32_t avatar_range = 12000;
constexpr uint32_t avatar_limit = 1024;

struct ray_frame {
  uint8_t area_x = 0, area_y = 0;  // the origin's area
  sphere_sweep sweep;              // in the frame
  double box_min[3] = {}, box_max[3] = {};
  int32_t first_area[2] = {}, last_area[2] = {};  // offsets x, y of the areas it can touch
};

struct ray_hit {
  int32_t type = 0;  // 0 none, 1 mesh, 2 avatar
  sweep_contact contact;
  uint32_t object_id = 0;
  int32_t mesh_nr = 0;
  double mesh_point[3] = {};   // part frame, millimetres
  double world_normal[3] = {};  // x, height, y
  uint8_t avatar[16] = {};
};

int32_t wrapped(int32_t difference) { return static_cast<int8_t>(static_cast<uint8_t>(difference)); }

uint16_t area_at(const ray_frame& f, int32_t dx, int32_t dy) {
  return make_area(static_cast<uint8_t>(f.area_x + dx), static_cast<uint8_t>(f.area_y + dy));
}

// A world position (24.8) in the frame of the area (ax, ay).
void to_frame(const uint32_t position[3], uint8_t ax, uint8_t ay, double out[3]) {
  out[0] = wrapped((position[0] >> 24) - ax) * area_mm + (position[0] & 0xFFFFFF) / units_per_mm;
  out[1] = static_cast<int32_t>(position[2]) / units_per_mm;
  out[2] = wrapped((position[1] >> 24) - ay) * area_mm + (position[1] & 0xFFFFFF) / units_per_mm;
}

// A frame point as a world position (24.8), areas added back.
void to_world(const ray_frame& f, const double p[3], uint32_t out[3]) {
  const double horizontal[2] = {p[0], p[2]};
  const uint8_t areas[2] = {f.area_x, f.area_y};
  for (int k = 0; k < 2; k++) {
    const double area = std::floor(horizontal[k] / area_mm);
    const double inside = horizontal[k] - area * area_mm;
    const uint32_t units = std::min<uint32_t>(static_cast<uint32_t>(inside * units_per_mm), 0xFFFFFF);
    out[k] = static_cast<uint32_t>(static_cast<uint8_t>(areas[k] + static_cast<int32_t>(area))) << 24 | units;
  }
  out[2] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(p[1] * units_per_mm)));
}

// The record's checks: 0, or the field refused (-1 mask .. -4 radius).
int32_t make_frame(const uint8_t* record, ray_frame& f) {
  const int32_t mask = get_i32le(record + ray_mask);
  if (mask < 1 || mask > 3) return -1;
  const float d[3] = {get_f32le(record + ray_direction), get_f32le(record + ray_direction + 4),
                      get_f32le(record + ray_direction + 8)};
  const double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
  if (!(length > 0.001) || !std::isfinite(length)) return -2;
  float distance = get_f32le(record + ray_max_distance);
  if (!(distance >= 0 && distance <= 100)) return -3;
  distance = std::max(distance, 0.001f);
  const float radius = get_f32le(record + ray_radius);
  if (!(radius >= 0 && radius <= 10)) return -4;

  const uint32_t origin[3] = {get_u32le(record + ray_origin), get_u32le(record + ray_origin + 4),
                              get_u32le(record + ray_origin + 8)};
  f.area_x = static_cast<uint8_t>(origin[0] >> 24);
  f.area_y = static_cast<uint8_t>(origin[1] >> 24);
  to_frame(origin, f.area_x, f.area_y, f.sweep.origin);
  f.sweep.direction[0] = d[0] / length;
  f.sweep.direction[1] = d[2] / length;
  f.sweep.direction[2] = d[1] / length;
  f.sweep.length = distance * 1000.0;
  f.sweep.radius = std::clamp(radius * 1000.0, 1.0, 10000.0);
  for (int k = 0; k < 3; k++) {
    const double end = f.sweep.origin[k] + f.sweep.direction[k] * f.sweep.length;
    f.box_min[k] = std::min(f.sweep.origin[k], end) - f.sweep.radius;
    f.box_max[k] = std::max(f.sweep.origin[k], end) + f.sweep.radius;
  }
  for (int k = 0; k < 2; k++) {
    const int axis = k == 0 ? 0 : 2;
    f.first_area[k] = static_cast<int32_t>(std::floor(f.box_min[axis] / area_mm));
    f.last_area[k] = static_cast<int32_t>(std::floor(f.box_max[axis] / area_mm));
  }
  return 0;
}

// Loads the areas the ray can touch and their neighbours: true when one
// was loaded now (the ray is cast in a later slice). An area the index
// cannot load counts as empty.
bool load_areas(builtin_call& call, const ray_frame& f) {
  bool loaded_now = false;
  const uint32_t now = server_io().tick_count();
  for (int32_t dx = f.first_area[0] - 1; dx <= f.last_area[0] + 1; dx++)
    for (int32_t dy = f.first_area[1] - 1; dy <= f.last_area[1] + 1; dy++) {
      const uint16_t key = area_at(f, dx, dy);
      const int32_t before = find_loaded_area_slot(key);
      const bool filled = before >= 0 && loaded_area(before).filled;
      const int32_t slot = load_area_into_mesh_index(key, now);
      if (!filled && slot >= 0 && loaded_area(slot).filled) loaded_now = true;
      charge_slice(call, slice_cost_per_row);
    }
  return loaded_now;
}

// The ray in a part's frame, from the frame of the part's home area
// shifted by (dx, height, dy) areas.
sphere_sweep sweep_in_part(const sphere_sweep& s, const mat34& m, const double shift[3]) {
  sphere_sweep local = s;
  const double p[3] = {s.origin[0] - shift[0] - m.t.x, s.origin[1] - shift[1] - m.t.y, s.origin[2] - shift[2] - m.t.z};
  for (int i = 0; i < 3; i++) {
    local.origin[i] = p[0] * m.r[i * 3] + p[1] * m.r[i * 3 + 1] + p[2] * m.r[i * 3 + 2];
    local.direction[i] = s.direction[0] * m.r[i * 3] + s.direction[1] * m.r[i * 3 + 1] + s.direction[2] * m.r[i * 3 + 2];
  }
  return local;
}

// Whether the ray, in the part's frame and up to the nearest hit so far,
// can reach the box of the part's triangles.
bool sweep_reaches_part(const sphere_sweep& local, const mesh_geometry_entry& geometry, double nearest) {
  double low[3], high[3];
  for (int k = 0; k < 3; k++) {
    low[k] = geometry.box_min[k] / mesh_units_per_mm;
    high[k] = geometry.box_max[k] / mesh_units_per_mm;
  }
  return sweep_may_reach_box(local, std::min(nearest, local.length), low, high);
}

bool box_meets(const area_object_entry& entry, const double shift[3], const ray_frame& f) {
  if (entry.box_min[0] > entry.box_max[0]) return false;
  const double horizontal_shift[3] = {shift[0], 0, shift[2]};  // the box holds its height already
  // The box's millimetres are rounded: one more on each side.
  for (int k = 0; k < 3; k++)
    if (entry.box_max[k] + horizontal_shift[k] + 1 < f.box_min[k] ||
        entry.box_min[k] + horizontal_shift[k] - 1 > f.box_max[k])
      return false;
  return true;
}

// test_object_meshes: every shown mesh with geometry of the object.
void test_object(builtin_call& call, const area_object_entry& entry, int32_t dx, int32_t dy, const ray_frame& f,
                 ray_hit& best) {
  charge_slice(call, slice_cost_per_row);
  const double shift[3] = {dx * area_mm, entry.height * area_mm, dy * area_mm};
  if (!box_meets(entry, shift, f)) return;
  for (size_t i = 0; i < entry.meshes.size(); i++) {
    const mesh_index_part& part = entry.meshes[i];
    if (part.flag == 0 || !part.geometry || !part.geometry->geometry) continue;
    const sphere_sweep local = sweep_in_part(f.sweep, part.transform, shift);
    if (!sweep_reaches_part(local, *part.geometry, best.contact.distance)) continue;
    if (!sweep_sphere_tree(local, *part.geometry->geometry, 1.0 / mesh_units_per_mm, best.contact)) continue;
    best.type = 1;
    best.object_id = entry.object_id;
    best.mesh_nr = static_cast<int32_t>(i) + 1;
    std::copy(best.contact.point, best.contact.point + 3, best.mesh_point);
    const mat34& m = part.transform;
    for (int j = 0; j < 3; j++)
      best.world_normal[j] = best.contact.normal[0] * m.r[j] + best.contact.normal[1] * m.r[3 + j] +
                             best.contact.normal[2] * m.r[6 + j];
  }
}

bool in_range(const ray_frame& f, int32_t dx, int32_t dy) {
  return dx >= f.first_area[0] && dx <= f.last_area[0] && dy >= f.first_area[1] && dy <= f.last_area[1];
}

// test_area_meshes for every area of the range, and the objects of other
// areas outside the range that reach into them.
void test_meshes(builtin_call& call, const ray_frame& f, ray_hit& best) {
  std::set<uint32_t> reached;
  for (int32_t dx = f.first_area[0]; dx <= f.last_area[0]; dx++)
    for (int32_t dy = f.first_area[1]; dy <= f.last_area[1]; dy++) {
      const uint16_t key = area_at(f, dx, dy);
      charge_slice(call, slice_cost_per_row);
      const int32_t slot = find_loaded_area_slot(key);
      if (slot < 0 || !loaded_area(slot).filled) continue;
      for (const area_object_entry& entry : loaded_area(slot).objects)
        if (entry.object_id != 0 && entry.object_id != call.object_id()) test_object(call, entry, dx, dy, f, best);
      for (const uint32_t reference : overlap_list(key)) {
        const uint16_t home = static_cast<uint16_t>(reference >> 16);
        const int32_t hx = wrapped(area_x(home) - f.area_x), hy = wrapped(area_y(home) - f.area_y);
        if (in_range(f, hx, hy) || !reached.insert(reference).second) continue;
        const int32_t home_slot = find_loaded_area_slot(home);
        if (home_slot < 0 || !loaded_area(home_slot).filled) continue;
        const std::vector<area_object_entry>& objects = loaded_area(home_slot).objects;
        const uint16_t nr = static_cast<uint16_t>(reference & 0xFFFF);
        if (nr >= objects.size() || objects[nr].object_id == 0 || objects[nr].object_id == call.object_id()) continue;
        test_object(call, objects[nr], hx, hy, f, best);
      }
    }
}

// Avatars are spheres of 500 mm; a ray that starts inside one misses it.
void test_avatars(builtin_call& call, const uint8_t* record, const ray_frame& f, ray_hit& best) {
  const uint32_t origin[3] = {get_u32le(record + ray_origin), get_u32le(record + ray_origin + 4),
                              get_u32le(record + ray_origin + 8)};
  for (const uint32_t session : sessions_in_range(origin, 0, avatar_range, avatar_limit)) {
    charge_slice(call, slice_cost_per_row);
    if (session_of(session).admin_flag(admin_flag_hidden)) continue;
    uint32_t place[3];
    get_avatar_position(session, place);
    double centre[3];
    to_frame(place, f.area_x, f.area_y, centre);
    const double reach = avatar_radius_mm + f.sweep.radius;
    double m[3], b = 0, c = 0;
    for (int k = 0; k < 3; k++) {
      m[k] = f.sweep.origin[k] - centre[k];
      b += m[k] * f.sweep.direction[k];
      c += m[k] * m[k];
    }
    c -= reach * reach;
    if (c <= 0 || b >= 0 || b * b - c < 0) continue;
    const double t = -b - std::sqrt(b * b - c);
    if (t < 0 || t >= std::min(best.contact.distance, f.sweep.length)) continue;
    best.type = 2;
    best.contact.distance = t;
    for (int k = 0; k < 3; k++) best.world_normal[k] = (m[k] + f.sweep.direction[k] * t) / reach;
    best.object_id = 0;
    best.mesh_nr = 0;
    std::fill(best.mesh_point, best.mesh_point + 3, 0.0);
    std::memcpy(best.avatar, session_of(session).at(session_signature), 16);
  }
}

void put_script_vector(uint8_t* out, const double v[3], double scale) {
  put_f32le(out, static_cast<float>(v[0] * scale));
  put_f32le(out + 4, static_cast<float>(v[2] * scale));
  put_f32le(out + 8, static_cast<float>(v[1] * scale));
}

void write_result(uint8_t* record, const ray_frame& f, const ray_hit& hit) {
  double at[3];
  const double distance = hit.type ? hit.contact.distance : f.sweep.length;
  for (int k = 0; k < 3; k++) at[k] = f.sweep.origin[k] + f.sweep.direction[k] * distance;
  uint32_t position[3];
  to_world(f, at, position);
  for (int k = 0; k < 3; k++) put_u32le(record + ray_position + 4 * k, position[k]);
  if (!hit.type) return;
  put_i32le(record + ray_type, hit.type);
  put_f32le(record + ray_distance, static_cast<float>(distance / 1000.0));
  put_script_vector(record + ray_normal, hit.world_normal, 1.0);
  if (hit.type == 1) {
    put_u32le(record + ray_object_id, hit.object_id);
    put_i32le(record + ray_mesh_nr, hit.mesh_nr);
    put_script_vector(record + ray_mesh_position, hit.mesh_point, 0.001);
  } else {
    std::memcpy(record + ray_avatar, hit.avatar, 16);
  }
}

}  // namespace

int32_t cast_ray_worker(builtin_call& call, uint8_t* record) {
  std::memset(record + ray_type, 0, ray_unused - ray_type);
  ray_frame f;
  if (const int32_t refused = make_frame(record, f); refused < 0) return refused;
  if (load_areas(call, f)) return 2;
  ray_hit best;
  best.contact.distance = f.sweep.length;
  const int32_t mask = get_i32le(record + ray_mask);
  if (mask & 1) test_meshes(call, f, best);
  if (mask & 2) test_avatars(call, record, f, best);
  write_result(record, f, best);
  return best.type ? 0 : 1;
}

namespace {

int32_t cast_ray(builtin_call& call) {
  uint8_t* record = call.bytes_at(0, ray_casting_size);
  if (!record) return -1;
  const int32_t result = cast_ray_worker(call, record);
  if (result >= 0) return result;
  static const char* const fields[] = {"mask", "direction", "max_distance", "radius"};
  return report_failure(call, "bad %s", fields[-result - 1]);
}

}  // namespace

void add_ray_builtins(builtin_table& table) { table.bodies[slot_of_extended(P_CAST_RAY)] = status_builtin<cast_ray>; }

}  // namespace tavrin::script

/*
 * Rebuilds the avatar frame from a map of records keyed by session. avatar_records_of_frame reads
 * the camera once, matches the records to the timed entries, lists the nearest and then fills the
 * frame-wide values. The list holds bare pointers to records owned by the map, so it has to be
 * rebuilt after entries are erased and before it is drawn from. Bone buffers are made, filled and
 * released through the replaceable table of calls, and the file's own state has no lock.
 */
#include "app/avatar_record_stand_in.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/view_steps_bindings.h"
#include "client/core/avatar_info_cache.h"
#include "client/core/client_login.h"
#include "client/core/profile.h"
#include "geometry/move_pose.h"
#include "geometry/world_position.h"
#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/pass_calls.h"
#include "graphics/passes/zone_state.h"
#include "scene/movement/ellipsoid_sweep.h"
#include "scene/movement/own_movement_state.h"
#include "scene/timed_entries.h"
#include "scene/view/camera.h"

namespace tavrin {

namespace {

// Length of a cell's edge in world units. It turns a whole-cell distance back into a count: 131072
// / 65536 = 2 cells.
constexpr float cell_span = 65536.0f;

struct camera_place {
  position_record record;
  uint8_t area[2]{};
  int8_t level = 0;
};

struct kept_record {
  std::unique_ptr<avatar_record> record;
  uint32_t seen = 0;  // the refresh that last found its entry living
};

// The map is ordered by session and each record sits behind its own pointer, so adding other
// sessions does not move a record.
struct stand_in_state {
  std::map<uint16_t, kept_record> records;
  uint32_t refresh = 0;
  avatar_frame frame;
};
stand_in_state state;
avatar_record_calls calls = program_avatar_record_calls();

uint8_t profile_gender() { return get_profile_gender(); }

// The cell comes from camera_cell, the position and rotation from the view's record; put_place
// combines the two.
camera_place current_camera() {
  camera_place c;
  camera_view view;
  copy_camera_view(view);
  c.record = view.record;
  camera_cell(c.area, c.level);
  return c;
}

// The camera's three axes as rows, for the camera-facing markers.
void set_camera_axes(avatar_frame& frame, const quat& rotation) {
  mat3 rows;
  quat_to_mat3(rotation, rows);
  for (int32_t r = 0; r < 3; ++r) frame.camera_axes[r] = {rows.m[r * 3], rows.m[r * 3 + 1], rows.m[r * 3 + 2]};
}

// Session 0 is nobody's: before the login no entry is the own one.
bool is_own(uint16_t session, uint16_t own) { return own != 0 && session == own; }

// The place of an entry's avatar: the own avatar's position, another's last move.
position_record place_of(const timed_entry& entry, uint16_t own) {
  position_record place;
  if (is_own(entry.key, own)) {
    copy_own_avatar_position(place);
    return place;
  }
  // The matrix is worked out from the rotation that the pose yields, so it has to follow the
  // unpacking.
  local_position local;
  unpack_move_pose(read_move_pose(entry.move.data() + move_record::pose), local, place.rotation);
  set_place(place, local);
  quat_to_mat3(place.rotation, place.matrix);
  return place;
}

// An answer still pending counts as unknown and gives 0. Since update_record asks again each
// frame, the body changes once the answer is there.
uint8_t known_gender(uint16_t session) {
  std::lock_guard<std::mutex> hold(info_cache_lock());
  const std::optional<avatar_info_record> known = find_avatar_info_record(session);
  return known && known->pending == 0 ? known->info.gender : 0;
}

// The rest pose's skinning matrices: the body's metres to millimetres.
std::vector<float> rest_pose_matrices() {
  std::vector<float> matrices(size_t(avatar_posed_joints) * 16, 0.0f);
  // Joint j starts at float 16 * j, joint 2 at 32. Floats 0, 5 and 10 of a matrix are its scale
  // and 15 its homogeneous one; the rest stay zero.
  for (int32_t j = 0; j < avatar_posed_joints; ++j) {
    float* m = &matrices[size_t(j) * 16];
    m[0] = m[5] = m[10] = body_model_units_mm;
    m[15] = 1.0f;
  }
  return matrices;
}

// own_gender may be null, which leaves the record's gender at its default. The create and upload
// calls are used unchecked, so a replacement table must fill them.
std::unique_ptr<avatar_record> make_record(uint16_t session, uint16_t own) {
  auto record = std::make_unique<avatar_record>();
  record->session = session;
  record->own = is_own(session, own);
  if (record->own && calls.own_gender) record->gender = calls.own_gender();
  record->bones = calls.create_bones(avatar_posed_joints);
  const std::vector<float> matrices = rest_pose_matrices();
  calls.upload_bones(record->bones, avatar_posed_joints, matrices.data());
  return record;
}

void put_body(avatar_record& record) {
  const builtin_body& body = builtin_body_record(record.gender == 0 ? 0 : 1);
  for (int32_t k = 0; k < avatar_body_slots; ++k) {
    const body_part_entry& part = body.parts[k];
    avatar_body_slot& slot = record.body[size_t(k)];
    slot.present = part.vertices != 0;
    // Despite its name, the slot's count is the number of indices.
    slot.vertex_count = part.index_count;
    slot.vertices = part.vertices;
    slot.indices = part.indices;
  }
}

// World matrix in the avatar's cell (feet under the body's centre), the
// cell offset from the camera's cell and the offset from the camera.
void put_place(avatar_record& record, const position_record& place, const camera_place& camera) {
  quat_to_mat4(place.rotation, record.world);
  record.world.m[12] = place.position.x;
  record.world.m[13] = place.position.y - ellipsoid_radius_y;
  record.world.m[14] = place.position.z;
  const uint8_t area[2] = {place.area_x, place.area_y};
  // The whole-cell distance is found first and the difference inside the cells added to it. An
  // avatar one cell further along x at 100, with the camera at 65000, is 65536 + 100 - 65000 = 636
  // away.
  vec3 cells;
  byte_deltas_to_vec3(area, camera.area, place.area_z, camera.level, cells);
  record.cell_dx = int32_t(cells.x / cell_span);
  record.cell_dy = int32_t(cells.y / cell_span);
  record.cell_dz = int32_t(cells.z / cell_span);
  vec3 local;
  vec3_sub(place.position, camera.record.position, local);
  vec3_add(cells, local, record.offset_from_camera);
}

// The gender is refreshed before put_body, which picks the body by it. The own record keeps the
// gender make_record gave it.
void update_record(avatar_record& record, const timed_entry& entry, uint16_t own, const camera_place& camera) {
  if (!record.own) record.gender = known_gender(record.session);
  put_body(record);
  put_place(record, place_of(entry, own), camera);
}

// Clearing the handle makes a second call on the same record do nothing.
void release_record(avatar_record& record) {
  if (record.bones) calls.release_bones(record.bones);
  record.bones = 0;
}

// Records for the living entries; the others' records go with their buffers.
void follow_timed_entries(uint16_t own, const camera_place& camera) {
  // The counter goes from 4294967295 to 1. At 0, a freshly inserted entry would pass for one
  // already handled and stay without its record.
  if (++state.refresh == 0) ++state.refresh;  // 0 is a new record's
  const uint32_t refresh = state.refresh;
  const timed_entry* entries = timed_entries_begin();
  const size_t count = timed_entry_count();
  for (size_t i = 0; i < count; ++i) {
    const timed_entry& entry = entries[i];
    if (entry.dying) continue;
    // Indexing inserts an empty entry for a new session, which is filled just below. If two living
    // entries share a key, the first one places the avatar and the later one is skipped.
    kept_record& kept = state.records[entry.key];
    if (kept.seen == refresh) continue;
    if (!kept.record) kept.record = make_record(entry.key, own);
    kept.seen = refresh;
    update_record(*kept.record, entry, own, camera);
  }
  // Dying and missing entries were not stamped with this refresh. The buffer is released before
  // the erase, because the erase destroys the record holding its handle.
  for (auto at = state.records.begin(); at != state.records.end();) {
    if (at->second.seen == refresh) {
      ++at;
      continue;
    }
    release_record(*at->second.record);
    at = state.records.erase(at);
  }
}

float squared_distance(const avatar_record* record) {
  const vec3& d = record->offset_from_camera;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Squared distances order the records as true distances would. The stable sort leaves equal
// distances in session order. table_count covers the records beyond the limit too: 14 records give
// a list of 10 and a count of 14.
void list_nearest(avatar_frame& frame) {
  frame.list.clear();
  for (auto& entry : state.records) frame.list.push_back(entry.second.record.get());
  std::stable_sort(frame.list.begin(), frame.list.end(), [](const avatar_record* a, const avatar_record* b) {
    return squared_distance(a) < squared_distance(b);
  });
  if (frame.list.size() > drawn_avatar_limit) frame.list.resize(drawn_avatar_limit);
  frame.table_count = int32_t(state.records.size());
}

void put_frame_values(avatar_frame& frame, const camera_place& camera) {
  frame.lighting_on = camera_zone().lighting_on != 0;
  frame.ray_traced = gpu().uses_ray_tracing();
  frame.now_ms = gpu().frame_clock();
  set_camera_axes(frame, camera.record.rotation);
}

}  // namespace

avatar_record_calls program_avatar_record_calls() {
  avatar_record_calls c;
  c.create_bones = gfx_create_bone_buffer;
  c.upload_bones = gfx_update_bone_buffer;
  c.release_bones = gfx_release_resource;
  c.own_gender = profile_gender;
  return c;
}

// Records already held release their buffers through the new table, so switch while none are held.
void set_avatar_record_calls(const avatar_record_calls& replacement) { calls = replacement; }

avatar_frame& avatar_records_of_frame() {
  const camera_place camera = current_camera();
  follow_timed_entries(own_session_id.load(), camera);
  list_nearest(state.frame);
  put_frame_values(state.frame, camera);
  return state.frame;
}

avatar_frame& last_avatar_frame() { return state.frame; }

// The handles are released first, since forgetting destroys the records that hold them.
void release_avatar_records() {
  for (auto& entry : state.records) release_record(*entry.second.record);
  forget_avatar_records();
}

// The list is emptied together with the map, or its pointers would outlive their records.
void forget_avatar_records() {
  state.records.clear();
  state.frame.list.clear();
  state.frame.table_count = 0;
}

size_t avatar_record_count() { return state.records.size(); }

// The pointer holds until the session's record is erased, released or forgotten.
avatar_record* find_avatar_record(uint16_t session) {
  auto found = state.records.find(session);
  return found == state.records.end() ? nullptr : found->second.record.get();
}

void bind_avatar_record_stand_in() {
  avatar_source source;
  source.frame = avatar_records_of_frame;
  set_avatar_source(source);
}

}  // namespace tavrin

/*
 * Computes an object's box in its own frame from the cached row of its parts and the boxes of
 * their collision meshes. Everything is read within one cache database transaction, and each part
 * widens the same pair of corners. One part without a usable mesh makes the whole result fail.
 */
#include "scene/movement/instance_mesh_bounds.h"

#include <algorithm>
#include <cmath>

#include "client/core/cache_database.h"
#include "client/core/cached_object_rows.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "scene/collision/collision_meshes.h"
#include "scene/object_rows.h"

namespace tavrin {

namespace {

void extend(vec3& min, vec3& max, const vec3& p) {
  min = {std::fmin(min.x, p.x), std::fmin(min.y, p.y), std::fmin(min.z, p.z)};
  max = {std::fmax(max.x, p.x), std::fmax(max.y, p.y), std::fmax(max.z, p.z)};
}

// One part's contribution; false when its collision mesh is missing.
bool extend_by_part(const uint8_t* part, vec3& min, vec3& max) {
  const vec3 position = part_position(part);
  const uint8_t* signature = part + cached_part_mesh_sign;
  if (zero_signature(signature)) {
    extend(min, max, position);
    return true;
  }
  mesh_signature key{};
  std::copy(signature, signature + 16, key.begin());
  const collision_mesh* mesh = find_collision_mesh(key);
  if (!mesh || !mesh->built) return false;
  quat rotation;
  unpack_rotation(get_u64le(part + cached_part_rotation), rotation);
  mat3 turn;
  quat_to_mat3(rotation, turn);
  // The three bits of corner pick minimum or maximum per axis, so 5 means maximum x, minimum y,
  // maximum z. All eight are turned, since the rotation can make any of them the extreme one.
  for (int corner = 0; corner < 8; ++corner) {
    const vec3 local{float((corner & 1) ? mesh->box_max[0] : mesh->box_min[0]) * 0.01f,
                     float((corner & 2) ? mesh->box_max[1] : mesh->box_min[1]) * 0.01f,
                     float((corner & 4) ? mesh->box_max[2] : mesh->box_min[2]) * 0.01f};
    vec3 turned, placed;
    vec3_mul_mat3(local, turn, turned);
    vec3_add(turned, position, placed);
    extend(min, max, placed);
  }
  return true;
}

bool read_bounds(uint16_t area, uint16_t object_number, vec3& min, vec3& max) {
  object_row page0{};
  fill_object_key(page0.data(), cache_area{uint8_t(area & 0xFF), uint8_t(area >> 8)}, object_number, 0);
  const int32_t rc =
      db_retrieve(cache_tables[cache_cached_object4], page0.data(), page0.size(), search_equal, "nr");
  if (rc != 0) {
    // A missing row is an ordinary outcome here; other codes go to the common database check.
    if (rc != db_error_not_found) check_cache_db_result(rc);
    return false;
  }
  const mesh_parts parts = read_cached_object_parts(page0.data());
  // The count comes from the stored row, so it is capped at the number of parts allowed.
  const uint32_t count = std::min<uint32_t>(page0[cached_object_part_count], cached_object_max_parts);
  for (uint32_t i = 0; i < count; ++i)
    if (!extend_by_part(parts.data() + i * cached_part_size, min, max)) return false;
  return true;
}

}  // namespace

bool instance_mesh_bounds(uint16_t area, uint16_t object_number, vec3& min, vec3& max) {
  // Starting at zero keeps the object's origin in the box: parts spanning 2 to 5 give 0 to 5.
  // After a failure the corners may hold a partial box, so they count only when true is returned.
  min = {};
  max = {};
  if (cache_tables.database < 0) return false;
  if (db_begin_transaction(cache_tables.database) != 0) return false;
  const bool read = read_bounds(area, object_number, min, max);
  // The transaction is ended even when the read failed, and a failure to end it discards a good
  // read.
  if (db_end_transaction(cache_tables.database) != 0) return false;
  return read;
}

}  // namespace tavrin

// The meshes of the parts and their weights, the PARTICLE rows of the
// parts, and the object's pages written back.
#include "server/world/object_meshes_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "mesh/mesh_blob.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_particle.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_meshes.h"
#include "server/world/object_records.h"

namespace tavrin {

namespace {

table_handle particles() { return server_tables[table_particle]; }

// The sum of the weights of the object's items (OBJECT_ITEM2 rows).
uint64_t item_weight_sum(uint32_t object_id) {
  uint64_t sum = 0;
  for_each_object_item(object_id, "key1", [&](const uint8_t* row) {
    sum += get_u16le(row + item_cost);
    return true;
  });
  return sum;
}

// The sum of the parts' mesh weights; a mesh named by several parts is
// read once.
uint64_t part_weight_sum(const uint8_t* parts, uint32_t count) {
  // The signature points into the caller's parts, so an entry is good only during this call. With
  // meshes A, A and the null signature, where A weighs 5, the sum is 5 + 5 + 1 = 11 and A is read
  // once. The table has object_part_limit entries, so count must not exceed that.
  struct known_mesh {
    const uint8_t* signature;
    uint32_t weight;
  };
  known_mesh known[object_part_limit];
  uint32_t known_count = 0;
  uint64_t sum = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const uint8_t* signature = parts + n * object_part_size + part_mesh_signature;
    const known_mesh* seen = std::find_if(known, known + known_count, [&](const known_mesh& k) {
      return std::memcmp(k.signature, signature, 16) == 0;
    });
    if (seen == known + known_count) {
      known[known_count] = {signature, stored_mesh_weight(signature)};
      seen = &known[known_count++];
    }
    sum += seen->weight;
  }
  return sum;
}

void particle_key(uint8_t row[particle_row_size], uint32_t object_id, int32_t mesh_nr) {
  std::memset(row, 0, particle_row_size);
  put_u32le(row + particle_object, object_id);
  put_i32le(row + particle_mesh_number, mesh_nr);
}

}  // namespace

std::vector<uint8_t> read_checked_mesh(const uint8_t signature[16]) {
  std::vector<uint8_t> head(container_row_size);
  // The head lookup comes first, so a signature that is not stored gives an empty result before
  // any content is fetched or checked.
  if (!read_container_head(mesh_container_kind, signature, head.data())) return {};
  std::vector<uint8_t> blob = retrieve_container(mesh_container_kind, signature, 0);
  if (!mesh_blob_check(blob.data(), uint32_t(blob.size()))) return {};
  return blob;
}

uint32_t stored_mesh_weight(const uint8_t signature[16]) {
  if (is_null_signature(signature)) return 1;
  const std::vector<uint8_t> blob = read_checked_mesh(signature);
  if (blob.empty()) return 1;
  return mesh_blob_weight(blob.data(), uint32_t(blob.size()));
}

uint16_t compute_object_weight(const uint8_t parts[object_parts_size],
                               const uint8_t record[object_row_size]) {
  // The sums are 64 bits wide and are cut down only at the end: a total of 70000 gives 65535,
  // where a plain cast would wrap to 4464. The leading 1 covers an object with neither parts nor
  // items.
  const uint64_t weight =
      std::max<uint64_t>({1, part_weight_sum(parts, record[object_mesh_part_count]),
                          item_weight_sum(get_u32le(record + object_row_id))});
  return uint16_t(std::min<uint64_t>(weight, std::numeric_limits<uint16_t>::max()));
}

void delete_particle_rows(uint32_t object_id, int32_t mesh_nr) {
  uint8_t row[particle_row_size];
  for (;;) {
    // The key is rebuilt on each round because find_row loads the row it found into the same
    // buffer. The loop ends when no row is left for this part.
    particle_key(row, object_id, mesh_nr);
    if (!find_row(particles(), row, sizeof row, search_equal, "id")) return;
    delete_row(particles(), row, sizeof row, "id");
  }
}

// The row is first loaded whole, so its other fields survive the renumbering. Since the row at the
// target number is deleted, the order of calls matters when several parts shift: to make room at
// 2, move 3 to 4 before 2 to 3, or the row of part 3 is lost.
void move_particle_row(uint32_t object_id, int32_t from, int32_t to) {
  uint8_t row[particle_row_size];
  particle_key(row, object_id, from);
  if (!find_row(particles(), row, sizeof row, search_equal, "id")) return;
  delete_particle_rows(object_id, to);
  // The old row is deleted while the buffer still holds its old number; only then is the number
  // changed and the row inserted again.
  delete_row(particles(), row, sizeof row, "id");
  put_i32le(row + particle_mesh_number, to);
  insert_row(particles(), row, sizeof row);
}

bool store_object_parts(const char* handler, const uint8_t parts[object_parts_size],
                        uint8_t record[object_row_size]) {
  // write_meshes puts part 0 into the record, so page 0 has to be written after it. If it fails,
  // page 0 is not written, and the first error code is the one traced.
  int32_t rc = write_meshes(parts, record);
  if (rc == 0) rc = db_update(server_tables[table_object4], record, object_row_size, "id");
  if (rc == 0) return true;
  write_trace("error: %s() : writing the object's pages returned %d\n", handler, rc);
  return false;
}

}  // namespace tavrin

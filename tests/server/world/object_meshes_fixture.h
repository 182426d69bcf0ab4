// tests/server/world/object_meshes_fixture.h: objects with mesh parts planted
// in the database, the meshes they name stored as containers, and the
// mesh requests sent as the channel thread would.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "server/core/tables/layout_locked_meshes.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_particle.h"
#include "server/world/container_references.h"
#include "server/world/mesh_locks.h"
#include "server/world/object_meshes.h"
#include "server/world/object_pages.h"
#include "tests/server/world/world_fixture.h"
#include "tests/support/mesh_blob_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {

class ObjectMeshesTest : public WorldDatabaseTest {
 public:
  static constexpr uint32_t user = 3, other = 4;  // session slots
  static constexpr uint8_t owner = 0x11, stranger = 0x22;
  static constexpr uint16_t area = 0x140A;  // (10, 20)
  static constexpr uint32_t id = 77;

  void SetUp() override {
    WorldDatabaseTest::SetUp();
    io.sent.clear();
    log_in(user, owner);
    log_in(other, owner);
    put_listener(user, area);
  }

  // The signature of mesh n (n > 0).
  static std::vector<uint8_t> mesh_signature(uint8_t n) {
    std::vector<uint8_t> sig(16, 0);
    sig[0] = n;
    sig[15] = 0x4D;
    return sig;
  }
  // Stores mesh n with `groups` one-triangle groups: its weight is `groups`
  // (at least 1); header_weight is what an uploader wrote in the header.
  static void store_mesh(uint8_t n, uint32_t groups = 1, uint32_t header_weight = 0) {
    mesh_blob_fixture f;
    f.weight = header_weight;
    f.groups.assign(groups, triangle_group(1));
    const std::vector<uint8_t> blob = f.build();
    server_transaction t;
    store_container(0, mesh_signature(n).data(), 0, uint32_t(blob.size()), blob.data());
  }
  static uint32_t references_of(uint8_t kind, const std::vector<uint8_t>& sig) {
    return head_of(kind, sig.data()).count;
  }

  struct planted_part {
    uint8_t mesh = 1;          // 0: no mesh
    bool particles = false;    // names a particle container 0x50 + part number, with a PARTICLE row
  };
  // Plants the object `id` owned by `owner` at number 5 of the area with
  // these parts (each part's stamps 1000 + its number, its position bytes
  // its number), holding one reference per container it names.
  void plant_object(const std::vector<planted_part>& parts, uint16_t attributes = new_object_attributes) {
    std::vector<uint8_t> record = object_record(area, 5, id, true, uint8_t(parts.size()));
    std::memset(record.data() + object_owner, owner, 16);
    put_u16le(record.data() + object_attribute_bits, attributes);
    put_u16le(record.data() + object_weight, uint16_t(parts.size()));
    std::vector<uint8_t> bytes(object_parts_size, 0);
    server_transaction t;
    for (size_t n = 0; n < parts.size(); ++n) {
      uint8_t* p = bytes.data() + n * object_part_size;
      for (uint32_t at : {part_position_stamp, part_options_stamp, part_mesh_stamp})
        put_i64le(p + at, int64_t(1000 + n));
      std::memset(p + part_position, uint8_t(n), part_position_size);
      if (parts[n].mesh) {
        std::memcpy(p + part_mesh_signature, mesh_signature(parts[n].mesh).data(), 16);
        update_server_container_references(0, p + part_mesh_signature, true);
      }
      if (parts[n].particles) {
        p[part_particle_signature] = uint8_t(0x50 + n);
        const std::vector<uint8_t> content(32, 1);
        store_container(10, p + part_particle_signature, 0, 32, content.data());
        update_server_container_references(10, p + part_particle_signature, true);
        put_i64le(p + part_particle_stamp, int64_t(1000 + n));
        put_particle_row(int32_t(n));
      }
    }
    ASSERT_EQ(db_insert(server_tables[table_object4], record.data(), record.size()), 0);
    ASSERT_EQ(write_object_and_meshes(bytes.data(), record.data()), 0);
  }
  static void put_particle_row(int32_t mesh_nr) {
    uint8_t row[particle_row_size] = {};
    put_i64le(row + particle_due, 5000 + mesh_nr);
    put_u32le(row + particle_object, id);
    put_i32le(row + particle_mesh_number, mesh_nr);
    ASSERT_EQ(db_insert(server_tables[table_particle], row, sizeof row), 0);
  }
  // The mesh numbers of the object's PARTICLE rows, with each row's due
  // time telling which part it came from (5000 + old number).
  static std::vector<std::pair<int32_t, int64_t>> particle_rows() {
    std::vector<std::pair<int32_t, int64_t>> out;
    uint8_t row[particle_row_size] = {};
    put_u32le(row + particle_object, id);
    put_i32le(row + particle_mesh_number, INT32_MIN);
    uint16_t mode = search_greater_or_equal;
    while (find_row(server_tables[table_particle], row, sizeof row, mode, "id") &&
           get_u32le(row + particle_object) == id) {
      out.push_back({get_i32le(row + particle_mesh_number), get_i64le(row + particle_due)});
      mode = search_greater;
    }
    return out;
  }
  static void put_item(uint32_t number, uint16_t weight) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, id);
    put_u32le(row + item_number, number);
    put_u16le(row + item_cost, weight);
    row[item_name] = uint8_t('a' + number);  // names are unique per object
    ASSERT_EQ(db_insert(server_tables[table_object_item2], row, sizeof row), 0);
  }
  static void put_lock(uint32_t session, uint8_t mesh_nr) {
    uint8_t row[locked_mesh_size] = {};
    put_u32le(row + locked_mesh_object, id);
    put_u32le(row + locked_mesh_number, mesh_nr);
    put_u32le(row + locked_mesh_session, session);
    ASSERT_EQ(db_insert(server_tables[table_locked_meshes], row, sizeof row), 0);
  }

  // Deletes every OBJECT4, PARTICLE and LOCKED_MESHES row (the stored
  // containers and their counts stay).
  static void clear_objects() {
    clear_table(table_object4, object_row_size);
    clear_table(table_particle, particle_row_size);
    clear_table(table_locked_meshes, locked_mesh_size);
  }
  static void clear_table(uint32_t table, uint32_t size) {
    std::vector<uint8_t> row(size);
    while (find_row(server_tables[table], row.data(), size, search_first, "id"))
      ASSERT_EQ(db_delete(server_tables[table], row.data(), size, "id"), 0);
  }

  // Page 0 and the parts as stored.
  struct stored_object {
    std::vector<uint8_t> record = std::vector<uint8_t>(object_row_size);
    std::vector<uint8_t> parts = std::vector<uint8_t>(object_parts_size);
    uint8_t count() const { return record[object_mesh_part_count]; }
    const uint8_t* part(uint32_t n) const { return parts.data() + n * object_part_size; }
    uint8_t mesh_of(uint32_t n) const { return part(n)[part_mesh_signature]; }
  };
  static stored_object read_object() {
    stored_object o;
    server_transaction t;
    EXPECT_EQ(read_object_by_id(o.parts.data(), o.record.data(), id), 0);
    return o;
  }

  // Jobs: SET_OBJECT_MESH, UPDATE_OBJECT_MESH_POSITION / OPTION.
  static std::vector<uint8_t> set_mesh_job(uint8_t operation, uint8_t mesh_nr, uint8_t mesh,
                                           uint32_t object = id) {
    std::vector<uint8_t> job(26, 0);
    put_u32le(job.data(), REQUEST_TYPE_SET_OBJECT_MESH);
    put_u32le(job.data() + 4, object);
    job[8] = operation;
    job[9] = mesh_nr;
    if (mesh) std::memcpy(job.data() + 10, mesh_signature(mesh).data(), 16);
    return job;
  }
  // The 14 bytes of position and rotation all `fill`.
  static std::vector<uint8_t> position_job(uint8_t mesh_nr, uint8_t fill, uint32_t object = id) {
    std::vector<uint8_t> job(23, fill);
    put_u32le(job.data(), REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION);
    put_u32le(job.data() + 4, object);
    job[8] = mesh_nr;
    return job;
  }
  static std::vector<uint8_t> option_job(uint8_t mesh_nr, uint8_t fill, uint32_t object = id) {
    std::vector<uint8_t> job(41, fill);
    put_u32le(job.data(), REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION);
    put_u32le(job.data() + 4, object);
    job[8] = mesh_nr;
    return job;
  }
  static std::vector<uint8_t> lock_job(uint32_t type, uint8_t mesh_nr, uint32_t object = id) {
    std::vector<uint8_t> job(9, 0);
    put_u32le(job.data(), type);
    put_u32le(job.data() + 4, object);
    job[8] = mesh_nr;
    return job;
  }
  // Hands the job to the dispatcher on channel 6, as the channel thread does.
  static int32_t send(uint32_t session, const std::vector<uint8_t>& job) {
    return test::dispatched_result(session, job);
  }

  // The OBJECT_ERROR codes sent, and the types of the other jobs sent.
  std::vector<uint32_t> error_codes() const {
    std::vector<uint32_t> out;
    for (const sent_job& s : io.sent)
      if (get_u32le(s.job.data()) == EVENT_TYPE_OBJECT_ERROR) out.push_back(get_u32le(s.job.data() + 8));
    return out;
  }
  std::vector<uint32_t> event_types() const {
    std::vector<uint32_t> out;
    for (const sent_job& s : io.sent)
      if (get_u32le(s.job.data()) != EVENT_TYPE_OBJECT_ERROR) out.push_back(get_u32le(s.job.data()));
    return out;
  }
};

}  // namespace tavrin::test

// tests/server/world/object_request_fixture.h: a small world for the object
// editor's requests, on top of the world fixture.
//
// Land: domain 7 rents areas A (10,10) and B (11,10); domain 8 rents C
// (12,10); domain 9, blocked, rents D (13,10); E (14,10) is sea. Every
// area's weight limit is 9000.
// Users: 0x11 resident of 7 (session 1), 0x22 senior builder of 7 (session
// 2), 0x33 nobody's member (session 3), 0x44 resident of 7 (session 4),
// 0x55 resident of 7 (session 5).
// Listeners: sessions 1..4 listen to A; 1, 2 and 5 to B.
// Objects in A: 100 (nr 0, owner and creator 0x11, weight 3), 101 (nr 1,
// owner 0x44, creator 0x11, anyone_move), tombstone 102 (nr 2). The id
// counter stands at 200.
//
// A recording server_io keeps every job put (with the batch depth at that
// moment) and, for each end of a job batch, how many database block writes
// had been made: so a test sees that a batch ended only after the commit.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "database/fault_points.h"
#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "server/core/row_access.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_id_interval2.h"
#include "server/core/tables/layout_listeners2.h"
#include "server/core/tables/layout_object_move.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {

// Areas as (x | y << 8).
constexpr uint16_t area_a = 10 | 10 << 8, area_b = 11 | 10 << 8, area_c = 12 | 10 << 8,
                   area_d = 13 | 10 << 8, area_e = 14 | 10 << 8;
constexpr uint8_t resident = 0x11, senior = 0x22, visitor = 0x33, neighbour = 0x44,
                  resident_b = 0x55;

// (session, event type), and for EVENT_TYPE_OBJECT_ERROR the code.
struct seen_event {
  uint32_t session;
  uint32_t type;
  uint32_t code = 0;
  bool operator==(const seen_event&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const seen_event& e) {
  return out << "{" << e.session << ", " << e.type << ", " << e.code << "}";
}

class recording_io : public fake_server_io {
 public:
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    fake_server_io::put_job(channel, connection, job, size);
    depth_at_put.push_back(batch_depth);
  }
  void end_job_batch(channel_number channel) override {
    fake_server_io::end_job_batch(channel);
    writes_at_batch_end.push_back(block_writes);
  }
  static int count_writes(void* self, const char* step, int64_t) {
    if (std::strcmp(step, "write") == 0) ++static_cast<recording_io*>(self)->block_writes;
    return 0;
  }
  std::vector<int> depth_at_put;
  std::vector<int> writes_at_batch_end;
  int block_writes = 0;
};

class ObjectRequestWorld : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    use_fake_date();
    for (uint32_t i = 0; i < session_count; ++i) rio.active[i] = io.active[i];
    rio.used = io.used;
    set_db_fault_hook(&recording_io::count_writes, &rio);
    put_domain(7, u"Home");
    put_domain(8, u"Away");
    put_domain(9, u"Shut", [](uint8_t* row) { row[domain_blocked] = 1; });
    put_area(10, 10, 1, 7, 4, 9000);
    put_area(11, 10, 1, 7, 0, 9000);
    put_area(12, 10, 1, 8, 0, 9000);
    put_area(13, 10, 1, 9, 0, 9000);
    put_area(14, 10, 0, 0, 0, 9000);
    put_member(7, resident, 1);
    put_member(7, senior, 4);
    put_member(7, neighbour, 1);
    put_member(7, resident_b, 1);
    const uint8_t users[] = {0, resident, senior, visitor, neighbour, resident_b};
    for (uint32_t s = 1; s <= 5; ++s) log_in(s, users[s]);
    for (uint32_t s = 1; s <= 4; ++s) put_listener(s, area_a);
    for (uint32_t s : {1u, 2u, 5u}) put_listener(s, area_b);
    put_object(live_object(area_a, 0, 100, resident, resident, new_object_attributes, 3));
    put_object(live_object(area_a, 1, 101, neighbour, resident,
                           new_object_attributes | object_anyone_move, 1));
    put_object(object_record(area_a, 2, 102, false));
    uint8_t counter[id_interval_row_size] = {};
    put_u32le(counter + id_interval_a, 200);
    ASSERT_EQ(db_insert(server_tables[table_id_interval2], counter, sizeof counter), 0);
  }
  void TearDown() override {
    set_db_fault_hook(nullptr, nullptr);
    WorldDatabaseTest::TearDown();
  }

 public:
  // A live object with a place, owner, creator, attributes and weight.
  static std::vector<uint8_t> live_object(uint16_t area, uint16_t nr, uint32_t id, uint8_t owner,
                                          uint8_t creator, uint16_t attributes, uint16_t weight) {
    std::vector<uint8_t> row = object_record(area, nr, id);
    uint8_t* r = row.data();
    std::memset(r + object_owner, owner, 16);
    std::memset(r + object_creator, creator, 16);
    put_u16le(r + object_attribute_bits, attributes);
    put_u16le(r + object_weight, weight);
    put_u16le(r + object_x_mm, 1000);
    put_u16le(r + object_z_mm, 2000);
    put_u16le(r + object_y_mm, 3000);
    for (int i = 0; i < 8; ++i) r[object_rotation + i] = uint8_t(0x30 + i);
    put_i64le(r + object_fixed_stamp, 500);
    put_i64le(r + object_position_stamp, 600);
    put_i64le(r + object_attributes_stamp, 700);
    return row;
  }
  // Page 0 of the object (a tombstone too) through index "id".
  static std::vector<uint8_t> page_zero(uint32_t id) {
    std::vector<uint8_t> row(object_row_size, 0);
    put_u32le(row.data() + object_row_id, id);
    if (!find_row(server_tables[table_object4], row.data(), row.size(), search_equal, "id"))
      row.clear();
    return row;
  }
  // The row at a place (exists 1 or 0) through index "nr", empty if none.
  static std::vector<uint8_t> row_at(uint16_t area, uint8_t exists, uint16_t nr) {
    std::vector<uint8_t> row = object_record(area, nr, 0, exists != 0);
    if (!find_row(server_tables[table_object4], row.data(), row.size(), search_equal, "nr"))
      row.clear();
    return row;
  }
  static void change_object(uint32_t id, void (*change)(uint8_t* row)) {
    std::vector<uint8_t> row = page_zero(id);
    change(row.data());
    ASSERT_EQ(db_update(server_tables[table_object4], row.data(), row.size(), "id"), 0);
  }
  static uint32_t weight_used(uint16_t area) {
    uint8_t row[area_quota_size];
    EXPECT_TRUE(area_row(area_x(area), area_y(area), row));
    return get_u32le(row + area_quota_weight_used);
  }
  static void put_script_listener(uint32_t id, uint32_t item, uint16_t area) {
    uint8_t row[listeners2_row_size] = {};
    row[listener_area] = area_x(area);
    row[listener_area + 1] = area_y(area);
    put_u32le(row + listener_object, id);
    put_u32le(row + listener_item, item);
    ASSERT_EQ(db_insert(server_tables[table_listeners2], row, sizeof row), 0);
  }
  static uint16_t script_listener_area(uint32_t id, uint32_t item) {
    uint8_t row[listeners2_row_size] = {};
    put_u32le(row + listener_object, id);
    put_u32le(row + listener_item, item);
    EXPECT_TRUE(find_row(server_tables[table_listeners2], row, sizeof row, search_equal, "pid"));
    return make_area(row[listener_area], row[listener_area + 1]);
  }

  // Every row of the tables the object requests touch, in key order: two
  // equal snapshots mean that nothing was written.
  static std::vector<std::vector<uint8_t>> snapshot() {
    std::vector<std::vector<uint8_t>> rows;
    const std::pair<server_table_slot, const char*> tables[] = {
        {table_object4, "id"},         {table_id_interval2, "PRIMARY"},
        {table_area_quotas, "area"},   {table_listeners2, "pid"},
        {table_object_move, "id"},     {table_area_notif, "area"}};
    for (auto [table, index] : tables) {
      std::vector<uint8_t> row(catalogue_record_size(table), 0);
      uint16_t mode = search_first;
      while (find_row(server_tables[table], row.data(), row.size(), mode, index)) {
        rows.push_back(row);
        mode = search_greater;
      }
      rows.push_back({});  // table boundary
    }
    return rows;
  }

  // What was sent since the last call, errors with their codes.
  std::vector<seen_event> take_events() {
    std::vector<seen_event> out;
    for (const sent_job& j : rio.sent) {
      seen_event e{j.session, get_u32le(j.job.data())};
      if (e.type == EVENT_TYPE_OBJECT_ERROR) e.code = get_u32le(j.job.data() + 8);
      out.push_back(e);
    }
    rio.sent.clear();
    return out;
  }
  // The one job sent of a type to a session.
  const std::vector<uint8_t>* sent_to(uint32_t session, uint32_t type) const {
    for (const sent_job& j : rio.sent)
      if (j.session == session && get_u32le(j.job.data()) == type) return &j.job;
    return nullptr;
  }
  static uint32_t activity(uint32_t session) {
    return session_of(session).u32(session_activity_mask);
  }

  // Checks the order of a request's jobs: every event but the refusal was
  // put inside the batch, and the batch (if any) ended once, after the
  // commit's block writes.
  void expect_events_published_after_commit(bool wrote) {
    bool any_batch_event = false;
    for (size_t i = 0; i < rio.sent.size(); ++i) {
      bool refusal = get_u32le(rio.sent[i].job.data()) == EVENT_TYPE_OBJECT_ERROR;
      EXPECT_EQ(rio.depth_at_put[i], refusal ? 0 : 1) << "job " << i;
      any_batch_event |= !refusal;
    }
    if (!any_batch_event) return;
    ASSERT_EQ(rio.writes_at_batch_end.size(), 1u);
    if (wrote) {
      EXPECT_GT(rio.writes_at_batch_end[0], 0);
      EXPECT_EQ(rio.writes_at_batch_end[0], rio.block_writes);
    }
  }

  recording_io rio;
};

// Job builders.
inline std::vector<uint8_t> id_request(uint32_t type, uint32_t id, size_t size = 8) {
  std::vector<uint8_t> job(size, 0);
  put_u32le(job.data(), type);
  put_u32le(job.data() + 4, id);
  return job;
}

}  // namespace tavrin::test

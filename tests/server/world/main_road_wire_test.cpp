// The road of one request over the wire: two scripted clients on a server
// process enter the same two areas; one creates an object, moves it to the
// other area and deletes it; the other, listening to both areas, hears each
// step in order and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "database/page_cipher.h"
#include "server/core/layout_area_quotas.h"
#include "server/core/layout_domain5.h"
#include "server/core/layout_members2.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/world/area_quotas.h"
#include "tests/server/core/loopback_login.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint8_t first_x = 10, second_x = 11, area_y = 10;
constexpr uint32_t domain_id = 1;

// The object events a listener of an area can hear.
bool is_object_event(uint32_t type) {
  switch (type) {
    case EVENT_TYPE_LOAD_OBJECTS_FIXED_PART:
    case EVENT_TYPE_MOVE_OBJECTS_STATIC:
    case EVENT_TYPE_CREATE_MESH_PARTS:
    case EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES:
    case EVENT_TYPE_EDIT_OBJECT:
    case EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA:
    case EVENT_TYPE_DELETE_OBJECTS:
    case EVENT_TYPE_OBJECT_ERROR:
      return true;
    default:
      return false;
  }
}

class MainRoadOverTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = uint16_t(13000 + (process_id() * 17u) % 2900);
    prepare_server_folder(folder_, port_);
    install_default_db_page_cipher();
  }
  void TearDown() override {
    server_.stop();
    if (server_database >= 0) close_server_database();
    remove_db_page_cipher();
    std::filesystem::remove_all(folder_);
  }

  void start() {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(server_.trace_shows("info: starting channel threads", 120))
        << server_.trace_of_this_start();
  }

  // Domain 1 rents both areas; the builder is one of its residents.
  void plant_domain() {
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    {
      server_transaction transaction;
      for (uint8_t x : {first_x, second_x}) {
        uint8_t row[area_quota_size];
        ASSERT_TRUE(read_area_row(make_area(x, area_y), row));
        put_u32le(row + area_quota_domain_id, domain_id);
        ASSERT_EQ(db_update(server_tables[table_area_quotas], row, sizeof row, "area"), 0);
      }
      uint8_t domain[domain_row_size] = {};
      put_u32le(domain + domain_row_id, domain_id);
      put_u16le(domain + domain_name, u'R');
      ASSERT_EQ(db_insert(server_tables[table_domain5], domain, sizeof domain), 0);
      uint8_t member[member_row_size] = {};
      put_u32le(member + member_domain_id, domain_id);
      std::memcpy(member + member_signature, builder_account_->sig, 16);
      member[member_rank] = 1;
      ASSERT_EQ(db_insert(server_tables[table_members2], member, sizeof member), 0);
    }
    close_server_database();
  }

  void log_in(test::loopback_client& client, const test::client_account& account) {
    ASSERT_EQ(client.connect(folder_.string(), port_), 0);
    test::response_fields fields;
    fields.port = port_;
    fields.new_token[0] = uint8_t(++logins_);
    fields.token_number = 255;
    ASSERT_EQ(client.log_in(account, fields, 30000).size(), 604u)
        << server_.trace_of_this_start();
  }

  // Both areas with nothing cached; waits for the turn that completes them.
  static void enter_both_areas(test::loopback_client& client) {
    std::vector<uint8_t> job(8 + 2 * 10, 0);
    put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    put_u32le(job.data() + 4, 2);
    job[8] = first_x;
    job[9] = area_y;
    job[18] = second_x;
    job[19] = area_y;
    client.send(6, job);
    uint32_t entered = 0;
    while (entered < 2) {
      std::vector<uint8_t> event = next_object_or(client, EVENT_TYPE_AREAS_ENTERED);
      ASSERT_GE(event.size(), 16u);
      entered += get_u32le(event.data() + 12);
    }
  }

  // The next channel-6 job that is an object event or of the given type.
  static std::vector<uint8_t> next_object_or(test::loopback_client& client, uint32_t type,
                                             uint32_t timeout_ms = 10000) {
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> job = client.receive(6, timeout_ms);
      if (job.empty()) return job;
      uint32_t t = get_u32le(job.data());
      if (t == type || is_object_event(t)) return job;
    }
    return {};
  }
  static std::vector<uint8_t> next_object_event(test::loopback_client& client,
                                                uint32_t timeout_ms = 10000) {
    return next_object_or(client, 0, timeout_ms);
  }

  std::filesystem::path folder_ = std::filesystem::path(testing::TempDir()) /
                                  ("tavrin_main_road_" + std::to_string(process_id()));
  uint16_t port_ = 0;
  server_process server_{folder_};
  uint32_t logins_ = 0;
  std::unique_ptr<test::client_account> builder_account_ = test::make_client_account(1024);
  std::unique_ptr<test::client_account> watcher_account_ = test::make_client_account(1024);
};

TEST_F(MainRoadOverTheWire, WatcherHearsCreateMoveAndDeleteInOrder) {
  start();
  server_.stop();
  plant_domain();
  start();

  test::loopback_client builder, watcher;
  log_in(builder, *builder_account_);
  log_in(watcher, *watcher_account_);
  enter_both_areas(builder);
  enter_both_areas(watcher);

  // Create in the first area: everybody there gets the object's fixed part,
  // only the builder its attributes and the editor's cue.
  std::vector<uint8_t> create(21, 0);
  put_u32le(create.data(), REQUEST_TYPE_CREATE_OBJECT);
  create[4] = first_x;
  create[5] = area_y;
  put_u16le(create.data() + 6, 1000);
  put_u16le(create.data() + 8, 2000);
  put_u16le(create.data() + 10, 3000);
  builder.send(6, create);

  std::vector<uint8_t> fixed = next_object_event(watcher);
  ASSERT_GE(fixed.size(), 27u) << server_.trace_of_this_start();
  ASSERT_EQ(get_u32le(fixed.data()), uint32_t(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART));
  EXPECT_EQ(fixed[4], first_x);
  const uint16_t first_nr = get_u16le(fixed.data() + 6);
  const uint32_t id = get_u32le(fixed.data() + 8);

  std::vector<uint32_t> builder_heard;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> event = next_object_event(builder);
    ASSERT_FALSE(event.empty());
    builder_heard.push_back(get_u32le(event.data()));
  }
  EXPECT_EQ(builder_heard,
            (std::vector<uint32_t>{EVENT_TYPE_LOAD_OBJECTS_FIXED_PART,
                                   EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, EVENT_TYPE_EDIT_OBJECT}));

  // Move into the second area: both listen to both areas, so the move
  // event says it all.
  std::vector<uint8_t> move(28, 0);
  put_u32le(move.data(), REQUEST_TYPE_MOVE_OBJECT);
  put_u32le(move.data() + 4, id);
  put_u32le(move.data() + 8, uint32_t(second_x) << 16 | 500);
  put_u32le(move.data() + 12, uint32_t(area_y) << 16 | 600);
  put_u32le(move.data() + 16, 2000);
  builder.send(6, move);

  std::vector<uint8_t> moved = next_object_event(watcher);
  ASSERT_EQ(moved.size(), 31u) << server_.trace_of_this_start();
  ASSERT_EQ(get_u32le(moved.data()), uint32_t(EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA));
  EXPECT_EQ(get_u32le(moved.data() + 4), id);
  EXPECT_EQ(moved[8], first_x);
  EXPECT_EQ(get_u16le(moved.data() + 10), first_nr);
  EXPECT_EQ(moved[12], second_x);
  EXPECT_EQ(get_u16le(moved.data() + 16), 500);
  EXPECT_EQ(get_u16le(moved.data() + 20), 600);
  const uint16_t second_nr = get_u16le(moved.data() + 14);

  // Delete it there.
  std::vector<uint8_t> remove(8, 0);
  put_u32le(remove.data(), REQUEST_TYPE_DELETE_OBJECT);
  put_u32le(remove.data() + 4, id);
  builder.send(6, remove);

  std::vector<uint8_t> deleted = next_object_event(watcher);
  ASSERT_EQ(deleted.size(), 10u) << server_.trace_of_this_start();
  ASSERT_EQ(get_u32le(deleted.data()), uint32_t(EVENT_TYPE_DELETE_OBJECTS));
  EXPECT_EQ(deleted[4], second_x);
  EXPECT_EQ(deleted[5], area_y);
  EXPECT_EQ(get_u16le(deleted.data() + 6), second_nr);
  EXPECT_EQ(get_u16le(deleted.data() + 8), 1);

  // Nothing else reached the watcher.
  EXPECT_TRUE(next_object_event(watcher, 2000).empty());
}

}  // namespace
}  // namespace tavrin

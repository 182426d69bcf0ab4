// tests/server/world/world_wire_fixture.h: a server process with a fresh
// world in which domain 1 rents two neighbouring areas, and the scripted
// clients that log in to it, enter both areas and listen for object events.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "server/core/server_database.h"
#include "server/world/area_quotas.h"
#include "tests/server/services/loopback_login.h"
#include "tests/support/container_requests.h"
#include "tests/support/domain_rows.h"
#include "tests/support/free_port.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {

// The two areas: (first_x, row_y) and (second_x, row_y).
constexpr uint8_t first_x = 10, second_x = 11, row_y = 10;
constexpr uint32_t domain_id = 1;

// The object events a listener of an area can hear.
inline bool is_object_event(uint32_t type) {
  switch (type) {
    case EVENT_TYPE_LOAD_OBJECTS_FIXED_PART:
    case EVENT_TYPE_MOVE_OBJECTS_STATIC:
    case EVENT_TYPE_CREATE_MESH_PARTS:
    case EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES:
    case EVENT_TYPE_EDIT_OBJECT:
    case EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA:
    case EVENT_TYPE_DELETE_OBJECTS:
    case EVENT_TYPE_OBJECT_ERROR:
    case EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART:
    case EVENT_TYPE_UPDATE_MESH_POSITION_STATIC:
    case EVENT_TYPE_MESH_LOCKED:
      return true;
    default:
      return false;
  }
}

class WorldOverTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = free_port(13000, 15900);
    prepare_server_folder(folder_, port_);
    install_default_db_page_cipher();
  }
  void TearDown() override {
    server_.stop();
    if (server_database >= 0) close_server_database();
    remove_db_page_cipher();
    std::filesystem::remove_all(folder_);
  }

  // Starts the server and waits for its channel threads.
  void start() {
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(server_.trace_shows("info: starting channel threads"))
        << server_.trace_of_this_start();
  }

  // Domain 1 renting both areas, the builder and the watcher with the ranks
  // given (the watcher only when not 0).
  planted_domain domain_of_both_areas(int8_t watcher_rank = 0, int8_t builder_rank = 1) const {
    planted_domain domain;
    domain.id = domain_id;
    domain.areas = {make_area(first_x, row_y), make_area(second_x, row_y)};
    domain.members = {member_of(builder_account_->sig, builder_rank)};
    if (watcher_rank != 0) domain.members.push_back(member_of(watcher_account_->sig, watcher_rank));
    return domain;
  }

  // Domain 1 rents both areas; the builder and the watcher have the ranks
  // given (the builder a resident by default).
  void plant_domain(int8_t watcher_rank = 0, int8_t builder_rank = 1) {
    ASSERT_TRUE(plant_domain_rows(folder_ / server_database_file, domain_of_both_areas(watcher_rank, builder_rank)));
  }

  // A fresh world whose domain rents both areas, running again.
  void start_with_domain(int8_t watcher_rank = 0, int8_t builder_rank = 1) {
    start();
    server_.stop();
    plant_domain(watcher_rank, builder_rank);
    start();
  }

  // start_with_domain, then the builder and the watcher logged in and
  // listening to both areas.
  void start_with_both_listening(int8_t watcher_rank = 0, int8_t builder_rank = 1) {
    start_with_domain(watcher_rank, builder_rank);
    log_in(builder, *builder_account_);
    log_in(watcher, *watcher_account_);
    enter_both_areas(builder);
    enter_both_areas(watcher);
  }

  // CREATE_OBJECT at a place in the first area.
  static std::vector<uint8_t> create_request() {
    std::vector<uint8_t> create(21, 0);
    put_u32le(create.data(), REQUEST_TYPE_CREATE_OBJECT);
    create[4] = first_x;
    create[5] = row_y;
    put_u16le(create.data() + 6, 1000);
    put_u16le(create.data() + 8, 2000);
    put_u16le(create.data() + 10, 3000);
    return create;
  }

  void log_in(test::loopback_client& client, const test::client_account& account) {
    ASSERT_EQ(client.connect(folder_.string(), port_), 0);
    test::response_fields fields;
    fields.port = port_;
    fields.new_token[0] = uint8_t(++logins_);
    fields.token_number = 255;
    ASSERT_EQ(client.log_in(account, fields).size(), 604u)
        << server_.trace_of_this_start();
  }

  // Both areas with nothing cached; waits for the turn that completes them.
  static void enter_both_areas(test::loopback_client& client) {
    std::vector<uint8_t> job(8 + 2 * 10, 0);
    put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    put_u32le(job.data() + 4, 2);
    job[8] = first_x;
    job[9] = row_y;
    job[18] = second_x;
    job[19] = row_y;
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
                                             uint32_t timeout_ms = wait_ceiling_ms) {
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> job = client.receive(6, timeout_ms);
      if (job.empty()) return job;
      uint32_t t = get_u32le(job.data());
      if (t == type || is_object_event(t)) return job;
    }
    return {};
  }
  static std::vector<uint8_t> next_object_event(test::loopback_client& client,
                                                uint32_t timeout_ms = wait_ceiling_ms) {
    return next_object_or(client, 0, timeout_ms);
  }

  std::filesystem::path folder_ = std::filesystem::path(testing::TempDir()) /
                                  ("tavrin_world_wire_" + std::to_string(process_id()));
  uint16_t port_ = 0;
  server_process server_{folder_};
  uint32_t logins_ = 0;
  std::unique_ptr<test::client_account> builder_account_ = test::make_client_account(1024);
  std::unique_ptr<test::client_account> watcher_account_ = test::make_client_account(1024);
  test::loopback_client builder, watcher;
};

}  // namespace tavrin

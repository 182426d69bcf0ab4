// tests/inventory/wire/inventory_wire_fixture.h: the inventory and the
// client core of one user against a server process. The client core's jobs
// go out through a scripted world client (`own_`); what the server sends
// back on channel 6 is handed to the client core's channel-6 table by
// `pump`, as its channel thread would, and a second client (`other_`)
// stands near the user to hear its appearance on channel 2.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/cnet6_job_table.h"
#include "client/core/container_uploads.h"
#include "client/core/inventory_calls.h"
#include "client/core/inventory_hooks.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/object_copies.h"
#include "inventory/worn_objects.h"
#include "scene/shape_merge.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

namespace tavrin::test {

// The client core's transport: every job put goes out through the world
// client; the jobs' types are remembered.
class world_client_io final : public transport_io {
 public:
  explicit world_client_io(world_client& client) : client_(client) {}
  get_job_result get_job(channel_number, connection_number& connection, std::vector<uint8_t>&, uint32_t) override {
    connection = connection_number{0xFFFFFFFFu};
    return job_time_out;
  }
  void put_job(channel_number channel, connection_number, const uint8_t* job, uint32_t size) override {
    if (size >= 4) {
      std::lock_guard<std::mutex> hold(lock_);
      sent_.push_back(get_u32le(job));
    }
    client_.send(uint8_t(to_index(channel)), std::vector<uint8_t>(job, job + size));
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override { return 0; }
  uint32_t count_of(uint32_t type) {
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t n = 0;
    for (uint32_t t : sent_) n += t == type;
    return n;
  }

 private:
  world_client& client_;
  std::mutex lock_;
  std::vector<uint32_t> sent_;
};

constexpr uint32_t server_session = 3;

inline uint32_t x_of(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

inline std::vector<uint8_t> move_request(uint32_t x) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

// The channel-6 jobs of the server that the client core handles here.
inline bool is_handled_here(uint32_t type) {
  switch (type) {
    case REPLY_TYPE_CONTAINERS:
    case REPLY_TYPE_TEST_CONTAINERS_EXIST:
    case EVENT_TYPE_SKIN_UNKNOWN:
    case EVENT_TYPE_SHAPE_UNKNOWN:
    case EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS:
      return true;
    default:
      return false;
  }
}

class InventoryOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    client_folder_ = folder_ / "client";
    std::filesystem::create_directories(client_folder_);
    ASSERT_EQ(open_inventory_database((client_folder_ / "INVENTORY.DB").string()), 0);
    ASSERT_EQ(open_cache_database((client_folder_ / "client-cache.db").string()), 0);
    create_default_tree();
    set_client_io(&io_);
    set_server_connection(int32_t(server_session), {});
    // The user's own signature is the logged-in account's (no key pair is
    // made here).
    inventory_client_calls calls = client_core_inventory_calls();
    const std::array<uint8_t, 16> own = [this] {
      std::array<uint8_t, 16> sig{};
      std::memcpy(sig.data(), builder_account_->sig, 16);
      return sig;
    }();
    calls.own_signature = [own] { return own; };
    set_inventory_client_calls(calls);
    set_shape_merge(merge_shape_record);
    client_inventory_hooks hooks;
    hooks.object_copy = [](const uint8_t* job, uint32_t size) {
      return treat_event_get_object_container_and_items(job, size);
    };
    hooks.copy_container_arrived = container_arrived;
    set_client_inventory_hooks(hooks);
    empty_attach_upload_queue();
    clear_worn_objects();
    reset_appearance_senders();
  }
  void TearDown() override {
    join_appearance_senders();
    clear_object_copies();
    clear_worn_objects();
    empty_attach_upload_queue();
    set_client_inventory_hooks({});
    set_shape_merge(nullptr);
    set_inventory_client_calls({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
    close_cache_database();
    close_inventory_database();
    WorldOverTheWire::TearDown();
  }

  // Both users logged in and standing in the first area, in range of each
  // other; answers the user's session id as the other one hears it.
  uint16_t meet() {
    log_in(own_, *builder_account_);
    log_in(other_, *watcher_account_);
    own_.send(0, move_request(x_of(first_x, 1000)));
    other_.send(0, move_request(x_of(first_x, 11000)));
    const std::vector<uint8_t> first_sight = other_.receive_type(2, EVENT_TYPE_STOP_ALL_ANIMATIONS);
    EXPECT_EQ(first_sight.size(), 6u) << server_.trace_of_this_start();
    return first_sight.size() >= 6 ? get_u16le(first_sight.data() + 4) : 0;
  }

  // One round of the user's channel-6 thread: the attach queue takes a
  // step, then the next job from the server (waiting at most 100 ms) that
  // the client core handles here goes through its channel-6 table.
  void pump() {
    {
      inventory_transaction transaction;
      drive_attach_uploads();
      ASSERT_EQ(transaction.commit(), 0);
    }
    const std::vector<uint8_t> job = own_.receive(6, 100);
    if (job.size() < 4 || !is_handled_here(get_u32le(job.data()))) return;
    const uint32_t type = get_u32le(job.data());
    ++handled_[type];
    if (type == REPLY_TYPE_TEST_CONTAINERS_EXIST) {
      inventory_transaction transaction;
      run_cnet6_job(server_session, job.data(), uint32_t(job.size()), false);
      ASSERT_EQ(transaction.commit(), 0);
    } else {
      run_cnet6_job(server_session, job.data(), uint32_t(job.size()), false);
    }
  }
  // Pumps until `done` holds (true), or the wait ceiling passes (false).
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      pump();
      if (testing::Test::HasFatalFailure()) return false;
    }
    return done();
  }
  uint32_t handled(uint32_t type) { return handled_[type]; }

  std::filesystem::path client_folder_;
  world_client own_, other_;
  world_client_io io_{own_};
  std::map<uint32_t, uint32_t> handled_;
};

}  // namespace tavrin::test

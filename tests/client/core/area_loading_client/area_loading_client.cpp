// A client-core process for the area-loading check over the real transport:
// it logs in with the role given (full or chat) to the tavrin:// link, then
// advances the in-world frame counter itself (there is no renderer) and
// reports on standard output what it asked for:
//   enter <areas> <areas with a stamp>   one line per ENTER_MULTIPLE_AREAS put
//   rows <n>                             AREA_CHANGES rows of the server
//   loading <0|1>                        whether the world loads
// Run in the client's folder (INVENTORY.DB with keys and a profile).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/area_loading.h"
#include "client/core/cache_database.h"
#include "client/core/client_channels.h"
#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/layout_area_changes.h"
#include "client/core/login_start.h"
#include "client/core/server_connection.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The process's transport, with every ENTER_MULTIPLE_AREAS put noted.
class recording_io final : public transport_io {
 public:
  get_job_result get_job(channel_number channel, connection_number& connection, std::vector<uint8_t>& job,
                         uint32_t timeout_ms) override {
    return real().get_job(channel, connection, job, timeout_ms);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job, uint32_t size) override {
    if (size >= 8 && get_u32le(job) == REQUEST_TYPE_ENTER_MULTIPLE_AREAS) note_enter(job, size);
    real().put_job(channel, connection, job, size);
  }
  void disconnect_session(connection_number connection, bool immediate) override {
    real().disconnect_session(connection, immediate);
  }
  void request_output_room(channel_number channel, connection_number connection) override {
    real().request_output_room(channel, connection);
  }
  void close_connection_after_output(connection_number connection, uint32_t delay_ms) override {
    real().close_connection_after_output(connection, delay_ms);
  }
  void begin_job_batch(channel_number channel) override { real().begin_job_batch(channel); }
  void end_job_batch(channel_number channel) override { real().end_job_batch(channel); }
  bool is_connection_active(connection_number connection) override { return real().is_connection_active(connection); }
  uint32_t used_connection_count() override { return real().used_connection_count(); }
  uint32_t tick_count() override { return real().tick_count(); }
  void set_connection_keys(connection_number connection, const uint8_t keys[connection_keys_size]) override {
    real().set_connection_keys(connection, keys);
  }
  void set_connection_no_encryption(connection_number connection) override {
    real().set_connection_no_encryption(connection);
  }
  void mark_connection_established(connection_number connection) override {
    real().mark_connection_established(connection);
  }
  bool is_connection_proven(connection_number connection) override { return real().is_connection_proven(connection); }
  void get_connection_address(connection_number connection, net_address& address, uint16_t& port) override {
    real().get_connection_address(connection, address, port);
  }
  int32_t net_connect(const net_address& address, uint16_t port) override { return real().net_connect(address, port); }
  uint32_t get_output_space(channel_number channel, connection_number connection) override {
    return real().get_output_space(channel, connection);
  }

  std::vector<std::string> enters() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  static transport_io& real() { return process_transport_io(); }
  void note_enter(const uint8_t* job, uint32_t size) {
    uint32_t n = get_u32le(job + 4), stamped = 0;
    for (uint32_t i = 0; i < n && 8 + 10 * (i + 1) <= size; ++i)
      if (get_i64le(job + 8 + 10 * i + 2) != 0) ++stamped;
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back("enter " + std::to_string(n) + " " + std::to_string(stamped));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

uint32_t area_rows() {
  uint8_t row[area_changes_row_size] = {};
  uint32_t server = login_state().local_server_id, count = 0;
  put_u32le(row, server);
  uint16_t mode = search_greater_or_equal;
  while (db_retrieve(cache_tables[cache_area_changes], row, sizeof row, mode, "PRIMARY") == 0 &&
         get_u32le(row) == server) {
    ++count;
    mode = search_greater;
  }
  return count;
}

bool wait_for_world() {
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (client_state.load() != IN_WORLD) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  client_state = WORLD_RUNNING;  // what the first frame does
  return true;
}

// Frames go on until `done` or the ceiling.
template <typename condition>
void run_frames(condition done) {
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (!done() && std::chrono::steady_clock::now() < end) {
    ++world_frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int run(bool full, const std::string& link) {
  install_default_db_page_cipher();
  open_trace("tavrin.tra", trace_size_limit, false, false, false);
  process_role = full ? role_full_client : role_chat;
  if (open_inventory_database("INVENTORY.DB") != 0) return 2;
  if (open_cache_database("client-cache.db") != 0) return 3;
  static recording_io recorder;
  set_client_io(&recorder);
  if (start_client_network_and_threads() != 0) return 4;
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return 5;
  if (!wait_for_world()) return 6;
  uint32_t frames = 0;
  if (full)
    run_frames([&] { return ++frames % 64 == 0 && area_rows() >= 25; });
  else
    run_frames([&] { return ++frames > 300; });
  for (const std::string& line : recorder.enters()) std::printf("%s\n", line.c_str());
  std::printf("rows %u\nloading %d\n", area_rows(), is_world_loading() ? 1 : 0);
  std::fflush(stdout);
  process_trace().close();
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  ::_exit(tavrin::run(std::strcmp(argv[1], "full") == 0, argv[2]));
}

// A chat-edition client-core process for the chat check over the real
// transport: it logs in to the tavrin:// link, shouts its line once a
// second and reports on standard output every line of another avatar that
// reaches its chat intake queue:
//   heard <text>
// It stops five lines after it heard the awaited text (so that the other
// client hears it too), or at the ceiling. Run in the client's folder
// (INVENTORY.DB with keys and a profile).
//
// With "upload" in place of the line, it logs in with a login version one
// above the server's, so that the server asks for its executable; with
// "download", one below, so that the server hands out its own. Either way
// it then waits until it is ended. "download" with the path of a 260-byte
// public key in place of the awaited text trusts that key, in place of the
// built-in one, for the downloaded executable's signature: a test server
// hands out a program signed with it, which this process then writes next
// to itself and starts in its place. "upload" with the path of a file in
// place of the awaited text sends that file in place of this program.
//
// With "backup" in place of the line, it asks for the server's database
// backup as the administrator's F10 does, waits until the download ended
// and reports its status (100: complete, the MD5 matched):
//   backup <status>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/backup_download.h"
#include "client/core/cache_database.h"
#include "client/core/chat_intake.h"
#include "client/core/client_channels.h"
#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/executable_exchange.h"
#include "client/core/login_start.h"
#include "client/core/server_connection.h"
#include "database/page_cipher.h"
#include "foundation/crypto/executable_signature.h"
#include "foundation/crypto/public_key.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "platform/file.h"
#include "protocol/jobs_login.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr int32_t shout = 3;

// The process's transport; the login job announces another version.
class other_version_io final : public transport_io {
 public:
  explicit other_version_io(int32_t delta) : delta_(delta) {}
  get_job_result get_job(channel_number channel, connection_number& connection, std::vector<uint8_t>& job,
                         uint32_t timeout_ms) override {
    return real().get_job(channel, connection, job, timeout_ms);
  }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job, uint32_t size) override {
    std::vector<uint8_t> copy(job, job + size);
    if (size >= 8 && get_u32le(job) == REQUEST_TYPE_CLIENT_LOGIN)
      put_u16le(copy.data() + request_client_login::version, uint16_t(client_login_version + delta_));
    real().put_job(channel, connection, copy.data(), size);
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

 private:
  static transport_io& real() { return process_transport_io(); }
  int32_t delta_;
};

// Trusts the public key in the file for executables; false when it is not
// a 260-byte key.
bool trust_key_file(const std::string& path) {
  std::string bytes;
  if (read_whole_file(path, bytes, 4096) != 0 || bytes.size() != public_key_size) return false;
  static public_key key;
  public_key_from_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), key);
  trust_test_executable_key(&key);
  return true;
}

int log_in_with_other_version(const std::string& link, int32_t delta) {
  static other_version_io other(delta);
  set_client_io(&other);
  if (start_client_network_and_threads() != 0) return 4;
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return 5;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void say(const std::u16string& text) {
  std::vector<uint8_t> job(24 + 2 * text.size(), 0);
  put_u32le(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  job[16] = 0xFF;
  put_i32le(job.data() + 20, shout);
  for (size_t i = 0; i < text.size(); ++i) put_u16le(job.data() + 24 + 2 * i, uint16_t(text[i]));
  put_server_job(3, job.data(), uint32_t(job.size()));
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

bool wait_for_world() {
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (client_state.load() != IN_WORLD) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The F10 request, then a wait for the download's end.
int download_backup() {
  backup_state().start_requested = true;
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (backup_state().status.load() == 0) {
    if (std::chrono::steady_clock::now() > end) return 8;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("backup %u\n", backup_state().status.load());
  std::fflush(stdout);
  process_trace().close();
  return 0;
}

int run(const std::string& link, const std::string& own_line, const std::string& awaited) {
  install_default_db_page_cipher();
  open_trace("tavrin.tra", trace_size_limit, false, false, false);
  process_role = role_chat;
  if (open_inventory_database("INVENTORY.DB") != 0) return 2;
  if (open_cache_database("client-cache.db") != 0) return 3;
  if (own_line == "upload") {
    if (!awaited.empty()) {
      std::string program;
      if (read_whole_file(awaited, program) != 0) return 9;
      set_uploaded_executable(std::move(program));
    }
    return log_in_with_other_version(link, 1);
  }
  if (own_line == "download") {
    if (!awaited.empty() && !trust_key_file(awaited)) return 9;
    return log_in_with_other_version(link, -1);
  }
  if (start_client_network_and_threads() != 0) return 4;
  set_command_line_link(link);
  client_state = OPEN_CONNECT_WINDOW;
  if (connect_from_command_line() != 0) return 5;
  if (!wait_for_world()) return 6;
  if (own_line == "backup") return download_backup();
  auto end = std::chrono::steady_clock::now() + wait_ceiling;
  int after_heard = -1;
  while (std::chrono::steady_clock::now() < end && after_heard < 5) {
    say(wide(own_line));
    if (after_heard >= 0) ++after_heard;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      chat_event_record record;
      while (take_chat_event(record) == 0) {
        if (record.line_kind != 0 || record.session == own_session_id.load()) continue;
        std::printf("heard %s\n", narrow(record.text).c_str());
        if (narrow(record.text) == awaited && after_heard < 0) after_heard = 0;
      }
    }
  }
  std::fflush(stdout);
  process_trace().close();
  return after_heard >= 0 ? 0 : 7;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  ::_exit(tavrin::run(argv[1], argv[2], argv[3]));
}

// tests/server/services/linked_servers.h: servers of one installation started
// as processes on loopback from copies of the test build, each in its own
// temporary folder with the links' intervals shortened by the [test]
// setting, and the small tools their tests share: free ports in a range,
// polling for a condition, and the URL_LIST job that tells a server the
// others' addresses.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/format.h"
#include "platform/system_info.h"
#include "platform/udp_socket.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_server_url2.h"
#include "tests/server/services/login_client.h"
#include "tests/support/file_text.h"
#include "tests/support/free_port.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {

// One server of the installation: its folder, port and id.
class linked_server {
 public:
  std::filesystem::path folder;
  uint16_t port = 0;
  std::unique_ptr<server_process> process;
  std::array<uint8_t, 8> id{};

  std::filesystem::path database() const { return folder / "tavrin_server_database.db"; }
  std::string trace() const { return read_text(folder / "tavrin_server.tra"); }
  // The server id as the export trace writes it.
  std::string id_text() const {
    return format_string("%02x%02x%02x%02x", uint32_t(id[0]), uint32_t(id[1]), uint32_t(id[2]),
                         uint32_t(id[3]));
  }

  void prepare(const std::string& name, uint16_t p) {
    folder = std::filesystem::path(testing::TempDir()) /
             ("tavrin_links_" + name + "_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    port = p;
    prepare_server_folder(folder, port);
    process = std::make_unique<server_process>(folder);
    std::ofstream(folder / "tavrin_server.ini", std::ios::app) << "[test]\r\ninterval_divisor=300\r\n";
  }

  void start() { ASSERT_TRUE(process->start()); }
  void stop() {
    if (process) process->stop();
  }
  bool running() { return process->running(); }
};

// Polls the condition every 100 ms for at most `seconds`.
inline bool wait_until(const std::function<bool()>& condition,
                       int seconds = wait_ceiling_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The address row a client reports for a server on loopback.
inline std::vector<uint8_t> url_row_of(const linked_server& s, uint32_t info_time) {
  std::vector<uint8_t> row(server_url_row_size, 0);
  std::memcpy(row.data() + server_url_host, "127.0.0.1", 9);
  put_u16le(row.data() + server_url_port, s.port);
  md5(row.data() + server_url_host, 258, row.data() + server_url_checksum);
  std::memcpy(row.data() + server_url_server_id, s.id.data(), 8);
  put_u32le(row.data() + server_url_info_time, info_time);
  return row;
}

inline std::vector<uint8_t> url_list_of(const std::vector<const linked_server*>& servers) {
  uint32_t now5 = uint32_t(current_utc_filetime() / 3000000000ull);
  std::vector<uint8_t> job(8 + url_list_entry_size * servers.size());
  put_u32le(job.data(), REQUEST_TYPE_URL_LIST);
  put_u32le(job.data() + 4, uint32_t(servers.size()));
  for (size_t i = 0; i < servers.size(); ++i)
    url_entry_from_row(url_row_of(*servers[i], now5).data(),
                       job.data() + 8 + url_list_entry_size * i);
  return job;
}

// Two linked servers a and b; after a test that passed their folders go.
class LinkedServerPair : public ::testing::Test {
 protected:
  void SetUp() override { install_default_db_page_cipher(); }
  void TearDown() override {
    if (server_database >= 0) close_server_database();
    remove_db_page_cipher();
    for (linked_server* s : {&a, &b}) {
      s->stop();
      if (!HasFailure()) std::filesystem::remove_all(s->folder);
    }
  }
  // Opens the server's database (fresh when new) and keeps the server's id;
  // the database stays open.
  static void open_and_take_id(linked_server& s) {
    ASSERT_EQ(open_server_database(s.database().string()), 0);
    load_server_id();
    std::memcpy(s.id.data(), server_id.data(), 8);
  }
  // Whether the server reached its channel threads within the wait ceiling.
  static bool started(linked_server& s) {
    return wait_until(
        [&] { return s.trace().find("info: starting channel threads ..") != std::string::npos; });
  }

  linked_server a, b;
  std::unique_ptr<test::client_account> account = test::make_client_account(1024);
};

}  // namespace tavrin

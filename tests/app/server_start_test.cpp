#include "app/server_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <tuple>
#include <vector>

#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "platform/system_info.h"
#include "platform/udp_socket.h"
#include "transport/transport.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/free_port.h"

namespace tavrin {
namespace {

TEST(ServerStart, BackupHourRule) {
  // h, and the hour of the backup itself, h + 5.
  const std::tuple<uint16_t, uint32_t, uint32_t> cases[] = {
      {13000, 0, 5},   {13001, 1, 6},   {13005, 5, 10},  {13019, 19, 0},
      {13023, 23, 4},  {14005, 5, 10},  {15999, 15, 20}};
  for (auto [port, h, backup] : cases) {
    EXPECT_EQ(server_backup_hour(port), h) << port;
    EXPECT_EQ(minutes_until(0, (int32_t(h) + 5) * 60), backup * 60) << port;
  }
}

TEST(ServerStart, MinutesUntil) {
  struct minute_case {
    int32_t now, m;
    uint32_t minutes;
  };
  const minute_case cases[] = {
      {600, 600, 0},     {600, 601, 1},   {601, 600, 1439}, {0, 1439, 1439},
      {1439, 0, 1},      {300, 1680, 1380},  // 28:00 is 04:00
      {270, 240, 1410},  {30, -60, 1350},     // -01:00 is 23:00
  };
  for (const minute_case& c : cases)
    EXPECT_EQ(minutes_until(c.now, c.m), c.minutes) << c.now << " " << c.m;
}

// A local clock in minutes of day (seconds kept at 30) that sleeping moves.
uint64_t fake_minutes = 0;
std::vector<uint32_t> sleeps;
calendar_time fake_now() {
  calendar_time t{};
  t.hour = uint16_t((fake_minutes / 60) % 24);
  t.minute = uint16_t(fake_minutes % 60);
  t.second = 30;
  return t;
}
void fake_sleep(uint32_t ms) {
  sleeps.push_back(ms / 60000);
  fake_minutes += ms / 60000;
}
// The map log after the backup, recorded as a sleep of -1 minutes.
void fake_map_log() { sleeps.push_back(0xFFFFFFFFu); }

TEST(ServerStart, BackupRoundSleepsToTheBackupHour) {
  const wall_clock clock{fake_now, fake_sleep};
  // Port 13005 (h = 5), started at 09:30 = (h+4):30: until 09:00 next day,
  // one hour more, the backup at 10:00 (its own 30 s wait shows as 0 minutes),
  // then until 05:00.
  fake_minutes = 9 * 60 + 30;
  sleeps.clear();
  run_backup_round(5, clock, fake_map_log);
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1410, 60, 0, 0xFFFFFFFFu, 1140}));
  // Every later round: 4 hours, 1 hour, 19 hours.
  sleeps.clear();
  run_backup_round(5, clock, fake_map_log);
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{240, 60, 0, 0xFFFFFFFFu, 1140}));
  // h = 23: the backup runs at 04:00.
  fake_minutes = 2 * 60;
  sleeps.clear();
  run_backup_round(23, clock, fake_map_log);
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{60, 60, 0, 0xFFFFFFFFu, 19 * 60}));
  // At the minute itself nothing sleeps.
  fake_minutes = 7 * 60;
  sleeps.clear();
  sleep_until_minute(7 * 60, clock);
  EXPECT_TRUE(sleeps.empty());
}

// The server as a process in a folder of its own, its standard output and
// error beside the folder.
class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = free_port(13000, 15900);
    prepare_server_folder(folder_, port_);
  }
  void TearDown() override {
    server_.stop();
    std::filesystem::remove_all(folder_);
  }
  // As another user than root when `unprivileged`.
  void start(bool unprivileged = false) { ASSERT_TRUE(server_.start(unprivileged)); }
  void stop() { server_.stop(); }
  int exit_status() { return server_.exit_status(); }
  bool trace_shows(const std::string& text) { return server_.trace_shows(text); }
  bool shows(const std::filesystem::path& file, const std::string& text) {
    return server_.shows(file, text);
  }

  std::filesystem::path folder_ = std::filesystem::path(testing::TempDir()) /
                                  ("tavrin_server_start_" + std::to_string(process_id()));
  std::filesystem::path output_ = folder_.string() + ".stdout";
  std::filesystem::path errors_ = folder_.string() + ".stderr";
  uint16_t port_ = 0;
  server_process server_{folder_, output_, errors_};
};

// The marked lines of a trace, in order, each cut after its marker.
std::vector<std::string> marked_lines(const std::string& trace,
                                      const std::vector<std::string>& markers) {
  std::vector<std::string> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (const std::string& marker : markers) {
      size_t at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
  }
  return out;
}

// The preparation runs after the database is migrated and before the
// channel threads, in its order; the map is logged by its own step.
TEST_F(ServerProcess, PreparesTheWorldInOrderBeforeTheChannelThreads) {
  std::ofstream(folder_ / "tavrin_server.ini", std::ios::app)
      << "[test]\r\ntrace_start_steps=yes\r\n";
  start();
  ASSERT_TRUE(trace_shows("info: starting channel threads .."));
  const std::vector<std::string> expected = {
      "info: number of transactions so far",
      "info: start step loaded-area tables",
      "info: start step area notifications cleared",
      "info: start step domain notifications cleared",
      "info: start step mesh locks cleared",
      "info: start step vehicles reset",
      "info: start step picture levels resumed",
      "info: start step server id",
      "info: start step map",
      "info: begin display_map",
      "info: start step territory map",
      "info: start step domain search index",
      "info: start step scheduler queue",
      "info: start step script tables",
      "info: start step running scripts",
      "info: start step attachment items",
      "info: start step script queues",
      "info: start step own host names",
      "info: starting channel threads ..",
  };
  std::vector<std::string> seen =
      marked_lines(server_.trace(), {"info: number of transactions so far", "info: start step ",
                                     "info: begin display_map", "info: starting channel threads"});
  for (std::string& line : seen)
    if (line.rfind("info: number of transactions so far", 0) == 0)
      line = "info: number of transactions so far";
  EXPECT_EQ(seen, expected);
}

TEST_F(ServerProcess, StartsCreatesItsFilesAndServesALoopbackClient) {
  start();
  ASSERT_TRUE(trace_shows("info: starting channel threads ..")) << read_text(folder_ / "tavrin_server.tra");
  std::string trace = read_text(folder_ / "tavrin_server.tra");
  EXPECT_NE(trace.find("tavrin_server version 305.119"), std::string::npos);
  EXPECT_NE(trace.find("info: listening on udp " + std::to_string(port_)), std::string::npos);
  EXPECT_NE(trace.find("info: number of transactions so far : "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "tavrin_server_database.db"));
  EXPECT_TRUE(shows(output_, "\n"));
  EXPECT_EQ(read_text(output_), "tavrin_server 305.119 serves udp port " + std::to_string(port_) +
                                    ", database tavrin_server_database.db, trace "
                                    "tavrin_server.tra\n");

  // A client on loopback opens a connection and sends a job that the server
  // does not handle: the server's channel thread takes it up and drops it.
  transport client;
  transport_options options;
  options.folder = folder_.string();
  ASSERT_EQ(client.init(0, true, options), 0);
  int32_t k = client.net_connect(make_ipv4_mapped(127, 0, 0, 1), port_);
  ASSERT_GE(k, 0);
  std::vector<uint8_t> job(8, 0);
  put_u32le(job.data(), 2999999);
  client.put_job(channel_number{2}, connection_number(uint32_t(k)), job);
  EXPECT_TRUE(trace_shows("received illegal job type 2999999 - disconnect"))
      << read_text(folder_ / "tavrin_server.tra");
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// A start that cannot go on says why on standard error and in the trace,
// and ends with a non-zero status; nothing of its database is touched.
TEST_F(ServerProcess, ATakenPortStopsTheStartBeforeTheDatabase) {
  start();
  ASSERT_TRUE(trace_shows("info: starting channel threads .."));
  stop();
  std::string database = read_text(folder_ / "tavrin_server_database.db");
  ASSERT_FALSE(database.empty());

  udp_socket_set taken;
  ASSERT_EQ(open_udp_sockets(taken, port_, udp_families::both), 0);
  start();
  EXPECT_GT(exit_status(), 0);
  close_udp_sockets(taken);
  std::string line = "udp port " + std::to_string(port_) + " cannot be used: Address already in use";
  EXPECT_EQ(read_text(errors_), line + "\n");
  EXPECT_NE(read_text(folder_ / "tavrin_server.tra").find("error: " + line + "\r\n"),
            std::string::npos);
  EXPECT_EQ(read_text(folder_ / "tavrin_server_database.db"), database);
}

TEST_F(ServerProcess, ADatabaseThatCannotBeOpenedStopsTheStart) {
  std::filesystem::create_directory(folder_ / "tavrin_server_database.db");
  start();
  EXPECT_GT(exit_status(), 0);
  std::string errors = read_text(errors_);
  EXPECT_EQ(errors.rfind("the database tavrin_server_database.db cannot be opened: ", 0), 0u)
      << errors;
  EXPECT_NE(read_text(folder_ / "tavrin_server.tra").find("error: the database"),
            std::string::npos);
}

TEST_F(ServerProcess, AFolderThatCannotBeWrittenStopsTheStart) {
  // A copy of the program inside the folder, so that another user can run it.
  std::filesystem::remove(folder_ / "tavrin_server");
  std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder_ / "tavrin_server");
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_exec |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  start(true);
  EXPECT_GT(exit_status(), 0);
  std::string errors = read_text(errors_);
  EXPECT_EQ(errors, "the folder " + folder_.string() + " cannot be written: Permission denied\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "tavrin_server_database.db"));
}

// A server named in backup_server fetches the newest backup from a running
// server over the transport, with and without the previous copy, and
// rebuilds it byte for byte.
TEST_F(ServerProcess, ServesItsBackupToAnAuthorisedServer) {
  std::ofstream(folder_ / "tavrin_server.ini")
      << "[listen]\r\nport=" << port_ << "\r\n[settings]\r\ntrace=yes\r\n"
      << "backup_server=no-such-host.invalid\r\nbackup_server_2=localhost\r\n";
  auto blocks = [](size_t count, uint32_t seed) {
    std::vector<uint8_t> out(count * 512);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t((i * 2654435761u + seed) >> 13);
    return out;
  };
  std::vector<uint8_t> old_copy = blocks(3000, 1);
  std::vector<uint8_t> newest = old_copy;
  std::vector<uint8_t> changed = blocks(40, 2);
  std::copy(changed.begin(), changed.begin() + 512 * 20, newest.begin());
  std::copy(changed.begin() + 512 * 20, changed.end(), newest.begin() + 512 * 1500);
  auto write = [&](const char* name, const std::vector<uint8_t>& data) {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  };
  write("tavrin_server_database.db.OLD-BACKUP", old_copy);
  write("tavrin_server_database.db.BACKUP", newest);
  uint8_t expected_md5[16];
  md5(newest.data(), newest.size(), expected_md5);
  install_default_db_page_cipher();
  start();
  ASSERT_TRUE(trace_shows("info: starting channel threads .."));

  transport_options options;
  options.folder = folder_.string();
  auto fetch = [&](transport& client, const std::vector<uint8_t>& held, uint64_t& bytes_sent) {
    int32_t k = client.net_connect(make_ipv4_mapped(127, 0, 0, 1), port_);
    EXPECT_GE(k, 0);
    std::vector<uint8_t> job(520, 0);
    put_u32le(job.data(), 7005001);
    if (!held.empty()) {
      job[5] = 1;
      std::memcpy(job.data() + 8, held.data(), 512);
    }
    client.put_job(channel_number{7}, connection_number(uint32_t(k)), job);
    std::vector<uint8_t> file;
    bytes_sent = 0;
    for (int jobs = 0; jobs < 100; ++jobs) {
      connection_number c{};
      std::vector<uint8_t> in;
      if (client.get_job(channel_number{7}, c, in, wait_ceiling_ms) != job_received) break;
      if (in.size() < 45 || get_u32le(in.data()) != 7005006) continue;
      if (get_u32le(in.data() + 4) != 0) {  // 4: the last transfer still holds
        EXPECT_EQ(get_u32le(in.data() + 4), 4u);
        break;
      }
      bytes_sent += in.size();
      uint32_t n = get_u32le(in.data() + 41);
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = in.data() + 45 + size_t(i) * 520;
        uint8_t block[512];
        std::memcpy(block, rec, 512);
        crypt_db_page(int64_t(file.size() / 512), block);
        file.insert(file.end(), block, block + 512);
        for (uint64_t r = get_u64le(rec + 512); r > 0; --r) {
          size_t at = file.size();
          file.insert(file.end(), held.begin() + long(at), held.begin() + long(at + 512));
        }
      }
      if (n > 0 && in[8] == 0) {
        EXPECT_EQ(std::memcmp(in.data() + 9, expected_md5, 16), 0);
        break;
      }
    }
    client.disconnect_session(connection_number(uint32_t(k)), true);
    return file;
  };
  uint64_t delta_bytes = 0, full_bytes = 0;
  transport client;
  ASSERT_EQ(client.init(0, true, options), 0);
  EXPECT_EQ(fetch(client, old_copy, delta_bytes), newest);
  // A second request while the first transfer's connection is open is busy.
  uint64_t busy_bytes = 0;
  EXPECT_TRUE(fetch(client, {}, busy_bytes).empty());
  // A server started afresh sends every block in full.
  stop();
  std::filesystem::remove(folder_ / "tavrin_server.tra");
  start();
  ASSERT_TRUE(trace_shows("info: starting channel threads .."));
  transport second;
  ASSERT_EQ(second.init(0, true, options), 0);
  std::vector<uint8_t> full = fetch(second, {}, full_bytes);
  EXPECT_EQ(full, newest);
  EXPECT_LT(delta_bytes * 50, full_bytes);
  std::printf("backup of %zu blocks over the transport: %llu bytes against the old copy, "
              "%llu without\n",
              newest.size() / 512, (unsigned long long)delta_bytes, (unsigned long long)full_bytes);
  remove_db_page_cipher();
}

}  // namespace
}  // namespace tavrin

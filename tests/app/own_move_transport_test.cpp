// The own avatar's moves over the real transport: a server process, client
// A (a full-client core process with its movement step bound as the
// program binds it, no renderer) walks forward with the Up key, and client
// B (a scripted world client next to it, its received moves handed to this
// process's client core and timed entries) sees A's entry end within
// 100 mm of the last place A sent; A's last move is acknowledged.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "client/core/own_moves.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "platform/system_info.h"
#include "scene/timed_entries.h"
#include "tests/server/services/loopback_login.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr int walk_frames = 200;  // about 2 s of frames
constexpr double tolerance_mm = 100.0;
// REQUEST_TYPE_MY_AVATAR_MOVE's size, and one entry of EVENT_TYPE_AVATAR_MOVED
// (u16 session, 36-byte move record).
constexpr size_t my_move_size = 52, moved_entry_size = 38;

struct world_words {
  uint32_t east = 0, north = 0, up = 0;
  bool known = false;
};

// Millimetres between two 24.8 places (the horizontal words wrap over 24
// bits, the up word is signed).
double distance_mm(const world_words& a, const world_words& b) {
  // The 24.8 difference in millimetres, areas included.
  auto horizontal = [](uint32_t p, uint32_t q) { return double(int32_t(p - q) >> 8); };
  const double dx = horizontal(a.east, b.east), dy = horizontal(a.north, b.north);
  const double dz = double(int64_t(int32_t(a.up)) - int64_t(int32_t(b.up))) / 256.0;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The words of a line "<name> e n u" of the client's output.
world_words words_of(const std::string& output, const std::string& name) {
  std::istringstream lines(output);
  std::string word;
  world_words w;
  while (lines >> word)
    if (word == name && (lines >> w.east >> w.north >> w.up)) w.known = true;
  return w;
}

int number_after(const std::string& output, const std::string& name) {
  std::istringstream lines(output);
  std::string word;
  int value = -1;
  while (lines >> word)
    if (word == name) lines >> value;
  return value;
}

class OwnMoveOverTheTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(server_folder_);
    std::filesystem::create_directories(client_folder_);
    port_ = uint16_t(13000 + (process_id() * 13 + 700) % 3000);
    prepare_server_folder(server_folder_, port_);
    ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(client_folder_ / "INVENTORY.DB", "Walker"));
  }
  void TearDown() override {
    if (client_ > 0) {
      ::kill(client_, SIGKILL);
      ::waitpid(client_, nullptr, 0);
    }
    server_.stop();
    remove_db_page_cipher();
    std::filesystem::remove_all(base_);
  }

  void start_client() {
    std::string program = TAVRIN_OWN_MOVE_CLIENT, out = (client_folder_ / "client.out").string();
    std::string link = "tavrin://127.0.0.1:" + std::to_string(port_) + "/", frames = std::to_string(walk_frames);
    client_ = ::fork();
    if (client_ == 0) {
      if (::chdir(client_folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      char* argv[] = {program.data(), link.data(), frames.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
  }
  std::string client_output() const { return read_text(client_folder_ / "client.out"); }
  std::string client_trace() const { return read_text(client_folder_ / "tavrin.tra"); }

  // Waits for a line of the client's output; false when the client ended
  // without it or the ceiling passed.
  bool client_says(const std::string& name) {
    const auto end = std::chrono::steady_clock::now() + wait_ceiling;
    while (std::chrono::steady_clock::now() < end) {
      if (client_output().find(name + " ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // B's channel 0 for a while: every AVATAR_MOVED handed to the client
  // core's handler (the avatar queue), the timed entries updated, every
  // entry acknowledged.
  void pump_b(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      std::vector<uint8_t> job = b_.receive(0, 20);
      if (job.size() < 4 || get_u32le(job.data()) != EVENT_TYPE_AVATAR_MOVED) continue;
      treat_event_avatar_moved(0, 0, job.data(), uint32_t(job.size()));
      std::vector<uint8_t> ack(4, 0);
      put_u32le(ack.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
      for (size_t at = 4; at + moved_entry_size <= job.size(); at += moved_entry_size) {
        const uint8_t* entry = job.data() + at;
        a_session_ = get_u16le(entry);
        ++moves_received_;
        uint32_t check = adler32_start;
        adler32_update(check, entry, moved_entry_size);
        ack.resize(ack.size() + 6);
        put_u16le(ack.data() + ack.size() - 6, get_u16le(entry));
        put_u32le(ack.data() + ack.size() - 4, check);
      }
      b_.send(0, ack);
      update_timed_entries(uint32_t(moves_received_));
    }
  }

  // A's place in B's timed entries.
  world_words a_as_b_sees_it() const {
    world_words w;
    const std::optional<timed_entry> entry = find_timed_entry(a_session_);
    if (!entry) return w;
    const move_pose pose = read_move_pose(&entry->move[move_record::pose]);
    w = {pose.world[0], pose.world[1], pose.world[2], true};
    return w;
  }

  std::filesystem::path base_ =
      std::filesystem::path(testing::TempDir()) / ("tavrin_own_move_" + std::to_string(process_id()));
  std::filesystem::path server_folder_ = base_ / "server";
  std::filesystem::path client_folder_ = base_ / "client";
  uint16_t port_ = 0;
  server_process server_{server_folder_};
  pid_t client_ = 0;
  std::unique_ptr<test::client_account> b_account_ = test::make_client_account(1024);
  test::world_client b_;
  uint16_t a_session_ = 0;
  int moves_received_ = 0;
};

TEST_F(OwnMoveOverTheTransport, BSeesAWalkToTheLastPlaceASent) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads")) << server_.trace_of_this_start();
  start_client();
  ASSERT_TRUE(client_says("start")) << client_output() << client_trace();
  const world_words start = words_of(client_output(), "start");
  ASSERT_TRUE(start.known);

  // B logs in and stands 5 m north of A, so that A's moves reach it.
  ASSERT_EQ(b_.connect(server_folder_.string(), port_), 0);
  test::response_fields fields;
  fields.port = port_;
  fields.new_token[0] = 1;
  fields.token_number = 255;
  ASSERT_EQ(b_.log_in(*b_account_, fields).size(), 604u) << server_.trace_of_this_start();
  std::vector<uint8_t> b_move(my_move_size, 0);
  put_u32le(b_move.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(b_move.data() + 4, start.east);
  put_u32le(b_move.data() + 8, start.north + 5000 * 256);
  put_u32le(b_move.data() + 12, start.up);
  b_.send(0, b_move);
  pump_b(1500);

  std::ofstream(client_folder_ / "go") << "go\n";
  ASSERT_TRUE(client_says("acknowledged")) << client_output() << client_trace();
  const world_words final_place = words_of(client_output(), "final");
  ASSERT_TRUE(final_place.known);
  EXPECT_EQ(number_after(client_output(), "acknowledged"), 1) << "the server acknowledged A's last move";
  EXPECT_GT(number_after(client_output(), "walked"), 1000) << client_output();
  EXPECT_GT(distance_mm(final_place, start), 1000.0) << "A walked forward";

  const auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (std::chrono::steady_clock::now() < end) {
    pump_b(200);
    const world_words seen = a_as_b_sees_it();
    if (seen.known && distance_mm(seen, final_place) <= tolerance_mm) break;
  }
  EXPECT_GT(moves_received_, 1) << "B's avatar queue received A's moves";
  const world_words seen = a_as_b_sees_it();
  ASSERT_TRUE(seen.known) << "B has a timed entry for A";
  EXPECT_LE(distance_mm(seen, final_place), tolerance_mm);
}

}  // namespace
}  // namespace tavrin

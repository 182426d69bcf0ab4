// The own avatar's moves over the real transport: a server process, client
// A (a full-client core process with its movement step and its collision
// loading bound as the program binds them, no renderer) walks forward with the
// Up key, and client B (a scripted world client next to it, its received moves
// handed to this process's client core and timed entries) sees A's entry end
// within 100 mm of the last place A sent; A's last move is acknowledged.
// With a wall that B rezzes in A's path, A stops in front of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "client/core/own_moves.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "foundation/crypto/signature.h"
#include "foundation/object_rights.h"
#include "platform/system_info.h"
#include "scene/movement/ellipsoid_sweep.h"
#include "scene/timed_entries.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/world/area_quotas.h"
#include "server/world/containers.h"
#include "tests/server/services/loopback_login.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"
#include "tests/support/mesh_blob_fixture.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"
#include "tests/support/free_port.h"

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

using bytes = std::vector<uint8_t>;

bytes signature_of(const bytes& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  return bytes(s.bytes, s.bytes + 16);
}

std::string hex_of(const bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t v : b) {
    text += digits[v >> 4];
    text += digits[v & 15];
  }
  return text;
}

// A wall across the north axis at the object's place: 20 m wide, 10 m high
// around the object's height, both faces solid (material 13).
bytes wall_mesh() {
  mesh_blob_fixture f;
  const int32_t half_width = 1000000, half_height = 500000;  // 1/100 mm
  f.points = 4;
  f.coordinates = {{-half_width, -half_height, 0},
                   {half_width, -half_height, 0},
                   {half_width, half_height, 0},
                   {-half_width, half_height, 0}};
  f.radius = 1200000;
  fixture_group g;
  g.flags = 13;
  g.polygons = {fixture_triangle(0, 1, 2), fixture_triangle(0, 2, 3), fixture_triangle(0, 2, 1),
                fixture_triangle(0, 3, 2)};
  f.groups = {g};
  return f.build();
}

// REQUEST_TYPE_PUT_CONTAINER: the kind byte, then the content.
bytes put_request(uint8_t kind, const bytes& content) {
  bytes job(5, 0);
  put_u32le(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[4] = kind;
  job.insert(job.end(), content.begin(), content.end());
  return job;
}

// An object container of one part showing `mesh`, no items.
bytes object_container(const bytes& mesh, const uint8_t owner[16]) {
  bytes out(object_container_header_size, 0);
  uint8_t* attributes = out.data() + header_attributes;
  put_u16le(attributes, 1);
  std::memcpy(attributes + 2, "wall", 4);
  std::memcpy(attributes + 34, owner, 16);
  std::memcpy(attributes + 66, owner, 16);
  put_u16le(attributes + 88, new_object_attributes);
  out[header_part_count] = 1;
  uint8_t* part = out.data() + header_first_part;
  part[header_part_options + 11] = 1;
  std::memset(part + header_part_options + 12, 255, 3);
  std::memcpy(part + header_part_mesh, mesh.data(), 16);
  return out;
}

// REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER in area (x, y) at the offsets
// (east, up, north) in millimetres, level 0.
bytes rezz_request(uint8_t x, uint8_t y, uint16_t east, uint16_t up, int8_t level, uint16_t north,
                   const bytes& container) {
  bytes job(21, 0);
  put_u32le(job.data(), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
  job[4] = x;
  job[5] = y;
  put_u16le(job.data() + 6, east);
  put_u16le(job.data() + 8, up);
  put_u16le(job.data() + 10, north);
  job[20] = uint8_t(level);
  job.insert(job.end(), container.begin(), container.end());
  bytes count(4, 0);
  job.insert(job.end(), count.begin(), count.end());
  return job;
}

class OwnMoveOverTheTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(server_folder_);
    std::filesystem::create_directories(client_folder_);
    port_ = free_port(13000, 15900);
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
  // With the server stopped: domain 1 rents the 3x3 areas around (x, y)
  // and B is a resident of it, so that B may build there.
  void plant_domain_around(uint8_t x, uint8_t y) {
    ASSERT_EQ(open_server_database((server_folder_ / server_database_file).string()), 0);
    {
      server_transaction transaction;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          uint8_t row[area_quota_size];
          ASSERT_TRUE(read_area_row(make_area(uint8_t(x + dx), uint8_t(y + dy)), row));
          put_u32le(row + area_quota_domain_id, 1);
          ASSERT_EQ(db_update(server_tables[table_area_quotas], row, sizeof row, "area"), 0);
        }
      uint8_t domain[domain_row_size] = {};
      put_u32le(domain + domain_row_id, 1);
      put_u16le(domain + domain_name, u'W');
      ASSERT_EQ(db_insert(server_tables[table_domain5], domain, sizeof domain), 0);
      uint8_t member[member_row_size] = {};
      put_u32le(member + member_domain_id, 1);
      std::memcpy(member + member_signature, b_account_->sig, 16);
      member[member_rank] = 1;
      ASSERT_EQ(db_insert(server_tables[table_members2], member, sizeof member), 0);
    }
    close_server_database();
  }

  void stop_client() {
    ::kill(client_, SIGKILL);
    ::waitpid(client_, nullptr, 0);
    client_ = 0;
    std::filesystem::remove(client_folder_ / "client.out");  // the next run's words only
  }

  void log_in_b() {
    ASSERT_EQ(b_.connect(server_folder_.string(), port_), 0);
    test::response_fields fields;
    fields.port = port_;
    fields.new_token[0] = 1;
    fields.token_number = 255;
    ASSERT_EQ(b_.log_in(*b_account_, fields).size(), 604u) << server_.trace_of_this_start();
  }

  // B stands `north_mm` north of the place, so that A's moves reach it.
  void stand_b_north_of(const world_words& place, uint32_t north_mm) {
    std::vector<uint8_t> b_move(my_move_size, 0);
    put_u32le(b_move.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
    put_u32le(b_move.data() + 4, place.east);
    put_u32le(b_move.data() + 8, place.north + north_mm * 256);
    put_u32le(b_move.data() + 12, place.up);
    b_.send(0, b_move);
    pump_b(1500);
  }

  // B's next channel-6 job of the type (empty at the ceiling).
  bytes b_awaits(uint32_t type) {
    for (int i = 0; i < 500; ++i) {
      bytes job = b_.receive(6, wait_ceiling_ms);
      if (job.empty() || (job.size() >= 4 && get_u32le(job.data()) == type)) return job;
    }
    return {};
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
  EXPECT_EQ(number_after(client_output(), "areas"), 1) << "A's areas were loaded and became ready for walking";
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

// B rezzes a wall 2 m north of A's login place over the wire. A hears of it
// in its area, builds its collision mesh from the mesh container, walks
// north into it and stops in front of it; B sees where it stopped.
TEST_F(OwnMoveOverTheTransport, AStopsAtAWallInItsPathAndBSeesWhereItStopped) {
  // A first login tells the area where the world puts A; domain 1 then
  // rents the areas around it, with B as a resident.
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads")) << server_.trace_of_this_start();
  start_client();
  ASSERT_TRUE(client_says("start")) << client_output() << client_trace();
  const world_words first = words_of(client_output(), "start");
  ASSERT_TRUE(first.known);
  stop_client();
  server_.stop();
  const uint8_t area_x = uint8_t(first.east >> 24), area_y = uint8_t(first.north >> 24);
  ASSERT_NO_FATAL_FAILURE(plant_domain_around(area_x, area_y));
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads")) << server_.trace_of_this_start();

  // A again, with its areas loaded; it waits for "go".
  start_client();
  ASSERT_TRUE(client_says("start")) << client_output() << client_trace();
  EXPECT_EQ(number_after(client_output(), "areas"), 1);
  const world_words start = words_of(client_output(), "start");
  ASSERT_TRUE(start.known);
  ASSERT_EQ(uint8_t(start.east >> 24), area_x);
  ASSERT_EQ(uint8_t(start.north >> 24), area_y);

  // B builds the wall 2 m north of A: the mesh, the object container, the
  // rezz; A hears of it as a listener of its area.
  ASSERT_NO_FATAL_FAILURE(log_in_b());
  bytes enter(8 + 10, 0);
  put_u32le(enter.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  put_u32le(enter.data() + 4, 1);
  enter[8] = area_x;
  enter[9] = area_y;
  b_.send(6, enter);
  ASSERT_FALSE(b_awaits(EVENT_TYPE_AREAS_ENTERED).empty()) << server_.trace_of_this_start();
  const bytes mesh = wall_mesh();
  const bytes mesh_signature = signature_of(mesh);
  const bytes container = object_container(mesh_signature, b_account_->sig);
  b_.send(6, put_request(mesh_container_kind, mesh));
  b_.send(6, put_request(object_container_kind, container));
  const uint32_t wall_north_mm = ((start.north >> 8) & 0xFFFF) + 2000;
  ASSERT_LT(wall_north_mm, 65536u) << "the wall stays in A's area";
  const int32_t up_mm = int32_t(start.up) >> 8;
  b_.send(6, rezz_request(area_x, area_y, uint16_t((start.east >> 8) & 0xFFFF), uint16_t(up_mm & 0xFFFF),
                          int8_t(up_mm >> 16), uint16_t(wall_north_mm), container));
  ASSERT_FALSE(b_awaits(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART).empty()) << server_.trace_of_this_start();
  stand_b_north_of(start, 5000);

  // A walks once the wall's collision mesh is built and placed.
  std::ofstream(client_folder_ / "go.next") << "go " << hex_of(mesh_signature) << "\n";
  std::filesystem::rename(client_folder_ / "go.next",
                          client_folder_ / "go");  // whole when seen
  ASSERT_TRUE(client_says("acknowledged")) << client_output() << client_trace();
  EXPECT_EQ(number_after(client_output(), "wall"), 1) << "A's collision mesh of the wall was built";
  EXPECT_EQ(number_after(client_output(), "acknowledged"), 1) << "the server acknowledged A's last move";
  const world_words final_place = words_of(client_output(), "final");
  ASSERT_TRUE(final_place.known);

  // In front of the wall: its centre south of the wall by the ellipsoid's
  // radius, within the tolerance.
  const double walked_north = double(int32_t(final_place.north - start.north) >> 8);
  const double stop_line = 2000.0 - double(ellipsoid_radius_z);
  EXPECT_LE(walked_north, stop_line + 10.0) << "A did not pass into the wall\n" << client_output();
  EXPECT_GE(walked_north, stop_line - tolerance_mm) << "A stopped at the wall, not before\n" << client_output();

  const auto end = std::chrono::steady_clock::now() + wait_ceiling;
  while (std::chrono::steady_clock::now() < end) {
    pump_b(200);
    const world_words seen = a_as_b_sees_it();
    if (seen.known && distance_mm(seen, final_place) <= tolerance_mm) break;
  }
  const world_words seen = a_as_b_sees_it();
  ASSERT_TRUE(seen.known) << "B has a timed entry for A";
  EXPECT_LE(distance_mm(seen, final_place), tolerance_mm);
}

}  // namespace
}  // namespace tavrin

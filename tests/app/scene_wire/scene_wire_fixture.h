// tests/app/scene_wire/scene_wire_fixture.h: the world of the scene's checks
// over the real transport. The server process of WorldOverTheWire, in which
// domain 1 also rents area (0, 0), where a new user arrives; the builder
// (a scripted world client) stores pictures, meshes and animations there
// and builds objects of mesh parts; the client process
// (scene_wire_client) logs in with the role a test gives and reports on
// its standard output.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "platform/system_info.h"
#include "protocol/jobs_containers.h"
#include "server/world/containers.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/area_requests.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"
#include "tests/support/mesh_blob_fixture.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin::test {

inline std::string hex_of(const bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t v : b) {
    text += digits[v >> 4];
    text += digits[v & 15];
  }
  return text;
}

// A skeleton animation (kind 7, version 2): two frames over one second of
// joint 1, identity rotations.
inline bytes two_frame_animation() {
  bytes out(4 + 27, 0);
  put_u32le(out.data(), 2);
  put_u32le(out.data() + 4, 1000);  // duration
  put_u32le(out.data() + 8, 2);     // frames
  put_u32le(out.data() + 14, 0);    // loop start
  put_u32le(out.data() + 18, 2);    // loop end
  out.insert(out.end(), {1, 0, 0, 0, 1});  // one joint: 1
  out.insert(out.end(), 2 * 12, 0);        // positions
  out.insert(out.end(), 2 * 4, 0);         // rotations
  return out;
}

// The pictures and meshes of an area's objects: part k of an object shows
// mesh k.
struct area_meshes {
  bytes first_picture, second_picture;
  std::vector<bytes> meshes;  // signatures
};

class SceneOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    std::filesystem::create_directories(client_folder_);
    std::filesystem::copy_file(seeded_inventory(), client_folder_ / "INVENTORY.DB");
  }
  void TearDown() override {
    stop_client();
    WorldOverTheWire::TearDown();
  }

  // INVENTORY.DB with a key pair and a named profile, made once.
  static std::filesystem::path seeded_inventory() {
    static const std::filesystem::path made = [] {
      std::filesystem::path path = inventory_path();
      std::filesystem::remove(path);
      seed_client_inventory(path, "Clara");
      return path;
    }();
    return made;
  }
  static std::filesystem::path inventory_path() {
    return std::filesystem::path(testing::TempDir()) /
           ("tavrin_scene_wire_inventory_" + std::to_string(process_id()) + ".db");
  }
  static void TearDownTestSuite() { std::filesystem::remove(inventory_path()); }

  // A fresh world in which domain 1 rents area (0, 0) too and keeps the
  // fixed hour 14:00 (its noon, whatever the clock says), running, with the
  // builder logged in and listening to that area.
  void start_home_world() {
    start();
    server_.stop();
    planted_domain domain = domain_of_both_areas();
    domain.areas.push_back(make_area(0, 0));
    domain.fixed_hour = 14;
    ASSERT_TRUE(plant_domain_rows(folder_ / server_database_file, domain));
    start();
    log_in(builder, *builder_account_);
    bytes job(8 + 10, 0);
    put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    put_u32le(job.data() + 4, 1);
    builder.send(6, job);
    ASSERT_EQ(type_of(next_object_or(builder, EVENT_TYPE_AREAS_ENTERED)), uint32_t(EVENT_TYPE_AREAS_ENTERED))
        << server_.trace_of_this_start();
  }

  // Stores a container; its signature.
  bytes store(uint8_t kind, const bytes& content) {
    builder.send(6, put_request(kind, content));
    return signature_of(content);
  }

  // Whether the server holds the container (TEST_CONTAINERS_EXIST).
  bool holds(uint8_t kind, const bytes& signature) {
    bytes job(9, 0);
    put_u32le(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
    put_u32le(job.data() + 4, ++questions_);
    job[8] = kind;
    job.insert(job.end(), signature.begin(), signature.end());
    builder.send(6, job);
    const bytes reply = builder_receives(REPLY_TYPE_TEST_CONTAINERS_EXIST);
    return reply.size() > reply_test_containers_exist::head_size &&
           reply[reply_test_containers_exist::head_size] == 1;
  }

  // Two pictures and four meshes: a crate, a block on it, a plinth and a
  // pole beside them.
  area_meshes store_area_meshes() {
    area_meshes m;
    m.first_picture = store(texture_container_kind, checker_picture(64, 0xD04020, 0xF0E0A0));
    m.second_picture = store(texture_container_kind, checker_picture(64, 0x2050C0, 0xE0E0E0));
    const mesh_texture_key none{}, first = texture_key(m.first_picture), second = texture_key(m.second_picture);
    const std::vector<bytes> contents = {
        box_mesh({-400, 0, -400}, {400, 800, 400}, first),
        box_mesh({-200, 800, -200}, {200, 1200, 200}, second),
        box_mesh({-700, 0, -700}, {700, 60, 700}, none),
        box_mesh({450, 0, -50}, {550, 1800, 50}, second),
    };
    for (const bytes& c : contents) m.meshes.push_back(store(mesh_container_kind, c));
    return m;
  }

  // The builder's next object event of `type`; part events heard on the
  // way are counted. Empty on an error event or none.
  bytes builder_hears(uint32_t type) {
    for (;;) {
      bytes event = next_object_event(builder);
      const uint32_t t = type_of(event);
      if (t == EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART) ++parts_heard_;
      if (t == type) return event;
      if (event.empty() || t == EVENT_TYPE_OBJECT_ERROR) return {};
    }
  }

  // The builder's next channel-6 job of `type`, other jobs passed over;
  // empty at the ceiling.
  bytes builder_receives(uint32_t type) {
    for (wait_deadline deadline; deadline.open();) {
      bytes job = builder.receive(6, 100);
      if (type_of(job) == type) return job;
    }
    return {};
  }

  // A new object of area (0, 0) with the parts given; its id (0 when
  // refused). The parts are sent, not awaited (await_parts).
  uint32_t build_object(uint16_t east, uint16_t up, uint16_t north, const std::vector<bytes>& meshes) {
    builder.send(6, create_in_home_area(east, up, north));
    bytes fixed = builder_hears(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
    if (fixed.size() < 12) return 0;
    const uint32_t id = get_u32le(fixed.data() + 8);
    for (size_t p = 0; p < meshes.size(); ++p) builder.send(6, insert_mesh_part(id, uint8_t(p), meshes[p]));
    parts_sent_ += uint32_t(meshes.size());
    return id;
  }
  // Every part sent was heard of.
  bool await_parts() {
    while (parts_heard_ < parts_sent_)
      if (builder_hears(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty()) return false;
    return true;
  }

  void start_client(std::vector<std::string> arguments) {
    std::string program = TAVRIN_SCENE_WIRE_CLIENT, out = (client_folder_ / "client.out").string();
    arguments.insert(arguments.begin() + 1, "tavrin://127.0.0.1:" + std::to_string(port_) + "/");
    client_ = ::fork();
    if (client_ == 0) {
      if (::chdir(client_folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      std::vector<char*> argv{program.data()};
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ASSERT_GT(client_, 0);
  }
  void stop_client() {
    if (client_ <= 0) return;
    ::kill(client_, SIGKILL);
    ::waitpid(client_, nullptr, 0);
    client_ = 0;
  }
  // The client's exit status once it ended (within the ceiling), else -1.
  int client_status() {
    for (wait_deadline deadline; deadline.open() && client_ > 0;) {
      int status = 0;
      if (::waitpid(client_, &status, WNOHANG) == client_) {
        client_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string client_output() const { return read_text(client_folder_ / "client.out"); }
  std::string client_trace() const { return read_text(client_folder_ / "tavrin.tra"); }
  std::string client_report() const {
    return "client output:\n" + client_output() + "\nclient trace (end):\n" + tail(client_trace(), 6000);
  }
  static std::string tail(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
  }

  // Waits for a line starting with `word`; false when the client ended
  // without it or the ceiling passed.
  bool client_says(const std::string& word) {
    for (wait_deadline deadline; deadline.open();) {
      if (!lines_of(word).empty()) return true;
      int status = 0;
      if (client_ > 0 && ::waitpid(client_, &status, WNOHANG) == client_) {
        client_ = 0;
        return !lines_of(word).empty();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The lines of the output starting with `word`, as their further words.
  std::vector<std::vector<std::string>> lines_of(const std::string& word) const {
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(client_output());
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string first, w;
      if (!(words >> first) || first != word) continue;
      std::vector<std::string> rest;
      while (words >> w) rest.push_back(w);
      found.push_back(rest);
    }
    return found;
  }

  std::filesystem::path client_folder_ = folder_ / "client";
  pid_t client_ = 0;
  uint32_t parts_sent_ = 0, parts_heard_ = 0, questions_ = 0;
};

}  // namespace tavrin::test

// The object loader over the real transport: a scripted builder fills the
// area of a new user's arrival (0, 0) with objects of one to nine mesh
// parts on a server process; a full-client process logs in, enters the area
// and lists the objects of its cache; then the builder moves one object and
// gives another a part, and the client's cache and scene queues follow with
// those two objects only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/system_info.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"

namespace tavrin {
namespace {

constexpr uint8_t home_x = 0, home_y = 0;
constexpr uint32_t object_count = 50;

uint32_t type_of(const std::vector<uint8_t>& job) { return job.size() < 4 ? 0 : get_u32le(job.data()); }

// CREATE_OBJECT in the home area, `x_mm` along.
std::vector<uint8_t> create_at(uint16_t x_mm) {
  std::vector<uint8_t> job(21, 0);
  put_u32le(job.data(), REQUEST_TYPE_CREATE_OBJECT);
  job[4] = home_x;
  job[5] = home_y;
  put_u16le(job.data() + 6, x_mm);
  put_u16le(job.data() + 8, 2000);
  put_u16le(job.data() + 10, 3000);
  return job;
}

// MOVE_OBJECT within the home area to `x_mm`.
std::vector<uint8_t> move_to(uint32_t id, uint16_t x_mm) {
  std::vector<uint8_t> job(28, 0);
  put_u32le(job.data(), REQUEST_TYPE_MOVE_OBJECT);
  put_u32le(job.data() + 4, id);
  put_u32le(job.data() + 8, uint32_t(home_x) << 16 | x_mm);
  put_u32le(job.data() + 12, uint32_t(home_y) << 16 | 2000);
  put_u32le(job.data() + 16, 3000);
  return job;
}

struct object_seen {
  uint32_t parts = 0, x = 0;
  bool operator==(const object_seen&) const = default;
};
using object_map = std::map<uint32_t, object_seen>;

// What the client process printed: its object lists before and after the
// changes, the objects handed to the queues and whether each stage ended.
struct client_output {
  object_map loaded, after;
  uint32_t handed = 0;
  std::set<uint32_t> changed;
  bool has_loaded = false, has_done = false;
};

client_output parse_output(const std::string& text) {
  client_output out;
  std::istringstream lines(text);
  std::string word;
  while (lines >> word) {
    if (word == "object") {
      uint32_t id = 0, nr = 0;
      object_seen seen;
      lines >> id >> nr >> seen.parts >> seen.x;
      (out.has_loaded ? out.after : out.loaded)[id] = seen;
    } else if (word == "handed") {
      lines >> out.handed;
    } else if (word == "loaded") {
      out.has_loaded = true;
    } else if (word == "changed") {
      uint32_t id = 0;
      lines >> id;
      out.changed.insert(id);
    } else if (word == "done") {
      out.has_done = true;
    }
  }
  return out;
}

class ObjectLoadingProcess : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    std::filesystem::create_directories(client_folder_);
    std::filesystem::copy_file(seeded_inventory(), client_folder_ / "INVENTORY.DB");
  }
  void TearDown() override {
    if (client_ > 0) {
      ::kill(client_, SIGKILL);
      ::waitpid(client_, nullptr, 0);
    }
    WorldOverTheWire::TearDown();
  }

  // INVENTORY.DB with a key pair and a named profile, made once (the key
  // pair takes long).
  static std::filesystem::path seeded_inventory() {
    static const std::filesystem::path made = [] {
      std::filesystem::path path = inventory_path();
      std::filesystem::remove(path);
      test::seed_client_inventory(path, "Bruno");
      return path;
    }();
    return made;
  }
  static std::filesystem::path inventory_path() {
    return std::filesystem::path(testing::TempDir()) /
           ("tavrin_object_loading_inventory_" + std::to_string(process_id()) + ".db");
  }
  static void TearDownTestSuite() { std::filesystem::remove(inventory_path()); }

  // Domain 1 rents the home area too.
  void rent_home_area() {
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    {
      server_transaction transaction;
      uint8_t row[area_quota_size];
      ASSERT_TRUE(read_area_row(make_area(home_x, home_y), row));
      put_u32le(row + area_quota_domain_id, domain_id);
      ASSERT_EQ(db_update(server_tables[table_area_quotas], row, sizeof row, "area"), 0);
    }
    close_server_database();
  }

  void builder_enters_home_area() {
    std::vector<uint8_t> job(8 + 10, 0);
    put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    put_u32le(job.data() + 4, 1);
    job[8] = home_x;
    job[9] = home_y;
    builder.send(6, job);
    std::vector<uint8_t> entered = next_object_or(builder, EVENT_TYPE_AREAS_ENTERED);
    ASSERT_EQ(type_of(entered), uint32_t(EVENT_TYPE_AREAS_ENTERED)) << server_.trace_of_this_start();
  }

  // The builder's next object event of `type`; the part inserts heard on
  // the way are counted. Empty on an error event or none.
  std::vector<uint8_t> builder_hears(uint32_t type) {
    for (;;) {
      std::vector<uint8_t> event = next_object_event(builder);
      uint32_t t = type_of(event);
      if (t == EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART) ++inserts_heard_;
      if (t == type) return event;
      if (event.empty() || t == EVENT_TYPE_OBJECT_ERROR) return {};
    }
  }

  // Object i has 1 + i % 9 parts and stands 100 * i mm along.
  void build_objects() {
    uint32_t parts_sent = 0;
    for (uint32_t i = 0; i < object_count; ++i) {
      const uint16_t x = uint16_t(1000 + 100 * i);
      builder.send(6, create_at(x));
      std::vector<uint8_t> fixed = builder_hears(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
      ASSERT_GE(fixed.size(), 12u) << "object " << i << "\n" << server_.trace_of_this_start();
      const uint32_t id = get_u32le(fixed.data() + 8);
      const uint32_t parts = 1 + i % 9;
      for (uint32_t p = 0; p < parts; ++p) builder.send(6, insert_part_request(id, uint8_t(p)));
      parts_sent += parts;
      built_[id] = {parts, x};
    }
    while (inserts_heard_ < parts_sent)
      ASSERT_FALSE(builder_hears(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty())
          << inserts_heard_ << " of " << parts_sent << "\n" << server_.trace_of_this_start();
  }

  uint32_t built_parts() const {
    uint32_t sum = 0;
    for (const auto& [id, seen] : built_) sum += seen.parts;
    return sum;
  }

  void start_client() {
    std::string program = TAVRIN_AREA_LOADING_CLIENT, out = (client_folder_ / "client.out").string();
    std::string role = "objects", link = "tavrin://127.0.0.1:" + std::to_string(port_) + "/";
    std::string count = std::to_string(object_count), parts = std::to_string(built_parts());
    client_ = ::fork();
    if (client_ == 0) {
      if (::chdir(client_folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      char* argv[] = {program.data(), role.data(), link.data(), count.data(), parts.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    ASSERT_GT(client_, 0);
  }

  // Reads the client's output until `ready` holds of it or the client ends.
  template <typename condition>
  client_output client_output_when(condition ready) {
    for (;;) {
      client_output out = parse_output(read_text(client_folder_ / "client.out"));
      if (ready(out)) return out;
      int status = 0;
      if (::waitpid(client_, &status, WNOHANG) == client_) {
        client_ = 0;
        return parse_output(read_text(client_folder_ / "client.out"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string client_trace() const { return read_text(client_folder_ / "tavrin.tra"); }

  std::filesystem::path client_folder_ = folder_ / "client";
  pid_t client_ = 0;
  uint32_t inserts_heard_ = 0;
  object_map built_;
};

TEST_F(ObjectLoadingProcess, TheCacheHoldsTheAreasObjectsAndFollowsAMoveAndAMeshChange) {
  start();
  server_.stop();
  plant_domain();
  rent_home_area();
  start();
  log_in(builder, *builder_account_);
  ASSERT_NO_FATAL_FAILURE(builder_enters_home_area());
  ASSERT_NO_FATAL_FAILURE(build_objects());
  ASSERT_EQ(built_.size(), object_count);

  ASSERT_NO_FATAL_FAILURE(start_client());
  client_output loaded = client_output_when([](const client_output& o) { return o.has_loaded; });
  ASSERT_TRUE(loaded.has_loaded) << client_trace();
  ASSERT_EQ(loaded.loaded, built_) << "every object with its parts and place\n" << client_trace().substr(0, 20000);
  EXPECT_EQ(loaded.handed, object_count) << "every object handed to the scene";

  // One object moves, another gains a part.
  const uint32_t moved = built_.begin()->first, changed = std::next(built_.begin())->first;
  builder.send(6, move_to(moved, 7000));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_MOVE_OBJECTS_STATIC).empty()) << server_.trace_of_this_start();
  const uint32_t new_parts = built_[changed].parts + 1;
  builder.send(6, insert_part_request(changed, uint8_t(new_parts - 1)));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty());
  {
    std::ofstream(client_folder_ / "changes.tmp") << moved << " 7000 " << changed << " " << new_parts << "\n";
  }
  std::filesystem::rename(client_folder_ / "changes.tmp", client_folder_ / "changes");
  built_[moved].x = 7000;
  built_[changed].parts = new_parts;

  client_output after = client_output_when([](const client_output& o) { return o.has_done; });
  ASSERT_TRUE(after.has_done) << client_trace();
  EXPECT_EQ(after.after, built_);
  EXPECT_EQ(after.changed, (std::set<uint32_t>{moved, changed})) << "the queues receive the changed objects only";
}

}  // namespace
}  // namespace tavrin

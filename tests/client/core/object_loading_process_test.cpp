// The object loader over the real transport: a scripted builder fills the
// area of a new user's arrival (0, 0) with objects of one to nine mesh
// parts on a server process; a full-client process logs in, enters the area
// and lists the objects of its cache; then the builder changes a few objects
// (a move inside the area or to the next one, a part added, replaced or
// deleted), and the client's cache, its mesh references and the scene
// queues follow with those objects only.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

constexpr uint8_t home_x = 0, home_y = 0, east_x = 1;
constexpr uint8_t mesh_kind = 0;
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

// MOVE_OBJECT to `x_mm` along in the home row, in the home area or another.
std::vector<uint8_t> move_to(uint32_t id, uint16_t x_mm, uint8_t area_x = home_x) {
  std::vector<uint8_t> job(28, 0);
  put_u32le(job.data(), REQUEST_TYPE_MOVE_OBJECT);
  put_u32le(job.data() + 4, id);
  put_u32le(job.data() + 8, uint32_t(area_x) << 16 | x_mm);
  put_u32le(job.data() + 12, uint32_t(home_y) << 16 | 2000);
  put_u32le(job.data() + 16, 3000);
  return job;
}

// SET_OBJECT_MESH: the operation on part `part` of object `id`, naming `mesh`.
constexpr uint8_t mesh_insert_operation = 1, mesh_replace_operation = 2, mesh_delete_operation = 3;
std::vector<uint8_t> set_mesh_request(uint32_t id, uint8_t operation, uint8_t part, const std::vector<uint8_t>& mesh) {
  std::vector<uint8_t> job = insert_part_request(id, part);
  job[8] = operation;
  std::copy(mesh.begin(), mesh.end(), job.begin() + 10);
  return job;
}

// TEST_CONTAINERS_EXIST of one container.
std::vector<uint8_t> exists_request(uint8_t kind, const std::vector<uint8_t>& signature) {
  std::vector<uint8_t> job(9, 0);
  put_u32le(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(job.data() + 4, 41);
  job[8] = kind;
  job.insert(job.end(), signature.begin(), signature.end());
  return job;
}

struct object_seen {
  uint32_t parts = 0, x = 0;
  uint8_t area_x = home_x, area_y = home_y;
  bool operator==(const object_seen&) const = default;
};
using object_map = std::map<uint32_t, object_seen>;
using mesh_map = std::map<uint32_t, std::vector<std::string>>;        // object id -> part meshes, hex
using reference_map = std::map<std::string, uint32_t>;                 // mesh, hex -> references

// One listing of the client's cache.
struct cache_listing {
  object_map objects;
  mesh_map meshes;
  reference_map references;
};

// What the client process printed: its cache before and after the
// changes, the objects handed to the queues and whether each stage ended.
struct client_output {
  cache_listing loaded, after;
  uint32_t handed = 0;
  std::set<uint32_t> changed;
  bool has_loaded = false, has_done = false;
};

client_output parse_output(const std::string& text) {
  client_output out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    cache_listing& listing = out.has_loaded ? out.after : out.loaded;
    if (word == "object") {
      uint32_t id = 0, nr = 0, ax = 0, ay = 0;
      object_seen seen;
      words >> id >> nr >> seen.parts >> seen.x >> ax >> ay;
      seen.area_x = uint8_t(ax);
      seen.area_y = uint8_t(ay);
      listing.objects[id] = seen;
    } else if (word == "meshes") {
      uint32_t id = 0;
      words >> id;
      std::vector<std::string>& meshes = listing.meshes[id];
      for (std::string m; words >> m;) meshes.push_back(m);
    } else if (word == "references") {
      std::string mesh;
      uint32_t count = 0;
      words >> mesh >> count;
      listing.references[mesh] = count;
    } else if (word == "handed") {
      words >> out.handed;
    } else if (word == "loaded") {
      out.has_loaded = true;
    } else if (word == "changed") {
      uint32_t id = 0;
      words >> id;
      out.changed.insert(id);
    } else if (word == "done") {
      out.has_done = true;
    }
  }
  return out;
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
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

  static std::filesystem::path seeded_inventory() { return test::suite_inventory_path("object_loading"); }
  static void SetUpTestSuite() { test::make_suite_inventory("object_loading", "Bruno"); }
  static void TearDownTestSuite() { std::filesystem::remove(seeded_inventory()); }

  // Domain 1 rents the home area and its eastern neighbour too.
  void rent_home_areas() {
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    {
      server_transaction transaction;
      for (uint8_t x : {home_x, east_x}) {
        uint8_t row[area_quota_size];
        ASSERT_TRUE(read_area_row(make_area(x, home_y), row));
        put_u32le(row + area_quota_domain_id, domain_id);
        ASSERT_EQ(db_update(server_tables[table_area_quotas], row, sizeof row, "area"), 0);
      }
    }
    close_server_database();
  }

  // A fresh world with the domain and its areas, the builder in the home area.
  void start_with_builder_at_home() {
    start();
    server_.stop();
    plant_domain();
    rent_home_areas();
    start();
    log_in(builder, *builder_account_);
    builder_enters_home_area();
  }

  // Uploads `count` different meshes; the builder names them in its parts.
  void upload_meshes(uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      mesh_blob_fixture f;
      f.groups = {triangle_group(k + 1)};
      const std::vector<uint8_t> mesh = f.build();
      builder.send(6, put_request(mesh_kind, mesh));
      meshes_.push_back(signature_of(mesh));
    }
    builder.send(6, exists_request(mesh_kind, meshes_.back()));
    for (;;) {
      std::vector<uint8_t> job = builder.receive(6, wait_ceiling_ms);
      ASSERT_FALSE(job.empty()) << server_.trace_of_this_start();
      if (type_of(job) != REPLY_TYPE_TEST_CONTAINERS_EXIST) continue;
      ASSERT_EQ(job.size(), 10u);
      ASSERT_EQ(job[9], 1) << "the last mesh is stored\n" << server_.trace_of_this_start();
      return;
    }
  }

  // The mesh of part p of object i: none, or the uploaded ones in turn.
  std::vector<uint8_t> mesh_for(uint32_t i, uint32_t p) const {
    return meshes_.empty() ? std::vector<uint8_t>(16, 0) : meshes_[(i + p) % meshes_.size()];
  }

  // The references the cache must hold: one per part naming a mesh.
  reference_map expected_references() const {
    reference_map counts;
    for (const auto& [id, meshes] : built_meshes_)
      for (const std::string& m : meshes)
        if (m != std::string(32, '0')) ++counts[m];
    return counts;
  }

  // Writes the file the client waits for: each object as it must stand.
  void name_changes(const std::vector<uint32_t>& ids) {
    {
      std::ofstream changes(client_folder_ / "changes.tmp");
      for (uint32_t id : ids) {
        const object_seen& o = built_.at(id);
        changes << id << " " << unsigned(o.area_x) << " " << unsigned(o.area_y) << " " << o.x << " " << o.parts
                << "\n";
      }
    }
    std::filesystem::rename(client_folder_ / "changes.tmp", client_folder_ / "changes");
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
      for (uint32_t p = 0; p < parts; ++p) {
        builder.send(6, set_mesh_request(id, mesh_insert_operation, uint8_t(p), mesh_for(i, p)));
        built_meshes_[id].push_back(hex_of(mesh_for(i, p)));
      }
      parts_sent += parts;
      built_[id] = {parts, x};
      built_order_.push_back(id);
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
  std::vector<std::vector<uint8_t>> meshes_;  // uploaded, by signature
  object_map built_;
  mesh_map built_meshes_;
  std::vector<uint32_t> built_order_;  // ids, object i at i
};

TEST_F(ObjectLoadingProcess, TheCacheHoldsTheAreasObjectsAndFollowsAMoveAndAMeshChange) {
  ASSERT_NO_FATAL_FAILURE(start_with_builder_at_home());
  ASSERT_NO_FATAL_FAILURE(build_objects());
  ASSERT_EQ(built_.size(), object_count);

  ASSERT_NO_FATAL_FAILURE(start_client());
  client_output loaded = client_output_when([](const client_output& o) { return o.has_loaded; });
  ASSERT_TRUE(loaded.has_loaded) << client_trace();
  ASSERT_EQ(loaded.loaded.objects, built_) << "every object with its parts and place\n" << client_trace().substr(0, 20000);
  EXPECT_EQ(loaded.handed, object_count) << "every object handed to the scene";

  // One object moves, another gains a part.
  const uint32_t moved = built_.begin()->first, changed = std::next(built_.begin())->first;
  builder.send(6, move_to(moved, 7000));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_MOVE_OBJECTS_STATIC).empty()) << server_.trace_of_this_start();
  const uint32_t new_parts = built_[changed].parts + 1;
  builder.send(6, insert_part_request(changed, uint8_t(new_parts - 1)));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty());
  built_[moved].x = 7000;
  built_[changed].parts = new_parts;
  name_changes({moved, changed});

  client_output after = client_output_when([](const client_output& o) { return o.has_done; });
  ASSERT_TRUE(after.has_done) << client_trace();
  EXPECT_EQ(after.after.objects, built_);
  EXPECT_EQ(after.changed, (std::set<uint32_t>{moved, changed})) << "the queues receive the changed objects only";
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST_F(ObjectLoadingProcess, PartsHoldOneReferencePerMeshAndFollowAnAreaMoveAReplaceAndADelete) {
  ASSERT_NO_FATAL_FAILURE(start_with_builder_at_home());
  ASSERT_NO_FATAL_FAILURE(upload_meshes(3));
  ASSERT_NO_FATAL_FAILURE(build_objects());

  ASSERT_NO_FATAL_FAILURE(start_client());
  client_output loaded = client_output_when([](const client_output& o) { return o.has_loaded; });
  ASSERT_TRUE(loaded.has_loaded) << client_trace();
  ASSERT_EQ(loaded.loaded.objects, built_) << client_trace().substr(0, 20000);
  EXPECT_EQ(loaded.loaded.meshes, built_meshes_) << "every part names its mesh";
  EXPECT_EQ(loaded.loaded.references, expected_references()) << "one reference per part naming a mesh";

  // Object 7 (8 parts, two pages) moves to the next area; object 1 has its
  // second part replaced by another mesh; object 8 (9 parts, three pages)
  // loses its last part.
  const uint32_t moved = built_order_[7], replaced = built_order_[1], trimmed = built_order_[8];
  builder.send(6, move_to(moved, 4000, east_x));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA).empty()) << server_.trace_of_this_start();
  const std::vector<uint8_t> new_mesh = mesh_for(1, 2);
  builder.send(6, set_mesh_request(replaced, mesh_replace_operation, 1, new_mesh));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty()) << server_.trace_of_this_start();
  builder.send(6, set_mesh_request(trimmed, mesh_delete_operation, 8, std::vector<uint8_t>(16, 0)));
  ASSERT_FALSE(builder_hears(EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty()) << server_.trace_of_this_start();

  built_[moved].area_x = east_x;
  built_[moved].x = 4000;
  built_meshes_[replaced][1] = hex_of(new_mesh);
  built_[trimmed].parts = 8;
  built_meshes_[trimmed].pop_back();
  name_changes({moved, replaced, trimmed});

  client_output after = client_output_when([](const client_output& o) { return o.has_done; });
  ASSERT_TRUE(after.has_done) << client_trace();
  EXPECT_EQ(after.after.objects, built_);
  EXPECT_EQ(after.after.meshes, built_meshes_);
  EXPECT_EQ(after.after.references, expected_references()) << "the replaced mesh lost one, the new one gained one";
  EXPECT_EQ(after.changed, (std::set<uint32_t>{moved, replaced, trimmed})) << "the queues receive the changed objects only";
}

}  // namespace
}  // namespace tavrin

// Mesh import and export over the real transport. The client core runs in
// this process with the program's bindings, its jobs carried by a scripted
// client logged in to a server process, and the server's channel-6 jobs
// handed to the client core's own channel-6 loop.
//
// Import: the builder owns an object; the object editor's import button
// reads a .glb with two textures; the client cache then holds the mesh and
// both textures, the server receives all three, attaches the mesh and tells
// the area of the new part.
//
// Export: a scripted builder stores an object of two parts whose meshes
// name three textures; a second client with an empty cache presses the
// object editor's export button, fetches the five containers from the
// server and writes the folder of mesh files and pictures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/mesh_export_bindings.h"
#include "app/object_editor_bindings.h"
#include "client/core/cache_catalogue.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/cnet6_thread.h"
#include "client/core/container_waiting_lists.h"
#include "client/core/layout_cached_container.h"
#include "client/core/object_editor_hooks.h"
#include "client/core/object_mesh_upload.h"
#include "client/core/server_connection.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "gui/dialog_events.h"
#include "gui/list_control.h"
#include "inventory/inventory_database.h"
#include "meshio/export_queue.h"
#include "meshio/export_services.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "tests/gui/dialog_harness.h"
#include "tests/images/picture_fixture.h"
#include "tests/meshio/collada_check.h"
#include "tests/meshio/glb_check.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/mesh_blob_fixture.h"
#include "tests/support/world_client_io.h"
#include "transport/job_types.h"
#include "ui/message_window.h"
#include "ui/object_editor_window.h"
#include "ui/window_catalogue.h"

namespace tavrin {
namespace {

namespace c = object_editor_control;

constexpr uint32_t server_slot = 3;

using key16 = std::array<uint8_t, 16>;

key16 key_of(const std::vector<uint8_t>& bytes) {
  key16 key{};
  std::copy_n(bytes.begin(), std::min<size_t>(16, bytes.size()), key.begin());
  return key;
}

uint32_t type_of(const std::vector<uint8_t>& job) { return job.size() < 4 ? 0 : get_u32le(job.data()); }

// SET_OBJECT_MESH inserting part `part` of object `id` with the mesh `mesh`.
std::vector<uint8_t> insert_mesh_request(uint32_t id, uint8_t part, const key16& mesh) {
  std::vector<uint8_t> job = insert_part_request(id, part);
  std::memcpy(job.data() + 10, mesh.data(), 16);
  return job;
}

// A one-triangle .glb whose material has a colour and a normal texture.
nlohmann::json two_texture_glb() {
  using nlohmann::json;
  json gltf = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes", {{{"mesh", 0}}}},
      {"meshes",
       {{{"primitives",
          {{{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"indices", 2}, {"material", 0}, {"mode", 4}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}},
         {"max", {1, 1, 0}}},
        {{"bufferView", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC2"}},
        {{"bufferView", 2}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}}}},
      {"materials",
       {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}, {"normalTexture", {{"index", 1}}}}}},
      {"textures", {{{"source", 0}}, {{"source", 1}}}},
      {"images", {{{"bufferView", 3}, {"mimeType", "image/png"}}, {{"bufferView", 4}, {"mimeType", "image/png"}}}},
  };
  json views = {
      {{"f32", {0, 0, 0, 1, 0, 0, 0, 1, 0}}},
      {{"f32", {0, 0, 1, 0, 0, 1}}},
      {{"u16", {0, 1, 2}}},
      {{"png", {{"size", {4, 4}}, {"rgba", {200, 100, 50, 255}}}}},
      {{"png", {{"size", {4, 4}}, {"rgba", {128, 128, 255, 255}}}}},
  };
  return {{"gltf", gltf}, {"views", views}};
}

// A mesh of one triangle of `size` point units per texture key, each in a
// group of its own.
std::vector<uint8_t> mesh_naming(const std::vector<key16>& keys, int32_t size) {
  mesh_blob_fixture f;
  f.coordinates = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}};
  for (const key16& key : keys) {
    mesh_texture_key k;
    std::copy(key.begin(), key.end(), k.begin());
    f.groups.push_back(triangle_group(1, 0, k));
  }
  return f.build();
}

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class MeshFilesOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    language_index = language_english;  // the message texts below
    std::filesystem::create_directories(client_folder_);
    ASSERT_EQ(open_inventory_database((client_folder_ / "INVENTORY.DB").string()), 0);
    ASSERT_EQ(open_cache_database((client_folder_ / "client-cache.db").string()), 0);
    set_server_connection(int32_t(server_slot), {});
    reset_window_open_flags();
    client_window_hooks hooks;
    hooks.handler_for = handler_for_window;
    set_client_window_hooks(hooks);
    clear_object_mesh_upload();
    reset_export_queues();
    bind_object_editor();
    set_object_editor_file_chooser([this](std::string_view, std::string_view, const std::string&, std::string& path,
                                          std::string& ended_in) {
      path = chosen_;
      ended_in = client_folder_.string();
      return !chosen_.empty();
    });
    bind_mesh_export();
    export_services services = current_export_services();
    services.client_folder = [folder = client_folder_.string()] { return folder; };
    set_export_services(services);
  }
  void TearDown() override {
    stop_pump();
    windows.run_there([] {
      for (window_handle window : dialog_windows())
        if (dialog_record* record = dialog_record_of(window)) close_dialog(record->id);
    });
    reset_export_queues();
    clear_object_mesh_upload();
    set_object_editor_arrival_hook(nullptr);
    set_object_editor_hooks({});
    set_object_editor_services({});
    set_export_services({});
    set_client_window_hooks({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
    close_cache_database();
    close_inventory_database();
    WorldOverTheWire::TearDown();
  }

  // The client core speaks through `client`; the server's channel-6 jobs to
  // it run through the client core's channel-6 loop on a thread of its own.
  void start_client_core(test::loopback_client& client) {
    io_ = std::make_unique<test::world_client_io>(client, server_slot);
    set_client_io(io_.get());
    pumping_ = true;
    pump_ = std::thread([this] {
      cnet6_loop loop(default_cnet6_hooks());
      while (pumping_) loop.pass();
    });
  }
  void stop_pump() {
    pumping_ = false;
    if (pump_.joinable()) pump_.join();
  }

  void settle() {
    windows.run_there([&] { windows.system().drain(); });
  }
  // Runs `work` on the window thread with the object editor current.
  void in_editor(const std::function<void()>& work) {
    windows.run_there([&] {
      dialog_record* saved = current_dialog();
      set_current_dialog(dialog_record_of(get_dialog_window(edit_object_window)));
      work();
      set_current_dialog(saved);
      windows.system().drain();
    });
  }
  void press(int32_t control) {
    in_editor([&] {
      dialog_event e;
      e.dialog_id = edit_object_window;
      e.code = dialog_event_button;
      e.control_id = control;
      object_editor_window_handler(&e);
    });
  }
  std::vector<std::string> mesh_lines() {
    std::vector<std::string> lines;
    in_editor([&] {
      for (int32_t k = 1; k <= get_item_count(c::mesh_list); ++k) {
        char text[64] = {};
        get_item_text_8bit(k, text, sizeof text, c::mesh_list);
        lines.emplace_back(text);
      }
    });
    return lines;
  }
  bool export_button_shown() {
    bool shown = false;
    windows.run_there([&] {
      const control_record* button = control_of(edit_object_window, c::export_button);
      shown = button != nullptr && !button->hidden;
    });
    return shown;
  }
  void open_editor(const object_editor_subject& subject) {
    open_object_editor(subject);
    settle();
    windows.run_there([] { ASSERT_NE(get_dialog_window(edit_object_window), 0u); });
  }

  // Writes the .glb of a description into the client's folder.
  std::string write_glb(const nlohmann::json& description, const std::string& name) {
    const std::filesystem::path text = client_folder_ / (name + ".json"), out = client_folder_ / name;
    std::ofstream(text) << description.dump();
    const std::string command = "/usr/bin/python3 " TAVRIN_SOURCE_DIR "/tests/meshio/glb_fixture.py '" +
                                text.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out.string();
  }

  // Creates an object in the first area as the builder (listening there)
  // and returns its id once the builder has heard its creation.
  uint32_t builder_creates_object() {
    builder.send(6, create_request());
    std::vector<uint8_t> fixed = next_object_or(builder, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
    EXPECT_EQ(type_of(fixed), uint32_t(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART)) << server_.trace_of_this_start();
    if (fixed.size() < 12) return 0;
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(next_object_event(builder).empty());  // attributes, edit
    return get_u32le(fixed.data() + 8);
  }

  // Every container of the client cache: kind and key.
  static std::set<std::pair<uint8_t, key16>> cached_containers() {
    std::set<std::pair<uint8_t, key16>> found;
    std::vector<uint8_t> row(cached_container2_row_size, 0);
    EXPECT_EQ(db_begin_transaction(cache_tables.database), 0);
    uint16_t mode = search_greater_or_equal;
    while (db_retrieve(cache_tables[cache_cached_container2], row.data(), uint32_t(row.size()), mode, "PRIMARY") ==
           0) {
      mode = search_greater;
      key16 key;
      std::memcpy(key.data(), row.data() + cached_container_sign, 16);
      found.insert({row[cached_container_typ], key});
    }
    EXPECT_EQ(db_end_transaction(cache_tables.database), 0);
    return found;
  }

  // Waits, a ceiling of minutes, until `done` holds, letting the window
  // thread run between looks.
  template <typename condition>
  bool wait_for(condition done) {
    const auto end = std::chrono::steady_clock::now() + wait_ceiling;
    while (std::chrono::steady_clock::now() < end) {
      settle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path client_folder_ = folder_ / "client";
  std::string chosen_;
  std::unique_ptr<test::world_client_io> io_;
  std::atomic<bool> pumping_{false};
  std::thread pump_;
  dialog_thread windows;
};

TEST_F(MeshFilesOverTheWire, AnImportedGlbIsStoredUploadedAndAttached) {
  start_with_domain();
  log_in(builder, *builder_account_);
  log_in(watcher, *watcher_account_);
  enter_both_areas(builder);
  enter_both_areas(watcher);
  const uint32_t id = builder_creates_object();
  ASSERT_NE(id, 0u);
  start_client_core(builder);

  chosen_ = write_glb(two_texture_glb(), "two textures.glb");
  object_editor_subject subject;
  subject.object_id = id;
  subject.name = "chair";
  open_editor(subject);
  press(c::import_button);

  // The watcher of the area hears the new part.
  std::vector<uint8_t> part;
  ASSERT_TRUE(wait_for([&] {
    part = watcher.receive(6, 100);
    return type_of(part) == EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART;
  })) << server_.trace_of_this_start();
  ASSERT_EQ(part.size(), 26u);
  EXPECT_EQ(part[8], 1) << "inserted";
  EXPECT_EQ(part[9], 0) << "as part 0";
  const key16 mesh_key = key_of(std::vector<uint8_t>(part.begin() + 10, part.end()));
  ASSERT_TRUE(wait_for([&] { return mesh_lines().size() == 1; })) << "the editor lists the attached mesh";
  EXPECT_FALSE(object_mesh_upload_pending());
  char start[9];
  std::snprintf(start, sizeof start, "%02x%02x%02x%02x", mesh_key[0], mesh_key[1], mesh_key[2], mesh_key[3]);
  EXPECT_EQ(mesh_lines()[0], std::string("1  ") + start);

  // The cache holds the mesh under the key the server attached, and two
  // textures.
  const std::set<std::pair<uint8_t, key16>> cached = cached_containers();
  ASSERT_EQ(cached.size(), 3u);
  EXPECT_EQ(cached.count({uint8_t(0), mesh_key}), 1u);
  EXPECT_EQ(std::count_if(cached.begin(), cached.end(), [](const auto& e) { return e.first == 1; }), 2);
  std::optional<container_bytes> blob;
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  blob = lookup_cached_container(0, mesh_key.data(), 255);
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(key_of(signature_of(*blob)), mesh_key) << "the key is the container's signature";

  EXPECT_EQ(io_->disconnects.load(), 0u) << "every server job was taken";

  // The server stores all three and its object lists the mesh as part 0.
  stop_pump();
  server_.stop();
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  {
    server_transaction transaction;
    for (const auto& [kind, key] : cached) EXPECT_TRUE(get_container_info(key.data(), kind)) << int(kind);
    EXPECT_EQ(retrieve_container(0, mesh_key.data(), 0), *blob);
    std::vector<uint8_t> parts(object_parts_size), record(object_row_size);
    ASSERT_EQ(read_object_by_id(parts.data(), record.data(), id), 0);
    EXPECT_EQ(record[object_mesh_part_count], 1);
    EXPECT_EQ(key_of(std::vector<uint8_t>(parts.begin() + part_mesh_signature,
                                          parts.begin() + part_mesh_signature + 16)),
              mesh_key);
  }
  close_server_database();
}

TEST_F(MeshFilesOverTheWire, AnObjectsMeshesAreFetchedAndWrittenAsFiles) {
  start_with_domain();
  log_in(builder, *builder_account_);
  log_in(watcher, *watcher_account_);
  enter_both_areas(builder);

  // The builder stores three pictures and two meshes naming them (the
  // second picture by both) and makes an object of two parts.
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<key16> picture_keys;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    pictures.push_back(upload_blob(photo_like(8, 8, seed), 0x01, 3, 0));
    picture_keys.push_back(key_of(signature_of(pictures.back())));
    builder.send(6, put_request(1, pictures.back()));
  }
  const std::vector<uint8_t> mesh_a = mesh_naming({picture_keys[0], picture_keys[1]}, 1000);
  const std::vector<uint8_t> mesh_b = mesh_naming({picture_keys[1], picture_keys[2]}, 3000);
  const key16 key_a = key_of(signature_of(mesh_a)), key_b = key_of(signature_of(mesh_b));
  builder.send(6, put_request(0, mesh_a));
  builder.send(6, put_request(0, mesh_b));
  const uint32_t id = builder_creates_object();
  ASSERT_NE(id, 0u);
  builder.send(6, insert_mesh_request(id, 0, key_a));
  builder.send(6, insert_mesh_request(id, 1, key_b));
  for (int heard = 0; heard < 2;) {
    std::vector<uint8_t> event = next_object_event(builder);
    ASSERT_FALSE(event.empty()) << server_.trace_of_this_start();
    ASSERT_NE(type_of(event), uint32_t(EVENT_TYPE_OBJECT_ERROR)) << server_.trace_of_this_start();
    if (type_of(event) == EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART) ++heard;
  }

  // The second client, its cache empty, exports the object.
  ASSERT_TRUE(cached_containers().empty());
  start_client_core(watcher);
  object_editor_subject subject;
  subject.object_id = id;
  subject.name = "chair";
  export_part part;
  part.mesh_key = key_a;
  subject.parts.push_back(part);
  part.position_mm[0] = 500;
  part.mesh_key = key_b;
  subject.parts.push_back(part);
  open_editor(subject);
  press(c::export_button);  // the controls hide until the export is over
  const std::filesystem::path written = client_folder_ / "chair";
  ASSERT_TRUE(wait_for([&] { return export_button_shown() && std::filesystem::exists(written / "chair.glb"); }))
      << server_.trace_of_this_start();
  EXPECT_EQ(message_window_text(), u"exported: chair");

  // The five containers came from the server into the cache.
  std::set<std::pair<uint8_t, key16>> expected = {{uint8_t(0), key_a}, {uint8_t(0), key_b}};
  for (const key16& key : picture_keys) expected.insert({uint8_t(1), key});
  EXPECT_EQ(cached_containers(), expected);
  EXPECT_EQ(io_->disconnects.load(), 0u) << "every server job was taken";

  // The folder: both COLLADA files, the OBJ with its MTL, the GLB and one
  // picture per texture.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(written)) names.insert(entry.path().filename());
  std::set<std::string> files = {"chair.dae", "chair_groups8.dae", "chair.obj", "chair.mtl", "chair.glb"};
  size_t picture_files = 0;
  for (const std::string& name : names)
    if (files.count(name) == 0 && name.rfind("tex_", 0) == 0) ++picture_files;
  for (const std::string& name : files) EXPECT_EQ(names.count(name), 1u) << name;
  EXPECT_EQ(picture_files, 3u);
  EXPECT_EQ(names.size(), files.size() + 3);

  EXPECT_EQ(check_glb(read_file_bytes(written / "chair.glb")), "");
  const std::filesystem::path schema_folder = folder_ / "schema";
  std::filesystem::create_directories(schema_folder);
  expect_valid_collada((written / "chair.dae").string(), schema_folder.string(), 4);
}

}  // namespace
}  // namespace tavrin

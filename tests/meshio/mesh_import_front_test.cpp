/*
 * Runs a mesh import from the opening call to the upload request, with a fake editor standing in
 * for the hooks that mesh_import_front calls. A test sets the fake's answers and calls
 * start_mesh_import, which asks for a path and reads the file inside the start_thread hook. The
 * outcome comes back as a notification, and finish_after_thread turns it into the call to
 * finish_mesh_import, as the window would. The mesh container is built and stored in that second
 * step, so results must be checked after it. One test also changes the global language_index and
 * has to put it back.
 */
#include "meshio/mesh_import_front.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/language.h"
#include "mesh/model/meshed_materials.h"
#include "protocol/jobs_containers.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The object editor, the file dialog, the cache and the server as the
// front sees them, every call recorded.
struct fake_editor {
  meshed_model model;
  mesh_import_front front;
  uint32_t meshes = 2;
  std::vector<std::string> messages;
  std::vector<int32_t> notes;
  std::map<int32_t, bool> controls;
  std::vector<std::string> dialog_folders;  // where each dialog started
  std::string chosen_path, ended_in;
  bool cancel = false, thread_fails = false;
  std::vector<std::pair<meshed_texture_key, size_t>> textures_stored, meshes_stored;
  int mesh_store_result = 0;
  std::vector<meshed_texture_key> handed_textures;
  meshed_texture_key handed_mesh{};
  // Stays -1 until a hand-over happens. The type is wider than the hook's uint32_t, so no number
  // handed over can be mistaken for it.
  int64_t handed_number = -1;
  std::vector<std::vector<uint8_t>> jobs;
  // How many jobs had already been sent when the keys were handed over, which lets a test check
  // the order of the two hooks.
  size_t jobs_at_hand_over = 0;

  fake_editor() {
    // The front keeps the address of this object's model and the hooks capture this, so a
    // fake_editor must stay where it was built and must not be copied or moved.
    front.model = &model;
    mesh_import_hooks& h = front.hooks;
    h.mesh_count = [this] { return meshes; };
    h.show_message = [this](std::string_view title, std::string_view text) {
      messages.push_back(std::string(title) + ": " + std::string(text));
    };
    h.show_control = [this](int32_t control, bool visible) { controls[control] = visible; };
    h.notify_editor = [this](int32_t value) { notes.push_back(value); };
    h.choose_file = [this](std::string_view title, std::string_view filter, const std::string& folder,
                           std::string& path, std::string& ended) {
      EXPECT_EQ(title, "Select Mesh (.glb, .obj, .dae)");
      EXPECT_EQ(filter, "mesh=*.glb;*.obj;*.dae\n");
      dialog_folders.push_back(folder);
      // Set before the cancel check, because a cancelled dialog also reports the folder it ended
      // in, while the path is filled in for a choice alone.
      ended = ended_in;
      if (cancel) return false;
      path = chosen_path;
      return true;
    };
    h.start_thread = [this](std::function<void()> body) {
      // A refused start returns before the body runs, so nothing is read and no result is notified
      // from the thread.
      if (thread_fails) return false;
      // The body runs on a real thread but is joined at once. All it recorded is there when the
      // hook returns, and the fake's lists need no lock.
      std::thread(std::move(body)).join();
      return true;
    };
    h.store_texture = [this](const meshed_texture_key& key, const std::vector<uint8_t>& bytes) {
      textures_stored.emplace_back(key, bytes.size());
      return 0;
    };
    h.store_mesh = [this](const meshed_texture_key& key, const std::vector<uint8_t>& blob) {
      meshes_stored.emplace_back(key, blob.size());
      return mesh_store_result;
    };
    h.hand_over_upload = [this](std::vector<meshed_texture_key> textures, const meshed_texture_key& mesh,
                                uint32_t number) {
      handed_textures = std::move(textures);
      handed_mesh = mesh;
      handed_number = number;
      jobs_at_hand_over = jobs.size();
    };
    h.send_job = [this](const std::vector<uint8_t>& job) { jobs.push_back(job); };
  }

  // The window's reaction to the thread's notification.
  void finish_after_thread() {
    // Guards the call to back(), which is undefined on an empty list. A failed ASSERT leaves this
    // helper but not the test that called it.
    ASSERT_FALSE(notes.empty());
    const int32_t last = notes.back();
    ASSERT_TRUE(last == mesh_import_succeeded || last == mesh_import_failed) << last;
    finish_mesh_import(front, last == mesh_import_failed);
  }
};

// A folder under the temporary directory, emptied when built and deleted when destroyed. Each test
// needs its own name, since two with the same name would delete each other's files, and a copy
// would delete the folder early.
struct import_folder {
  fs::path path;
  explicit import_folder(const std::string& name) : path(fs::temp_directory_path() / name) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~import_folder() { fs::remove_all(path); }
  std::string write(const std::string& name, const std::string& text) const {
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

const std::string triangle_obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Copies key number k out of a request. Keys of 16 bytes follow the 9-byte head without gaps, so
// key 1 starts at byte 25. The job must hold at least k + 1 keys.
meshed_texture_key key_at(const std::vector<uint8_t>& job, size_t k) {
  meshed_texture_key key;
  std::memcpy(key.data(), job.data() + request_test_containers_exist::head_size + 16 * k, 16);
  return key;
}

// The match ignores letter case, looks at the last extension alone and compares all of it, so "da"
// does not match "x.dae". A dot in a folder name does not count, and a file named just ".glb" has
// no extension.
TEST(MeshImportFront, FileExtensions) {
  const struct {
    std::string path, extension;
    bool matches;
  } cases[] = {
      {"/a/b.glb", "glb", true},      {"/a/B.GLB", "glb", true},   {"x.Obj", "obj", true},
      {"x.glb.txt", "glb", false},    {"x.glb.txt", "txt", true},  {".glb", "glb", false},
      {"x.", "glb", false},           {"xglb", "glb", false},      {"/a.dae/b", "dae", false},
      {"x.dae", "da", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_file_extension(c.path, c.extension), c.matches) << c.path;
}

// With 32 meshes the import is refused before the dialog opens. Unlike a cancelled dialog it posts
// no mesh_import_ended, as the controls were not yet touched.
TEST(MeshImportFront, TooManyMeshesOpensNothing) {
  const struct {
    uint8_t language;
    std::string text;
  } cases[] = {{language_french, "trop de meshs"}, {language_english, "too many meshes"},
               {language_german, "zuviele Meshs"}};
  // The language is shared by the whole process. The loop uses EXPECT and not ASSERT, so a failed
  // check still reaches the line that restores it.
  const uint8_t saved = language_index;
  for (const auto& c : cases) {
    language_index = c.language;
    fake_editor e;
    e.meshes = 32;
    EXPECT_EQ(start_mesh_import(e.front), -1);
    EXPECT_EQ(e.messages, std::vector<std::string>{"Import Mesh: " + c.text});
    EXPECT_TRUE(e.dialog_folders.empty());
    EXPECT_TRUE(e.controls.empty());
    EXPECT_TRUE(e.notes.empty());
  }
  language_index = saved;
}

TEST(MeshImportFront, CancelledDialogsAndTheRememberedFolder) {
  fake_editor e;
  e.cancel = true;
  e.ended_in = "/first/folder";
  EXPECT_EQ(start_mesh_import(e.front), -1);
  EXPECT_EQ(e.notes, std::vector<int32_t>{mesh_import_ended});
  // After a cancel these controls are still hidden and 6000 is shown. The fake does not react to
  // mesh_import_ended, so the test makes the opposite switch itself through set_import_controls.
  for (int32_t control : {200, 300, 6100, 6200, 6600}) EXPECT_FALSE(e.controls.at(control)) << control;
  EXPECT_TRUE(e.controls.at(6000));
  set_import_controls(e.front, true);
  for (int32_t control : {200, 300, 6100, 6200, 6600}) EXPECT_TRUE(e.controls.at(control)) << control;
  EXPECT_FALSE(e.controls.at(6000));

  e.ended_in = "/second";
  EXPECT_EQ(start_mesh_import(e.front), -1);
  e.ended_in = "";
  EXPECT_EQ(start_mesh_import(e.front), -1);
  // Each dialog starts where the one before it ended, though all were cancelled: the first has
  // nothing remembered, the second gets "/first/folder" and the third "/second".
  EXPECT_EQ(e.dialog_folders, (std::vector<std::string>{"", "/first/folder", "/second"}));

  e.cancel = false;
  e.chosen_path = "/x/model.obj";
  e.thread_fails = true;
  // Without a thread there is nobody to notify a result, so start_mesh_import itself reports the
  // end and returns -1, as it does for a cancel.
  EXPECT_EQ(start_mesh_import(e.front), -1);
  EXPECT_EQ(e.notes.back(), mesh_import_ended);
  EXPECT_TRUE(e.jobs.empty());
}

TEST(MeshImportFront, DispatchByExtensionAndFailures) {
  import_folder folder("mesh_import_front_dispatch");
  const struct {
    std::string name, file, error;
  } cases[] = {
      {"capital GLB is glTF", "model.GLB", ""},
      {"glb then txt", "model.glb.txt", "error: bad file extension"},
      {"no extension", "model", "error: bad file extension"},
      {"missing obj", "missing.obj", "error: cannot open file"},
  };
  for (const auto& c : cases) {
    fake_editor e;
    e.chosen_path = (folder.path / c.file).string();
    // The content suits no reader, so each file fails, and the error text tells which reader, if
    // any, was picked. The missing file is left unwritten on purpose.
    if (c.file != "missing.obj") folder.write(c.file, "not a mesh file at all");
    // 0 means that the thread was started, not that the import worked. The failure arrives through
    // the notification.
    EXPECT_EQ(start_mesh_import(e.front), 0) << c.name;
    ASSERT_EQ(e.notes, std::vector<int32_t>{mesh_import_failed}) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(e.front.error, c.error) << c.name;
    } else {
      // The glTF reader's own complaint, not the extension's.
      EXPECT_NE(e.front.error, "error: bad file extension") << c.name;
      EXPECT_FALSE(e.front.error.empty()) << c.name;
    }
    e.finish_after_thread();
    // Reading errors are shown under the title "Import", whereas container errors use "Import
    // Mesh".
    EXPECT_EQ(e.messages, std::vector<std::string>{"Import: " + e.front.error}) << c.name;
    EXPECT_EQ(e.notes.back(), mesh_import_ended) << c.name;
    EXPECT_TRUE(e.jobs.empty()) << c.name;
    EXPECT_TRUE(e.meshes_stored.empty()) << c.name;
  }
}

TEST(MeshImportFront, AnImportWithoutTexturesSendsOneRequest) {
  import_folder folder("mesh_import_front_plain");
  fake_editor e;
  e.chosen_path = folder.write("triangle.obj", triangle_obj);
  e.ended_in = folder.path.string();
  // The import must find its files without changing the working directory, which the whole process
  // shares.
  const fs::path before = fs::current_path();
  ASSERT_EQ(start_mesh_import(e.front), 0);
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(e.notes, std::vector<int32_t>{mesh_import_succeeded});
  e.finish_after_thread();
  EXPECT_TRUE(e.messages.empty());
  ASSERT_EQ(e.meshes_stored.size(), 1u);
  EXPECT_EQ(meshed_point_count(e.model), 0);  // reset once written
  ASSERT_EQ(e.jobs.size(), 1u);
  const std::vector<uint8_t>& job = e.jobs[0];
  // One request for one key: 9 bytes of head plus 16 bytes of key.
  ASSERT_EQ(job.size(), 25u);
  EXPECT_EQ(get_u32le(job.data()), uint32_t(REQUEST_TYPE_TEST_CONTAINERS_EXIST));
  EXPECT_EQ(get_u32le(job.data() + request_test_containers_exist::request_number), 3000u);
  EXPECT_EQ(job[request_test_containers_exist::kind], 0);
  EXPECT_EQ(key_at(job, 0), e.meshes_stored[0].first);
  EXPECT_EQ(e.handed_mesh, e.meshes_stored[0].first);
  EXPECT_EQ(e.handed_number, 2);
  EXPECT_TRUE(e.handed_textures.empty());
  // The keys are handed over before the first job goes out, so they are in place by the time a
  // request is under way.
  EXPECT_EQ(e.jobs_at_hand_over, 0u);
  EXPECT_EQ(e.dialog_folders, std::vector<std::string>{""});
  // The next dialog opens where this one ended.
  e.cancel = true;
  start_mesh_import(e.front);
  EXPECT_EQ(e.dialog_folders.back(), folder.path.string());
}

TEST(MeshImportFront, TexturesAreAnnouncedBeforeTheMesh) {
  import_folder folder("mesh_import_front_textures");
  // Needs ImageMagick's convert on the path. The two colours make two files with different
  // contents.
  ASSERT_EQ(std::system(("convert -size 4x4 xc:blue " + (folder.path / "blue.png").string()).c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 4x4 xc:green " + (folder.path / "green.png").string()).c_str()), 0);
  folder.write("two.mtl", "newmtl a\nmap_Kd blue.png\nnewmtl b\nmap_Kd green.png\n");
  fake_editor e;
  e.chosen_path = folder.write("two.obj", "mtllib two.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                          "usemtl a\nf 1 2 3\nusemtl b\nf 2 4 3\n");
  ASSERT_EQ(start_mesh_import(e.front), 0);
  e.finish_after_thread();
  ASSERT_EQ(e.textures_stored.size(), 2u);
  ASSERT_EQ(e.jobs.size(), 2u);
  // Both texture keys travel in one request, 9 + 2 * 16 = 41 bytes, in the order in which they
  // were stored. The mesh key follows in a job of its own with kind 0.
  EXPECT_EQ(e.jobs[0].size(), 9u + 32u);
  EXPECT_EQ(e.jobs[0][request_test_containers_exist::kind], 1);
  EXPECT_EQ(key_at(e.jobs[0], 0), e.textures_stored[0].first);
  EXPECT_EQ(key_at(e.jobs[0], 1), e.textures_stored[1].first);
  EXPECT_EQ(e.jobs[1][request_test_containers_exist::kind], 0);
  EXPECT_EQ(e.handed_textures.size(), 2u);
}

// 10485760 bytes, exactly 10 * 1024 * 1024, are already refused, and one byte less passes. The
// filler bytes are no real container, which shows that store_imported_mesh leaves the validity
// check to finish_mesh_import.
TEST(MeshImportFront, BlobsAtTheSizeLimitAndRefusedBlobs) {
  const struct {
    size_t size;
    int store_result;
    std::string message;
  } cases[] = {
      {10485760, 0, "Import Mesh: error: mesh container > 10 MB"},
      {10485759, 0, ""},
      {1000, -1, "Import Mesh: error: mesh container not stored"},
  };
  for (const auto& c : cases) {
    fake_editor e;
    std::vector<uint8_t> blob(c.size, 7);
    e.mesh_store_result = c.store_result;
    store_imported_mesh(e.front, blob);
    // The blob is emptied whether it was stored or refused, so a caller cannot use it afterwards.
    EXPECT_TRUE(blob.empty()) << c.size;
    if (c.message.empty()) {
      EXPECT_TRUE(e.messages.empty());
      ASSERT_EQ(e.meshes_stored.size(), 1u);
      EXPECT_EQ(e.meshes_stored[0].second, c.size);
      ASSERT_EQ(e.jobs.size(), 1u);
      EXPECT_TRUE(e.notes.empty());
    } else {
      EXPECT_EQ(e.messages, std::vector<std::string>{c.message}) << c.size;
      EXPECT_EQ(e.notes, std::vector<int32_t>{mesh_import_ended}) << c.size;
      EXPECT_TRUE(e.jobs.empty()) << c.size;
      // Still the starting value: a refused mesh stops before the hand-over, not just before the
      // request.
      EXPECT_EQ(e.handed_number, -1) << c.size;
    }
  }

  // A model whose container fails the check is refused like the others.
  fake_editor e;
  meshed_add_material(e.model);
  for (int k = 0; k < 3; ++k) meshed_add_point(e.model, meshed_position{k * 1000, k * 500, 0});
  meshed_add_polygon(e.model);  // its corners never set
  // Called directly, as if a thread had succeeded. The container is checked before the store hook
  // is reached, so nothing lands in the cache.
  finish_mesh_import(e.front, false);
  EXPECT_EQ(e.messages, std::vector<std::string>{"Import Mesh: error: mesh container invalid"});
  EXPECT_EQ(e.notes, std::vector<int32_t>{mesh_import_ended});
  EXPECT_TRUE(e.meshes_stored.empty());
  EXPECT_TRUE(e.jobs.empty());
}

}  // namespace
}  // namespace tavrin

// meshio/mesh_import_front.cpp: the import's file dialog, thread, checks,
// storing and announcing.
#include "meshio/mesh_import_front.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/language.h"
#include "mesh/model/meshed_save.h"
#include "meshio/collada_import.h"
#include "meshio/glb_import.h"
#include "meshio/obj_import.h"
#include "protocol/jobs_containers.h"

namespace tavrin {

namespace {

constexpr char import_title[] = "Import";
constexpr char import_mesh_title[] = "Import Mesh";

// A hook may be left unset; calling an empty std::function would throw, so it is tested first here
// and wherever else the front uses one.
void notify(const mesh_import_front& front, int32_t value) {
  if (front.hooks.notify_editor) front.hooks.notify_editor(value);
}

void message(const mesh_import_front& front, std::string_view title, std::string_view text) {
  if (front.hooks.show_message) front.hooks.show_message(title, text);
}

// Shows the refusal and ends the import without a mesh.
void refuse(const mesh_import_front& front, std::string_view title, std::string_view text) {
  message(front, title, text);
  notify(front, mesh_import_ended);
}

// Folds only the ASCII letters A to Z; other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

// The extension alone picks the importer, not the file's contents. Returns 0 on success; otherwise
// the text in front.error is what the window later shows.
int run_importer(mesh_import_front& front) {
  meshed_model& m = *front.model;
  const texture_store& store = front.hooks.store_texture;
  if (has_file_extension(front.path, "glb")) return import_glb(m, front.path, store, front.texture_keys, front.error);
  if (has_file_extension(front.path, "dae"))
    return import_collada_file(m, front.path, store, front.texture_keys, front.error);
  if (has_file_extension(front.path, "obj"))
    return import_obj_file(m, front.path, store, front.texture_keys, front.error);
  front.error = "error: bad file extension";
  return -1;
}

// The textures' requests (at most 9000 keys each), then the mesh's.
std::vector<std::vector<uint8_t>> test_requests(const std::vector<meshed_texture_key>& textures,
                                                const meshed_texture_key& mesh) {
  std::vector<std::vector<uint8_t>> jobs;
  // 20000 textures make requests of 9000, 9000 and 2000 keys, then the mesh's own. Without
  // textures the loop does not run and only the mesh is asked about.
  for (size_t first = 0; first < textures.size(); first += mesh_import_keys_per_request) {
    const size_t count = std::min(mesh_import_keys_per_request, textures.size() - first);
    jobs.push_back(mesh_import_test_request(1, textures.data() + first, count));
  }
  jobs.push_back(mesh_import_test_request(0, &mesh, 1));
  return jobs;
}

}  // namespace

std::string mesh_import_too_many_text() {
  return language_index == language_french   ? "trop de meshs"
         : language_index == language_german ? "zuviele Meshs"
                                             : "too many meshes";
}

bool has_file_extension(std::string_view path, std::string_view extension) {
  // The whole path is searched, so for "dir.x/mesh" the rest is "x/mesh", which matches no
  // extension.
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return equal_ignoring_case(path.substr(dot + 1), extension);
}

// `visible` is the state of the idle editor: the busy control gets the opposite.
void set_import_controls(const mesh_import_front& front, bool visible) {
  if (!front.hooks.show_control) return;
  for (int32_t control : mesh_import_hidden_controls) front.hooks.show_control(control, visible);
  front.hooks.show_control(mesh_import_busy_control, !visible);
}

int start_mesh_import(mesh_import_front& front) {
  const uint32_t meshes = front.hooks.mesh_count ? front.hooks.mesh_count() : 0;
  // Tested before any control is hidden, so this refusal needs no notification to bring them back.
  // Every failure further down has to post mesh_import_ended.
  if (meshes >= mesh_import_mesh_limit) {
    message(front, import_mesh_title, mesh_import_too_many_text());
    return -1;
  }
  set_import_controls(front, false);
  std::string path, ended_in;
  const bool chosen = front.hooks.choose_file &&
                      front.hooks.choose_file(mesh_import_dialog_title, mesh_import_dialog_filter,
                                              front.import_folder, path, ended_in);
  // The folder is remembered even when the dialog was cancelled.
  if (!ended_in.empty()) front.import_folder = ended_in;
  if (!chosen || path.empty()) {
    notify(front, mesh_import_ended);
    return -1;
  }
  front.path = path;
  // Cleared before the thread starts, because the error text belongs to that thread from then on.
  front.error.clear();
  // The thread holds a reference to the front, which must therefore stay alive and in place until
  // the thread is done.
  if (!front.hooks.start_thread || !front.hooks.start_thread([&front] { mesh_import_thread(front); })) {
    notify(front, mesh_import_ended);
    return -1;
  }
  return 0;
}

void mesh_import_thread(mesh_import_front& front) {
  // Drops keys left from an earlier import, so that only this file's textures are announced.
  front.texture_keys.clear();
  const int result = run_importer(front);
  if (front.error.size() >= mesh_import_error_size) front.error.resize(mesh_import_error_size - 1);
  // Comes last: once it is posted the window thread may read the error and the keys, so nothing
  // may touch them here afterwards.
  notify(front, result == 0 ? mesh_import_succeeded : mesh_import_failed);
}

// Runs on the window thread after the import thread's notification, when the model and the error
// text are its to use.
void finish_mesh_import(mesh_import_front& front, bool failed) {
  if (failed) {
    refuse(front, import_title, front.error);
    return;
  }
  std::vector<uint8_t> blob;
  const int32_t written = meshed_save_blob(*front.model, blob);
  // The container now holds what is needed, so the model is emptied whether or not writing it
  // succeeded.
  meshed_reset(*front.model);
  if (written < 0) {
    refuse(front, import_mesh_title, "error: mesh container invalid");
    return;
  }
  store_imported_mesh(front, blob);
}

void store_imported_mesh(mesh_import_front& front, std::vector<uint8_t>& blob) {
  // A container of exactly 10485760 bytes is already refused.
  if (blob.size() >= mesh_import_blob_limit) {
    // Swapping with an empty vector gives the memory back, which clear would not do. The caller's
    // blob ends up empty on every path.
    std::vector<uint8_t>().swap(blob);
    refuse(front, import_mesh_title, "error: mesh container > 10 MB");
    return;
  }
  // The key is computed from the container's bytes, so the same mesh written again gets the same
  // key.
  signature sig;
  compute_signature(blob.data(), blob.size(), sig);
  meshed_texture_key key;
  std::copy(std::begin(sig.bytes), std::end(sig.bytes), key.begin());
  // Without a hook this counts as not stored, and the import is refused.
  const int stored = front.hooks.store_mesh ? front.hooks.store_mesh(key, blob) : -1;
  std::vector<uint8_t>().swap(blob);
  if (stored < 0) {
    refuse(front, import_mesh_title, "error: mesh container not stored");
    return;
  }
  // The count before the new mesh is attached: with 3 meshes in the object the number is 3.
  const uint32_t mesh_number = front.hooks.mesh_count ? front.hooks.mesh_count() : 0;
  std::vector<meshed_texture_key> textures = std::move(front.texture_keys);
  front.texture_keys.clear();
  // The requests are built before the hand-over, which moves the texture keys away.
  const std::vector<std::vector<uint8_t>> jobs = test_requests(textures, key);
  // The answer step must know the upload before the first answer can come.
  if (front.hooks.hand_over_upload) front.hooks.hand_over_upload(std::move(textures), key, mesh_number);
  // No mesh_import_ended is posted on this path; the answer step does that once it has attached
  // the mesh.
  if (front.hooks.send_job)
    for (const std::vector<uint8_t>& job : jobs) front.hooks.send_job(job);
}

// The head is followed by 16 bytes per key, so two keys take head_size + 32 bytes. The vector
// starts zeroed, so head bytes not written here are 0. The number of keys is not written; it shows
// only in the job's length.
std::vector<uint8_t> mesh_import_test_request(uint8_t kind, const meshed_texture_key* keys, size_t count) {
  std::vector<uint8_t> job(request_test_containers_exist::head_size + 16 * count);
  put_u32le(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(job.data() + request_test_containers_exist::request_number, mesh_import_request_number);
  job[request_test_containers_exist::kind] = kind;
  for (size_t k = 0; k < count; ++k)
    std::memcpy(job.data() + request_test_containers_exist::head_size + 16 * k, keys[k].data(), 16);
  return job;
}

}  // namespace tavrin

// client/core/object_mesh_upload.cpp: uploading an imported mesh and its
// textures, then attaching the mesh.
#include "client/core/object_mesh_upload.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "client/core/container_replies.h"
#include "client/core/dialog_notes.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"

namespace tavrin {

namespace {

constexpr uint8_t texture_kind = 1;
constexpr uint8_t mesh_kind = 0;
constexpr uint8_t attach_operation = 1;
constexpr int32_t object_editor_dialog = 7;
constexpr int32_t mesh_set_note = 2000;

// At most one upload waits at a time; the default state, with pending false, stands for none.
struct pending_upload {
  bool pending = false;
  uint32_t object_id = 0;
  std::vector<object_mesh_key> textures;
  size_t textures_answered = 0;  // answers may come in several requests
  object_mesh_key mesh{};
  uint32_t mesh_number = 0;
};

std::mutex upload_lock;
pending_upload upload;  // guarded by upload_lock

bool is_null(const object_mesh_key& key) {
  return std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; });
}

// The job has one byte for the mesh number, so a number above 255 loses its high bits: 257 goes
// out as 1.
void send_set_object_mesh(const pending_upload& u) {
  uint8_t job[request_set_object_mesh::size] = {};
  put_u32le(job, REQUEST_TYPE_SET_OBJECT_MESH);
  put_u32le(job + request_set_object_mesh::object_id, u.object_id);
  job[request_set_object_mesh::operation] = attach_operation;
  job[request_set_object_mesh::mesh_nr] = uint8_t(u.mesh_number);
  std::memcpy(job + request_set_object_mesh::signature, u.mesh.data(), 16);
  put_server_job(6, job, sizeof job);
}

// The textures named by this answer that the server lacks.
std::vector<object_mesh_key> take_missing_textures(const uint8_t* answers, uint32_t count) {
  std::vector<object_mesh_key> missing;
  // The caller holds upload_lock. Answers follow the order of the handed-over keys, and
  // textures_answered is the place where the next batch goes on. With 5 textures and batches of 3
  // and 4 answers, the first covers keys 0 to 2; the second starts at 3 and is cut to 2, so
  // surplus answers never read past the list.
  const size_t first = upload.textures_answered;
  const size_t n = std::min<size_t>(count, upload.textures.size() - first);
  for (size_t k = 0; k < n; ++k)
    if (answers[k] == 0) missing.push_back(upload.textures[first + k]);
  upload.textures_answered += n;
  return missing;
}

}  // namespace

void begin_object_mesh_upload(uint32_t object_id, std::vector<object_mesh_key> textures,
                              const object_mesh_key& mesh, uint32_t mesh_number) {
  std::lock_guard<std::mutex> hold(upload_lock);
  // A new hand-over replaces one that still waits and starts its answer count at 0 again.
  upload = pending_upload{true, object_id, std::move(textures), 0, mesh, mesh_number};
}

bool object_mesh_upload_pending() {
  std::lock_guard<std::mutex> hold(upload_lock);
  return upload.pending;
}

void clear_object_mesh_upload() {
  std::lock_guard<std::mutex> hold(upload_lock);
  upload = pending_upload{};
}

void object_editor_mesh_answers(uint8_t kind, const uint8_t* answers, uint32_t count) {
  if (kind == texture_kind) {
    std::vector<object_mesh_key> missing;
    {
      // The lock covers just the bookkeeping; the uploads run after its release, so begin, clear
      // and pending never wait for them.
      std::lock_guard<std::mutex> hold(upload_lock);
      if (!upload.pending) return;
      missing = take_missing_textures(answers, count);
    }
    for (const object_mesh_key& key : missing) upload_cached_container(texture_kind, key.data());
    return;
  }
  // An empty mesh answer leaves the upload waiting, since there is no byte to decide on.
  if (kind != mesh_kind || count == 0) return;
  pending_upload u;
  {
    std::lock_guard<std::mutex> hold(upload_lock);
    if (!upload.pending) return;
    u = std::move(upload);
    // Moving from a struct leaves its plain fields as they were, so pending would still be true;
    // this reset makes a second mesh answer find nothing and attach nothing.
    upload = pending_upload{};
  }
  // The mesh upload is started before the attach job is put. A null mesh key skips the upload, yet
  // the job is still sent.
  if (!is_null(u.mesh) && answers[0] == 0) upload_cached_container(mesh_kind, u.mesh.data());
  send_set_object_mesh(u);
  note_dialog(object_editor_dialog, mesh_set_note);
}

}  // namespace tavrin

// meshio/mesh_import_front.h: adding a mesh to the object being edited from
// a .glb, .dae or .obj file.
//
// The object editor window (dialog 7) calls start_mesh_import when its
// import button is pressed: the front asks for a file, then runs the
// matching importer on a thread of its own, which posts 4000 (success) or
// 4001 (failure) to the window. The window then calls finish_mesh_import:
// the model is written as a mesh container, checked, stored in the client
// cache under its signature and handed over for upload with the textures
// the importer stored; the server is asked which of them it lacks
// (REQUEST_TYPE_TEST_CONTAINERS_EXIST, request number 3000, textures first).
// The client core's answer step uploads what is missing, attaches the mesh
// and posts 2000. Every way to end without a mesh also posts 2000, on which
// the window shows its controls again (set_import_controls).
//
//   idle --start--> file dialog --chosen--> import thread running
//        (controls hidden)   \--cancelled: 2000 (idle)
//   import thread --4000--> finish: refused (message, 2000, idle)
//                                   or handed over for upload
//                --4001--> finish: message, 2000 (idle)
//
// Threads: the window thread owns the front, its path and folder; the import
// thread owns the mesh model and the error text from its start until it
// posts 4000 or 4001. The process's current folder is never read or
// changed: the dialog starts in the remembered folder and reports where it
// ended, and the importers find the files a document names beside it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/pbr_textures.h"

namespace tavrin {

inline constexpr uint32_t mesh_import_mesh_limit = 32;
inline constexpr size_t mesh_import_blob_limit = 10485760;
inline constexpr size_t mesh_import_error_size = 100;
inline constexpr uint32_t mesh_import_request_number = 3000;
inline constexpr size_t mesh_import_keys_per_request = 9000;

// Notifications posted to the object editor.
inline constexpr int32_t mesh_import_ended = 2000;
inline constexpr int32_t mesh_import_succeeded = 4000;
inline constexpr int32_t mesh_import_failed = 4001;

// Controls of the object editor: those an import hides, and the one it
// shows meanwhile.
inline constexpr int32_t mesh_import_hidden_controls[] = {200, 300, 6100, 6200, 6600};
inline constexpr int32_t mesh_import_busy_control = 6000;

inline constexpr char mesh_import_dialog_title[] = "Select Mesh (.glb, .obj, .dae)";
inline constexpr char mesh_import_dialog_filter[] = "mesh=*.glb;*.obj;*.dae\n";

// What the front needs of the windows, the client cache and the server
// connection; app/ binds them.
struct mesh_import_hooks {
  // The number of meshes of the object (the editor's mesh list).
  std::function<uint32_t()> mesh_count;
  std::function<void(std::string_view title, std::string_view text)> show_message;
  std::function<void(int32_t control, bool visible)> show_control;
  std::function<void(int32_t value)> notify_editor;
  // The open-file dialog, starting in `folder` (the current one when
  // empty): false when cancelled, else the path and the folder it ended in.
  std::function<bool(std::string_view title, std::string_view filter, const std::string& folder,
                     std::string& path, std::string& ended_in)>
      choose_file;
  // Runs the body on a new thread: false when none can be started.
  std::function<bool(std::function<void()> body)> start_thread;
  // Keep a texture (kind 1) or the mesh (kind 0) in the client cache.
  texture_store store_texture;
  std::function<int(const meshed_texture_key& key, const std::vector<uint8_t>& blob)> store_mesh;
  // Hands the upload over to the answer step (texture keys, the mesh key
  // and the mesh number), before the requests go.
  std::function<void(std::vector<meshed_texture_key> textures, const meshed_texture_key& mesh,
                     uint32_t mesh_number)>
      hand_over_upload;
  // Puts a job on channel 6 to the server.
  std::function<void(const std::vector<uint8_t>& job)> send_job;
};

struct mesh_import_front {
  meshed_model* model = nullptr;
  mesh_import_hooks hooks;
  std::string path;           // window thread, before the import thread starts
  std::string error;          // the import thread's, then the window's
  std::string import_folder;  // where the last file dialog ended
  std::vector<meshed_texture_key> texture_keys;  // the import thread's
};

// 0 once the import thread runs, else -1.
int start_mesh_import(mesh_import_front& front);
void set_import_controls(const mesh_import_front& front, bool visible);
// The import thread's body.
void mesh_import_thread(mesh_import_front& front);
// The last '.' lies after the first character and the rest equals the
// extension without regard to case.
bool has_file_extension(std::string_view path, std::string_view extension);
// On 4000 (failed false) and 4001 (failed true).
void finish_mesh_import(mesh_import_front& front, bool failed);
// The written container: refused at 10 MiB or more, else stored, handed
// over and announced to the server.
void store_imported_mesh(mesh_import_front& front, std::vector<uint8_t>& blob);

// REQUEST_TYPE_TEST_CONTAINERS_EXIST with request number 3000.
std::vector<uint8_t> mesh_import_test_request(uint8_t kind, const meshed_texture_key* keys, size_t count);
std::string mesh_import_too_many_text();

}  // namespace tavrin

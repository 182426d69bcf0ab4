// ui/object_editor_window.h: the object editor window (dialog 7) in the
// form the mesh import and export need until the editor's full window
// comes: the object's name, the list of its meshes (4080), the list of its
// items (5010), the import (6100) and export (300) buttons, the mesh count
// (4090), the "importing" line (6000), "Import .wav" (6600) and Close (200).
//
//   open                 the window takes the edited object, clears a
//                        waiting upload of an earlier import and asks the
//                        server for the object's items (list state 1)
//   6100 pressed         start_mesh_import, unless an upload is waiting
//                        or an import thread still runs
//   300 pressed          queue_mesh_export of the object's parts; the
//                        controls stay hidden until 2000
//   6600 pressed         open_sound_import for the edited object (the
//                        Import Sound window, or a reset of it when open)
//   notification 2000    controls shown again; a mesh that the server
//                        attached is added to list 4080
//   notification 3000    drain_object_item_events; list 5010 is rebuilt
//                        when the items changed
//   notification 4000/1  finish_mesh_import
//
// The cache, the server and the threads are reached through the services
// that the program's assembly sets (app/); the item events come through
// object_editor_item_events, which the channel-6 handlers feed.
//
// Threads: the handler on the window thread; the openers from any thread
// holding no lock the window thread takes (window_catalogue.h); the import
// thread owns the import model from its start until it posts 4000 or 4001,
// and the model outlives a closed window while that thread runs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialog_record.h"
#include "meshio/export_job.h"
#include "meshio/object_item_list.h"
#include "meshio/pbr_textures.h"

namespace tavrin {

// Control ids of the window.
namespace object_editor_control {
constexpr int32_t close_button = 200;
constexpr int32_t export_button = 300;
constexpr int32_t mesh_list = 4080;
constexpr int32_t item_list = 5010;
constexpr int32_t importing_text = 6000;
constexpr int32_t import_button = 6100;
constexpr int32_t name_text = 6200;
constexpr int32_t mesh_count_text = 4090;
constexpr int32_t sound_import_button = 6600;
}  // namespace object_editor_control

inline constexpr int32_t object_items_changed_note = 3000;

struct object_editor_services {
  texture_store store_texture;  // a texture (kind 1) into the client cache
  std::function<int(const meshed_texture_key& key, const std::vector<uint8_t>& blob)> store_mesh;  // kind 0
  std::function<void(const std::vector<uint8_t>& job)> send_job;  // channel 6 to the server
  std::function<bool(std::function<void()> body)> start_thread;   // false when none starts
  // The open-file dialog: the toolkit's chooser when empty.
  std::function<bool(std::string_view title, std::string_view filter, const std::string& folder,
                     std::string& path, std::string& ended_in)>
      choose_file;
};
void set_object_editor_services(object_editor_services services);
// Replaces the open-file dialog of the services set (empty: the toolkit's).
void set_object_editor_file_chooser(decltype(object_editor_services::choose_file) chooser);

// The object the window edits.
struct object_editor_subject {
  uint32_t object_id = 0;
  std::string name;  // 8-bit text
  std::vector<export_part> parts;
};
// From the cached object row (page 0) and its parts as the client core
// copied them when the server opened the object for editing.
object_editor_subject subject_of_object_row(const uint8_t* page0, const uint8_t* parts);

// Opens the window on the object, or shows it the object when it is open.
void open_object_editor(const object_editor_subject& subject);
// open_object_editor on the object that the client core holds open.
void open_object_editor_on_edited_object();
void object_editor_window_handler(dialog_event* event);

// The queue the channel-6 handlers fill and the window drains.
object_item_event_queue& object_editor_item_events();
// An item message of the client core (i32 kind, u32 object, then the
// request and the items, one item, or the item number) as an event; false
// for a message that breaks that layout.
bool object_item_event_from_message(const std::vector<uint8_t>& message, object_item_event& event);

// The window's state (tests): items shown in 5010 and the list state.
const object_item_list_state& object_editor_item_state();

}  // namespace tavrin

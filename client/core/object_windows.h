// client/core/object_windows.h: what the object events tell the windows
// that show objects, and what they need to know of those windows.
//
//   object editor (dialog 7)   open flag and edited object id; a locked
//                              queue of messages (kinds 0..5), each followed
//                              by note 1200; the last mesh-lock answer (13
//                              bytes), followed by note 50
//   mesh editor (dialog 8)     open flag, edited object id and mesh part
//   object list (dialog 9)     open flag and shown area; whether it waits
//                              for its area's attribute list
//   texture memory window      whether it asked to hear of object changes
//   change markers             the scene's display flag and a queue of at
//                              most 8192 waiting markers
//
// The windows write their view while they are open (nothing is open until
// they exist); the channel-6 thread reads it. Every piece of state has one
// lock.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/core/cache_cleanup.h"

namespace tavrin {

constexpr int32_t object_editor_dialog = 7;
constexpr int32_t mesh_editor_dialog = 8;
constexpr int32_t object_list_dialog = 9;
constexpr int32_t texture_memory_dialog = 27;
constexpr int32_t object_editor_message_note = 1200;
constexpr int32_t mesh_lock_answer_note = 50;
constexpr int32_t object_gone_note = 9999;
constexpr int32_t object_list_changed_base = 1000000;
constexpr int32_t object_list_gone_base = 2000000;
constexpr uint32_t change_marker_limit = 8192;

enum object_editor_message_kind : int32_t {
  editor_position_changed = 0,
  editor_moved_to_area = 1,
  editor_attributes_changed = 2,
  editor_part_position_changed = 3,
  editor_parts_changed = 4,
  editor_mesh_signature_changed = 5,
};

struct object_window_view {
  bool editor_open = false;
  uint32_t editor_object_id = 0;
  bool mesh_editor_open = false;
  uint32_t mesh_editor_object_id = 0;
  uint8_t mesh_editor_part = 0;
  bool list_open = false;
  cache_area list_area{};
  bool list_waits_for_attributes = false;
  bool texture_memory_watch = false;
};
object_window_view object_windows();
void set_object_windows(const object_window_view& view);
// Clears the list's wait; true when it was waiting.
bool take_object_list_wait();

// The object list's answer to its attribute request: area and value.
struct object_list_answer {
  cache_area area;
  uint32_t value = 0;
};
void give_object_list_answer(object_list_answer answer);
std::optional<object_list_answer> take_object_list_answer();

// Pushes one message when the editor shows `object_id`, then note 1200.
void push_object_editor_message(uint32_t object_id, std::vector<uint8_t> message);
std::vector<std::vector<uint8_t>> take_object_editor_messages();
// The object list's note `base + nr` when it shows `area`.
void note_object_list(cache_area area, int32_t base, uint16_t nr);

void store_mesh_lock_answer(const uint8_t job[13]);
std::array<uint8_t, 13> last_mesh_lock_answer();

struct change_marker {
  cache_area area;
  int8_t level = 0;
  float x = 0, z = 0, y = 0;  // metres inside the area
};
void set_change_markers_shown(bool shown);
bool change_markers_shown();
// False when the display is off or the queue is full.
bool queue_change_marker(const change_marker& marker);
std::vector<change_marker> take_change_markers();

}  // namespace tavrin

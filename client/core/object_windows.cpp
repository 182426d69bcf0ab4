/*
 * Holds small pieces of state that one thread leaves and another picks up, in three groups that
 * each have their own mutex: the view with the list answer, the editor's messages with the
 * mesh-lock answer, and the change markers. Readers get copies, and the take functions hand over
 * the content and leave the state empty in one locked step. Functions that notify a dialog first
 * copy the view or store the data, release the lock, and then send the note, so no two of these
 * locks are held together.
 */
#include "client/core/object_windows.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"

namespace tavrin {

namespace {

std::mutex view_mutex;
object_window_view view;  // guarded by view_mutex
std::optional<object_list_answer> list_answer;  // guarded by view_mutex

std::mutex editor_mutex;
std::vector<std::vector<uint8_t>> editor_messages;  // guarded by editor_mutex
std::array<uint8_t, 13> mesh_lock_answer{};         // guarded by editor_mutex

std::mutex marker_mutex;
bool markers_shown = false;          // guarded by marker_mutex
std::deque<change_marker> markers;  // guarded by marker_mutex

}  // namespace

object_window_view object_windows() {
  std::lock_guard hold(view_mutex);
  return view;
}

void set_object_windows(const object_window_view& replacement) {
  std::lock_guard hold(view_mutex);
  // Replaces every field, list_waits_for_attributes included, so a caller that changes one field
  // must carry the others over.
  view = replacement;
}

bool take_object_list_wait() {
  std::lock_guard hold(view_mutex);
  bool waited = view.list_waits_for_attributes;
  view.list_waits_for_attributes = false;
  return waited;
}

void give_object_list_answer(object_list_answer answer) {
  std::lock_guard hold(view_mutex);
  // One slot, not a queue: an answer that was not taken yet is overwritten.
  list_answer = answer;
}

std::optional<object_list_answer> take_object_list_answer() {
  std::lock_guard hold(view_mutex);
  return std::exchange(list_answer, std::nullopt);
}

void push_object_editor_message(uint32_t object_id, std::vector<uint8_t> message) {
  object_window_view shown = object_windows();
  if (!shown.editor_open || shown.editor_object_id != object_id) return;
  {
    std::lock_guard hold(editor_mutex);
    // Stored before the note goes out, so the editor finds the message when it reacts.
    editor_messages.push_back(std::move(message));
  }
  note_dialog(object_editor_dialog, object_editor_message_note);
}

std::vector<std::vector<uint8_t>> take_object_editor_messages() {
  std::lock_guard hold(editor_mutex);
  return std::exchange(editor_messages, {});
}

void note_object_list(cache_area area, int32_t base, uint16_t nr) {
  object_window_view shown = object_windows();
  // The note number carries the object number: base 1000000 with nr 5 gives 1000005. As nr is at
  // most 65535, the ranges of the two list bases cannot overlap.
  if (shown.list_open && shown.list_area == area) note_dialog(object_list_dialog, base + nr);
}

void store_mesh_lock_answer(const uint8_t job[13]) {
  {
    std::lock_guard hold(editor_mutex);
    std::memcpy(mesh_lock_answer.data(), job, mesh_lock_answer.size());
  }
  note_dialog(object_editor_dialog, mesh_lock_answer_note);
}

std::array<uint8_t, 13> last_mesh_lock_answer() {
  std::lock_guard hold(editor_mutex);
  return mesh_lock_answer;
}

void set_change_markers_shown(bool shown) {
  std::lock_guard hold(marker_mutex);
  markers_shown = shown;
}

bool change_markers_shown() {
  std::lock_guard hold(marker_mutex);
  return markers_shown;
}

bool queue_change_marker(const change_marker& marker) {
  std::lock_guard hold(marker_mutex);
  // A full queue refuses the new marker and keeps the older ones. Switching the display off stops
  // new markers but leaves the queued ones to be taken.
  if (!markers_shown || markers.size() >= change_marker_limit) return false;
  markers.push_back(marker);
  return true;
}

std::vector<change_marker> take_change_markers() {
  std::lock_guard hold(marker_mutex);
  std::vector<change_marker> taken(markers.begin(), markers.end());
  markers.clear();
  return taken;
}

}  // namespace tavrin

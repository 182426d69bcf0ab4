/*
 * Runs the dialog that edits one object: it lists the object's meshes and items and starts mesh
 * imports and exports. An opener stores the object in next_subject under a lock and then opens or
 * notifies the window, whose thread copies it out in show_subject and drops what belonged to the
 * previous object. Results of slower work come back as notifications, which on_notification passes
 * to the import front, the controls or the item queue. The import front reaches the dialog, the
 * cache and the server through the hooks set in bind_import_front.
 */
#include "ui/object_editor_window.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "client/core/editing_events.h"
#include "client/core/main_window.h"
#include "client/core/object_mesh_upload.h"
#include "foundation/bytes.h"
#include "gfx2d/font_record.h"
#include "gui/control_paint.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/file_chooser.h"
#include "gui/list_control.h"
#include "gui/simple_controls.h"
#include "mesh/model/meshed_model.h"
#include "meshio/export_queue.h"
#include "meshio/mesh_import_front.h"
#include "platform/system_info.h"
#include "protocol/jobs_objects.h"
#include "transport/job_types.h"
#include "ui/client_look.h"
#include "ui/message_window.h"
#include "ui/sound_import_window.h"
#include "ui/user_texts.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

namespace c = object_editor_control;

constexpr int32_t script_window = 17;
constexpr uint32_t item_added_command = 203;
constexpr int32_t show_subject_note = 100;
constexpr int32_t item_line_length = 46;
constexpr int32_t mesh_line_length = 40;

// Byte offsets of the cached object row and of its parts that the window reads.
constexpr size_t row_object_id = 9, row_name = 63, row_name_size = 32, row_part_count = 187;
// Part k starts at byte k * 96: three 16-bit coordinates at 0, 2 and 4, the 8 rotation bytes at 6
// to 13, the mesh key from 64. Part 2 thus starts at 192 and its key at 256.
constexpr size_t part_size = 96, part_position = 0, part_rotation = 6, part_mesh_key = 64;
constexpr uint32_t max_parts = 32;

object_editor_services services;                  // set before the window thread starts
object_item_event_queue item_events;              // the channel-6 thread pushes, the window takes
std::atomic<bool> import_thread_running{false};   // from the thread's start until its body returns
std::mutex subject_lock;
object_editor_subject next_subject;  // shown at the next create or note 100; guarded by subject_lock

// Window thread only.
struct editor_window_state {
  object_editor_subject subject;
  std::unique_ptr<meshed_model> model = std::make_unique<meshed_model>();
  mesh_import_front front;
  object_item_list_state items;
  // Goes on counting when the subject changes, so a new request does not reuse the number of the
  // one before it.
  uint32_t last_item_request = 0;
  std::optional<meshed_texture_key> handed_mesh;  // handed over for upload, not attached yet
};
// A function static is built on first use and kept when the dialog closes, so the pointer from the
// front to the model stays valid for an import that is still running.
editor_window_state& window_state() {
  static editor_window_state state;
  return state;
}

// Four bytes make eight hex digits, and the ninth place holds the closing zero: 0a 1b ff 00 gives
// "0a1bff00".
std::string hex_start(const export_key& key) {
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", key[0], key[1], key[2], key[3]);
  return text;
}

std::string mesh_line(size_t number, const export_key& key) {
  return std::to_string(number) + "  " + hex_start(key);
}

// Counts the lines of the list itself, so it has to run after the list changes. 1 gives "1 mesh",
// 0 gives "0 meshes".
void show_mesh_count() {
  const int32_t count = get_item_count(c::mesh_list);
  set_text(std::to_string(count) + (count == 1 ? " mesh" : " meshes"), c::mesh_count_text);
}

void add_mesh_line(const export_key& key) {
  insert_item(0, mesh_line(size_t(get_item_count(c::mesh_list)) + 1, key), c::mesh_list, {});
  show_mesh_count();
}

void clear_list(int32_t id) {
  while (get_item_count(id) > 0) delete_item(1, id);
}

void show_items() {
  clear_list(c::item_list);
  for (const object_item& item : window_state().items.items)
    insert_item(0, format_object_item_line(item), c::item_list, {});
}

// Starts the item state afresh for the current subject. The same request number goes into the
// state and into the job, and a full-list message brings a number back, so an answer can be
// matched to its request.
void ask_for_items(editor_window_state& s) {
  s.items = object_item_list_state{};
  s.items.object_id = s.subject.object_id;
  s.items.list_state = 1;
  s.items.pending_request = ++s.last_item_request;
  // The vector starts as zeros, so job bytes that are not written below go out as 0.
  std::vector<uint8_t> job(request_load_object_items::size);
  put_u32le(job.data(), REQUEST_TYPE_LOAD_OBJECT_ITEMS);
  put_u32le(job.data() + request_load_object_items::tag, s.items.pending_request);
  put_u32le(job.data() + request_load_object_items::object_id, s.subject.object_id);
  if (services.send_job) services.send_job(job);
}

// The window takes the object waiting in next_subject.
void show_subject() {
  editor_window_state& s = window_state();
  {
    // The lock covers just the copy. Openers on other threads may write next_subject at the same
    // time, but the control calls below need no lock.
    std::lock_guard<std::mutex> hold(subject_lock);
    s.subject = next_subject;
  }
  // The upload and the handed mesh belong to the previous object. If handed_mesh stayed set, the
  // next notification 2000 could add that mesh to the new object's list.
  clear_object_mesh_upload();
  s.handed_mesh.reset();
  // The keys stay while an import thread runs, since it may still be using them.
  if (!import_thread_running) s.front.texture_keys.clear();
  set_text(s.subject.name, c::name_text);
  clear_list(c::mesh_list);
  for (const export_part& part : s.subject.parts) add_mesh_line(part.mesh_key);
  // add_mesh_line already updates the count, but an object without parts never gets there and
  // would keep the old text.
  show_mesh_count();
  ask_for_items(s);
  // ask_for_items has just emptied the state, so this removes the old object's lines. The new ones
  // appear once the server's answer has been drained.
  show_items();
  set_import_controls(s.front, true);
}

// path and ended_in are written only after choose_file returns 0, so when no file is chosen the
// caller's values stay as they were.
bool toolkit_choose_file(std::string_view title, std::string_view filter, const std::string& folder,
                         std::string& path, std::string& ended_in) {
  char16_t chosen[chooser_path_capacity];
  if (choose_file(widen_8bit(title), widen_8bit(filter), 0, chosen, u"", file_dialog_owner(edit_object_window),
                  folder) != 0)
    return false;
  path = file_chooser_path_bytes(chosen);
  ended_in = folder_of(path);
  return true;
}

// The exchange tests and claims the flag in one step, so of two callers just one goes on. The
// service is tested first, so a missing one leaves the flag alone.
bool start_import_thread(std::function<void()> body) {
  if (!services.start_thread || import_thread_running.exchange(true)) return false;
  const bool started = services.start_thread([body = std::move(body)] {
    body();
    // The flag falls after body returns. A notification that body posts can therefore be handled
    // while the flag is still true, and a button press at that moment is ignored.
    import_thread_running = false;
  });
  // When no thread starts, the lambda does not run, so the flag must be given back here or every
  // later import would be refused.
  if (!started) import_thread_running = false;
  return started;
}

// Remembers the mesh key before the upload begins, so that import_or_export_ended can list the
// mesh once the upload is no longer pending.
void hand_over_upload(std::vector<meshed_texture_key> textures, const meshed_texture_key& mesh, uint32_t number) {
  editor_window_state& s = window_state();
  s.handed_mesh = mesh;
  begin_object_mesh_upload(s.subject.object_id, std::vector<object_mesh_key>(textures.begin(), textures.end()), mesh,
                           number);
}

// The front keeps a plain pointer, so the model must outlive it. The hooks look up the services at
// each call, so a chooser replaced later takes effect without binding again. A missing store
// service yields -1, and without send_job the job is dropped.
void bind_import_front(mesh_import_front& front, meshed_model& model) {
  front.model = &model;
  mesh_import_hooks& h = front.hooks;
  h.mesh_count = [] { return uint32_t(get_item_count(c::mesh_list)); };
  h.show_message = [](std::string_view title, std::string_view text) {
    show_message_window(widen_8bit(title), widen_8bit(text));
  };
  h.show_control = [](int32_t control, bool visible) { show_control(visible, control); };
  h.notify_editor = [](int32_t value) { notify_dialog(edit_object_window, value); };
  h.choose_file = [](std::string_view title, std::string_view filter, const std::string& folder, std::string& path,
                     std::string& ended_in) {
    return services.choose_file ? services.choose_file(title, filter, folder, path, ended_in)
                                : toolkit_choose_file(title, filter, folder, path, ended_in);
  };
  h.start_thread = start_import_thread;
  h.store_texture = [](const meshed_texture_key& key, const std::vector<uint8_t>& bytes) {
    return services.store_texture ? services.store_texture(key, bytes) : -1;
  };
  h.store_mesh = [](const meshed_texture_key& key, const std::vector<uint8_t>& blob) {
    return services.store_mesh ? services.store_mesh(key, blob) : -1;
  };
  h.hand_over_upload = hand_over_upload;
  h.send_job = [](const std::vector<uint8_t>& job) {
    if (services.send_job) services.send_job(job);
  };
}

// Line numbers count from 1. The two range checks pass over a number with no line, such as 0, or 4
// in a list of 3.
object_item_list_view item_list_view() {
  object_item_list_view view;
  view.add_line = [](std::string_view line) { insert_item(0, line, c::item_list, {}); };
  view.set_line_text = [](int32_t line, std::string_view text) {
    if (line >= 1 && line <= get_item_count(c::item_list)) set_item_text_and_data_8bit(line, text, 0, c::item_list);
  };
  view.select_line = [](int32_t line) {
    if (line >= 1 && line <= get_item_count(c::item_list)) select_item(line, 1, c::item_list);
  };
  view.item_added = [] { notify_main_window(item_added_command); };
  view.notify_scripts = [](uint32_t value) { notify_dialog(script_window, int32_t(value)); };
  return view;
}

void create_object_editor() {
  apply_client_look();
  set_dialog_position(60, 60);
  set_dialog_size(430, 350);
  set_resize_border(0);
  set_title_w(user_text(window_title(edit_object_window)));
  set_close_box(1);
  set_default_font(make_font_record("Microsoft Sans Serif", 16, 0, 0xE0E0E0));
  create_text(10, 10, 410, 16, c::name_text);
  create_listbox(10, 32, 190, 150, 14, 10, mesh_line_length, c::mesh_list);
  create_listbox(210, 32, 210, 250, 14, 10, item_line_length, c::item_list);
  create_text(10, 190, 190, 16, c::mesh_count_text);
  create_button(10, 212, 120, 25, "Import Mesh", c::import_button);
  create_button(10, 244, 120, 25, "Export Meshes", c::export_button);
  create_text(10, 276, 190, 16, c::importing_text);
  set_text("import ...", c::importing_text);
  create_button(10, 296, 80, 25, "Close", c::close_button);
  create_button(100, 296, 100, 25, "Import .wav", c::sound_import_button);
  editor_window_state& s = window_state();
  // Binding comes before show_subject, which hands this front to set_import_controls. show_subject
  // in turn needs the controls created above, because it fills them.
  bind_import_front(s.front, *s.model);
  show_subject();
}

// One import at a time: imports share a single model, front and handed_mesh, so a press is ignored
// until the earlier thread and upload are done.
void press_import() {
  editor_window_state& s = window_state();
  if (object_mesh_upload_pending() || import_thread_running) return;
  start_mesh_import(s.front);
}

void press_export() {
  editor_window_state& s = window_state();
  if (object_mesh_upload_pending() || import_thread_running) return;
  set_import_controls(s.front, false);
  // A queued export brings the controls back through notification 2000. If nothing was queued,
  // there is no such end to wait for, so they return here.
  if (!queue_mesh_export(s.subject.name, s.subject.parts)) set_import_controls(s.front, true);
}

// 2000: an import or an export ended; a mesh the server attached joins the list.
void import_or_export_ended() {
  editor_window_state& s = window_state();
  // An end that arrives while the upload is still pending leaves handed_mesh for a later one. The
  // reset keeps the same mesh from being listed twice.
  if (s.handed_mesh && !object_mesh_upload_pending()) {
    add_mesh_line(*s.handed_mesh);
    s.handed_mesh.reset();
  }
  set_import_controls(s.front, true);
}

// The drain updates the window's item state and can touch single lines through the view. When it
// returns true, the whole list is written again from that state.
void take_item_events() {
  if (drain_object_item_events(item_events, window_state().items, item_list_view())) show_items();
}

void on_notification(int32_t value) {
  switch (value) {
    case show_subject_note: show_subject(); return;
    case mesh_import_ended: import_or_export_ended(); return;
    case object_items_changed_note: take_item_events(); return;
    case mesh_import_succeeded:
    // Both outcomes take the same path, and the second argument is true for a failure.
    case mesh_import_failed: finish_mesh_import(window_state().front, value == mesh_import_failed); return;
    default: return;
  }
}

}  // namespace

void set_object_editor_services(object_editor_services bound) { services = std::move(bound); }

// Assigns without a lock, while the window thread reads the same member when a file is chosen, so
// the two must not happen at once.
void set_object_editor_file_chooser(decltype(object_editor_services::choose_file) chooser) {
  services.choose_file = std::move(chooser);
}

// Reads page0 up to byte 187, so the row needs at least 188 bytes, and parts must hold 96 bytes
// for each part counted.
object_editor_subject subject_of_object_row(const uint8_t* page0, const uint8_t* parts) {
  object_editor_subject subject;
  subject.object_id = get_u32le(page0 + row_object_id);
  const char* name = reinterpret_cast<const char*>(page0 + row_name);
  // A name that fills all 32 bytes has no closing zero, so the length is bounded by the field.
  subject.name.assign(name, strnlen(name, row_name_size));
  // The count byte can say up to 255. A value of 40 is cut to 32, which limits the reading to 3072
  // bytes of parts.
  const uint32_t count = std::min<uint32_t>(page0[row_part_count], max_parts);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* p = parts + k * part_size;
    export_part part;
    // The cast restores the sign: stored 0xFFF6 becomes -10.
    for (int axis = 0; axis < 3; ++axis) part.position_mm[axis] = int16_t(get_u16le(p + part_position + 2 * axis));
    part.packed_rotation = get_u64le(p + part_rotation);
    std::memcpy(part.mesh_key.data(), p + part_mesh_key, part.mesh_key.size());
    subject.parts.push_back(part);
  }
  return subject;
}

// The subject must be in place before the window hears of it, and the lock is released first so
// that the window can take it. If two openers come in quick succession, the window may show just
// the later object.
void open_object_editor(const object_editor_subject& subject) {
  {
    std::lock_guard<std::mutex> hold(subject_lock);
    next_subject = subject;
  }
  open_or_notify_window(edit_object_window);
}

// Works on a copy of the client core's state and does nothing when no object is open for editing.
void open_object_editor_on_edited_object() {
  const object_editor_state edited = copy_object_editor_state();
  if (!edited.open) return;
  open_object_editor(subject_of_object_row(edited.page0.data(), edited.parts.data()));
}

void object_editor_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_object_editor(); return;
    case dialog_event_button:
      if (event->control_id == c::import_button) press_import();
      if (event->control_id == c::export_button) press_export();
      if (event->control_id == c::sound_import_button) open_sound_import(int32_t(window_state().subject.object_id));
      if (event->control_id == c::close_button) close_this_dialog();
      return;
    case dialog_event_close:
      // Closing ends the client core's editing state and marks the window as not open. The
      // window's own state stays in memory.
      close_object_editor_state();
      window_open_flag(edit_object_window) = 0;
      return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_notify: on_notification(event->data[1]); return;
    default: return;
  }
}

object_item_event_queue& object_editor_item_events() { return item_events; }

// Each kind has its own length rule, checked before the items are read. After a false result the
// event may already be partly filled and must not be used.
bool object_item_event_from_message(const std::vector<uint8_t>& message, object_item_event& event) {
  constexpr size_t head = 8, item = object_item_record::size;
  if (message.size() < head) return false;
  const int32_t kind = get_i32le(message.data());
  event = object_item_event{};
  event.object_id = get_u32le(message.data() + 4);
  // Does no bounds check of its own, so each case must check the message length before calling it.
  const auto item_at = [&](size_t at) {
    object_item record;
    std::memcpy(record.data(), message.data() + at, item);
    return record;
  };
  switch (kind) {
    case 0:
      // The minimum of 12 bytes is tested first because the subtraction is unsigned and would wrap
      // for 8 to 11 bytes. Exactly 12 bytes is valid and means an empty list.
      if (message.size() < head + 4 || (message.size() - head - 4) % item != 0) return false;
      event.kind = object_item_event_kind::full_list;
      event.request = get_u32le(message.data() + head);
      for (size_t at = head + 4; at < message.size(); at += item) event.items.push_back(item_at(at));
      return true;
    case 1:
    case 2:
      if (message.size() != head + item) return false;
      event.kind = kind == 1 ? object_item_event_kind::added : object_item_event_kind::updated;
      event.items.push_back(item_at(head));
      return true;
    case 3:
      if (message.size() != head + 4) return false;
      event.kind = object_item_event_kind::deleted;
      event.item_number = get_u32le(message.data() + head);
      return true;
    default: return false;
  }
}

// Returns the live state, not a copy, so it changes as the window thread handles events.
const object_item_list_state& object_editor_item_state() { return window_state().items; }

}  // namespace tavrin

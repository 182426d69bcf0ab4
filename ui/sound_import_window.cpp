/*
 * Runs the window in which a sound file is chosen, played and added to an object. The handler
 * routes dialog events to the press functions, which share `state`, filled in stages:
 * open_sound_import sets the object, press_select the path and name, prepare_test_sound the
 * signature. Testing and adding both go through prepare_test_sound, which reads and converts the
 * file anew, so the signature belongs to the file as it was at that press. state_lock is not held
 * while the chooser runs, the file is read or jobs are sent.
 */
#include "ui/sound_import_window.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "audio/object_sound.h"
#include "audio/positional/sound_event.h"
#include "ui/sound_display_name.h"
#include "client/core/setting_events.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/file_chooser.h"
#include "gui/simple_controls.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_objects.h"
#include "ui/client_look.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace c = sound_import_control;

namespace {

constexpr uint8_t sound_item_kind = 12;
constexpr size_t max_container_bytes = 10u << 20;
constexpr uint16_t test_sound_distance = 1024;
constexpr uint8_t test_sound_volume = 255;

constexpr text_triple select_text{u"Choisir Fichier", u"Select file", u"Datei ausw\u00e4hlen"};
constexpr text_triple test_text{u"Tester Son", u"Test Sound", u"Ton Testen"};
constexpr text_triple add_text{u"Ajouter aux scripts", u"Add in scripts", u"Hinzuf\u00fcgen in Skripte"};
constexpr text_triple close_text{u"Fermer", u"Close", u"Schlie\u00dfen"};
constexpr text_triple chooser_title{u"Choisir Son", u"Select Sound", u"Ton W\u00e4hlen"};

struct import_state {
  int32_t object_id = 0;
  std::string path;    // the chosen file, UTF-8; empty: none
  std::string name;    // its display name
  std::string folder;  // where the chooser ended last
  std::array<uint8_t, 16> signature{};
};

std::mutex state_lock;  // the object id crosses threads; the rest is the window thread's
import_state state;
sound_import_services services;

// "/music/a.wav" gives "/music"; "/a.wav" gives an empty string, which press_select does not
// remember as a folder.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Used when no choose_file service is bound. On cancel both output strings stay untouched, so
// press_select keeps the earlier folder and file.
bool toolkit_choose_file(std::u16string_view title, const std::string& folder, std::string& path,
                         std::string& ended_in) {
  char16_t chosen[chooser_path_capacity] = {};
  if (choose_file(title, u"sound=*.wav\n", 0, chosen, u"", file_dialog_owner(sound_import_dialog), folder) != 0)
    return false;
  path = file_chooser_path_bytes(chosen);
  ended_in = folder_of(path);
  return true;
}

// Keeps the last folder and, above all, the object id: open_sound_import sets the id around the
// time it sends the note that leads here, and whichever comes first, the id must survive.
void reset_window() {
  stop_test_sound();
  set_text("", c::name_text);
  show_control(false, c::add_button);
  std::lock_guard<std::mutex> hold(state_lock);
  state.path.clear();
  state.name.clear();
}

void create_window() {
  apply_client_look();
  set_dialog_position(252, 0);
  set_dialog_size(300, 190);
  set_resize_border(0);
  set_title_w(user_text(window_title(sound_import_dialog)));
  set_close_box(1);
  set_default_font(make_font_record("Microsoft Sans Serif", 16, 0, 0xA0A0A0));
  create_button_w(10, 5, 110, 20, user_text(select_text), c::select_button);
  create_text(120, 7, 10, 20, c::colon_text);
  set_text(":", c::colon_text);
  create_text(130, 7, 170, 20, c::name_text);
  create_text(10, 40, 175, 20, c::error_text);
  create_button_w(10, 80, 110, 20, user_text(test_text), c::test_button);
  create_button(130, 80, 110, 20, "Stop", c::stop_button);
  create_button_w(10, 120, 140, 25, user_text(add_text), c::add_button);
  show_control(false, c::add_button);
  create_button_w(220, 144, 80, 25, user_text(close_text), c::close_button);
  // Leads to reset_window through the handler. `state` outlives the window, so without this a
  // reopened window could still hold the path of the previous one.
  notify_dialog(sound_import_dialog, sound_import_reset_note);
}

void press_select() {
  set_text("", c::error_text);
  std::string folder;
  {
    std::lock_guard<std::mutex> hold(state_lock);
    // Copied so that the lock is free while the chooser is up; open_sound_import on another thread
    // would otherwise wait until the user is done.
    folder = state.folder;
  }
  std::string path, ended_in;
  const bool chosen = services.choose_file ? services.choose_file(user_text(chooser_title), folder, path, ended_in)
                                           : toolkit_choose_file(user_text(chooser_title), folder, path, ended_in);
  std::lock_guard<std::mutex> hold(state_lock);
  // Stands before the check for a cancelled choice, so a bound chooser can report a folder that is
  // remembered even when no file was picked.
  if (!ended_in.empty()) state.folder = ended_in;
  if (!chosen) return;
  state.path = path;
  state.name = sound_display_name(path);
  set_text(state.name, c::name_text);
  show_control(true, c::add_button);
}

void press_test() {
  stop_test_sound();
  std::string error;
  if (!prepare_test_sound(error)) {
    // With no file chosen the error is empty, and this merely clears the text.
    set_text(error, c::error_text);
    return;
  }
  set_text("", c::error_text);
  std::array<uint8_t, 16> signature;
  {
    std::lock_guard<std::mutex> hold(state_lock);
    signature = state.signature;
  }
  play_test_sound(signature.data());
}

// The head is followed by the container unchanged; head bytes not written here are zero from the
// vector.
std::vector<uint8_t> put_container_job(const std::vector<uint8_t>& container) {
  std::vector<uint8_t> job(request_put_container::head_size + container.size());
  put_u32le(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[request_put_container::kind] = sound_item_kind;
  std::memcpy(job.data() + request_put_container::head_size, container.data(), container.size());
  return job;
}

std::vector<uint8_t> add_object_item_job(int32_t object_id, const std::string& name,
                                         const std::array<uint8_t, 16>& signature) {
  std::vector<uint8_t> job(request_add_object_item::size, 0);
  put_u32le(job.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
  put_u32le(job.data() + request_add_object_item::object_id, uint32_t(object_id));
  uint8_t* item = job.data() + request_add_object_item::item;
  item[item_fields::type] = sound_item_kind;
  // The job starts zeroed, so a shorter name is padded with zeros. A name of the full 32 bytes is
  // copied without a terminator.
  std::memcpy(item + item_fields::name, name.data(), std::min(name.size(), sound_display_name_length));
  std::memcpy(item + item_fields::content, signature.data(), signature.size());
  return job;
}

void press_add() {
  stop_test_sound();
  std::string error;
  // Prepared again even after a test, because the file may have changed on disk since, and Add
  // does not require a test first.
  if (!prepare_test_sound(error)) {
    set_text(error, c::error_text);
    return;
  }
  set_text("", c::error_text);
  import_state now;
  {
    std::lock_guard<std::mutex> hold(state_lock);
    // One snapshot under the lock, so a change of object from another thread cannot fall between
    // building the two jobs.
    now = state;
  }
  const std::optional<std::vector<uint8_t>> container =
      services.read_sound ? services.read_sound(now.signature.data()) : std::nullopt;
  // Checked before anything is sent, so a missing container, or one above 10 x 2^20 = 10,485,760
  // bytes, leaves no item without its content.
  if (!container || container->size() > max_container_bytes) {
    write_trace("error: sound import : the stored sound container is missing or too big\n");
    return;
  }
  if (!services.send_job) return;
  // The container goes first, because the item that follows refers to it by signature.
  services.send_job(put_container_job(*container));
  services.send_job(add_object_item_job(now.object_id, now.name, now.signature));
}

}  // namespace

// Replaces all services at once and takes no lock, so it must not run while the window is using
// them.
void set_sound_import_services(sound_import_services bound) { services = std::move(bound); }

void open_sound_import(int32_t object_id) {
  // The exchange tests and sets the flag in one step: of two threads calling together, one sees 0
  // and opens the dialog, the other only sends the reset note.
  if (window_open_flag(sound_import_dialog).exchange(1) != 0) {
    notify_dialog(sound_import_dialog, sound_import_reset_note);
  } else {
    open_dialog(sound_import_dialog, sound_import_window_handler);
  }
  // Locked only after the dialog call. The window thread takes state_lock in reset_window, so
  // holding it while open_dialog waits for that thread could block both.
  std::lock_guard<std::mutex> hold(state_lock);
  state.object_id = object_id;
}

// Reads the whole file, converts it, signs the converted bytes rather than the WAV file, stores
// them and then publishes the signature. On failure the previous signature stays in `state`, so
// callers must check the result before using it. No chosen file returns false with an empty error.
bool prepare_test_sound(std::string& error) {
  error.clear();
  std::string path;
  {
    std::lock_guard<std::mutex> hold(state_lock);
    path = state.path;
  }
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "file not found";
    return false;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = wav_bad_format;
    return false;
  }
  const std::vector<uint8_t> sound = import_wav_sound(error, data.data(), data.size());
  if (sound.empty()) return false;
  signature computed;
  compute_signature(sound.data(), sound.size(), computed);
  // Done before the signature reaches `state`, so whoever reads the new signature there comes
  // after the store call.
  if (services.store_sound) services.store_sound(computed.bytes, sound);
  std::lock_guard<std::mutex> hold(state_lock);
  std::memcpy(state.signature.data(), computed.bytes, state.signature.size());
  return true;
}

void play_test_sound(const uint8_t signature[16]) {
  sound_event event;
  std::memcpy(event.signature.data(), signature, event.signature.size());
  event.max_distance = test_sound_distance;
  event.volume = test_sound_volume;
  push_sound_record(write_sound_event(event));
}

void stop_test_sound() {
  const uint8_t none[16] = {};
  play_test_sound(none);
}

void sound_import_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_window(); return;
    case dialog_event_button:
      if (event->control_id == c::select_button) press_select();
      if (event->control_id == c::test_button) press_test();
      if (event->control_id == c::stop_button) stop_test_sound();
      if (event->control_id == c::add_button) press_add();
      if (event->control_id == c::close_button) close_this_dialog();
      return;
    case dialog_event_close:
      stop_test_sound();
      // Lets the next open_sound_import open a dialog again; while the flag is 1 it only sends the
      // reset note.
      window_open_flag(sound_import_dialog) = 0;
      return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_notify:
      if (event->data[1] == sound_import_reset_note) reset_window();
      return;
    default: return;
  }
}

sound_import_view sound_import_state() {
  std::lock_guard<std::mutex> hold(state_lock);
  return {state.object_id, state.path, state.name, state.folder, state.signature};
}

}  // namespace tavrin

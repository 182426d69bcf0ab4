// ui/sound_import_window.h: the Import Sound window
// (dialog 33), from which a user tests a 44.1 kHz WAV file and adds it to an
// object as a sound item.
//
//   1000 Select file   the toolkit's file chooser (filter "sound=*.wav"),
//                      starting in the folder chosen last; the display name
//                      shows in 1002 and 3000 appears
//   2000 Test Sound    prepare_test_sound, then play_test_sound (its error
//                      text in 1010 on failure)
//   2010 Stop          stop_test_sound
//   3000 Add in scripts  prepared again, then REQUEST_TYPE_PUT_CONTAINER
//                      (kind 12 and the container) and
//                      REQUEST_TYPE_ADD_OBJECT_ITEM (77 bytes) on channel 6
//   9000 Close
// Notification 100 (at creation and when opened again for another object)
// stops the test sound and forgets the chosen file.
//
// The process's current folder is never changed. The client cache, the
// server and the chooser are reached through services the program's
// assembly binds (tests bind their own).
//
// Threads: the handler and prepare/play/stop on the window thread;
// open_sound_import from any thread holding no lock the window thread takes.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t sound_import_dialog = 33;
constexpr int32_t sound_import_reset_note = 100;

namespace sound_import_control {
constexpr int32_t select_button = 1000;
constexpr int32_t colon_text = 1001;
constexpr int32_t name_text = 1002;
constexpr int32_t error_text = 1010;
constexpr int32_t test_button = 2000;
constexpr int32_t stop_button = 2010;
constexpr int32_t add_button = 3000;
constexpr int32_t close_button = 9000;
}  // namespace sound_import_control

struct sound_import_services {
  // The file chooser: false when cancelled, else the path (UTF-8) and the
  // folder the chooser ended in. Unset: the toolkit's chooser.
  std::function<bool(std::u16string_view title, const std::string& folder, std::string& path, std::string& ended_in)>
      choose_file;
  // Stores the object sound as a kind-12 container under its signature in
  // the client cache (one transaction); reads it back.
  std::function<void(const uint8_t signature[16], const std::vector<uint8_t>& bytes)> store_sound;
  std::function<std::optional<std::vector<uint8_t>>(const uint8_t signature[16])> read_sound;
  // Puts a job on channel 6 to the server.
  std::function<void(const std::vector<uint8_t>& job)> send_job;
};

void set_sound_import_services(sound_import_services services);

void open_sound_import(int32_t object_id);
bool prepare_test_sound(std::string& error);
void play_test_sound(const uint8_t signature[16]);
void stop_test_sound();
void sound_import_window_handler(dialog_event* event);

// The state for tests: the object, the chosen path and name, the folder
// chosen last, the test signature.
struct sound_import_view {
  int32_t object_id = 0;
  std::string path, name, folder;
  std::array<uint8_t, 16> signature{};
};
sound_import_view sound_import_state();

}  // namespace tavrin

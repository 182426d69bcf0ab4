/*
 * Carries webcam pictures to one of two outlets, chosen by a preference byte that is read again
 * for each picture. Peer pictures enter through show_webcam_image and leave as a client event or
 * as a window message. The user's own frames are taken from the capture, either by a detached
 * thread that shrinks and posts them in window mode, or by update_own_webcam_texture, which
 * uploads them at full size. The threads share a running flag, a semaphore and a force count.
 * bind_webcam_display hands these functions to the window, the sessions and the controls, which
 * call in through those hooks.
 */
#include "webcam/display/webcam_display.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/core/client_events.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/preferences.h"
#include "client/core/webcam_hooks.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "foundation/trace.h"
#include "gui/dialogs.h"
#include "images/resample.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "ui/place_permissions.h"
#include "ui/webcam_controls.h"
#include "ui/webcam_view_queue.h"
#include "ui/webcams_window.h"
#include "ui/window_catalogue.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/capture/webcam_start_stop.h"
#include "webcam/session/webcam_session_handlers.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin {

namespace {

// The test against this is "less than or equal", so a gap of 33 ms still waits and 34 ms passes.
constexpr uint32_t own_picture_period_ms = 33;
// The box at magnification 1; a magnification of 2 gives 320 x 180.
constexpr uint32_t own_picture_width = 160, own_picture_height = 90;
constexpr uint32_t opaque_black = 0xFF000000u;
// Width at byte 0, height at 4 and connection at 8, each four bytes. The writer and the reader
// below both depend on this layout.
constexpr size_t picture_event_header = 12;

// Set by whoever starts the thread and cleared by the thread as its last act, or by the starter
// when no thread could be made.
std::atomic<bool> own_picture_running{false};
semaphore own_picture_wake;
// A count rather than a flag: each own_webcam_texture compares it with its own copy, so nobody has
// to reset it.
std::atomic<uint32_t> own_texture_forced{0};

uint16_t own_avatar() { return own_session_id.load(); }

void post_view(uint32_t kind, uint16_t peer) {
  webcam_view_event message;
  message.kind = kind;
  message.peer = peer;
  post_webcam_window_message(std::move(message));
}

// A 160 x 90 picture gives 12 + 57600 = 57612 bytes. The connection is stored as its unsigned bit
// pattern, so a negative number comes back unchanged when read.
std::vector<uint8_t> picture_event_data(const rgba_image& picture, int32_t connection) {
  std::vector<uint8_t> data(picture_event_header + picture.pixels.size());
  put_u32le(&data[0], picture.width);
  put_u32le(&data[4], picture.height);
  put_u32le(&data[8], uint32_t(connection));
  if (!picture.pixels.empty()) std::memcpy(&data[picture_event_header], picture.pixels.data(), picture.pixels.size());
  return data;
}

// One wake-up of the own-picture thread: the latest new frame, fitted and
// posted. `last_shown` and `last_time` carry over between wake-ups.
void post_own_picture(int32_t& last_shown, uint32_t& last_time) {
  uint32_t now = tick_count_ms();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x20 is 48
  // ms.
  if (now - last_time <= own_picture_period_ms) return;
  webcam_capture& capture = the_webcam_capture();
  const rgba_image* frame = nullptr;
  int32_t slot = -1;
  int32_t number = acquire_capture_frame(capture, frame, slot);
  if (number >= 0 && number != last_shown) {
    uint32_t s = uint32_t(own_webcam_magnification());
    webcam_view_event message;
    message.kind = webcam_view_picture;
    message.peer = own_avatar();
    message.connection = 0;
    // last_shown moves on only when the picture was fitted and posted, so a frame that failed is
    // tried again after the next period if it is still the latest.
    if (shrink_image_to_fit(*frame, own_picture_width * s, own_picture_height * s, opaque_black, true,
                            message.picture, false, true) >= 0) {
      post_webcam_window_message(std::move(message));
      last_shown = number;
    }
  }
  // The shrink reads through the frame pointer, so the slot is given back only after it, and also
  // when there was nothing new to post.
  release_capture_frame(capture, slot);
  last_time = now;
}

void own_picture_thread() {
  int32_t last_shown = -1;
  // Starts 34 ms in the past, so the first pass looks for a frame without waiting out a period.
  uint32_t last_time = tick_count_ms() - own_picture_period_ms - 1;
  // Both conditions are looked at only after a wake-up, so a stopped capture or a changed mode
  // ends the thread at the next release of the semaphore.
  while (webcam_capture_running && !webcams_above_avatars()) {
    post_own_picture(last_shown, last_time);
    own_picture_wake.wait();
  }
  // Posted before the flag is cleared: no second thread can start until then, so this removal is
  // queued ahead of a later thread's pictures.
  post_view(webcam_view_remove, own_avatar());
  own_picture_running = false;
}

void start_own_picture_when_capturing() {
  if (webcam_capture_running) start_own_picture_thread();
}

void stop_capture_from_window() { init_webcam_module(); }

// The module reset: the user's capture stops, and the place is unknown until
// the next world's first area.
void reset_webcam_module_step() {
  init_webcam_module();
  set_webcams_allowed(false);
}

bool user_capture_running() { return webcam_capture_running; }

int32_t start_user_capture(std::u16string_view device_name) {
  return start_webcam_capture(the_webcam_capture(), device_name, webcam_capture_width, webcam_capture_height);
}

void stop_user_capture() { stop_webcam_capture(the_webcam_capture()); }

// The flag comes first because the own-picture thread ends at once without it. Without the forced
// update, a texture that last took frame 0 of the old capture would pass over frame 0 of the new
// one.
void user_capture_started() {
  webcam_capture_running = true;
  force_own_webcam_texture_update();
  send_start_stop_webcam(1);
}

std::vector<std::u16string> listed_capture_devices() {
  capture_device_name names[webcam_menu_devices];
  uint32_t count = list_capture_devices(webcam_menu_devices, names);
  std::vector<std::u16string> listed;
  for (uint32_t i = 0; i < count; ++i) {
    // Names sit in fixed arrays and are cut at the first zero character; with none, find gives
    // npos and substr keeps the whole array.
    std::u16string_view name(names[i].data(), names[i].size());
    listed.emplace_back(name.substr(0, name.find(u'\0')));
  }
  return listed;
}

// The own-picture thread reads the mode while the window thread switches it.
std::atomic_ref<uint8_t> above_avatars_byte() {
  return std::atomic_ref<uint8_t>(preferences[preference::webcams_above_avatars]);
}

}  // namespace

bool webcams_above_avatars() {
  // The role is asked first, so a stored 1 has no effect in the chat role.
  if (process_role == role_chat) return false;
  return above_avatars_byte().load() != 0;
}

void set_webcams_above_avatars(bool above) {
  // The condition groups as (above && not chat) ? 1 : 0, so asking for true in the chat role
  // stores 0.
  above_avatars_byte().store(above && process_role != role_chat ? 1 : 0);
  save_preferences();
}

bool run_webcam_display_command(int32_t command) {
  if (command == command_webcams_in_window) {
    // The mode must change first, since prepare_webcam_peer_window returns at once while pictures
    // go above the avatars.
    set_webcams_above_avatars(false);
    if (webcam_capture_running) prepare_webcam_peer_window(own_avatar());
    push_client_event({client_event_stop_seeing_webcams, own_avatar(), {}});
    return true;
  }
  if (command == command_webcams_above_avatars) {
    set_webcams_above_avatars(true);
    // The exchange clears the flag and tells whether it was set, so one opening is closed once.
    // The own-picture thread sees the new mode at its next wake-up.
    if (window_open_flag(webcams_window_id).exchange(0) != 0) close_dialog(webcams_window_id);
    return true;
  }
  return false;
}

void show_webcam_image(uint16_t peer, rgba_image picture, int32_t connection) {
  if (webcams_above_avatars()) {
    // The pixels are copied into the event's bytes here, while the window path below moves the
    // picture without a copy.
    push_client_event({client_event_webcam_picture, peer, picture_event_data(picture, connection)});
    return;
  }
  webcam_view_event message;
  message.kind = webcam_view_picture;
  message.peer = peer;
  message.picture = std::move(picture);
  message.connection = connection;
  post_webcam_window_message(std::move(message));
}

bool read_webcam_picture_event(const std::vector<uint8_t>& data, rgba_image& picture, int32_t& connection) {
  if (data.size() < picture_event_header) return false;
  uint32_t width = get_u32le(&data[0]), height = get_u32le(&data[4]);
  if (uint64_t(width) * height * 4 != data.size() - picture_event_header) return false;
  // The outputs are written only after both checks, so a false return leaves them as they were.
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(data.begin() + picture_event_header, data.end());
  connection = int32_t(get_u32le(&data[8]));
  return true;
}

void prepare_webcam_peer_window(uint16_t peer) {
  if (webcams_above_avatars()) return;
  // Several threads may arrive together; only the one that turns 0 into 1 opens the dialog. The
  // add request is posted last, because the discard would drop it.
  if (window_open_flag(webcams_window_id).exchange(1) == 0) {
    discard_webcam_window_messages();
    open_dialog(webcams_window_id, webcams_window_handler);
  }
  post_view(webcam_view_add, peer);
}

void update_webcam_peer_window(uint16_t peer) {
  if (webcams_above_avatars()) return;
  post_view(webcam_view_remove, peer);
}

void wake_webcam_viewer() {
  // Without a running thread no release is made, as nobody would take it.
  if (own_picture_running) own_picture_wake.release();
}

bool own_picture_thread_runs() { return own_picture_running; }

void start_own_picture_thread() {
  // The exchange lets one caller through, so at most one thread feeds the view.
  if (own_picture_running.exchange(true)) return;
  try {
    std::thread(own_picture_thread).detach();
  } catch (const std::system_error&) {
    write_trace("error: the own webcam picture thread could not be started\n");
    // Clears the claim made by the exchange, so a later call can try again.
    own_picture_running = false;
  }
}

void force_own_webcam_texture_update() { own_texture_forced.fetch_add(1); }

void update_own_webcam_texture(own_webcam_texture& own) {
  uint32_t forced = own_texture_forced.load();
  // Frames are accepted only from number 0 up, so -1 matches none of them and the next frame is
  // taken whatever its number.
  if (own.forced != forced) {
    own.forced = forced;
    own.frame_number = -1;
  }
  webcam_capture& capture = the_webcam_capture();
  const rgba_image* frame = nullptr;
  int32_t slot = -1;
  int32_t number = acquire_capture_frame(capture, frame, slot);
  if (number >= 0 && number != own.frame_number) {
    // A frame of another size drops the texture, and the branch below then creates one and records
    // the new size; an equal size is updated in place.
    if (own.texture != no_gpu_handle && (frame->width != own.width || frame->height != own.height)) {
      gfx_release_texture(own.texture);
      own.texture = no_gpu_handle;
    }
    if (own.texture == no_gpu_handle) {
      own.texture = gfx_create_texture(*frame, true, false, false);
      own.width = frame->width;
      own.height = frame->height;
    } else {
      gfx_update_texture(own.texture, *frame);
    }
    own.frame_number = number;
  }
  release_capture_frame(capture, slot);
}

void bind_webcam_display() {
  webcams_window_hooks window_hooks;
  window_hooks.start_own_picture = start_own_picture_when_capturing;
  window_hooks.wake_own_picture = wake_webcam_viewer;
  // The window's stop resets the whole module, while the controls' stop_capture below ends only
  // the capture and leaves the reset to a hook of its own.
  window_hooks.stop_capture = stop_capture_from_window;
  window_hooks.set_view_params = set_webcam_view_params;
  window_hooks.above_avatars = webcams_above_avatars;
  set_webcams_window_hooks(window_hooks);
  set_client_webcam_hooks({reset_webcam_module_step, wake_webcam_viewer});
  set_webcam_session_display({show_webcam_image, prepare_webcam_peer_window, update_webcam_peer_window});
  webcam_control_hooks controls;
  controls.capture_running = user_capture_running;
  controls.start_capture = start_user_capture;
  controls.stop_capture = stop_user_capture;
  controls.capture_started = user_capture_started;
  controls.reset_module = init_webcam_module;
  controls.prepare_own_view = prepare_webcam_peer_window;
  controls.update_own_view = update_webcam_peer_window;
  controls.list_devices = listed_capture_devices;
  set_webcam_control_hooks(controls);
}

}  // namespace tavrin

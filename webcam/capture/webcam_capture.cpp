/*
 * Runs a camera on its own thread and keeps its latest picture, at the requested size, for readers
 * to borrow. Starting waits until the thread has opened the camera or failed. After storing a
 * frame the thread reads another only once a reader has acquired that one. Pictures sit in a ring
 * of reference-counted slots guarded by `lock`; the state and the message queue have their own
 * mutexes, and nested locking goes `lock`, `state_lock`, `message_lock`. State is 0 while
 * starting, 1 while running and -1 after a failure or the end.
 */
#include "webcam/capture/webcam_capture.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "foundation/trace.h"
#include "images/resample.h"
#include "platform/utf8.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/camera_scaling.h"
#include "webcam/capture/webcam_start_stop.h"

namespace tavrin {

std::atomic<bool> webcam_capture_running{false};

namespace {

// Bounds each wait for a frame, so the thread returns to its message queue and notices a quit even
// when the camera delivers nothing.
constexpr uint32_t frame_wait_ms = 100;
constexpr auto start_step = std::chrono::milliseconds(20);
constexpr auto stop_step = std::chrono::milliseconds(200);

std::atomic<camera_opener> current_opener{nullptr};

std::unique_ptr<camera_device> open_camera(std::u16string_view name, uint32_t width, uint32_t height,
                                           std::string& error) {
  camera_opener opener = current_opener.load();
  return opener ? opener(name, width, height, error) : open_v4l2_camera(name, width, height, error);
}

std::string utf8_of(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) append_utf8(out, unit);
  return out;
}

std::u16string stored_name(const webcam_capture& capture) {
  const capture_device_name& name = capture.device_name;
  // A name that fills the whole array has no terminator; find then returns the end and the full
  // length is kept.
  return std::u16string(name.data(), std::find(name.begin(), name.end(), u'\0'));
}

void set_state(webcam_capture& capture, int32_t state) {
  {
    std::lock_guard<std::mutex> hold(capture.state_lock);
    capture.state = state;
  }
  capture.state_changed.notify_all();
}

void post_message(webcam_capture& capture, uint32_t message) {
  {
    std::lock_guard<std::mutex> hold(capture.message_lock);
    capture.messages.push_back(message);
  }
  capture.message_arrived.notify_one();
}

// The next message; waits for one only when `wait` is set. 0: none.
uint32_t take_message(webcam_capture& capture, bool wait) {
  std::unique_lock<std::mutex> hold(capture.message_lock);
  if (wait) capture.message_arrived.wait(hold, [&] { return !capture.messages.empty(); });
  if (capture.messages.empty()) return 0;
  uint32_t message = capture.messages.front();
  capture.messages.pop_front();
  return message;
}

// The frame at native size scaled (or swapped) into the slot's picture.
void size_slot_picture(webcam_capture& capture, uint32_t next) {
  rgba_image& raw = capture.raw[next];
  rgba_image& picture = capture.slot_image[next];
  if (raw.width == capture.width && raw.height == capture.height) {
    std::swap(raw, picture);
    return;
  }
  picture.width = capture.width;
  picture.height = capture.height;
  picture.pixels.resize(capture.frame_bytes);
  resample_image(raw, {0, 0, raw.width, raw.height}, picture, {0, 0, capture.width, capture.height}, false, true);
  ++capture.scaling_passes;
}

// The frame in the slot's picture at the requested size: an uncompressed
// frame converted and scaled in one pass, a JPEG frame decoded at the
// camera's size first. False when the frame does not convert.
bool fill_slot_picture(webcam_capture& capture, const camera_stream_format& format, const camera_frame& frame,
                       uint32_t next) {
  bool native_size = format.width == capture.width && format.height == capture.height;
  if (!native_size && camera_frame_scales(format.pixels)) {
    if (!scale_camera_frame(format, frame.data, frame.bytes, capture.width, capture.height, capture.slot_image[next]))
      return false;
    ++capture.scaling_passes;
    return true;
  }
  if (!convert_camera_frame(format, frame.data, frame.bytes, capture.raw[next])) return false;
  size_slot_picture(capture, next);
  return true;
}

}  // namespace

// Converts into the slot after `latest` without holding the lock, since acquire hands out only
// `latest`, then publishes the result under the lock. False means that the frame was dropped.
bool store_capture_frame(webcam_capture& capture, const camera_stream_format& format, const camera_frame& frame) {
  uint32_t next;
  {
    std::lock_guard<std::mutex> hold(capture.lock);
    next = (capture.latest + 1) % capture_slot_count;
    if (capture.slot_refs[next] != 0) {
      ++capture.dropped_frames;
      return false;
    }
  }
  if (!fill_slot_picture(capture, format, frame, next)) {
    write_trace("error: webcam capture: a frame of %u x %u (%u bytes) was dropped\n", format.width, format.height,
                uint32_t(frame.bytes));
    std::lock_guard<std::mutex> hold(capture.lock);
    ++capture.dropped_frames;
    return false;
  }
  capture.native_width = format.width;
  capture.native_height = format.height;
  capture.native_bytes = capture.native_width * 4 * capture.native_height;
  std::lock_guard<std::mutex> hold(capture.lock);
  // An acquired slot may still be in use, so `latest` moves on. A picture nobody took is replaced
  // in place: after a start the first frame finds slot 0 empty, is swapped into it, and `latest`
  // stays 0.
  if (capture.slot_state[capture.latest] == slot_taken)
    capture.latest = next;
  else
    std::swap(capture.slot_image[capture.latest], capture.slot_image[next]);
  capture.slot_state[capture.latest] = slot_stored;
  // Unsigned arithmetic avoids signed overflow: -1 becomes 0 for the first frame and 0x7FFFFFFF
  // wraps to 0. The number must not turn negative, because acquire takes that to mean no frame
  // yet.
  capture.frame_number = int32_t((uint32_t(capture.frame_number) + 1) & 0x7FFFFFFFu);
  capture.frame_serial += 1;
  capture.want_next = true;
  return true;
}

namespace {

// Reads frames while asked to, until the quit message or the camera's end.
void read_camera(webcam_capture& capture, camera_device& camera) {
  bool reading = true;  // the first read is issued at start
  for (;;) {
    // Blocks only when no read is pending; otherwise it just polls, so a quit is seen between
    // frames.
    uint32_t message = take_message(capture, !reading);
    if (message == capture_message_quit) return;
    if (message == capture_message_read_next) reading = true;
    if (!reading) continue;
    camera_frame frame;
    frame_wait got = camera.next_frame(frame_wait_ms, frame);
    if (got == frame_wait::gone) {
      write_trace("error: webcam capture: the camera is gone\n");
      return;
    }
    if (got == frame_wait::none) continue;
    // A dropped frame leaves `reading` set, because no reader could ask for another: `want_next`
    // is set only by a successful store. The buffer goes back after the conversion has read it.
    reading = !store_capture_frame(capture, camera.format(), frame);
    camera.give_back();
  }
}

void capture_thread(webcam_capture& capture, std::u16string name) {
  std::string error;
  std::unique_ptr<camera_device> camera = open_camera(camera_lookup_name(name), capture.width, capture.height, error);
  if (!camera) {
    write_trace("error: start_webcam_capture (%s) : %s\n", utf8_of(name), error);
    set_state(capture, -1);
    return;
  }
  set_state(capture, 1);
  read_camera(capture, *camera);
  // The camera object is destroyed before the state changes, so a stop waiting for -1 does not
  // return while it is still open.
  camera.reset();
  set_state(capture, -1);
}

void reset_slots(webcam_capture& capture) {
  for (uint32_t i = 0; i < capture_slot_count; ++i) capture.slot_state[i] = slot_empty;
  capture.latest = 0;
}

}  // namespace

webcam_capture::~webcam_capture() { stop_webcam_capture(*this); }

void set_camera_opener(camera_opener opener) { current_opener = opener; }

webcam_capture& the_webcam_capture() {
  static webcam_capture capture;
  return capture;
}

std::u16string camera_lookup_name(std::u16string_view stored) {
  // For example, u"DS:Cam" is looked up as u"Cam".
  if (stored.substr(0, 3) == u"DS:") stored.remove_prefix(3);
  return std::u16string(stored.substr(0, capture_device_name_units));
}

int32_t start_webcam_capture(webcam_capture& capture, std::u16string_view device_name, uint32_t width,
                             uint32_t height) {
  // This also joins a thread that ended by itself when the camera went away; assigning to a
  // joinable std::thread would terminate the program.
  stop_webcam_capture(capture);
  if (width == 0 || height == 0 || width > camera_side_limit || height > camera_side_limit) return -1;
  {
    std::lock_guard<std::mutex> hold(capture.lock);
    capture.width = width;
    capture.height = height;
    capture.device_name.fill(u'\0');
    std::copy_n(device_name.begin(), std::min(device_name.size(), capture_device_name_units),
                capture.device_name.begin());
    // At most 4096 x 4 x 4096 = 67108864, which fits 32 bits.
    capture.frame_bytes = width * 4 * height;
    capture.frame_number = -1;
    capture.want_next = false;
    reset_slots(capture);
    set_state(capture, 0);
  }
  {
    std::lock_guard<std::mutex> hold(capture.message_lock);
    // A stop may have posted quit more than once; a leftover one would end the new thread as soon
    // as it began reading.
    capture.messages.clear();
  }
  try {
    capture.thread = std::thread(capture_thread, std::ref(capture), stored_name(capture));
  } catch (const std::system_error&) {
    write_trace("error: start_webcam_capture : the capture thread could not be created\n");
    set_state(capture, -1);
    return -1;
  }
  {
    std::unique_lock<std::mutex> hold(capture.state_lock);
    while (capture.state == 0) capture.state_changed.wait_for(hold, start_step);
    if (capture.state > 0) return 0;
  }
  capture.thread.join();  // it failed and is ending
  return -1;
}

void stop_webcam_capture(webcam_capture& capture) {
  {
    std::unique_lock<std::mutex> hold(capture.state_lock);
    // Quit is posted again after every 200 ms without an answer. The wait releases `state_lock`,
    // which the thread needs to set -1.
    while (capture.state > 0) {
      post_message(capture, capture_message_quit);
      capture.state_changed.wait_for(hold, stop_step, [&] { return capture.state <= 0; });
    }
  }
  if (capture.thread.joinable()) capture.thread.join();
}

int32_t acquire_capture_frame(webcam_capture& capture, const rgba_image*& image, int32_t& slot) {
  uint64_t serial = 0;
  return acquire_capture_frame(capture, image, slot, serial);
}

int32_t acquire_capture_frame(webcam_capture& capture, const rgba_image*& image, int32_t& slot, uint64_t& serial) {
  std::lock_guard<std::mutex> hold(capture.lock);
  if (capture.state <= 0 || capture.frame_number < 0) {
    image = nullptr;
    slot = -1;
    serial = 0;
    return -1;
  }
  serial = capture.frame_serial;
  uint32_t latest = capture.latest;
  image = &capture.slot_image[latest];
  // The mark outlasts the release and stays until a new frame is stored in this slot. It makes
  // store_capture_frame move on instead of swapping the pixels under a reader.
  capture.slot_state[latest] = slot_taken;
  capture.slot_refs[latest] += 1;
  slot = int32_t(latest);
  // Asks for one read per stored frame, however many readers acquire the same picture.
  if (capture.want_next) {
    capture.want_next = false;
    post_message(capture, capture_message_read_next);
  }
  return capture.frame_number;
}

void release_capture_frame(webcam_capture& capture, int32_t slot) {
  // Ignores the -1 that a failed acquire gives. Each successful acquire needs exactly one release:
  // while references remain, frames due for that slot are dropped.
  if (slot < 0 || slot >= int32_t(capture_slot_count)) return;
  std::lock_guard<std::mutex> hold(capture.lock);
  capture.slot_refs[slot] -= 1;
}

void init_webcam_module() {
  if (!webcam_capture_running) return;
  stop_webcam_capture(the_webcam_capture());
  webcam_capture_running = false;
  send_start_stop_webcam(0);
}

// `names` must have room for `capacity` entries; the result is how many were filled, and further
// cameras are left out. A card name that reaches the entry's length is stored without a
// terminator.
uint32_t list_capture_devices(uint32_t capacity, capture_device_name* names) {
  std::vector<camera_node> nodes = list_camera_nodes();
  uint32_t count = 0;
  for (const camera_node& node : nodes) {
    if (count >= capacity) break;
    names[count].fill(u'\0');
    std::copy_n(node.card.begin(), std::min(node.card.size(), capture_device_name_units), names[count].begin());
    ++count;
  }
  return count;
}

}  // namespace tavrin

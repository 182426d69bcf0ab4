// webcam/capture/webcam_capture.h: the user's camera captured on a thread of
// its own into four frame slots that the consumers (the webcam sessions, the
// own-picture thread, the render thread's own texture) take and give back.
//
//   start_webcam_capture   stops a running capture, stores the request,
//                          starts the capture thread and waits (20 ms steps)
//                          until it runs (0) or failed (-1)
//   stop_webcam_capture    posts the quit message until the thread ended,
//                          waiting 200 ms steps
//   acquire_capture_frame  the latest frame at the requested size, its slot
//                          referenced; -1 when there is none. Taking a frame
//                          asks the thread for the next one
//                          (and, when asked, its serial: a number never
//                          given to another stored frame, not even after a
//                          restart, so a consumer can keep work done on it)
//   release_capture_frame  gives a slot back (other values are ignored)
//   init_webcam_module     stops a capture the user started and tells the
//                          server the webcam is off
//   list_capture_devices   the names of the machine's cameras
//
// The capture thread reads on demand: it dequeues one camera frame per
// read-next message (message 50001; 50000 ends it). A frame is converted and
// scaled outside the lock and stored in the slot after the latest one; when
// that slot is still referenced the frame is dropped and the next one read
// at once. A frame that cannot be converted (size out of bounds, short
// buffer, JPEG that does not decode) is dropped with a trace line; a camera
// that disappears ends the thread with state -1.
//
// The camera comes from the camera opener (platform/video_capture.h's V4L2
// camera unless a test set another). A stored name beginning "DS:" is looked
// up without that prefix.
//
// Lock order: the webcam module lock before the capture lock, never after.
// Threads: any thread may call; the record is the one global capture.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "images/rgba_image.h"
#include "platform/video_capture.h"

namespace tavrin {

constexpr uint32_t capture_slot_count = 4;
constexpr size_t capture_device_name_units = 64;
using capture_device_name = std::array<char16_t, capture_device_name_units>;

constexpr uint32_t capture_message_quit = 50000;
constexpr uint32_t capture_message_read_next = 50001;

enum capture_slot_state : int32_t { slot_empty = 0, slot_stored = 1, slot_taken = 2 };

struct webcam_capture {
  webcam_capture() = default;
  ~webcam_capture();  // stops a running capture
  webcam_capture(const webcam_capture&) = delete;
  webcam_capture& operator=(const webcam_capture&) = delete;

  std::atomic<int32_t> state{-1};  // 0 starting, 1 running, -1 ended or failed
  uint32_t width = 0, height = 0;
  capture_device_name device_name{};
  bool want_next = false;
  uint32_t native_width = 0, native_height = 0;
  uint32_t native_bytes = 0, frame_bytes = 0;
  rgba_image raw[capture_slot_count];
  rgba_image slot_image[capture_slot_count];
  int32_t slot_state[capture_slot_count] = {};
  int32_t slot_refs[capture_slot_count] = {};
  uint32_t latest = 0;
  int32_t frame_number = -1;
  uint64_t frame_serial = 0;  // of the latest frame; counts every stored frame, never reset
  uint32_t scaling_passes = 0;  // frames that were scaled to the requested size
  uint32_t dropped_frames = 0;
  std::mutex lock;  // the capture lock: slots, latest, frame_number, want_next, starting

  // The capture thread and its message queue.
  std::thread thread;
  std::mutex message_lock;
  std::condition_variable message_arrived;
  std::deque<uint32_t> messages;
  std::mutex state_lock;
  std::condition_variable state_changed;
};

using camera_opener = std::unique_ptr<camera_device> (*)(std::u16string_view name, uint32_t width, uint32_t height,
                                                         std::string& error);
// nullptr restores the V4L2 camera.
void set_camera_opener(camera_opener opener);

webcam_capture& the_webcam_capture();
// Set by the webcam commands after the user started the capture.
extern std::atomic<bool> webcam_capture_running;

int32_t start_webcam_capture(webcam_capture& capture, std::u16string_view device_name, uint32_t width,
                             uint32_t height);
void stop_webcam_capture(webcam_capture& capture);
int32_t acquire_capture_frame(webcam_capture& capture, const rgba_image*& image, int32_t& slot);
int32_t acquire_capture_frame(webcam_capture& capture, const rgba_image*& image, int32_t& slot, uint64_t& serial);
void release_capture_frame(webcam_capture& capture, int32_t slot);
void init_webcam_module();

// Stores one camera frame in the slot after the latest one (the capture
// thread's step, open to tests). False when it was dropped.
bool store_capture_frame(webcam_capture& capture, const camera_stream_format& format, const camera_frame& frame);

// At most `capacity` names, zero-filled, in device number order; the count
// written.
uint32_t list_capture_devices(uint32_t capacity, capture_device_name* names);

// The name a camera is looked up by: "DS:" dropped, cut at 64 units.
std::u16string camera_lookup_name(std::u16string_view stored);

}  // namespace tavrin

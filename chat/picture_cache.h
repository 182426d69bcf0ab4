// chat/picture_cache.h: the pictures shown in chat lines (marker 8 and a
// container signature), shared by every line.
//
// The first time a signature is drawn its entry is made and the picture is
// looked up in the client cache (a picture container, the best level); when
// it is not cached the server is asked for it with
// REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER (channel 6, 23 bytes: job type, tag
// 12, kind 1, level 8, signature). When the container arrives the entry is
// looked up again and the conversation lays out anew (notification 200). A
// picture not loaded takes no room. A picture is shown shrunk to fit
// 200 x 200 units keeping its proportions. An animated picture (a GIF of
// several frames) is decoded into its composited frames once; the frame
// shown at a moment is (now - the clock's zero) modulo the total duration
// against the frames' cumulative durations, so every copy of a picture
// shows the same frame.
//
// Threads: the window thread draws; the channel-6 thread reports arrivals.
// The entries live under one lock.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin {

using picture_signature = std::array<uint8_t, 16>;

constexpr int32_t chat_picture_side = 200;
constexpr uint8_t chat_picture_request_tag = 12;

struct chat_picture {
  int32_t width = 0, height = 0;  // units on screen
  std::vector<uint8_t> pixels;    // RGBA of the shown size times `scale`
  int32_t frame = 0;              // the frame shown
  int32_t frame_count = 1;
  uint32_t next_change_ms = 0;    // when the next frame is due (animated only)
};

// The picture to draw at interface scale `scale` at clock time `now_ms`, or
// none while it is not loaded (the first call asks for it).
std::optional<chat_picture> chat_picture_for(const picture_signature& signature, int32_t scale,
                                             uint32_t now_ms = 0);
// The frame of a picture with these frame durations at `elapsed_ms` since
// the clock's zero, and the milliseconds until it changes.
struct frame_choice {
  int32_t frame = 0;
  uint32_t remaining_ms = 0;
};
frame_choice frame_at(const std::vector<int32_t>& durations_ms, uint32_t elapsed_ms);
// The channel-6 thread: a picture container arrived.
void picture_container_arrived(const uint8_t signature[16]);
// The job that asks the server for a picture.
std::array<uint8_t, 23> picture_request_job(const picture_signature& signature);
// The shown size of a picture of width x height pixels.
std::array<int32_t, 2> fitted_picture_size(int32_t width, int32_t height);

// Where the pictures come from (tests; empty functions restore the client
// cache and the server connection) and the cache's end (module reset).
struct chat_picture_source {
  std::function<std::optional<std::vector<uint8_t>>(const picture_signature&)> cached_container;
  std::function<void(const picture_signature&)> request;
};
void set_chat_picture_source(chat_picture_source source);
void clear_chat_pictures();

}  // namespace tavrin

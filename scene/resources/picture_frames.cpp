/*
 * Plays an animated picture through once on a single canvas and keeps a full-size copy for each
 * frame. decode_picture_frames opens the data and sets up the canvas; composite_frames then
 * repeats read, draw, copy out and disposal until the reader reports the last frame. The copy has
 * to come before the disposal, which already prepares the canvas for the next frame. A failure at
 * any frame discards those collected so far.
 */
#include "scene/resources/picture_frames.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "images/image_reader.h"

namespace tavrin {

namespace {

// Only full alpha counts as opaque; a pixel of alpha 254 is not drawn.
constexpr uint8_t opaque = 0xFF;

struct frame_place {
  uint32_t left = 0, top = 0, width = 0, height = 0;
};

// The decoder is closed when the decoding ends, however it ends.
class open_picture {
 public:
  ~open_picture() {
    if (opened_) close_image(record_);
  }
  bool open(const uint8_t* data, size_t size) {
    // The reader is given a 32-bit size, and a larger one would be cut short by the cast.
    if (size > UINT32_MAX) return false;
    opened_ = open_image_file(record_, data, uint32_t(size)) == 0;
    return opened_;
  }
  image_handle& record() { return record_; }

 private:
  image_handle record_;
  bool opened_ = false;
};

rgba_image filled_canvas(uint32_t width, uint32_t height, uint32_t background) {
  rgba_image canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.resize(size_t(width) * height * 4);
  for (size_t at = 0; at < canvas.pixels.size(); at += 4) put_u32le(&canvas.pixels[at], background);
  return canvas;
}

bool read_frame(image_handle& record, rgba_image& frame) {
  get_image_info(record, frame.width, frame.height);
  // Taken in 64 bits, because 40000 x 40000 x 4 is 6400000000, which would wrap to 2105032704 in
  // 32 and pass for a smaller picture.
  const uint64_t bytes = uint64_t(frame.width) * frame.height * 4;
  if (bytes >= image_pixel_bytes_limit) return false;
  frame.pixels.assign(size_t(bytes), 0);
  return read_image(record, frame.pixels.data(), uint32_t(bytes)) >= 0;
}

// Opaque frame pixels onto the canvas, clipped to it.
void draw_opaque_pixels(rgba_image& canvas, const rgba_image& frame, const frame_place& at) {
  // The sums are widened so that a huge offset ends outside the canvas instead of wrapping round
  // into it.
  for (uint32_t y = 0; y < frame.height && uint64_t(at.top) + y < canvas.height; ++y)
    for (uint32_t x = 0; x < frame.width && uint64_t(at.left) + x < canvas.width; ++x) {
      const uint8_t* from = &frame.pixels[(size_t(y) * frame.width + x) * 4];
      if (from[3] != opaque) continue;
      std::memcpy(&canvas.pixels[((size_t(at.top) + y) * canvas.width + at.left + x) * 4], from, 4);
    }
}

void fill_rectangle(rgba_image& canvas, const frame_place& at, uint32_t background) {
  for (uint64_t y = at.top; y < uint64_t(at.top) + at.height && y < canvas.height; ++y)
    for (uint64_t x = at.left; x < uint64_t(at.left) + at.width && x < canvas.width; ++x)
      put_u32le(&canvas.pixels[size_t(y * canvas.width + x) * 4], background);
}

rgba_image output_of(const rgba_image& canvas, uint32_t background) {
  // Works on a copy: the canvas must keep its transparent pixels for the frames that follow.
  rgba_image out = canvas;
  for (size_t at = 0; at < out.pixels.size(); at += 4)
    if (out.pixels[at + 3] == 0) put_u32le(&out.pixels[at], background);
  return out;
}

// Composites every frame; false on a decoding failure.
bool composite_frames(image_handle& record, rgba_image& canvas, uint32_t background, timed_picture_frames& frames) {
  for (;;) {
    image_details details;
    get_image_file_info(record, details);
    const frame_place place{details.frame_left, details.frame_top, details.frame_width, details.frame_height};
    rgba_image frame;
    if (!read_frame(record, frame)) return false;
    rgba_image kept;
    // Copied before the frame is drawn, and only when it will be needed.
    if (details.disposal == 3) kept = canvas;
    draw_opaque_pixels(canvas, frame, place);
    append_picture_frame(frames, {output_of(canvas, background), frame_delay_ms(details.delay)});
    if (details.disposal == 3) canvas = std::move(kept);
    if (details.disposal == 2) fill_rectangle(canvas, place, background);
    const int32_t next = next_image_frame(record);
    // 1 means no further frame, 0 that one is ready, and other answers are failures.
    if (next == 1) return true;
    if (next != 0) return false;
  }
}

}  // namespace

int32_t frame_delay_ms(uint32_t hundredths) {
  // A delay of 3 gives 30 ms and is raised to 50; 10 gives 100.
  const uint64_t ms = uint64_t(hundredths) * 10;
  return int32_t(std::max<uint64_t>(ms, shortest_frame_delay_ms));
}

int32_t decode_picture_frames(const uint8_t* data, size_t size, uint32_t background, timed_picture_frames& frames) {
  free_picture_frames(frames);
  open_picture picture;
  if (!picture.open(data, size)) return -1;
  image_details details;
  get_image_file_info(picture.record(), details);
  if (!details.multi_frame) return 1;
  const uint64_t bytes = uint64_t(details.screen_width) * details.screen_height * 4;
  if (details.screen_width == 0 || details.screen_height == 0 || bytes >= image_pixel_bytes_limit) return -1;
  rgba_image canvas = filled_canvas(details.screen_width, details.screen_height, background);
  if (composite_frames(picture.record(), canvas, background, frames)) return 0;
  free_picture_frames(frames);
  return -1;
}

// Swapping with an empty temporary releases the memory too, which clear() would not.
void free_picture_frames(timed_picture_frames& frames) { timed_picture_frames().swap(frames); }

void append_picture_frame(timed_picture_frames& frames, timed_picture_frame frame) { frames.push_back(std::move(frame)); }

}  // namespace tavrin

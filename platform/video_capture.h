// platform/video_capture.h: cameras through the Linux video capture
// interface (V4L2), the only place that speaks its ioctls.
//
//   choose_camera_format  the format and size to ask of a camera, a pure
//                         function of what the camera lists: the smallest
//                         size at least the requested one, else the largest;
//                         at equal size uncompressed formats first
//   camera_device         an opened camera streaming into four memory-mapped
//                         buffers: next_frame waits (poll) for one and holds
//                         it until give_back
//   open_v4l2_camera      opens the node whose card name is `name`, asks the
//                         chosen format, maps the buffers and starts streaming
//   list_camera_nodes     the /dev/video* nodes that can capture, in number
//                         order, with their card names
//
// Accepted camera formats: YUYV, MJPEG, and packed RGB24, BGR24 and BGRX.
// Threads: a camera_device belongs to the thread that uses it; the other
// calls may run on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

constexpr uint32_t camera_fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

enum class camera_pixels : uint8_t { none, yuyv, mjpeg, rgb24, bgr24, bgrx };

// The pixel layout of a four-character code, none when it is not accepted.
camera_pixels camera_pixels_of(uint32_t fourcc);

struct camera_format_offer {
  uint32_t fourcc = 0;
  uint32_t width = 0, height = 0;
};

struct camera_format {
  camera_pixels pixels = camera_pixels::none;
  uint32_t fourcc = 0;
  uint32_t width = 0, height = 0;
};

// False when no offer has an accepted format and a size above zero.
bool choose_camera_format(const std::vector<camera_format_offer>& offers, uint32_t width, uint32_t height,
                          camera_format& chosen);

// What the camera agreed to deliver; stride is the bytes of one row (0 for
// MJPEG).
struct camera_stream_format {
  camera_pixels pixels = camera_pixels::none;
  uint32_t width = 0, height = 0, stride = 0;
};

struct camera_frame {
  const uint8_t* data = nullptr;
  size_t bytes = 0;
};

enum class frame_wait : uint8_t { got, none, gone };

class camera_device {
 public:
  virtual ~camera_device() = default;
  virtual const camera_stream_format& format() const = 0;
  // got: `frame` holds the next frame until give_back; none: nothing within
  // timeout_ms; gone: the device stopped for good (unplugged).
  virtual frame_wait next_frame(uint32_t timeout_ms, camera_frame& frame) = 0;
  virtual void give_back() = 0;
};

// nullptr with `error` naming the failing call when the camera cannot be
// opened or started.
std::unique_ptr<camera_device> open_v4l2_camera(std::u16string_view name, uint32_t width, uint32_t height,
                                                std::string& error);

struct camera_node {
  std::string path;
  std::u16string card;  // at most 64 UTF-16 units
};

std::vector<camera_node> list_camera_nodes();

}  // namespace tavrin

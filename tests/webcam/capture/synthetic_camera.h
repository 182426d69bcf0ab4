// tests/webcam/capture/synthetic_camera.h: a camera behind the capture
// interface that makes numbered moving-bar frames on demand (BGRX, or YUYV
// when asked), for the capture tests. Frame n is grey-blue with the low byte
// of n in blue and the next byte in green; a white bar two pixels wide
// stands at column (8 n) mod width.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_capture.h"

namespace tavrin {

struct synthetic_camera_setup {
  uint32_t width = 64, height = 36;
  std::atomic<uint32_t> served{0};
  std::atomic<bool> gone_after_one{false};
};

inline synthetic_camera_setup synthetic_setup;

inline std::vector<uint8_t> synthetic_bgrx_frame(uint32_t width, uint32_t height, uint32_t number) {
  std::vector<uint8_t> frame(size_t(width) * height * 4);
  uint32_t bar = (8 * number) % width;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &frame[(size_t(y) * width + x) * 4];
      bool on_bar = x == bar || x == (bar + 1) % width;
      p[0] = on_bar ? 255 : uint8_t(number);
      p[1] = on_bar ? 255 : uint8_t(number >> 8);
      p[2] = on_bar ? 255 : 0x40;
      p[3] = 0;
    }
  return frame;
}

class synthetic_camera final : public camera_device {
 public:
  synthetic_camera(uint32_t width, uint32_t height) {
    format_.pixels = camera_pixels::bgrx;
    format_.width = width;
    format_.height = height;
    format_.stride = width * 4;
  }
  const camera_stream_format& format() const override { return format_; }
  frame_wait next_frame(uint32_t, camera_frame& frame) override {
    uint32_t number = synthetic_setup.served++;
    if (number > 0 && synthetic_setup.gone_after_one) return frame_wait::gone;
    pixels_ = synthetic_bgrx_frame(format_.width, format_.height, number);
    frame = {pixels_.data(), pixels_.size()};
    return frame_wait::got;
  }
  void give_back() override {}

 private:
  camera_stream_format format_;
  std::vector<uint8_t> pixels_;
};

inline std::unique_ptr<camera_device> open_synthetic_camera(std::u16string_view name, uint32_t, uint32_t,
                                                            std::string& error) {
  if (name != u"Synthetic bars") {
    error = "no capture device of that name";
    return nullptr;
  }
  return std::make_unique<synthetic_camera>(synthetic_setup.width, synthetic_setup.height);
}

}  // namespace tavrin

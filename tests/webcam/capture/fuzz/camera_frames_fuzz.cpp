// libFuzzer target: the camera buffer converters on arbitrary buffers, sizes
// and formats. The input's first 11 bytes choose the format (byte 0), the
// width and height (two u16, up to 4100 so the bounds are crossed), the
// stride or pitch (i32) and, for packed BGRX, where the first row starts
// (u16); the rest is the camera buffer, copied into an allocation of exactly
// its size so that any read past it trips the address sanitizer. A refused
// frame must leave the picture untouched; an accepted one must have
// width x height x 4 bytes. The uncompressed formats also go through the
// one-pass scaling, which must accept the same frames and give the
// converted picture supersampled, byte for byte.
//
// Built with clang by the test build (target camera_frames_fuzz) and run by
// ctest for 20 seconds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "images/resample.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/camera_scaling.h"

namespace tavrin {
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

namespace {

uint32_t u16_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

void check(bool accepted, const tavrin::rgba_image& out, uint32_t width, uint32_t height) {
  if (!accepted) {
    if (!out.pixels.empty()) std::abort();
    return;
  }
  if (out.width != width || out.height != height || out.pixels.size() != size_t(width) * height * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  if (size < 11) return 0;
  uint32_t choice = data[0] % 8;
  uint32_t width = u16_at(data + 1) % 4101, height = u16_at(data + 3) % 4101;
  int32_t pitch;
  std::memcpy(&pitch, data + 5, 4);
  size_t first_row = u16_at(data + 9);
  size_t bytes = size - 11;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes ? bytes : 1]);
  if (bytes) std::memcpy(buffer.get(), data + 11, bytes);
  uint32_t stride = uint32_t(pitch < 0 ? -int64_t(pitch) : pitch) & 0xFFFFF;

  rgba_image out;
  switch (choice) {
    case 0:
      check(copy_bgrx_sample_to_image(buffer.get(), bytes, first_row, pitch, width, height, out), out, width, height);
      break;
    case 1: check(copy_bgr24_rows(buffer.get(), bytes, stride, width, height, out), out, width, height); break;
    case 2: check(copy_24bit_rows(buffer.get(), bytes, stride, width, height, true, out), out, width, height); break;
    case 3: check(convert_yuyv_frame(buffer.get(), bytes, stride, width, height, out), out, width, height); break;
    case 4: {
      std::vector<uint8_t> completed = complete_jpeg_tables(buffer.get(), bytes);
      if (completed.size() < bytes) std::abort();
      check(decode_camera_jpeg(buffer.get(), bytes, width % 257, height % 257, out), out, width % 257, height % 257);
      break;
    }
    default: {
      static const camera_pixels kinds[] = {camera_pixels::yuyv, camera_pixels::rgb24, camera_pixels::bgr24,
                                            camera_pixels::bgrx};
      camera_stream_format format{kinds[choice - 5 + (data[0] >> 7)], width, height, stride};
      bool converted = convert_camera_frame(format, buffer.get(), bytes, out);
      check(converted, out, width, height);
      // The one-pass scaling reads what the converter reads, to a size from
      // the pitch's top bits, and gives the supersampled picture.
      uint32_t to_width = (uint32_t(pitch) >> 20 & 63) + 1, to_height = (uint32_t(pitch) >> 26) + 1;
      rgba_image scaled;
      bool scaled_ok = scale_camera_frame(format, buffer.get(), bytes, to_width, to_height, scaled);
      if (scaled_ok != converted) std::abort();
      check(scaled_ok, scaled, to_width, to_height);
      if (converted) {
        rgba_image expected;
        expected.width = to_width;
        expected.height = to_height;
        expected.pixels.resize(size_t(to_width) * to_height * 4);
        resample_image(out, {0, 0, width, height}, expected, {0, 0, to_width, to_height}, false, true);
        if (expected.pixels != scaled.pixels) std::abort();
      }
      break;
    }
  }
  return 0;
}

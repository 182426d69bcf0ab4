/*
 * Fits video pictures into 4:3 frames on the CPU and turns bitmap rows into RGBA pictures.
 * letterbox_to_4_3 takes its frame size from video_frame_size and relies on that frame never being
 * smaller than the source in either direction. The row conversion checks its input before it
 * touches the output, so a refused bitmap leaves the previous picture as it was. Nothing is kept
 * between calls; buffers belong to the caller and are reused when the size allows.
 */
#include "graphics/gl/video_frames.h"

#include <cstring>

#include "graphics/gl/gpu_resources.h"

namespace tavrin {

void video_frame_size(int32_t width, int32_t height, int32_t& frame_width, int32_t& frame_height) {
  // Cross-multiplied in 64 bits, so there is no rounding or overflow: 1920 x 1080 gives 5760 >
  // 4320 and becomes 1920 x 1440. An exact 4:3 picture takes the other branch and keeps its size.
  if (int64_t(3) * width > int64_t(4) * height) {
    frame_width = width;
    frame_height = int32_t(int64_t(3) * width / 4);
  } else {
    frame_width = int32_t(int64_t(4) * height / 3);
    frame_height = height;
  }
}

void letterbox_to_4_3(const rgba_image& source, rgba_image& destination) {
  int32_t frame_width = 0, frame_height = 0;
  video_frame_size(int32_t(source.width), int32_t(source.height), frame_width, frame_height);
  if (destination.width != uint32_t(frame_width) || destination.height != uint32_t(frame_height)) {
    destination.width = uint32_t(frame_width);
    destination.height = uint32_t(frame_height);
    destination.pixels.assign(size_t(frame_width) * size_t(frame_height) * 4, 0);
  }
  // The differences are unsigned and can't wrap, because the frame is at least as large as the
  // source. For 1920 x 1080, left is 0 and top is 180.
  size_t left = (size_t(frame_width) - source.width) / 2, top = (size_t(frame_height) - source.height) / 2;
  size_t row_bytes = size_t(source.width) * 4;
  for (size_t y = 0; y < source.height; ++y)
    std::memcpy(&destination.pixels[((top + y) * size_t(frame_width) + left) * 4], &source.pixels[y * row_bytes],
                row_bytes);
}

bool convert_bitmap_rows(const uint8_t* rows, uint64_t size, int32_t width, int32_t height, int32_t bits_per_pixel,
                         bool bottom_up, rgba_image& out) {
  if (width <= 0 || height <= 0 || (bits_per_pixel != 16 && bits_per_pixel != 24 && bits_per_pixel != 32))
    return false;
  // Rows are padded to whole 4-byte words: 3 pixels of 24 bits are 72 bits, giving a stride of 12
  // bytes, 3 of them padding.
  uint64_t stride = (uint64_t(width) * uint64_t(bits_per_pixel) + 31) / 32 * 4;
  if (stride * uint64_t(height) > size) return false;
  out.width = uint32_t(width);
  out.height = uint32_t(height);
  out.pixels.resize(size_t(width) * size_t(height) * 4);
  int32_t bytes = bits_per_pixel / 8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows + stride * uint64_t(bottom_up ? height - 1 - y : y);
    uint8_t* target = &out.pixels[size_t(y) * size_t(width) * 4];
    for (int32_t x = 0; x < width; ++x, target += 4) {
      const uint8_t* p = row + x * bytes;
      if (bytes == 2) {
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        // Five bits are only shifted up, so full intensity becomes 248, not 255.
        target[0] = uint8_t(((v >> 10) & 31) << 3);
        target[1] = uint8_t(((v >> 5) & 31) << 3);
        target[2] = uint8_t((v & 31) << 3);
      } else {
        target[0] = p[2];
        target[1] = p[1];
        target[2] = p[0];
      }
      target[3] = 255;
    }
  }
  return true;
}

uint64_t create_video_texture(uint32_t& texture_name, int32_t width, int32_t height) {
  return create_render_texture(texture_name, width, height);
}

}  // namespace tavrin

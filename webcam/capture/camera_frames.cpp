/*
 * Turns camera frames in several pixel layouts into RGBA pictures. convert_camera_frame picks the
 * converter by pixel format; the raw converters check the size, then that the rows lie inside the
 * buffer, and only then size the picture and copy, with alpha set to 255. JPEG frames first get
 * the standard Huffman tables if they carry none and then go through the image reader. When a
 * conversion is refused, the caller's picture is left as it was. camera_rows_fit makes the row
 * checks alone, without converting.
 */
#include "webcam/capture/camera_frames.h"


#include "images/image_reader.h"
#include "webcam/capture/yuv_colour.h"

namespace tavrin {

namespace {

// T.81 Annex K.3: the standard Huffman tables as one DHT segment (DC and AC
// of luminance, class/id 0x00 and 0x10; of chrominance, 0x01 and 0x11).
constexpr uint8_t standard_dht[] = {
    0xFF, 0xC4, 0x01, 0xA2,
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};
// The segment's length field, 0x01A2 or 418, counts itself and the tables but not the two marker
// bytes, so the array must have 420 bytes.
static_assert(sizeof standard_dht == 2 + 0x01A2);

// Comes before the other checks, as the row arithmetic uses height - 1 and would wrap at height 0.
bool size_is_bounded(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= camera_side_limit && height <= camera_side_limit;
}

void make_picture(uint32_t width, uint32_t height, rgba_image& out) {
  out.width = width;
  out.height = height;
  // Widening to size_t first keeps the product from being computed in 32 bits.
  out.pixels.resize(size_t(width) * height * 4);
}

// Rows of `row_bytes` from `first_row`, `stride` apart, all inside the buffer.
bool rows_fit(size_t bytes, uint32_t stride, uint32_t row_bytes, uint32_t height) {
  if (stride < row_bytes) return false;
  // The last row needs no padding after it: 10 rows of 300 bytes at a stride of 304 need 304 * 9 +
  // 300 = 3036 bytes, not 3040.
  uint64_t needed = uint64_t(stride) * (height - 1) + row_bytes;
  return needed <= bytes;
}

void put_yuv(uint8_t y, const yuv_chroma& chroma, uint8_t* pixel) {
  yuv_to_rgb(y, chroma, pixel[0], pixel[1], pixel[2]);
  pixel[3] = 255;
}

// The offset of the start-of-scan marker when no DHT segment comes before
// it, else 0 (tables present, or a marker sequence that cannot be walked).
size_t scan_without_tables(const uint8_t* data, size_t bytes) {
  // A JPEG has to open with the start-of-image marker FF D8; the walk over the segments begins
  // right after it.
  if (bytes < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  size_t at = 2;
  while (at + 4 <= bytes) {
    if (data[at] != 0xFF) return 0;
    uint8_t marker = data[at + 1];
    // A marker may be preceded by extra FF bytes; step over one and look again.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xC4) return 0;
    if (marker == 0xDA) return at;
    // The big-endian length counts its own two bytes but not the marker: a length of 16 moves on
    // by 18. Below 2 it could not even hold itself, so the walk gives up.
    size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
    if (length < 2) return 0;
    at += 2 + length;
  }
  return 0;
}

}  // namespace

void convert_bgrx_row(const uint8_t* source, uint8_t* destination, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, source += 4, destination += 4) {
    destination[0] = source[2];
    destination[1] = source[1];
    destination[2] = source[0];
    destination[3] = 255;
  }
}

bool copy_bgrx_sample_to_image(const uint8_t* data, size_t bytes, size_t first_row, int64_t pitch, uint32_t width,
                               uint32_t height, rgba_image& out) {
  if (!size_is_bounded(width, height)) return false;
  uint64_t row_bytes = uint64_t(width) * 4;
  // The sign of the pitch gives just the row direction; the checks below use its size.
  uint64_t step = uint64_t(pitch < 0 ? -pitch : pitch);
  // Up to 1024 bytes of padding per row are accepted: at width 640 a step may be 2560 to 3584
  // bytes.
  if (step > row_bytes + 1024 || step < row_bytes) return false;
  uint64_t span = step * (height - 1);
  // Compared by subtraction, after first_row is known to lie within the buffer, so that no sum can
  // overflow.
  if (first_row > bytes || row_bytes > bytes - first_row) return false;
  // With a positive pitch the last row must end inside the buffer. With a negative one the rows go
  // back from first_row, which must be at least the span: three rows of 16 bytes with first_row 32
  // start at 32, 16 and 0.
  if (pitch >= 0 ? first_row + span + row_bytes > bytes : span > first_row) return false;
  make_picture(width, height, out);
  for (uint32_t y = 0; y < height; ++y) {
    size_t row = pitch >= 0 ? first_row + size_t(step) * y : first_row - size_t(step) * y;
    convert_bgrx_row(data + row, &out.pixels[size_t(y) * width * 4], width);
  }
  return true;
}

bool copy_24bit_rows(const uint8_t* data, size_t bytes, uint32_t stride, uint32_t width, uint32_t height, bool bgr,
                     rgba_image& out) {
  if (!size_is_bounded(width, height) || !rows_fit(bytes, stride, width * 3, height)) return false;
  make_picture(width, height, out);
  // The two orders differ in where red and blue stand; green is the middle byte in both.
  int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* source = data + size_t(stride) * y;
    uint8_t* destination = &out.pixels[size_t(y) * width * 4];
    for (uint32_t x = 0; x < width; ++x, source += 3, destination += 4) {
      destination[0] = source[red];
      destination[1] = source[1];
      destination[2] = source[blue];
      destination[3] = 255;
    }
  }
  return true;
}

bool copy_bgr24_rows(const uint8_t* data, size_t bytes, uint32_t stride, uint32_t width, uint32_t height,
                     rgba_image& out) {
  if (!size_is_bounded(width, height) || !rows_fit(bytes, stride, width * 3, height)) return false;
  make_picture(width, height, out);
  for (uint32_t y = 0; y < height; ++y) {
    // The source holds its bottom row first, unlike in copy_24bit_rows: with height 3, picture row
    // 0 comes from stored row 2.
    const uint8_t* source = data + size_t(stride) * (height - 1 - y);
    uint8_t* destination = &out.pixels[size_t(y) * width * 4];
    for (uint32_t x = 0; x < width; ++x, source += 3, destination += 4) {
      destination[0] = source[2];
      destination[1] = source[1];
      destination[2] = source[0];
      destination[3] = 255;
    }
  }
  return true;
}

bool convert_yuyv_frame(const uint8_t* data, size_t bytes, uint32_t stride, uint32_t width, uint32_t height,
                        rgba_image& out) {
  // Two pixels share four bytes, and an odd width still takes a whole last group: width 5 gives 3
  // groups, 12 bytes.
  uint32_t row_bytes = (width + 1) / 2 * 4;
  if (!size_is_bounded(width, height) || !rows_fit(bytes, stride, row_bytes, height)) return false;
  make_picture(width, height, out);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* source = data + size_t(stride) * y;
    uint8_t* destination = &out.pixels[size_t(y) * width * 4];
    for (uint32_t x = 0; x < width; x += 2, source += 4) {
      // Bytes 1 and 3 are the chroma of both pixels, bytes 0 and 2 their separate brightness, so
      // the chroma is worked out once per pair.
      yuv_chroma chroma = yuv_chroma_of(source[1], source[3]);
      put_yuv(source[0], chroma, destination + size_t(x) * 4);
      // At an odd width the last group has a second brightness value without a pixel; writing it
      // would run past the end of the row.
      if (x + 1 < width) put_yuv(source[2], chroma, destination + size_t(x + 1) * 4);
    }
  }
  return true;
}

std::vector<uint8_t> complete_jpeg_tables(const uint8_t* data, size_t bytes) {
  size_t scan = scan_without_tables(data, bytes);
  // 0 cannot be the offset of a scan, as the start-of-image marker comes first, so it stands for
  // copying the frame unchanged. That covers frames with tables and those that cannot be walked.
  if (scan == 0) return std::vector<uint8_t>(data, data + bytes);
  std::vector<uint8_t> completed;
  completed.reserve(bytes + sizeof standard_dht);
  completed.insert(completed.end(), data, data + scan);
  // The tables go right before the scan marker, since a decoder needs them defined before it reads
  // the scan.
  completed.insert(completed.end(), standard_dht, standard_dht + sizeof standard_dht);
  completed.insert(completed.end(), data + scan, data + bytes);
  return completed;
}

bool decode_camera_jpeg(const uint8_t* data, size_t bytes, uint32_t width, uint32_t height, rgba_image& out) {
  if (!size_is_bounded(width, height)) return false;
  std::vector<uint8_t> completed = complete_jpeg_tables(data, bytes);
  decode_bounds bounds{width, height, false};
  rgba_image picture;
  if (load_image_within(completed.data(), completed.size(), bounds, picture) < 0) return false;
  // The picture must have exactly the size of the stream format; a smaller one is within the
  // bounds but is refused here.
  if (picture.width != width || picture.height != height) return false;
  out = std::move(picture);
  return true;
}

bool camera_rows_fit(const camera_stream_format& format, size_t bytes) {
  if (!size_is_bounded(format.width, format.height)) return false;
  uint32_t width = format.width, height = format.height;
  switch (format.pixels) {
    case camera_pixels::yuyv: return rows_fit(bytes, format.stride, (width + 1) / 2 * 4, height);
    case camera_pixels::rgb24:
    case camera_pixels::bgr24: return rows_fit(bytes, format.stride, width * 3, height);
    // Keeps the same padding limit as copy_bgrx_sample_to_image, so that both agree on which
    // strides are accepted.
    case camera_pixels::bgrx: return format.stride <= width * 4 + 1024 && rows_fit(bytes, format.stride, width * 4, height);
    // JPEG frames end here as well: they have no rows of fixed length to measure.
    default: return false;
  }
}

bool convert_camera_frame(const camera_stream_format& format, const uint8_t* data, size_t bytes, rgba_image& out) {
  if (!size_is_bounded(format.width, format.height) || data == nullptr) return false;
  switch (format.pixels) {
    case camera_pixels::yuyv: return convert_yuyv_frame(data, bytes, format.stride, format.width, format.height, out);
    case camera_pixels::mjpeg: return decode_camera_jpeg(data, bytes, format.width, format.height, out);
    case camera_pixels::rgb24: return copy_24bit_rows(data, bytes, format.stride, format.width, format.height, false, out);
    case camera_pixels::bgr24: return copy_24bit_rows(data, bytes, format.stride, format.width, format.height, true, out);
    case camera_pixels::bgrx:
      // Starting at offset 0, the first stored row is the top row of the picture.
      return copy_bgrx_sample_to_image(data, bytes, 0, format.stride, format.width, format.height, out);
    default: return false;
  }
}

}  // namespace tavrin

// libFuzzer target: the PNG, JPEG, GIF, BMP, PCX and TIFF readers on hostile input.
//
// The first byte picks how the rest is used:
//   0  the bytes as a picture file, unchanged;
//   1  the bytes as a PNG whose chunk CRCs are repaired first, so mutations
//      reach the chunk contents and the compressed data;
//   2  a picture made from the bytes, written by our PNG writer, which our
//      reader must read back; then the file is damaged at places the input
//      chooses and read again;
//   3  the same with our JPEG writer;
//   4  the same with our GIF writer;
//   5  the same with our BMP writer;
//   6  the same with our TIFF writer.
// Every frame of a multi-frame picture is started and read in part.
// Reading must never crash, hang or trip a sanitizer; a failed read must
// leave an empty picture.
//
// Built with clang by the test build (target image_reader_fuzz) and run by
// ctest for 20 seconds. A longer run by hand, from the build folder:
//   ./tests/images/image_reader_fuzzer -max_total_time=3600 -max_len=16384 corpus_dir
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "images/image_reader.h"
#include "images/image_writer.h"

namespace tavrin {
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

namespace {

using namespace tavrin;
using bytes = std::vector<uint8_t>;

constexpr uint64_t whole_read_limit = uint64_t(1) << 22;  // pixels read in one piece
constexpr uint64_t row_read_limit = uint64_t(1) << 24;    // pixels of the first rows read

// Reads like load_image_from_memory, but a large picture only row by row for
// its first rows, so the run's memory stays small.
void read_picture(const uint8_t* data, size_t size) {
  if (uint64_t(uint32_t(size)) != size) return;
  image_handle record;
  if (open_image_file(record, data, uint32_t(size)) < 0) {
    if (record.codec) std::abort();
    return;
  }
  uint32_t width = 0, height = 0;
  get_image_info(record, width, height);
  image_details details;
  get_image_file_info(record, details);
  if (uint64_t(width) * height <= whole_read_limit) {
    close_image(record);
    rgba_image image;
    int32_t rc = load_image_from_memory(data, size, image);
    if (rc < 0 && (!image.pixels.empty() || image.width || image.height)) std::abort();
    if (rc == 0 && image.pixels.size() != size_t(image.width) * image.height * 4) std::abort();
    return;
  }
  if (width > row_read_limit) {
    close_image(record);
    return;
  }
  bytes row(size_t(width) * 4);
  for (int y = 0; y < 4; ++y)
    if (read_image(record, row.data(), uint32_t(row.size())) < 0) break;
  close_image(record);
}

// Moves through every frame (up to a bound), reading the first rows of each.
void read_every_frame(const uint8_t* data, size_t size) {
  image_handle record;
  if (open_image_file(record, data, uint32_t(size)) < 0) return;
  for (int frame = 0; frame < 4096; ++frame) {
    uint32_t width = 0, height = 0;
    get_image_info(record, width, height);
    const uint64_t pixels = uint64_t(width) * std::min<uint32_t>(height, 4);
    if (frame % 2 == 0 && pixels <= row_read_limit) {
      bytes rows(size_t(pixels) * 4);
      read_image(record, rows.data(), uint32_t(rows.size()));
    }
    if (next_image_frame(record) != 0) break;
  }
  close_image(record);
}

bytes with_repaired_crcs(const uint8_t* data, size_t size) {
  bytes file(data, data + size);
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = (uint32_t(file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (length > file.size() - at - 12) break;
    uLong crc = crc32(0, &file[at + 4], uInt(length + 4));
    for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = uint8_t(crc >> (24 - 8 * k));
    at += 12 + length;
  }
  return file;
}

void write_read_and_damage(const uint8_t* data, size_t size, uint32_t format) {
  if (size < 8) return;
  rgba_image picture;
  picture.width = 1 + data[0] % 40;
  picture.height = 1 + data[1] % 40;
  picture.pixels.resize(size_t(picture.width) * picture.height * 4);
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = data[6 + i % (size - 6)];
  image_save_options options;
  options.format = format;
  options.quality = uint16_t(data[2] % 101);
  options.with_alpha = data[3] & 1;
  options.grayscale = data[3] & 2;
  options.colours = (data[3] & 4) ? 256 : 0;
  options.transparency = uint16_t((data[3] >> 3) % 3);
  std::optional<std::vector<uint8_t>> file;
  if (save_image(picture, options, file) != 0 || !file) std::abort();
  rgba_image back;
  if (load_image_from_memory(file->data(), file->size(), back) != 0) std::abort();
  if (back.width != picture.width || back.height != picture.height) std::abort();
  bytes damaged = *file;
  for (int k = 0; k < data[4] % 5; ++k) {
    size_t at = (size_t(data[5]) * 131 + size_t(k) * 977 + data[(6 + k) % size]) % damaged.size();
    damaged[at] ^= uint8_t(1 + data[(7 + k) % size] % 255);
  }
  if (data[4] & 0x80) damaged.resize(damaged.size() * data[5] / 256);
  read_picture(damaged.data(), damaged.size());
  read_every_frame(damaged.data(), damaged.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0] % 7;
  ++data;
  --size;
  switch (mode) {
    case 0:
      read_picture(data, size);
      if (uint64_t(uint32_t(size)) == size) read_every_frame(data, size);
      break;
    case 1: {
      bytes file = with_repaired_crcs(data, size);
      read_picture(file.data(), file.size());
      break;
    }
    case 2:
      write_read_and_damage(data, size, image_format_png);
      break;
    case 3:
      write_read_and_damage(data, size, image_format_jpeg);
      break;
    case 4:
      write_read_and_damage(data, size, image_format_gif);
      break;
    case 5:
      write_read_and_damage(data, size, image_format_bmp);
      break;
    default:
      write_read_and_damage(data, size, image_format_tiff);
      break;
  }
  return 0;
}

/*
 * Turns picture files and decoded pictures into texture payloads: a fixed header followed by image
 * bytes. load_texture_image reads the file and sends a small GIF through gif_screen_size and
 * pack_gif_texture with its bytes unchanged; everything else is decoded and handed to
 * image_to_texture. That function scales the picture down to the side limit, lets
 * smallest_encoding choose between JPEG, PNG and the source file, halves while the result is too
 * long, and falls back to raw pixels when they are shorter. put_header must run before the payload
 * is appended, because it replaces the whole output.
 */
#include "images/texture_preparation.h"

#include <cstring>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/resample.h"
#include "platform/file.h"

namespace tavrin {

namespace {

// Looks only at the FF D8 marker that opens a JPEG; the length test comes first so that both
// indexes exist.
bool is_jpeg_file(const std::vector<uint8_t>& file) {
  return file.size() > 4 && file[0] == 0xFF && file[1] == 0xD8;
}

// The first length test keeps memcmp inside the file. A GIF of exactly texture_gif_kept_below
// bytes no longer counts as small and is decoded like other pictures.
bool is_small_gif_file(const std::vector<uint8_t>& file) {
  return file.size() > 3 && std::memcmp(file.data(), "GIF", 3) == 0 && file.size() < texture_gif_kept_below;
}

void put_header(std::vector<uint8_t>& out, uint8_t kind, uint8_t log2, uint32_t width, uint32_t height,
                uint8_t alpha, uint8_t encoded) {
  namespace h = texture_header;
  // Drops whatever `out` held, so the payload has to be appended afterwards.
  out.assign(h::size, 0);
  // Kind 2, for example, gives 0x21: the kind in the high nibble, 1 in the low one.
  out[h::format_and_kind] = uint8_t(1 | (kind << 4));
  out[h::log2_size] = out[h::log2_again] = log2;
  put_u16le(&out[h::width], uint16_t(width));
  put_u16le(&out[h::height], uint16_t(height));
  put_u16le(&out[h::width_again], uint16_t(width));
  put_u16le(&out[h::height_again], uint16_t(height));
  out[h::alpha_kind] = alpha;
  out[h::encoded] = encoded;
}

// The shorter of the JPEG and PNG encodings, or the source file when the
// rules prefer it.
std::vector<uint8_t> smallest_encoding(const rgba_image& image, uint8_t alpha, bool high_quality,
                                       const std::optional<std::vector<uint8_t>>& source_file) {
  // The encoders' return codes are not looked at; an optional left empty is what marks an encoding
  // as absent.
  std::optional<std::vector<uint8_t>> jpeg, png;
  save_image_as_jpeg(image, alpha != 0, jpeg, high_quality);
  save_image_as_png(image, alpha, png);
  std::vector<uint8_t> chosen;
  // PNG has to be strictly shorter, so a tie goes to JPEG.
  if (png && (!jpeg || png->size() < jpeg->size())) chosen = std::move(*png);
  else if (jpeg) chosen = std::move(*jpeg);
  if (source_file) {
    const std::vector<uint8_t>& source = *source_file;
    bool shorter = chosen.empty() || source.size() < chosen.size();
    // A JPEG source wins even when it is longer, up to twice the new encoding: 1500 source bytes
    // against 1000 encoded ones are kept, 2000 are not. This spares the picture a second lossy
    // pass.
    bool jpeg_kept = is_jpeg_file(source) && source.size() < 2 * chosen.size() &&
                     chosen.size() <= texture_max_encoding;
    if (shorter || jpeg_kept) chosen = source;
  }
  return chosen;
}

}  // namespace

// Counts k up until 2^k reaches x: 5 gives 3, 4096 gives 12. Above 2^31 the loop stops at 32.
uint32_t log2_ceil(uint32_t x) {
  uint32_t k = 0;
  while (k < 32 && (uint64_t(1) << k) < x) ++k;
  return k;
}

uint8_t image_alpha_kind(const rgba_image& image) {
  uint8_t kind = 0;
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    uint8_t a = image.pixels[i];
    // One partly transparent pixel settles the answer, so the scan ends here; a fully transparent
    // one only raises the kind to 1, as a later pixel may still give 2.
    if (a != 0 && a != 255) return 2;
    if (a == 0) kind = 1;
  }
  return kind;
}

int32_t save_image_as_jpeg(const rgba_image& image, bool with_alpha, std::optional<std::vector<uint8_t>>& out,
                           bool high_quality) {
  image_save_options options;
  options.format = image_format_jpeg;
  options.quality = high_quality ? 100 : 80;
  options.with_alpha = with_alpha ? 1 : 0;
  return save_image(image, options, out);
}

int32_t save_image_as_png(const rgba_image& image, uint32_t mode, std::optional<std::vector<uint8_t>>& out) {
  image_save_options options;
  options.format = image_format_png;
  // The alpha kinds 0, 1 and 2 can be passed as the mode directly; larger modes are folded to 2.
  options.transparency = uint16_t(mode <= 1 ? mode : 2);
  return save_image(image, options, out);
}

int32_t resize_image(rgba_image& image, uint32_t new_width, uint32_t new_height, bool gamma) {
  if (new_width == 0 || new_height == 0) return -1;
  rgba_image resized;
  resized.width = new_width;
  resized.height = new_height;
  resized.pixels.assign(size_t(new_width) * new_height * 4, 0);
  image_rect from{0, 0, image.width, image.height};
  image_rect to{0, 0, new_width, new_height};
  if (resample_image(image, from, resized, to, gamma, true) < 0) return -1;
  // The picture is replaced only after the resampling succeeded, so a failure leaves the caller's
  // pixels and size alone.
  image = std::move(resized);
  return 0;
}

// Rounds up, so 5 becomes 3 and a side of 1 stays 1 instead of reaching 0.
void halve_image(rgba_image& image, bool gamma) {
  resize_image(image, (image.width + 1) / 2, (image.height + 1) / 2, gamma);
}

void image_to_texture(rgba_image& image, std::optional<std::vector<uint8_t>>& source_file,
                      std::vector<uint8_t>& out, bool high_quality, uint8_t kind) {
  // Only kind 0 is averaged in linear light; the other kinds are averaged on their stored values.
  const bool gamma = kind == 0;
  const uint8_t alpha = image_alpha_kind(image);
  uint32_t width = image.width, height = image.height;
  // Only the numbers are halved here and the pixels are resampled once afterwards: 10000 x 3000
  // goes through 5000 x 1500 to 2500 x 750.
  while (width > texture_max_side || height > texture_max_side) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
  }
  if (width != image.width || height != image.height) resize_image(image, width, height, gamma);
  std::vector<uint8_t> payload = smallest_encoding(image, alpha, high_quality, source_file);
  while (payload.size() > texture_max_encoding && (image.width > 1 || image.height > 1)) {
    halve_image(image, gamma);
    payload = smallest_encoding(image, alpha, high_quality, source_file);
  }
  uint8_t encoded = 1;
  // Raw pixels need no decoder but cost 4 bytes each, so they win only when strictly shorter, as
  // for very small pictures.
  if (image.pixels.size() < payload.size()) {
    payload = image.pixels;
    encoded = 0;
  }
  put_header(out, kind, uint8_t(log2_ceil(std::min(image.width, image.height))), image.width, image.height, alpha,
             encoded);
  out.insert(out.end(), payload.begin(), payload.end());
  image = rgba_image{};
  source_file.reset();
}

int32_t read_image_file_to_array(std::string_view path, std::vector<uint8_t>& out) {
  out.clear();
  int file = file_open(path, file_access::read, file_disposition::open_existing);
  if (file < 0) return file;
  int64_t size = file_size(file);
  int32_t rc = 0;
  if (size < 0 || uint64_t(size) >= image_pixel_bytes_limit) {
    rc = -1;
  } else {
    out.resize(size_t(size));
    // A short read counts as a failure too; the partly filled array is then emptied below.
    if (file_read_at(file, out.data(), out.size(), 0) != size) rc = -1;
  }
  file_close(file);
  if (rc < 0) out.clear();
  return rc;
}

int32_t gif_screen_size(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height) {
  image_handle record;
  if (open_image_file(record, file.data(), uint32_t(file.size())) < 0) return -1;
  image_details details;
  get_image_file_info(record, details);
  width = details.screen_width;
  height = details.screen_height;
  int32_t rc = 0;
  std::vector<uint8_t> scratch;
  // Decodes each frame into a scratch buffer just to prove that it can be decoded; the pixels are
  // thrown away and the first failure ends the loop.
  do {
    uint32_t w = 0, h = 0;
    get_image_info(record, w, h);
    scratch.resize(size_t(w) * h * 4);
    if (read_image(record, scratch.data(), uint32_t(scratch.size())) < 0) rc = -1;
  } while (rc == 0 && next_image_frame(record) == 0);
  close_image(record);
  return rc;
}

void pack_gif_texture(const std::vector<uint8_t>& file, uint32_t width, uint32_t height, uint8_t kind,
                      std::vector<uint8_t>& out) {
  put_header(out, kind, 0, width, height, 1, 1);
  out.insert(out.end(), file.begin(), file.end());
}

int32_t load_texture_image(std::string_view path, std::vector<uint8_t>& out, uint8_t kind) {
  out.clear();
  int file = file_open(path, file_access::read, file_disposition::open_existing);
  if (file < 0) return -1;
  int64_t size = file_size(file);
  file_close(file);
  // The size is checked on its own first, so that an oversized file is refused before its bytes
  // are loaded.
  if (size < 0 || uint64_t(size) > texture_file_limit) return -1;
  std::vector<uint8_t> bytes;
  if (read_image_file_to_array(path, bytes) < 0) return -1;
  if (is_small_gif_file(bytes)) {
    uint32_t width = 0, height = 0;
    if (gif_screen_size(bytes, width, height) < 0) return -1;
    pack_gif_texture(bytes, width, height, kind, out);
    return 0;
  }
  rgba_image image;
  if (load_image_from_memory(bytes.data(), bytes.size(), image) < 0) return -1;
  // The bytes may be moved only now, after decoding has read them; image_to_texture can then
  // choose them as the payload.
  std::optional<std::vector<uint8_t>> source(std::move(bytes));
  image_to_texture(image, source, out, false, kind);
  return 0;
}

int32_t load_image_file(rgba_image& out, std::string_view path) {
  out = rgba_image{};
  std::vector<uint8_t> bytes;
  int32_t rc = read_image_file_to_array(path, bytes);
  // Passes the open's own negative code on, where load_texture_image turns every failure into -1.
  if (rc < 0) return rc;
  return load_image_from_memory(bytes.data(), bytes.size(), out);
}

}  // namespace tavrin

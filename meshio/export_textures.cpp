/*
 * Decodes texture containers and encodes them again as JPEG or PNG, either to a file or to memory.
 * The container's kind byte picks the format, and both routes share the decoding and the save
 * options, so they agree on the format. The file route goes from the item's key to a path, widens
 * that path to UTF-16 and drives the image writer through open, rows and close. An item's
 * extension is set only after its file is complete, so it also tells whether the file was written.
 */
#include "meshio/export_textures.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/trace.h"
#include "images/container_blob.h"
#include "images/container_picture.h"
#include "images/image_reader.h"
#include "meshio/export_text_file.h"
#include "platform/file.h"

namespace tavrin {

namespace {

constexpr uint16_t texture_jpeg_quality = 80;
constexpr uint16_t texture_png_transparency = 2;

const char* extension_for(uint8_t kind) { return kind == 0 ? "jpg" : "png"; }

// The kind is stored before the pixels are unpacked, so it may be set even when the result is
// false.
bool decode_texture(const export_item& item, rgba_image& picture, uint8_t& kind) {
  const int32_t k = texture_container_kind(item.container);
  if (k < 0) return false;
  kind = uint8_t(k);
  return unpack_container_blob(item.container.data(), item.container.size(), picture) == 0;
}

}  // namespace

// Writes exactly 32 characters and no terminator, so callers must carry the length. The high half
// of a byte comes first: A7 gives a7.
void format_key_hex(char* out, const uint8_t* key) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = digits[key[i] >> 4];
    out[2 * i + 1] = digits[key[i] & 15];
  }
}

int32_t texture_container_kind(std::span<const uint8_t> container) {
  // The size is tested first because the format and the kind are read from the header. The kind is
  // returned as 0 to 255, which keeps it apart from -1.
  if (container.size() < container_blob_header_size || blob_format_of(container.data()) != blob_picture_format)
    return -1;
  return container[blob_encoder_option];
}

image_save_options texture_save_options(uint8_t kind) {
  image_save_options options;
  if (kind == 0) {
    options.format = image_format_jpeg;
    options.quality = texture_jpeg_quality;
  } else {
    options.format = image_format_png;
    options.transparency = texture_png_transparency;
    options.key_colour[0] = options.key_colour[1] = options.key_colour[2] = 255;
  }
  return options;
}

int32_t write_texture_file(export_item& item, std::string_view directory) {
  char hex[32];
  format_key_hex(hex, item.key.data());
  const std::string_view name(hex, sizeof hex);
  rgba_image picture;
  uint8_t kind = 0;
  if (!decode_texture(item, picture, kind)) {
    write_trace("mesh export: the texture %s does not decode\n", name);
    return -1;
  }
  const char* ext = extension_for(kind);
  const std::string path = std::string(directory) + "/tex_" + std::string(name) + "." + ext;
  const int32_t rc = save_image_file(picture, path, texture_save_options(kind));
  if (rc < 0) {
    write_trace("mesh export: the texture file %s cannot be written (%d)\n", path, rc);
    return rc;
  }
  // Copies the three letters without their terminator.
  std::memcpy(item.extension.data(), ext, 3);
  return 0;
}

bool export_texture_is_png(const export_job& job, const uint8_t* key) {
  const export_item* item = find_loaded_texture(job, key);
  if (item == nullptr) return false;
  // Kind 0 is JPEG and -1 is no picture container, so both give false.
  return texture_container_kind(item->container) > 0;
}

std::optional<std::vector<uint8_t>> encode_export_texture(const export_job& job, const uint8_t* key) {
  const export_item* item = find_loaded_texture(job, key);
  if (item == nullptr) return std::nullopt;
  rgba_image picture;
  uint8_t kind = 0;
  if (!decode_texture(*item, picture, kind)) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  if (save_image(picture, texture_save_options(kind), out) < 0) return std::nullopt;
  return out;
}

int32_t save_image_file(const rgba_image& picture, std::string_view path, const image_save_options& options) {
  if (path.size() > export_path_limit) return -1;
  // At most 256 bytes are accepted, so the 260 units hold the path and at least four zeros; the
  // view made from the array ends at the first of them.
  char16_t wide[260];
  widen_path_bytes(path, wide);
  return save_image_file_wide(picture, std::u16string_view(wide), options);
}

void widen_path_bytes(std::string_view text, std::span<char16_t, 260> wide) {
  std::fill(wide.begin(), wide.end(), u'\0');
  // Stops at 259 units so that the last one stays zero and the text is always terminated.
  for (size_t i = 0; i < text.size() && i + 1 < wide.size() && text[i] != '\0'; ++i)
    wide[i] = char16_t(uint8_t(text[i]));
}

int32_t save_image_file_wide(const rgba_image& picture, std::u16string_view path,
                             const image_save_options& options) {
  image_handle writer;
  int32_t rc = open_image_file_writer(writer, path, picture.width, picture.height, options);
  if (rc < 0) return rc;
  rc = write_image_rows(writer, uint32_t(picture.pixels.size()), picture.pixels.data());
  // The writer is closed even when the rows failed, and is told of that failure. The row error is
  // returned in preference to the close's, while a positive row result counts as success.
  const int32_t closed = close_image_codec(writer, nullptr, rc < 0 ? rc : 0);
  return rc < 0 ? rc : closed;
}

int32_t open_image_file_writer(image_handle& writer, std::u16string_view path, uint32_t width,
                               uint32_t height, const image_save_options& options) {
  // Overwrites the handle without closing it, so the caller must not pass a writer that is still
  // open.
  writer = image_handle{};
  const size_t end = path.find(u'\0');
  const std::u16string_view name = end == std::u16string_view::npos ? path : path.substr(0, end);
  int32_t rc = open_file_output(writer.output, utf16_to_utf8(name));
  if (rc < 0) return rc;
  rc = open_image_writer(writer, width, height, options);
  if (rc < 0) {
    // Closing gets its own status variable, so the encoder's code in rc is returned whatever the
    // close stores. The output is already open here and has to be closed before the handle is
    // cleared.
    int32_t status = rc;
    close_output_stream(writer.output, status);
    writer = image_handle{};
    return rc;
  }
  return 0;
}

}  // namespace tavrin

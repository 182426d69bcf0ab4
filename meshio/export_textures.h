// meshio/export_textures.h: the picture files of an export's
// textures, and the same pictures encoded in memory for the GLB file.
//
// A texture is written as "<directory>/tex_<key in hex>.<ext>": JPEG at
// quality 80 when its container's kind byte is 0, else PNG with full alpha
// and white as key colour. A texture that does not decode or cannot be
// written leaves no file and its item's extension blank, with one trace
// line; nothing here ends the process.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "images/image_handle.h"
#include "images/image_writer.h"
#include "images/rgba_image.h"
#include "meshio/export_job.h"

namespace tavrin {

// The 32 lower-case hexadecimal digits of a 16-byte key ("%02x" per byte).
void format_key_hex(char* out, const uint8_t* key);

// The kind byte of a picture container (byte 6 of its header); -1 when the
// bytes are not a picture container.
int32_t texture_container_kind(std::span<const uint8_t> container);
// JPEG quality 80 for kind 0, otherwise PNG (transparency 2, key colour white).
image_save_options texture_save_options(uint8_t kind);

// Writes the item's picture file and sets its extension. 0 or a negative code.
int32_t write_texture_file(export_item& item, std::string_view directory);
// Whether the loaded texture with this key is written as PNG (false when
// there is none).
bool export_texture_is_png(const export_job& job, const uint8_t* key);
// The texture's file bytes as write_texture_file would write them; none when
// there is no loaded texture with this key or it does not encode.
std::optional<std::vector<uint8_t>> encode_export_texture(const export_job& job, const uint8_t* key);

// A picture to a file named by an 8-bit path (at most 256 bytes).
int32_t save_image_file(const rgba_image& picture, std::string_view path, const image_save_options& options);
// Each byte of the text up to its first zero becomes the UTF-16 unit of the
// same value, in a zeroed buffer of 260 units (longer texts are cut).
void widen_path_bytes(std::string_view text, std::span<char16_t, 260> wide);
int32_t save_image_file_wide(const rgba_image& picture, std::u16string_view path,
                             const image_save_options& options);
// Clears the writer, creates the file and starts the encoder; on failure
// nothing stays open and the negative code is returned.
int32_t open_image_file_writer(image_handle& writer, std::u16string_view path, uint32_t width,
                               uint32_t height, const image_save_options& options);

}  // namespace tavrin

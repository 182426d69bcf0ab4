// images/image_reader.h: reading pictures of any built-in format through one
// interface. open_image recognises the format from the first three bytes and
// opens its decoder; the caller asks for the size, reads RGBA pixels in any
// whole-pixel pieces, and closes. load_image_from_memory does all of it in
// one call and is the picture call of the rest of the system.
//
// Calling order: open_image_file -> get_image_file_info, get_image_info ->
// read_image (width * height * 4 bytes, or several smaller whole-pixel
// requests) -> (next_image_frame -> ... while it returns 0) -> close_image.
// Built decoders: BMP, GIF, JPEG, PCX, PNG and TIFF (bilevel fax).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "images/image_handle.h"
#include "images/rgba_image.h"

namespace tavrin {

// Opens the decoder of the format found on record.input. On failure the
// record holds no codec and the stream stays open for the caller to close.
int32_t open_image(image_handle& record);

void get_image_info(const image_handle& record, uint32_t& width, uint32_t& height);

// The next length / 4 pixels, continuing where the previous call stopped.
int32_t read_image(image_handle& record, uint8_t* pixels, uint32_t length);

// 0 when the next frame of a GIF is ready (its size through get_image_info),
// 1 when there is no further frame (always for other formats), -7 when closed.
int32_t next_image_frame(image_handle& record);

void get_image_file_info(image_handle& record, image_details& details);

int32_t close_image(image_handle& record);

// Closes a decoder or an encoder: `code` is the caller's result, kept unless
// the codec's own close fails. An encoder's output is returned through `bytes`
// on success (memory mode). The record is zero afterwards.
int32_t close_image_codec(image_handle& record, std::optional<std::vector<uint8_t>>* bytes, int32_t code);

// Opens a decoder on bytes already in memory; they must outlive the record.
int32_t open_image_file(image_handle& record, const uint8_t* data, uint32_t length);

// Decodes the picture (the first frame of an animation) into `image`. On
// failure `image` is empty (0 x 0) and a negative code is returned.
int32_t load_image_from_memory(const uint8_t* data, size_t length, rgba_image& image);

// The same within `bounds` (image_handle.h): the picture is at most
// bounds.max_width x bounds.max_height (a larger JPEG scaled down by the
// library, any other larger picture refused before its pixels are decoded).
// With bounds.strict a JPEG whose marker sequence does not reach its end of
// image after a scan is refused before decoding (jpeg_incomplete_data).
int32_t load_image_within(const uint8_t* data, size_t length, const decode_bounds& bounds,
                          rgba_image& image);

}  // namespace tavrin

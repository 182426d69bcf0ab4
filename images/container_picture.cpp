/*
 * Turns a container blob into an RGBA picture, holding the header's width and height to the side
 * limit before the payload is touched. Raw payloads are copied as they stand; encoded ones go
 * through the image reader with the header's size as bounds.
 */
#include "images/container_picture.h"

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "images/image_reader.h"

namespace tavrin {

namespace {

// Raw pixels need exactly width x height x 4 bytes of payload.
int32_t unpack_raw_pixels(const uint8_t* blob, size_t length, rgba_image& picture) {
  uint32_t width = get_u16le(blob + blob_width), height = get_u16le(blob + blob_height);
  uint64_t bytes = uint64_t(width) * height * 4;
  // The caller has checked that length covers the header, so the subtraction cannot wrap. A longer
  // payload passes and its tail is ignored.
  if (width == 0 || height == 0 || length - container_blob_header_size < bytes) return -1;
  const uint8_t* payload = blob + container_blob_header_size;
  picture.pixels.assign(payload, payload + bytes);
  picture.width = width;
  picture.height = height;
  return 0;
}

}  // namespace

int32_t unpack_container_blob(const uint8_t* blob, size_t length, rgba_image& picture) {
  picture = rgba_image{};
  if (length < container_blob_header_size || blob_format_of(blob) != blob_picture_format) return -1;
  const uint32_t width = get_u16le(blob + blob_width), height = get_u16le(blob + blob_height);
  if (width == 0 || height == 0 || width > picture_side_limit || height > picture_side_limit)
    return picture_over_budget;
  if (blob[blob_encoded] == 0) return unpack_raw_pixels(blob, length, picture);
  const decode_bounds bounds{width, height, true};
  int32_t rc = load_image_within(blob + container_blob_header_size,
                                 length - container_blob_header_size, bounds, picture);
  // A size refusal keeps its own result; other failures become -1.
  if (rc == image_bad_size) return picture_over_budget;
  return rc < 0 ? -1 : 0;
}

}  // namespace tavrin

#include "inventory/texture_frames.h"

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "images/image_reader.h"
#include "inventory/inventory_stand_ins.h"

namespace tavrin {

namespace {

int32_t frames_of_picture_file(std::vector<texture_frame>& frames, uint32_t background_colour,
                               const uint8_t* file, size_t size) {
  const int32_t animated = decode_animated_picture(frames, background_colour, file, size);
  if (animated < 0) {
    frames.clear();
    return -1;
  }
  if (animated == 0) return 0;
  frames.clear();
  texture_frame still;
  if (load_image_from_memory(file, size, still.picture) < 0) return -1;
  frames.push_back(std::move(still));
  return 0;
}

int32_t frame_of_raw_pixels(std::vector<texture_frame>& frames, const uint8_t* content, size_t size) {
  texture_frame raw;
  raw.picture.width = get_u16le(content + blob_width);
  raw.picture.height = get_u16le(content + blob_height);
  const size_t payload = size - container_blob_header_size;
  if (payload != size_t(raw.picture.width) * raw.picture.height * 4) return -1;
  raw.picture.pixels.assign(content + container_blob_header_size, content + size);
  frames.push_back(std::move(raw));
  return 0;
}

}  // namespace

int32_t make_texture_frames(std::vector<texture_frame>& frames, uint32_t background_colour,
                            const uint8_t* content, size_t size) {
  frames.clear();
  if (size < container_blob_header_size) return -1;
  if (blob_format_of(content) != blob_picture_format) return -1;
  if (content[blob_encoded] != 0)
    return frames_of_picture_file(frames, background_colour, content + container_blob_header_size,
                                  size - container_blob_header_size);
  return frame_of_raw_pixels(frames, content, size);
}

}  // namespace tavrin

// images/codec_table.h: the operations of each built codec, found by its tag.
// The reading and writing interfaces dispatch through these tables only.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"
#include "images/image_writer.h"

namespace tavrin {

struct decoder_operations {
  std::unique_ptr<image_codec_state> (*make)();
  int32_t (*open)(image_codec_state& state, image_handle& record);
  void (*size)(const image_codec_state& state, uint32_t& width, uint32_t& height);
  int32_t (*read)(image_codec_state& state, uint8_t* pixels, uint32_t length);
  int32_t (*close)(image_codec_state& state);
  void (*details)(const image_codec_state& state, image_details& details);
  // Null for single-picture formats; otherwise 0 next frame ready, 1 none left.
  int32_t (*next_frame)(image_codec_state& state);
};

struct encoder_operations {
  std::unique_ptr<image_codec_state> (*make)();
  int32_t (*open)(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                  const image_save_options& options);
  int32_t (*rows)(image_codec_state& state, uint32_t count, const uint8_t* pixels);
  int32_t (*close)(image_codec_state& state);
};

// Null for a tag whose codec is not built.
const decoder_operations* decoder_for(uint32_t tag);
const encoder_operations* encoder_for(uint32_t tag);

}  // namespace tavrin

// images/pcx_reader.h: the PCX decoder behind codec tag 10.
//
// Reads run-length coded PCX pictures of one plane of 1 or 8 bits (palette
// pictures: the header's 16 colours, or the 256-colour palette at the end of
// files of version 5 and later) or three and more planes of 8 bits (the first
// three are R, G, B), one scan line at a time, as opaque RGBA pixels. Runs
// may cross the end of a scan line; their rest starts the next one.
//
// Input may come from anyone: the size is checked at open before anything of
// its size is allocated, and a width that the decoded scan line cannot hold
// is refused, so every conversion reads inside the line.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"

namespace tavrin {

enum pcx_reader_result : int32_t {
  pcx_bad_encoding = -10,  // encoding byte not 1; Xmax below Xmin or Ymax below Ymin
  pcx_bad_planes = -11,    // two planes
  pcx_bad_bits = -12,      // bits per pixel not allowed; scan lines too short for the width
  pcx_no_palette = -13,    // no marker 12 before the 768-byte palette at the end
  pcx_data_ended = -14,    // the data ends inside a scan line
};

std::unique_ptr<image_codec_state> make_pcx_reader();
int32_t pcx_open_reader(image_codec_state& state, image_handle& record);
void pcx_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height);
int32_t pcx_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length);
int32_t pcx_close_reader(image_codec_state& state);
void pcx_get_details(const image_codec_state& state, image_details& details);

}  // namespace tavrin

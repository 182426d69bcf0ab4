// images/jpeg_writer.h: the JPEG encoder behind format 1 (codec tag 7), a thin
// layer over the JPEG library whose compressed bytes go to the record's
// output_stream through a destination manager of our own.
//
// Three layouts: RGB (JFIF, 3 components), grey (one component,
// (30 R + 59 G + 11 B) / 100), and colour with alpha: four components with
// ids 1..4 holding Y, Cb, Cr (the JFIF conversion, done here) and A, sampled
// 2x2, 1x1, 1x1, 2x2, with quantisation and Huffman tables 0, 1, 1, 0 and
// neither a JFIF nor an Adobe marker. Each full row of pixels is compressed
// as it arrives; the last one finishes the file.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"
#include "images/image_writer.h"

namespace tavrin {

enum jpeg_writer_result : int32_t {
  jpeg_rows_not_whole_pixels = -5,
  jpeg_incomplete = -6,        // closed before every row was compressed
  jpeg_bad_quality = -8,       // quality above 100
  jpeg_too_many_pixels = -9,
  jpeg_compressor_failed = -10,
};

std::unique_ptr<image_codec_state> make_jpeg_writer();
int32_t jpeg_open_writer(image_codec_state& state, output_stream& stream, uint16_t width, uint16_t height,
                         const image_save_options& options);
int32_t jpeg_write_rows(image_codec_state& state, uint32_t count, const uint8_t* pixels);
int32_t jpeg_close_writer(image_codec_state& state);

}  // namespace tavrin

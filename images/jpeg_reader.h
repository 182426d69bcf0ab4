// images/jpeg_reader.h: the JPEG decoder behind codec tag 6. The decoding is
// the JPEG library's; this is the glue: a source manager that feeds the
// library from the record's byte_stream, and the conversion of its scanlines
// (1, 3 or 4 components, as the library's defaults give them) to RGBA.
// Scanlines are decoded one by one as pixels are requested. Four-component
// files come out as the library gives them (CMYK samples unchanged), except
// the system's own colour-with-alpha layout (jpeg_writer.h), whose Y, Cb, Cr
// are converted back to R, G, B.
//
// A stream that ends early is completed with end-of-image markers, so a cut
// picture still opens and reads (unless the record's bounds are strict: then
// the library's warning of the early end, like any warning of corrupt data,
// fails the open or the read with jpeg_corrupt_data). Before decompression
// starts the picture's size is checked: a pixel array of 2^31 - 4 bytes or
// more gives -4, and the library's whole-picture buffers are bounded too. A
// picture larger than the record's bounds is decoded at the largest scale n/8
// that fits them; none fitting gives -4.
#pragma once
#include <cstdint>
#include <memory>

#include "images/image_handle.h"

namespace tavrin {

enum jpeg_reader_result : int32_t {
  jpeg_create_failed = -10,   // the library refused to create the decompressor
  jpeg_header_failed = -11,   // not a JPEG image, or decompression could not start
  jpeg_bad_components = -12,  // 2 or more than 4 output components
  jpeg_corrupt_data = -13,    // strict bounds: the library warned of corrupt data
  jpeg_incomplete_data = -14, // strict bounds: no end of image after a scan
};

std::unique_ptr<image_codec_state> make_jpeg_reader();
int32_t jpeg_open_reader(image_codec_state& state, image_handle& record);
void jpeg_reader_size(const image_codec_state& state, uint32_t& width, uint32_t& height);
int32_t jpeg_read_pixels(image_codec_state& state, uint8_t* pixels, uint32_t length);
int32_t jpeg_close_reader(image_codec_state& state);
void jpeg_get_details(const image_codec_state& state, image_details& details);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: called after each scanline the library has decoded (nullptr
// removes it).
void set_jpeg_row_probe(void (*probe)());
#endif

}  // namespace tavrin

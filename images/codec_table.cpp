/*
 * Binds each built codec's functions into a constant row of pointers and finds that row by codec
 * tag. A caller picks a row with decoder_for or encoder_for, creates the state through its make
 * pointer and hands that state to the other pointers of the same row. The rows have static
 * storage, so a returned pointer stays valid while the program runs and is not to be freed.
 */
#include "images/codec_table.h"

#include "images/bmp_reader.h"
#include "images/bmp_writer.h"
#include "images/gif_reader.h"
#include "images/gif_writer.h"
#include "images/jpeg_reader.h"
#include "images/jpeg_writer.h"
#include "images/pcx_reader.h"
#include "images/png_reader.h"
#include "images/png_writer.h"
#include "images/tiff_reader.h"
#include "images/tiff_writer.h"

namespace tavrin {

namespace {

// Values match decoder_operations by position. close and next_frame have the same type, so
// swapping those two would still compile.
const decoder_operations bmp_decoder = {make_bmp_reader, bmp_open_reader,  bmp_reader_size,
                                        bmp_read_pixels, bmp_close_reader, bmp_get_details, nullptr};
// The one row with a next_frame; callers must test that pointer before using it.
const decoder_operations gif_decoder = {make_gif_reader, gif_open_reader,  gif_reader_size,
                                        gif_read_pixels, gif_close_reader, gif_get_details, gif_next_frame};
const decoder_operations jpeg_decoder = {make_jpeg_reader, jpeg_open_reader,  jpeg_reader_size,
                                         jpeg_read_pixels, jpeg_close_reader, jpeg_get_details, nullptr};
const decoder_operations pcx_decoder = {make_pcx_reader, pcx_open_reader,  pcx_reader_size,
                                        pcx_read_pixels, pcx_close_reader, pcx_get_details, nullptr};
const decoder_operations tiff_decoder = {make_tiff_reader, tiff_open_reader,  tiff_reader_size,
                                         tiff_read_pixels, tiff_close_reader, tiff_get_details, nullptr};
const decoder_operations png_decoder = {make_png_reader, png_open_reader,  png_reader_size,
                                        png_read_pixels, png_close_reader, png_get_details, nullptr};

// Matched by position to make, open, rows and close of encoder_operations.
const encoder_operations bmp_encoder = {make_bmp_writer, bmp_open_writer, bmp_write_rows, bmp_close_writer};
const encoder_operations gif_encoder = {make_gif_writer, gif_open_writer, gif_write_rows, gif_close_writer};
const encoder_operations jpeg_encoder = {make_jpeg_writer, jpeg_open_writer, jpeg_write_rows, jpeg_close_writer};
const encoder_operations png_encoder = {make_png_writer, png_open_writer, png_write_rows, png_close_writer};
const encoder_operations tiff_encoder = {make_tiff_writer, tiff_open_writer, tiff_write_rows, tiff_close_writer};

}  // namespace

// A tag without a case gives null, so test the result before using it.
const decoder_operations* decoder_for(uint32_t tag) {
  switch (tag) {
    case codec_bmp_decoder: return &bmp_decoder;
    case codec_gif_decoder: return &gif_decoder;
    case codec_jpeg_decoder: return &jpeg_decoder;
    case codec_pcx_decoder: return &pcx_decoder;
    case codec_png_decoder: return &png_decoder;
    case codec_tiff_decoder: return &tiff_decoder;
    default: return nullptr;
  }
}

// PCX has no case here: it can be read but not written.
const encoder_operations* encoder_for(uint32_t tag) {
  switch (tag) {
    case codec_bmp_encoder: return &bmp_encoder;
    case codec_gif_encoder: return &gif_encoder;
    case codec_jpeg_encoder: return &jpeg_encoder;
    case codec_png_encoder: return &png_encoder;
    case codec_tiff_encoder: return &tiff_encoder;
    default: return nullptr;
  }
}

}  // namespace tavrin

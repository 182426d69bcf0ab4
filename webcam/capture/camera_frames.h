// webcam/capture/camera_frames.h: camera buffers turned into RGBA pictures
// at the camera's size. Pure functions; every one checks the buffer's length
// before it reads and leaves `out` untouched when it refuses.
//
//   convert_bgrx_row        B, G, R, X pixels to R, G, B, 255
//   copy_bgrx_sample_to_image  packed BGRX rows from `first_row` stepping by
//                           `pitch` (a negative pitch reads a bottom-up
//                           buffer the right way up); refused when |pitch| >
//                           width x 4 + 1024 or a row lies outside the buffer
//   copy_bgr24_rows         a bottom-up BGR24 buffer (rows `stride` apart,
//                           the first row last) to a top-down picture
//   copy_24bit_rows         top-down packed RGB24 or BGR24 rows
//   convert_yuyv_frame      YUYV 4:2:2, BT.601 limited range
//   complete_jpeg_tables    a camera JPEG without Huffman tables gets the
//                           standard tables (T.81 Annex K) before its scan
//   decode_camera_jpeg      a camera JPEG decoded, refused when its size is
//                           not the expected one
//   convert_camera_frame    any accepted camera format, with the size bounds:
//                           above 4096 x 4096, or a buffer shorter than
//                           stride x height, is refused
//   camera_rows_fit         the same bounds for the uncompressed formats
//                           (YUYV, RGB24, BGR24, BGRX with its pitch rule);
//                           false for JPEG
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"
#include "platform/video_capture.h"

namespace tavrin {

constexpr uint32_t camera_side_limit = 4096;

void convert_bgrx_row(const uint8_t* source, uint8_t* destination, uint32_t width);

bool copy_bgrx_sample_to_image(const uint8_t* data, size_t bytes, size_t first_row, int64_t pitch, uint32_t width,
                               uint32_t height, rgba_image& out);

bool copy_bgr24_rows(const uint8_t* data, size_t bytes, uint32_t stride, uint32_t width, uint32_t height,
                     rgba_image& out);

bool copy_24bit_rows(const uint8_t* data, size_t bytes, uint32_t stride, uint32_t width, uint32_t height, bool bgr,
                     rgba_image& out);

bool convert_yuyv_frame(const uint8_t* data, size_t bytes, uint32_t stride, uint32_t width, uint32_t height,
                        rgba_image& out);

std::vector<uint8_t> complete_jpeg_tables(const uint8_t* data, size_t bytes);

bool decode_camera_jpeg(const uint8_t* data, size_t bytes, uint32_t width, uint32_t height, rgba_image& out);

bool camera_rows_fit(const camera_stream_format& format, size_t bytes);

bool convert_camera_frame(const camera_stream_format& format, const uint8_t* data, size_t bytes, rgba_image& out);

}  // namespace tavrin

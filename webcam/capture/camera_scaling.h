// webcam/capture/camera_scaling.h: a camera frame converted to RGBA and
// scaled to the capture's size in one pass over its rows.
//
// The picture is the one convert_camera_frame followed by resample_image's
// 8 x 8 supersampling (no gamma) gives, bit for bit, without the picture at
// the camera's size in between: each destination pixel's 64 point samples
// are counted per source column and per source row, so a source row is
// converted once, reduced across to the destination's width, and added to
// the destination rows it feeds with its row count. Loops run over 8- and
// 16-bit lanes that the compiler vectorises.
#pragma once
#include <cstddef>
#include <cstdint>

#include "images/rgba_image.h"
#include "platform/video_capture.h"

namespace tavrin {

// The formats scale_camera_frame reads: the uncompressed ones.
bool camera_frame_scales(camera_pixels pixels);

// False, with `out` untouched, for JPEG frames, a width or height outside
// 1..4096 and buffers that convert_camera_frame refuses.
bool scale_camera_frame(const camera_stream_format& format, const uint8_t* data, size_t bytes, uint32_t width,
                        uint32_t height, rgba_image& out);

}  // namespace tavrin

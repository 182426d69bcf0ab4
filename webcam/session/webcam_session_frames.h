// webcam/session/webcam_session_frames.h: the frames of a webcam session on
// channel 7 of a direct connection.
//
//   request_webcam_image     REQUEST_TYPE_WEBCAM_IMAGE (19 bytes) {first,
//                            own avatar number, smoothed frame ms, scale,
//                            quality}: the connection's view_scale (1 when
//                            not 1, 2, 4 or 8) and view_quality (70 when
//                            outside 70..100)
//   compress_webcam_image    a capture frame shrunk to exactly 160s x 90s on
//                            opaque black (the slot given back right after),
//                            coded against the connection's reference; a
//                            frame above 524288 bytes frees the codec and
//                            gives no bytes. Given the capture's serial of
//                            the frame, the shrunk picture and its planes
//                            are made once per frame, scale and quality and
//                            shared by the viewers (shared_frame_work.h)
//   send_webcam_image        REPLY_TYPE_WEBCAM_IMAGE {first, scale, frame}
//   uncompress_webcam_image  a received frame decoded into the connection's
//                            state and made into a picture
//
// The broadcaster takes a requested scale and quality only within bounds:
// scale 1, 2, 4 or 8 (anything else is 1), quality 70..80.
//
// Threads: compress and send under the module lock; uncompress on the
// channel-7 thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

constexpr uint32_t webcam_request_size = 19;
constexpr uint32_t webcam_reply_header_size = 9;
constexpr uint32_t webcam_frame_limit = 524288;
constexpr uint32_t webcam_base_width = 160, webcam_base_height = 90;

namespace webcam_request {
constexpr uint32_t first = 4, requester = 5, frame_ms = 7, scale = 11, quality = 15;
}
namespace webcam_reply {
constexpr uint32_t first = 4, scale = 5, frame = 9;
}

bool is_webcam_scale(uint32_t scale);
uint32_t clamp_requested_scale(uint32_t scale);
uint32_t clamp_requested_quality(uint32_t quality);
// The least scale a viewer gets with n broadcast records.
uint32_t webcam_scale_bound(size_t records);

void request_webcam_image(int32_t connection, uint8_t first);

int32_t compress_webcam_image(const rgba_image& frame, int32_t slot, int32_t connection, uint32_t scale,
                              uint32_t quality, std::vector<uint8_t>& out, uint32_t& out_length,
                              uint64_t serial = 0);
void send_webcam_image(const rgba_image& frame, int32_t slot, uint8_t first, uint32_t scale, uint32_t quality,
                       int32_t connection, uint64_t serial = 0);

int32_t uncompress_webcam_image(const uint8_t* frame, uint32_t size, int32_t connection, uint32_t scale,
                                rgba_image& picture);

}  // namespace tavrin

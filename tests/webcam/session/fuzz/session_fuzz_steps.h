// The step records of the webcam session fuzz target, shared by the target
// and the program that writes its seeds.
//
// An input is a row of steps, each {kind, connection, length (u16 LE),
// payload of length bytes}; a step cut short by the input's end is skipped.
//   view_event      the payload as EVENT_TYPE_VIEW_WEBCAM (channel 4),
//                   padded with zeros to its 26 bytes as the job table does
//   request_image   the payload as REQUEST_TYPE_WEBCAM_IMAGE on the step's
//                   connection, padded to its 19 bytes
//   reply_image     the payload as REPLY_TYPE_WEBCAM_IMAGE, any length
//   reply_relay     the payload as REPLY_TYPE_ASK_RELAY_IMAGE from the
//                   server connection, any length
//   request_relay   REQUEST_TYPE_RELAY_IMAGE from the server connection
//   poll            the clock moves on by payload[0] x 16 ms (10 s when the
//                   payload is empty), then the channel-5 poll
//   closed          the step's connection reported disconnected
//   capture         store_camera_picture(payload[0], payload[1], payload[2]),
//                   missing bytes taken as 0
// The step's connection is 40 + connection % 8; connections 40..43 are
// reached from `peer_place`, 44..47 from `stranger_place`.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/core/server_connection.h"
#include "webcam/capture/camera_frames.h"
#include "webcam/capture/webcam_capture.h"

namespace tavrin::session_fuzz {

enum step_kind : uint8_t {
  view_event = 0,
  request_image = 1,
  reply_image = 2,
  reply_relay = 3,
  request_relay = 4,
  poll = 5,
  closed = 6,
  capture = 7,
  step_kinds = 8
};

constexpr uint32_t step_header_size = 4;
constexpr uint32_t first_connection = 40;
constexpr uint32_t connection_count = 8;
constexpr uint32_t server_session = 3;

inline const server_place peer_place{make_ipv4_mapped(198, 51, 100, 7), 14000};
inline const server_place stranger_place{make_ipv4_mapped(203, 0, 113, 9), 14000};
inline const server_place server_place_of_test{make_ipv4_mapped(192, 0, 2, 1), 13000};

inline void append_step(std::vector<uint8_t>& input, step_kind kind, uint8_t connection,
                        const std::vector<uint8_t>& payload) {
  uint32_t length = payload.size() > 0xFFFF ? 0xFFFF : uint32_t(payload.size());
  input.push_back(kind);
  input.push_back(connection);
  input.push_back(uint8_t(length));
  input.push_back(uint8_t(length >> 8));
  input.insert(input.end(), payload.begin(), payload.begin() + length);
}

// The capture step: a camera picture of 16 (1 + a % 40) x 9 (1 + b % 40)
// pixels, a smooth gradient whose slope is c, stored as the latest frame.
inline void store_camera_picture(uint8_t a, uint8_t b, uint8_t c) {
  uint32_t width = 16 * (1 + a % 40), height = 9 * (1 + b % 40);
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x * (c % 8 + 1) / 4);
      p[1] = uint8_t(y / 2 + c);
      p[2] = uint8_t((x + y) / 5);
      p[3] = 0;
    }
  camera_stream_format format{camera_pixels::bgrx, width, height, width * 4};
  webcam_capture& capture = the_webcam_capture();
  capture.width = width;
  capture.height = height;
  capture.frame_bytes = width * 4 * height;
  store_capture_frame(capture, format, {pixels.data(), pixels.size()});
}

}  // namespace tavrin::session_fuzz

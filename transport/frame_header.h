// transport/frame_header.h: sealing and opening the 16-byte frame header
// (layout in transport/frame_format.h).
//
// The frame-header key starts as default_frame_header_key; set_frame_header_key
// replaces it. Call it only before the transport starts (start-up reads the
// setting); afterwards the key is read by the net thread without a lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/frame_format.h"

namespace tavrin {

struct frame_header {
  uint32_t id;
  uint32_t seq;
  uint32_t ack;
  uint8_t channel;
};

void set_frame_header_key(const uint8_t key[frame_key_size]);
// Reads a key written as 32 hexadecimal digits (most significant first);
// 0, or -1 (and the key unchanged) when the text is not such a key.
int set_frame_header_key_text(std::string_view hex);
void get_frame_header_key(uint8_t key[frame_key_size]);

// Writes the sealed header for this payload into out[0..15].
void seal_frame_header(const frame_header& header, const uint8_t* payload, size_t payload_length,
                       uint8_t out[frame_header_size]);

// Opens the header of a received frame of `length` bytes (at least 16).
// False when the checksum does not match.
bool open_frame_header(const uint8_t* frame, size_t length, frame_header& header);

}  // namespace tavrin

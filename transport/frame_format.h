// transport/frame_format.h: the byte layout of one UDP frame.
//
//   bytes 0..3   connection id (u32 LE); bit 31 set on frames from the side
//                that opened the connection, clear on frames from the side
//                that accepted it
//   bytes 4..7   seq (u32 LE): stream offset of the first payload byte in the
//                sender's outgoing stream of this channel; without payload,
//                the sender's next offset to send
//   bytes 8..11  ack (u32 LE): the sender's received offset of the reverse
//                stream of the same channel (the next byte it expects)
//   byte  12     channel 0..7
//   bytes 13..15 checksum: the three low bytes (least significant first) of
//                the Adler-32 (start 1) over bytes 0..12 of the plain header
//                and then the whole payload
//   bytes 16..   payload: stream bytes of the channel (empty = acknowledgement)
//
// Bytes 0..15 travel as one AES-128 block (no chaining) under the frame-header
// key; the checksum is computed before encryption and checked after
// decryption. A hole-punching datagram is the 10 bytes "PUNCH-HOLE" with no
// header; a receiver drops it as a short frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin {

constexpr size_t frame_header_size = 16;
constexpr size_t frame_id_offset = 0;
constexpr size_t frame_seq_offset = 4;
constexpr size_t frame_ack_offset = 8;
constexpr size_t frame_channel_offset = 12;
constexpr size_t frame_checksum_offset = 13;
constexpr size_t frame_checksum_size = 3;
constexpr size_t frame_key_size = 16;

constexpr uint32_t opener_id_bit = 0x80000000u;

// Payload limits: an IPv4 datagram stays within 576 bytes (20 IP + 8 UDP +
// 16 header counted as overhead), an IPv6 one within 1280 bytes.
constexpr uint32_t ipv4_frame_overhead = 44;
constexpr uint32_t ipv4_max_payload = 532;
constexpr uint32_t ipv6_frame_overhead = 64;
constexpr uint32_t ipv6_max_payload = 1216;
constexpr size_t frame_receive_buffer = ipv6_max_payload + frame_header_size;  // 1232

constexpr std::string_view punch_hole_datagram = "PUNCH-HOLE";

// The key every program that talks to another uses unless a setting says
// otherwise (hex: 381322e796c0316671f4a5d1952d1a72).
constexpr uint8_t default_frame_header_key[frame_key_size] = {
    0x38, 0x13, 0x22, 0xe7, 0x96, 0xc0, 0x31, 0x66,
    0x71, 0xf4, 0xa5, 0xd1, 0x95, 0x2d, 0x1a, 0x72};

}  // namespace tavrin

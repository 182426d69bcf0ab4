/*
 * Packs a frame header into one AES block on sending and unpacks it on receipt. Sealing computes a
 * checksum over the plain header fields and the payload, then encrypts the header; opening
 * decrypts first and compares the checksum before it hands out any field. Both use one
 * process-wide key state, and the payload bytes are only read.
 */
#include "transport/frame_header.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/hex_text.h"
#include "foundation/crypto/adler32.h"
#include "foundation/crypto/aes.h"

namespace tavrin {

namespace {

struct frame_key_state {
  uint8_t key[frame_key_size];
  aes_schedule encrypt;
  aes_schedule decrypt;

  void install(const uint8_t* new_key) {
    std::memcpy(key, new_key, frame_key_size);
    aes_expand_key(key, frame_key_size, encrypt);
    // The decrypt schedule is made in place from a copy of the expanded encrypt schedule, so the
    // expansion must come first.
    decrypt = encrypt;
    aes_make_decrypt_schedule(decrypt);
  }
};

frame_key_state& frame_key() {
  // Built once, on first use, so the default key is in place before a setter or a frame needs it.
  static frame_key_state state = [] {
    frame_key_state s;
    s.install(default_frame_header_key);
    return s;
  }();
  return state;
}

uint32_t frame_checksum(const uint8_t plain[frame_header_size], const uint8_t* payload,
                        size_t payload_length) {
  uint32_t sum = adler32_start;
  adler32_update(sum, plain, frame_checksum_offset);
  if (payload_length) adler32_update(sum, payload, payload_length);
  return sum;
}

}  // namespace

void set_frame_header_key(const uint8_t key[frame_key_size]) { frame_key().install(key); }

int set_frame_header_key_text(std::string_view hex) {
  uint8_t key[frame_key_size];
  // Parsing into a local array keeps a bad text from touching the installed key.
  if (!parse_hex_bytes(hex, key, frame_key_size)) return -1;
  set_frame_header_key(key);
  return 0;
}

void get_frame_header_key(uint8_t key[frame_key_size]) {
  std::memcpy(key, frame_key().key, frame_key_size);
}

void seal_frame_header(const frame_header& header, const uint8_t* payload, size_t payload_length,
                       uint8_t out[frame_header_size]) {
  uint8_t plain[frame_header_size];
  put_u32le(plain + frame_id_offset, header.id);
  put_u32le(plain + frame_seq_offset, header.seq);
  put_u32le(plain + frame_ack_offset, header.ack);
  plain[frame_channel_offset] = header.channel;
  uint32_t sum = frame_checksum(plain, payload, payload_length);
  // The sum covers only bytes 0 to 12, so it can be stored after them: 0x11E60398 becomes 98 03
  // E6, and the top byte is dropped.
  plain[13] = uint8_t(sum);
  plain[14] = uint8_t(sum >> 8);
  plain[15] = uint8_t(sum >> 16);
  const aes_schedule& schedule = frame_key().encrypt;
  aes_encrypt_with_schedule(plain, out, schedule, schedule.rounds);
}

bool open_frame_header(const uint8_t* frame, size_t length, frame_header& header) {
  // This check also keeps the payload length below from wrapping under zero; a frame of exactly 16
  // bytes has an empty payload.
  if (length < frame_header_size) return false;
  uint8_t plain[frame_header_size];
  const aes_schedule& schedule = frame_key().decrypt;
  aes_decrypt_with_schedule(frame, plain, schedule, schedule.rounds);
  uint32_t sum = frame_checksum(plain, frame + frame_header_size, length - frame_header_size);
  if (plain[13] != uint8_t(sum) || plain[14] != uint8_t(sum >> 8) ||
      plain[15] != uint8_t(sum >> 16))
    return false;
  // The caller's header is written only from here on, so a refused frame leaves it unchanged.
  header.id = get_u32le(plain + frame_id_offset);
  header.seq = get_u32le(plain + frame_seq_offset);
  header.ack = get_u32le(plain + frame_ack_offset);
  header.channel = plain[frame_channel_offset];
  return true;
}

}  // namespace tavrin

/*
 * Turns WAV files into the stored form of object sounds and decodes that form back to PCM. The
 * stored form is a header, whose second 32-bit word is the PCM size in bytes, followed by Opus
 * packets that each carry a 16-bit length in front. import_wav_sound checks the file, keeps one
 * channel and codes it, while decode_object_sound walks the packets and keeps what it could decode
 * when it meets a bad one.
 */
#include "audio/object_sound.h"

#include <algorithm>
#include <cstring>

#include "audio/opus_codec.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

// The longest Opus packet decodes to 120 ms: 5760 mono samples at 48 kHz.
constexpr uint32_t longest_packet_bytes = 5760 * 2;

uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void write_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The canonical WAV header's fields.
namespace wav {
// Fixed byte offsets: a file with another chunk between "fmt" and "data" fails the check for
// "data" at 36.
constexpr size_t riff = 0, wave = 8, fmt = 12, fmt_size = 16, format_tag = 20, channels = 22, sample_rate = 24,
                 block_align = 32, bits_per_sample = 34, data = 36, data_size = 40;
}

// The first failing check of the header, in the order they are made, or
// null; `frames` gets the sample frames to code.
const char* check_wav_header(const uint8_t* d, size_t length, uint32_t& frames) {
  // Comes first because the reads below reach to the end of the header.
  if (length < wav_header_size) return wav_bad_format;
  const uint16_t channels = read_u16(d + wav::channels);
  const uint16_t bits = read_u16(d + wav::bits_per_sample);
  const uint16_t block_align = read_u16(d + wav::block_align);
  // The block_align test against 0 matters when bits is below 8: bits / 8 * channels is then 0 and
  // would match a block_align of 0, which is later used as a divisor.
  if (std::memcmp(d + wav::riff, "RIFF", 4) != 0 || std::memcmp(d + wav::wave, "WAVE", 4) != 0 ||
      std::memcmp(d + wav::fmt, "fmt", 3) != 0 || std::memcmp(d + wav::data, "data", 4) != 0 ||
      read_u32(d + wav::fmt_size) != 16 || read_u16(d + wav::format_tag) != 1 || (channels != 1 && channels != 2) ||
      block_align != bits / 8 * channels || block_align == 0)
    return wav_not_pcm;
  if (read_u32(d + wav::sample_rate) != 44100) return wav_not_44khz;
  if (bits != 16) return wav_not_16bit;
  frames = read_u32(d + wav::data_size) / block_align;
  if (frames < wav_min_frames) return wav_too_short;
  // Cut before the length test, so an overlong sound is shortened and the file needs to hold only
  // the frames that are used.
  if (frames > object_sound_max_frames) frames = object_sound_max_frames;
  // Done in 64 bits so that the sum cannot wrap and let a short file through.
  if (uint64_t(wav_header_size) + uint64_t(frames) * block_align > length) return wav_file_cut;
  return nullptr;
}

// The mono samples: the first sample of every frame.
std::vector<int16_t> mono_samples(const uint8_t* d, uint32_t frames) {
  const uint16_t block_align = read_u16(d + wav::block_align);
  std::vector<int16_t> mono(frames);
  const uint8_t* p = d + wav_header_size;
  // Stepping by block_align skips the second channel: a 16-bit stereo frame is 4 bytes, of which
  // the first 2 are kept.
  for (uint32_t i = 0; i < frames; ++i, p += block_align) mono[i] = int16_t(read_u16(p));
  return mono;
}

// Codes frames of `frame_bytes` while whole ones remain; false when the
// encoder fails.
bool encode_frames(opus_encoder_state* encoder, const std::vector<int16_t>& pcm, uint32_t frame_bytes,
                   uint32_t& pcm_at, std::vector<uint8_t>& out, size_t& out_at) {
  const uint32_t pcm_bytes = uint32_t(pcm.size() * 2);
  // pcm_at and out_at belong to the caller, so a second call with a smaller frame size carries on
  // where the first stopped.
  while (pcm_at + frame_bytes <= pcm_bytes) {
    // Two bytes are set aside for the length, and the packet is capped at 65535 because that
    // length has 16 bits.
    const size_t room = out.size() - out_at - 2;
    const int32_t n = encode_opus_frame(encoder, frame_bytes, pcm.data() + pcm_at / 2,
                                        int32_t(room > 65535 ? 65535 : room), out.data() + out_at + 2);
    if (n < 0) return false;
    out[out_at] = uint8_t(n);
    out[out_at + 1] = uint8_t(n >> 8);
    out_at += 2 + size_t(n);
    pcm_at += frame_bytes;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> import_wav_sound(std::string& error, const uint8_t* data, size_t length) {
  error.clear();
  uint32_t frames = 0;
  if (const char* failure = check_wav_header(data, length, frames)) {
    error = failure;
    return {};
  }
  const std::vector<int16_t> pcm = mono_samples(data, frames);
  opus_encoder_state* encoder = nullptr;
  create_opus_encoder(encoder, object_sound_rate, 1, true);
  set_opus_bitrate(encoder, object_sound_bitrate);
  std::vector<uint8_t> out(pcm.size() * 2 + 65536);
  size_t out_at = object_sound_header_size;
  uint32_t pcm_at = 0;
  // Long frames take most of the sound and short ones the remainder; a tail smaller than a short
  // frame is not coded.
  const bool coded = encode_frames(encoder, pcm, object_sound_long_frame, pcm_at, out, out_at) &&
                     encode_frames(encoder, pcm, object_sound_short_frame, pcm_at, out, out_at);
  // Freed before the result is looked at, so the failure path does not leak it.
  destroy_opus_encoder(encoder);
  if (!coded) {
    error = wav_encoding_failed;
    return {};
  }
  write_u32(out.data(), 0);
  // The size counts only the PCM that was coded, so it can be below that of the source. It is
  // written last because it is not known earlier.
  write_u32(out.data() + 4, pcm_at);
  out.resize(out_at);
  return out;
}

bool decode_object_sound(const uint8_t* data, size_t length, std::vector<uint8_t>& pcm) {
  pcm.clear();
  if (data == nullptr || length < object_sound_header_size) {
    write_trace("decode_object_sound() : %u bytes, no header\n", uint32_t(length));
    return false;
  }
  // Rounded down to whole 16-bit samples: 7 becomes 6.
  const uint32_t count = read_u32(data + 4) & ~1u;
  // Refused before the reserve below, so a damaged header cannot ask for a huge allocation.
  if (count > object_sound_max_pcm_bytes) {
    write_trace("decode_object_sound() : %u PCM bytes announced, refused\n", count);
    return false;
  }
  // The output grows one packet at a time, so that each stretch is cleared
  // while the decoder is about to write it, not long before in one pass.
  pcm.reserve(count);
  opus_decoder_state* decoder = nullptr;
  create_opus_decoder(decoder, object_sound_rate, 1);
  size_t at = object_sound_header_size;
  uint32_t written = 0;
  while (at < length) {
    if (length - at < 2) {
      write_trace("decode_object_sound() : cut packet length at %u\n", uint32_t(at));
      break;
    }
    const uint16_t n = read_u16(data + at);
    at += 2;
    // Subtracting from the length avoids overflow; at is never past length here.
    if (n == 0 || n > length - at) {
      write_trace("decode_object_sound() : packet of %u bytes at %u outside the data\n", uint32_t(n), uint32_t(at));
      break;
    }
    if (written >= count) {
      write_trace("decode_object_sound() : more PCM than the %u bytes announced\n", count);
      break;
    }
    // The last packets get only what is left: with 20000 bytes announced and 11520 written, the
    // room is 8480 bytes.
    const uint32_t room = std::min(count - written, longest_packet_bytes);
    // Never goes above count, so the reserved memory is enough and nothing is moved. Space that
    // the previous packet left unused is taken up again, as the size is counted from written.
    pcm.resize(written + room);
    const int32_t produced =
        decode_opus_frame(decoder, n, data + at, room, reinterpret_cast<int16_t*>(pcm.data() + written));
    if (produced < 0) {
      write_trace("decode_object_sound() : packet at %u refused by the decoder\n", uint32_t(at));
      break;
    }
    written += uint32_t(produced);
    at += n;
  }
  destroy_opus_decoder(decoder);
  // Removes the unused end of the last packet's room. The result may be shorter than announced,
  // even empty, and still counts as success.
  pcm.resize(written);
  return true;
}

}  // namespace tavrin

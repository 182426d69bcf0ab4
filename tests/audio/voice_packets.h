// tests/audio/voice_packets.h: real voice packets for the ring tests: a
// 440 Hz tone coded by our encoder at the voice settings.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/opus_codec.h"
#include "audio/voice_jitter_buffer.h"

namespace tavrin::test {

// The phase starts at zero and each value is rounded to the nearest step. The amplitude has to
// stay within 32767, since the cast to 16 bits does not clamp.
inline std::vector<int16_t> sine_wave(uint32_t rate, uint32_t samples, double hz, double amplitude) {
  std::vector<int16_t> pcm(samples);
  for (uint32_t i = 0; i < samples; ++i)
    pcm[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * double(i) / double(rate))));
  return pcm;
}

// One encoder codes one unbroken tone, so each packet builds on the coder state left by those
// before it and the packets belong in this order.
inline std::vector<std::vector<uint8_t>> voice_packets(uint32_t count) {
  opus_encoder_state* encoder = nullptr;
  create_opus_encoder(encoder, int32_t(voice_sample_rate), 1, false);
  set_opus_bitrate(encoder, 8192);
  std::vector<int16_t> pcm = sine_wave(voice_sample_rate, voice_frame_samples * count, 440.0, 8000.0);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t packet[voice_packet_max];
    int32_t length = encode_opus_frame(encoder, voice_frame_bytes, &pcm[i * voice_frame_samples],
                                       int32_t(voice_packet_max), packet);
    // A zero or negative length becomes an empty packet, so the result still has `count` entries
    // and index i still names frame i.
    packets.emplace_back(packet, packet + (length > 0 ? length : 0));
  }
  release_voice_encoder(encoder);
  return packets;
}

}  // namespace tavrin::test

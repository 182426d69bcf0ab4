// The codec calls: a 440 Hz tone coded and decoded at the voice settings
// (8000 Hz, VOIP, 8192 bit/s, 40 ms frames) and at the object-sound settings
// (48000 Hz, audio, 131072 bit/s, 60 ms frames) comes back close to the
// input once the codec's delay is taken into account. libopus is not
// bit-exact across versions, so the check is a signal-to-noise bound.
#include "audio/opus_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/audio/voice_packets.h"

namespace tavrin {
namespace {

struct codec_case {
  const char* name;
  int32_t rate;
  bool audio;
  int32_t bitrate;
  uint32_t frame_samples;
  double min_snr_db;
};

// The best signal-to-noise ratio over the delays up to `max_delay`, from
// the second half-second on (the codec settles first).
double best_snr_db(const std::vector<int16_t>& input, const std::vector<int16_t>& output, size_t start,
                   size_t max_delay) {
  double best = -1e9;
  for (size_t delay = 0; delay <= max_delay; ++delay) {
    double signal = 0, noise = 0;
    for (size_t i = start; i + delay < output.size(); ++i) {
      double s = input[i], e = double(output[i + delay]) - s;
      signal += s * s;
      noise += e * e;
    }
    if (noise > 0) best = std::max(best, 10.0 * std::log10(signal / noise));
  }
  return best;
}

class CodecTone : public ::testing::TestWithParam<codec_case> {};

TEST_P(CodecTone, DecodesWhatWasEncoded) {
  const codec_case& c = GetParam();
  opus_encoder_state* encoder = nullptr;
  opus_decoder_state* decoder = nullptr;
  create_opus_encoder(encoder, c.rate, 1, c.audio);
  set_opus_bitrate(encoder, c.bitrate);
  create_opus_decoder(decoder, c.rate, 1);
  EXPECT_EQ(get_opus_encoder_channels(encoder), 1);
  EXPECT_EQ(get_opus_decoder_channels(decoder), 1);

  const uint32_t frames = uint32_t(c.rate) * 2 / c.frame_samples;  // two seconds
  std::vector<int16_t> input = test::sine_wave(uint32_t(c.rate), frames * c.frame_samples, 440.0, 10000.0);
  std::vector<int16_t> output(input.size());
  const uint32_t frame_bytes = c.frame_samples * 2;
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t packet[1500];
    int32_t length = encode_opus_frame(encoder, frame_bytes, &input[f * c.frame_samples], sizeof packet, packet);
    ASSERT_GT(length, 0);
    ASSERT_EQ(decode_opus_frame(decoder, length, packet, frame_bytes, &output[f * c.frame_samples]),
              int32_t(frame_bytes));
  }
  double snr = best_snr_db(input, output, size_t(c.rate) / 2, size_t(c.rate) / 50);
  EXPECT_GT(snr, c.min_snr_db) << c.name;

  // Concealment of a lost frame gives a whole frame.
  std::vector<int16_t> concealed(c.frame_samples);
  EXPECT_EQ(decode_opus_frame(decoder, 0, nullptr, frame_bytes, concealed.data()), int32_t(frame_bytes));
  // A packet the library refuses gives -1.
  const uint8_t refused[1] = {0xFF};
  EXPECT_EQ(decode_opus_frame(decoder, 1, refused, frame_bytes, concealed.data()), -1);
  // A frame size the encoder does not take gives its negative code.
  uint8_t packet[100];
  EXPECT_LT(encode_opus_frame(encoder, 6, input.data(), sizeof packet, packet), 0);

  release_voice_encoder(encoder);
  EXPECT_EQ(encoder, nullptr);
  destroy_opus_decoder(decoder);
  EXPECT_EQ(decoder, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Settings, CodecTone,
                         ::testing::Values(codec_case{"voice", 8000, false, 8192, 320, 15.0},
                                           codec_case{"object_sound", 48000, true, 131072, 2880, 35.0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tavrin

// Damaged frames: bytes flipped, cut or appended in a real frame, decoded into
// a state kept across frames. Decoding may fail, but only with the codec's
// codes, and never reads or writes outside its frame and planes (the
// sanitizer build checks that).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "webcam/frame_decoder.h"
#include "webcam/frame_encoder.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"

namespace tavrin {
namespace {

std::vector<uint8_t> encoded_frame(uint32_t seed) {
  rgba_image picture;
  picture.width = 40;
  picture.height = 24;
  std::mt19937 random(seed);
  for (uint32_t i = 0; i < picture.width * picture.height; ++i)
    picture.pixels.insert(picture.pixels.end(),
                          {uint8_t(random()), uint8_t(i % 200), uint8_t(random() % 64), 255});
  webcam_codec_state current, reference;
  EXPECT_EQ(image_to_webcam_planes(picture, current), 0);
  quantize_webcam_planes(75, current);
  webcam_chunk_chain chain;
  EXPECT_EQ(huff_encode_dct_image(current, reference, 60, 30, chain), 0);
  return webcam_frame_bytes(chain);
}

const std::set<int32_t> decoder_codes = {0,     -1003, -1004, -1005, -1006, -1013, -1014, -1015,
                                         -1016, -1017, -1018, -1019, -2002, -6003};

TEST(WebcamDamagedFrames, FlippedCutAndExtendedBytes) {
  std::mt19937 random(2024);
  webcam_codec_state state;
  std::set<int32_t> seen;
  for (uint32_t seed = 0; seed < 4; ++seed) {
    const std::vector<uint8_t> frame = encoded_frame(seed);
    ASSERT_GT(frame.size(), 40u);
    for (int n = 0; n < 1500; ++n) {
      std::vector<uint8_t> damaged = frame;
      switch (n % 4) {
        case 0:  // one bit
          damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
          break;
        case 1:  // a few random bytes
          for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = uint8_t(random());
          break;
        case 2:  // cut short
          damaged.resize(random() % damaged.size());
          break;
        default:  // a byte flipped past the header, then random tail
          damaged[5 + random() % (damaged.size() - 5)] ^= 0xFF;
          for (int k = 0; k < 16; ++k) damaged.push_back(uint8_t(random()));
      }
      webcam_chunk_chain chain = wrap_webcam_frame(damaged.data(), damaged.size());
      int32_t rc = huff_decode_dct_image(chain, state);
      ASSERT_TRUE(decoder_codes.count(rc)) << rc;
      seen.insert(rc);
      ASSERT_LE(state.width, 4096u);
      ASSERT_LE(state.height, 4096u);
      if (!webcam_state_is_empty(state) && uint64_t(state.width) * state.height <= 512 * 512) {
        webcam_codec_state scratch;
        ASSERT_EQ(copy_webcam_codec_state(state, scratch), 0);
        dequantize_webcam_planes(scratch);
        rgba_image out;
        ASSERT_EQ(webcam_planes_to_image(scratch, out), 0);
        ASSERT_EQ(out.pixels.size(), size_t(out.width) * out.height * 4);
      }
    }
  }
  EXPECT_TRUE(seen.count(0));
  EXPECT_GT(seen.size(), 3u);  // the damage reaches several checks
}

}  // namespace
}  // namespace tavrin

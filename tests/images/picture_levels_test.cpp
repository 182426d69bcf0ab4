/*
 * Checks how make_texture_level shrinks a picture and how the container blob it writes reads back.
 * Most tests build a picture, wrap it with upload_blob and pass both on; the picture is halved in
 * place, while the source blob supplies header values that are carried into the new blob. Because
 * the call changes its picture, a later call with the same one starts from the smaller size. The
 * last test feeds damaged blobs and expects -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/resample.h"
#include "images/container_blob.h"
#include "images/picture_levels.h"
#include "tests/images/picture_fixture.h"

namespace tavrin {
namespace {

// Shrinks one working picture step by step, so the levels must run downwards: a call can only
// halve what the one before it left. 384x256 becomes 192x128 at level 7 and 3x2 at level 1; the
// odd width 3 then rounds up to 2 at level 0.
TEST(PictureLevels, EveryLevelFromTheUploadedOneDownToZero) {
  rgba_image picture = photo_like(384, 256, 1);  // level 8: smaller side 256
  bytes source = upload_blob(picture, 0x01, 8, 0);
  rgba_image working;
  ASSERT_EQ(unpack_container_blob(source.data(), source.size(), working), 0);
  ASSERT_EQ(working.pixels, picture.pixels);
  const uint32_t widths[8] = {2, 3, 6, 12, 24, 48, 96, 192};
  for (int level = 7; level >= 0; --level) {
    bytes blob;
    ASSERT_EQ(make_texture_level(uint8_t(level), working, source.data(), source.size(), blob), 0) << level;
    EXPECT_EQ(working.width, widths[level]) << level;
    EXPECT_EQ(working.height, 1u << level) << level;
    EXPECT_EQ(ceiling_log2(std::min(working.width, working.height)), uint32_t(level));
    EXPECT_EQ(blob[0], 0x01);
    EXPECT_EQ(blob[blob_level], level);
    EXPECT_EQ(get_u16le(&blob[blob_width]), working.width);
    EXPECT_EQ(get_u16le(&blob[blob_height]), working.height);
    EXPECT_EQ(blob[blob_encoder_option], 0);
    EXPECT_EQ(blob[blob_full_level], 8);
    // The source holds A1 B2 C3 D4 here; the new blob repeats the first pair in place of the
    // second.
    EXPECT_EQ(bytes(blob.begin() + 8, blob.begin() + 12), (bytes{0xA1, 0xB2, 0xA1, 0xB2}));
    rgba_image stored;
    ASSERT_EQ(unpack_container_blob(blob.data(), blob.size(), stored), 0);
    EXPECT_EQ(stored.width, working.width);
    EXPECT_EQ(stored.height, working.height);
    // The kept form is the smallest of JPEG, PNG and raw pixels.
    if (blob[blob_encoded] == 0) {
      EXPECT_EQ(stored.pixels, working.pixels);
    } else {
      // JPEG may alter pixels, so an encoded level is held only to its size, at most width x
      // height x 4 bytes.
      EXPECT_LE(blob.size() - container_blob_header_size, working.pixels.size());
    }
  }
  EXPECT_EQ(working.height, 1u);
}

TEST(PictureLevels, HalvingStopsAtTheLevelsCeilingLog2) {
  rgba_image picture = photo_like(300, 200, 2);
  bytes source = upload_blob(picture, 0x01, 8, 0);
  bytes blob;
  ASSERT_EQ(make_texture_level(7, picture, source.data(), source.size(), blob), 0);
  EXPECT_EQ(picture.width, 150u);  // 200 -> 100: ceil(log2 100) = 7
  EXPECT_EQ(picture.height, 100u);
  ASSERT_EQ(make_texture_level(7, picture, source.data(), source.size(), blob), 0);
  EXPECT_EQ(picture.width, 150u);  // already small enough: unchanged
}

// The picture is 64 raw bytes, while a PNG spends 45 on signature, IHDR and IEND before any
// samples, so raw wins. The smaller side 4 already meets level 2, so no halving disturbs the
// noise.
TEST(PictureLevels, SmallNoisyLevelIsStoredRaw) {
  std::mt19937 rng(3);
  rgba_image noise;
  noise.width = noise.height = 4;
  for (int i = 0; i < 64; ++i) noise.pixels.push_back(uint8_t(rng()));
  bytes source = upload_blob(noise, 0x11, 2, 2);
  rgba_image working = noise;
  bytes blob;
  ASSERT_EQ(make_texture_level(2, working, source.data(), source.size(), blob), 0);
  EXPECT_EQ(blob[blob_encoded], 0);
  EXPECT_EQ(bytes(blob.begin() + container_blob_header_size, blob.end()), noise.pixels);
  EXPECT_EQ(blob[0], 0x11);
  EXPECT_EQ(blob[blob_encoder_option], 2);
  rgba_image back;
  ASSERT_EQ(unpack_container_blob(blob.data(), blob.size(), back), 0);
  EXPECT_EQ(back.pixels, noise.pixels);
}

TEST(PictureLevels, ColourPicturesAverageInLinearLight) {
  rgba_image checker;
  checker.width = checker.height = 2;
  checker.pixels = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  const gamma_tables& tables = build_gamma_tables();
  const uint8_t linear_mean = tables.inverse[(tables.linear[0] + tables.linear[255]) / 2];
  EXPECT_EQ(linear_mean, 186);
  // One halving leaves one pixel. With 0x01 the linear values are averaged and mapped back to 186;
  // with 0x11 the stored bytes are averaged, (0 + 255 + 255 + 0) / 4 = 127 rounded down.
  for (auto [first_byte, expected] : {std::pair<uint8_t, uint8_t>{0x01, linear_mean}, {0x11, 127}}) {
    bytes source = upload_blob(checker, first_byte, 1, 0);
    rgba_image working = checker;
    bytes blob;
    ASSERT_EQ(make_texture_level(0, working, source.data(), source.size(), blob), 0);
    ASSERT_EQ(working.width, 1u);
    EXPECT_EQ(working.pixels, (bytes{expected, expected, expected, 255})) << int(first_byte);
  }
}

TEST(PictureLevels, OversizedEncodingsHalveAgain) {
  rgba_image picture = photo_like(256, 256, 4);
  bytes source = upload_blob(picture, 0x01, 8, 0);
  bytes blob;
  // 256x256 already meets level 8, so only the 3000 byte payload limit can force a halving.
  ASSERT_EQ(make_texture_level(8, picture, source.data(), source.size(), blob, 3000), 0);
  EXPECT_LT(picture.width, 256u);
  EXPECT_LE(blob.size() - container_blob_header_size, 3000u);
  EXPECT_EQ(blob[blob_level], 8);  // the level asked for, at the smaller size
  EXPECT_EQ(get_u16le(&blob[blob_width]), picture.width);
}

TEST(PictureLevels, UnreadableBlobs) {
  rgba_image picture = photo_like(8, 8, 5);
  bytes good = upload_blob(picture, 0x01, 3, 0);
  rgba_image out;
  EXPECT_EQ(unpack_container_blob(good.data(), 12, out), -1);
  bytes other_format = good;
  other_format[0] = 0x02;
  EXPECT_EQ(unpack_container_blob(other_format.data(), other_format.size(), out), -1);
  bytes broken = good;
  broken.resize(40);
  EXPECT_EQ(unpack_container_blob(broken.data(), broken.size(), out), -1);
  EXPECT_TRUE(out.pixels.empty());
  // Raw pixels shorter than the header's size say.
  bytes raw(container_blob_header_size, 0);
  raw[0] = 0x01;
  put_u16le(&raw[blob_width], 2);
  put_u16le(&raw[blob_height], 2);
  // 2 x 2 RGBA needs 16 bytes: 15 fail, and the byte pushed next makes the size exact.
  // blob_encoded stays 0, which marks raw pixels.
  raw.resize(raw.size() + 15);
  EXPECT_EQ(unpack_container_blob(raw.data(), raw.size(), out), -1);
  raw.push_back(9);
  EXPECT_EQ(unpack_container_blob(raw.data(), raw.size(), out), 0);
  EXPECT_EQ(out.pixels.size(), 16u);
  bytes blob;
  // The picture itself is valid; the call fails because only 12 bytes of its source blob are
  // given.
  EXPECT_EQ(make_texture_level(0, picture, good.data(), 12, blob), -1);
}

}  // namespace
}  // namespace tavrin

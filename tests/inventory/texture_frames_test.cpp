// Texture containers turned into frames: raw pixels, still and animated
// picture files, and the contents that give no frames.
#include "inventory/texture_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "images/image_writer.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;

// Every header byte not set here stays zero. A packed of 0 announces raw pixels after the header,
// 1 an encoded picture file.
bytes blob_header(uint16_t width, uint16_t height, uint8_t packed, uint8_t version = blob_picture_format) {
  bytes header(container_blob_header_size, 0);
  header[blob_format_and_class] = version;
  put_u16le(header.data() + blob_width, width);
  put_u16le(header.data() + blob_height, height);
  header[blob_encoded] = packed;
  return header;
}

// Red, green, blue and white, all opaque: each pixel differs, so swapped channels, rows or columns
// would show in a comparison.
rgba_image two_by_two() {
  rgba_image picture;
  picture.width = picture.height = 2;
  picture.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  return picture;
}

bytes encoded(const rgba_image& picture, uint32_t format) {
  image_save_options options;
  options.format = format;
  std::optional<bytes> file;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a function
  // that returns one; a failed save goes on with empty bytes.
  EXPECT_EQ(save_image(picture, options, file), 0);
  return file.value_or(bytes{});
}

// A GIF of three frames: the one-frame file's image block repeated, each
// behind a graphic control extension with its delay.
bytes three_frame_gif(const rgba_image& picture) {
  const bytes one = encoded(picture, image_format_gif);
  // Byte 10 holds the GIF's screen flags: the top bit tells of a global colour table, the low
  // three bits n give it 2^(n+1) entries of 3 bytes. With 0x81 the table takes 3 << 2 = 12 bytes,
  // so the walk starts at 13 + 12 = 25, past the 13 bytes of signature and screen descriptor.
  const size_t table = (one[10] & 0x80) ? 3u << ((one[10] & 7) + 1) : 0;
  size_t image = 13 + table;
  while (one[image] == 0x21) {  // skip extensions of the one-frame file
    // Past the introducer and label come sub-blocks, each a length byte and that many data bytes;
    // a zero length ends them and is stepped over last.
    image += 2;
    while (one[image] != 0) image += one[image] + 1u;
    ++image;
  }
  bytes gif(one.begin(), one.begin() + long(image));
  for (uint16_t delay : {0, 2, 10}) {
    const uint8_t control[] = {0x21, 0xF9, 4, 0, uint8_t(delay), uint8_t(delay >> 8), 0, 0};
    gif.insert(gif.end(), std::begin(control), std::end(control));
    // The last byte, the GIF trailer, is left out: it would end the file after the first frame. It
    // is added once behind all three.
    gif.insert(gif.end(), one.begin() + long(image), one.end() - 1);
  }
  gif.push_back(0x3B);
  return gif;
}

bytes packed_content(const bytes& file) {
  bytes content = blob_header(2, 2, 1);
  content.insert(content.end(), file.begin(), file.end());
  return content;
}

TEST(TextureFrames, RawPixelsGiveOneFrameOfTheHeadersSize) {
  const rgba_image picture = two_by_two();
  bytes content = blob_header(2, 2, 0);
  content.insert(content.end(), picture.pixels.begin(), picture.pixels.end());
  std::vector<texture_frame> frames;
  ASSERT_EQ(make_texture_frames(frames, 0, content.data(), content.size()), 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].picture.width, 2u);
  EXPECT_EQ(frames[0].picture.height, 2u);
  EXPECT_EQ(frames[0].picture.pixels, picture.pixels);
  EXPECT_EQ(frames[0].time, 0u);
}

TEST(TextureFrames, AnEmptyContentOfZeroSizeGivesOneEmptyFrame) {
  // 0 x 7 pixels need no bytes, so the header alone is complete, and the height is still kept.
  const bytes content = blob_header(0, 7, 0);
  std::vector<texture_frame> frames;
  ASSERT_EQ(make_texture_frames(frames, 0, content.data(), content.size()), 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].picture.pixels.empty());
  EXPECT_EQ(frames[0].picture.width, 0u);
  EXPECT_EQ(frames[0].picture.height, 7u);
}

TEST(TextureFrames, PictureFilesGiveTheirFirstFrameAsAStillPicture) {
  const rgba_image picture = two_by_two();
  for (const bytes& file : {encoded(picture, image_format_png), three_frame_gif(picture)}) {
    const bytes content = packed_content(file);
    std::vector<texture_frame> frames;
    ASSERT_EQ(make_texture_frames(frames, 0xFF000000u, content.data(), content.size()), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].picture.width, 2u);
    EXPECT_EQ(frames[0].picture.height, 2u);
    EXPECT_EQ(frames[0].picture.pixels, picture.pixels);
    EXPECT_EQ(frames[0].time, 0u);
  }
}

TEST(TextureFrames, ContentsThatHoldNoPictureGiveNoFrames) {
  const rgba_image picture = two_by_two();
  bytes short_raw = blob_header(2, 2, 0);
  // 15 bytes where 2 x 2 pixels of 4 bytes need 16; the long case below has 17.
  short_raw.insert(short_raw.end(), picture.pixels.begin(), picture.pixels.end() - 1);
  bytes long_raw = blob_header(2, 2, 0);
  long_raw.insert(long_raw.end(), picture.pixels.begin(), picture.pixels.end());
  long_raw.push_back(0);
  // A size of 0 x 0 needs no pixels, which leaves the version as the reason for the refusal.
  bytes other_version = blob_header(0, 0, 0, 2);
  bytes undecodable = packed_content(bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  bytes truncated_png = packed_content(encoded(picture, image_format_png));
  truncated_png.resize(truncated_png.size() / 2);
  const bytes cases[] = {bytes{}, bytes(12, 0), blob_header(1, 1, 0), short_raw, long_raw,
                         other_version, undecodable, truncated_png, blob_header(2, 2, 1)};
  for (const bytes& content : cases) {
    // Starts with two frames so that a refusal is seen to clear the caller's list.
    std::vector<texture_frame> frames(2);
    EXPECT_EQ(make_texture_frames(frames, 0, content.data(), content.size()), -1) << content.size();
    EXPECT_TRUE(frames.empty());
  }
}

}  // namespace
}  // namespace tavrin

/*
 * Checks how pictures become textures: a header of fixed size followed by raw pixels, an encoded
 * image or the source file's own bytes. Small synthetic pictures are packed in memory, and the
 * header fields and the bytes after them are compared with what the picture calls for. Where the
 * payload is an encoding, it is decoded again to show that it still holds the picture. The file
 * tests write into a folder under the current directory and remove it at their end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/texture_preparation.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
namespace h = texture_header;

rgba_image flat(uint32_t width, uint32_t height, uint8_t alpha = 255) {
  rgba_image p;
  p.width = width;
  p.height = height;
  p.pixels.resize(size_t(width) * height * 4, 90);
  for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = alpha;
  return p;
}

// Only the colours are random; alpha stays 255, so these pictures count as opaque.
rgba_image noisy(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  rgba_image p = flat(width, height);
  for (size_t i = 0; i < p.pixels.size(); ++i)
    if (i % 4 != 3) p.pixels[i] = uint8_t(rng());
  return p;
}

// Both arguments are taken by value because image_to_texture empties the picture and the source it
// is given. The copies let a test pack the same picture again and compare the result with its own
// source bytes.
bytes pack(rgba_image image, std::optional<bytes> source = std::nullopt, uint8_t kind = 0) {
  bytes out;
  image_to_texture(image, source, out, false, kind);
  EXPECT_TRUE(image.pixels.empty());
  EXPECT_FALSE(source);
  return out;
}

void write_file(const fs::path& path, const bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
}

TEST(TexturePreparation, Log2Ceil) {
  // The result is the smallest k with 2^k >= x, and 0 for x = 0. 257 needs 9 because 2^8 is only
  // 256; 0x80000001 needs 32, one more than a 32-bit shift can express.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {200, 8}, {256, 8}, {257, 9},
                                                 {4096, 12}, {0x80000001u, 32}};
  for (auto [x, k] : cases) EXPECT_EQ(log2_ceil(x), k) << x;
}

TEST(TexturePreparation, HeaderAndRawPixels) {
  bytes out = pack(flat(300, 200), std::nullopt, 2);
  ASSERT_GT(out.size(), h::size);
  // The kind, 2, sits in the high four bits, above a low half of 1.
  EXPECT_EQ(out[h::format_and_kind], 0x21);
  // The size comes from the shorter side: 200 rounds up to 256, which is 2^8.
  EXPECT_EQ(out[h::log2_size], 8);
  EXPECT_EQ(out[h::log2_again], 8);
  EXPECT_EQ(get_u16le(&out[h::width]), 300);
  EXPECT_EQ(get_u16le(&out[h::height_again]), 200);
  EXPECT_EQ(out[h::encoded], 1);
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(out.data() + h::size, out.size() - h::size, back), 0);
  EXPECT_EQ(back.width, 300u);

  // A single pixel is stored raw, as four bytes after the header, with the encoded flag at 0.
  out = pack(flat(1, 1));
  ASSERT_EQ(out.size(), h::size + 4);
  EXPECT_EQ(out[h::encoded], 0);
  EXPECT_EQ(out[h::log2_size], 0);
  EXPECT_EQ(bytes(out.begin() + h::size, out.end()), (bytes{90, 90, 90, 255}));
}

TEST(TexturePreparation, AlphaKinds) {
  rgba_image p = flat(40, 40);  // large enough for an encoding to beat raw pixels
  EXPECT_EQ(image_alpha_kind(p), 0);
  // Byte 7 is the alpha of pixel 1. With only 0 and 255 present the kind is 1; the 128 put in
  // pixel 2 below raises it to 2.
  p.pixels[7] = 0;
  EXPECT_EQ(image_alpha_kind(p), 1);
  EXPECT_EQ(pack(p)[h::alpha_kind], 1);
  p.pixels[11] = 128;
  EXPECT_EQ(image_alpha_kind(p), 2);
  bytes out = pack(p);
  EXPECT_EQ(out[h::alpha_kind], 2);
  ASSERT_EQ(out[h::encoded], 1);
  rgba_image back;
  ASSERT_EQ(load_image_from_memory(out.data() + h::size, out.size() - h::size, back), 0);
  EXPECT_EQ(back.pixels[11], 128);
}

TEST(TexturePreparation, LargePicturesAreHalved) {
  // Halving repeats until the longer side fits, and both sides shrink together: 9000 x 100 becomes
  // 4500 x 50, then 2250 x 25. The shorter side, 25, then gives a log2 of 5.
  const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> cases[] = {{5000, 3000, 2500, 1500}, {9000, 100, 2250, 25}};
  for (auto [w, h0, w1, h1] : cases) {
    bytes out = pack(flat(w, h0), std::nullopt, 1);
    EXPECT_EQ(get_u16le(&out[h::width]), w1);
    EXPECT_EQ(get_u16le(&out[h::height]), h1);
    EXPECT_EQ(out[h::log2_size], log2_ceil(std::min(w1, h1)));
  }
}

TEST(TexturePreparation, JpegSourceKeepsItsOwnBytes) {
  // A ramp across the columns, 3 per pixel, plus noise of 0 to 7 replaces the full noise. The
  // values stay at or below 63 x 3 + 7 = 196, so the byte never wraps.
  rgba_image photo = noisy(64, 48, 3);
  for (size_t i = 0; i < photo.pixels.size(); ++i)
    if (i % 4 != 3) photo.pixels[i] = uint8_t((i / 4) % 64 * 3 + photo.pixels[i] % 8);
  std::optional<bytes> jpeg, reencoded;
  image_save_options options;
  options.format = image_format_jpeg;
  options.quality = 90;
  ASSERT_EQ(save_image(photo, options, jpeg), 0);
  ASSERT_EQ(save_image_as_jpeg(photo, false, reencoded, false), 0);
  // These two bounds are preconditions: if the encoder's sizes drift out of them, the check below
  // no longer tests keeping a source that is longer than the encoding.
  ASSERT_GT(jpeg->size(), reencoded->size());  // longer, but not twice as long
  ASSERT_LT(jpeg->size(), 2 * reencoded->size());
  bytes out = pack(photo, jpeg);
  EXPECT_EQ(bytes(out.begin() + h::size, out.end()), *jpeg);
  // Not a JPEG and longer than the encoding: the encoding is kept.
  bytes other(jpeg->size() * 3, 7);
  out = pack(photo, other);
  EXPECT_LT(out.size() - h::size, other.size());
}

TEST(TexturePreparation, GifFilesKeptOrReencoded) {
  const fs::path folder = fs::current_path() / "texture_preparation_files";
  fs::create_directories(folder);
  rgba_image picture = noisy(40, 30, 8);
  image_save_options options;
  options.format = image_format_gif;
  std::optional<bytes> gif;
  ASSERT_EQ(save_image(picture, options, gif), 0);
  struct gif_case {
    size_t size;
    bool kept;
  };
  // The limit is 3 MiB: 3145727 bytes are kept as they are, 3145728 are decoded and encoded anew.
  // A kept file gets alpha kind 1 and log2 size 0 although its picture is opaque; the new encoding
  // reports 0 for alpha.
  for (gif_case c : {gif_case{2000000, true}, {3145727, true}, {3145728, false}}) {
    bytes file = *gif;
    file.resize(c.size, 0);  // bytes after the trailer are never read
    write_file(folder / "t.gif", file);
    bytes out;
    ASSERT_EQ(load_texture_image((folder / "t.gif").string(), out, 0), 0) << c.size;
    EXPECT_EQ(out[h::alpha_kind], c.kept ? 1 : 0) << c.size;
    EXPECT_EQ(out.size() == h::size + c.size, c.kept) << c.size;
    EXPECT_EQ(get_u16le(&out[h::width]), 40);
    if (c.kept) {
      EXPECT_EQ(out[h::log2_size], 0);
    }
  }
  // Without its last 20 bytes the GIF is cut short, and it must fail like a missing file.
  bytes broken(gif->begin(), gif->end() - 20);
  write_file(folder / "broken.gif", broken);
  bytes out;
  EXPECT_EQ(load_texture_image((folder / "broken.gif").string(), out, 0), -1);
  EXPECT_EQ(load_texture_image((folder / "missing.png").string(), out, 0), -1);

  rgba_image loaded;
  // The file still has the last size of the loop, 3145728, which the plain loader accepts. The
  // failed load after it must also clear the picture left by this one.
  EXPECT_EQ(load_image_file(loaded, (folder / "t.gif").string()), 0);
  EXPECT_EQ(loaded.width, 40u);
  EXPECT_LT(load_image_file(loaded, (folder / "missing.png").string()), 0);
  EXPECT_TRUE(loaded.pixels.empty());
  fs::remove_all(folder);
}

TEST(TexturePreparation, OversizedFilesAreRefused) {
  const fs::path folder = fs::current_path() / "texture_preparation_sizes";
  fs::create_directories(folder);
  const fs::path path = folder / "big.gif";
  struct size_case {
    uint64_t size;
    int32_t array_rc, texture_rc;
  };
  // The first size is 4 bytes short of 2 GiB, refused by both functions; the second is one byte
  // over 256 MiB, refused for textures.
  const size_case cases[] = {{(uint64_t(1) << 31) - 4, -1, -1}, {(uint64_t(256) << 20) + 1, 0, -1}};
  for (const size_case& c : cases) {
    write_file(path, {'G', 'I', 'F'});
    fs::resize_file(path, c.size);  // sparse: nothing is written
    // The old byte shows that a refused read empties its output.
    bytes out = {1};
    if (c.array_rc < 0) {
      EXPECT_EQ(read_image_file_to_array(path.string(), out), c.array_rc);
      EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(load_texture_image(path.string(), out, 0), c.texture_rc) << c.size;
  }
  bytes out;
  EXPECT_LT(read_image_file_to_array((folder / "missing").string(), out), 0);
  fs::remove_all(folder);
}

TEST(TexturePreparation, ResizeAndHalve) {
  // Odd sides round up: 5 becomes 3 and 3 becomes 2.
  rgba_image p = flat(5, 3);
  halve_image(p, true);
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(p.pixels.size(), 3u * 2 * 4);
  // A zero side is refused and the picture keeps its size.
  EXPECT_EQ(resize_image(p, 0, 4, false), -1);
  EXPECT_EQ(p.width, 3u);
}

}  // namespace
}  // namespace tavrin

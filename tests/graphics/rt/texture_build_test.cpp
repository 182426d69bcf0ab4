// The texture conversion and mip chain: against an independent
// transcription of the area-weighted box filter, and for even sizes of
// linear textures against ImageMagick's box-filter halving.
#include "graphics/rt/texture_build.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tavrin {
namespace {

// Checks the mip layout, the alpha conversion and the mip filter. The filter is tested twice: byte
// for byte against box_filter, a slow reference built from decode, overlap and encode, and within
// one step against an external ImageMagick command that exchanges PAM files with the test. A chain
// is one buffer with its levels back to back: mip_levels gives the offsets, the base is copied to
// the front, and generate_mip_chain fills in the rest. Random pixels come from fixed seeds, so a
// failure can be repeated.
std::vector<uint8_t> random_pixels(uint32_t width, uint32_t height, uint32_t seed, bool opaque) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(opaque && i % 4 == 3 ? 255 : random() & 255);
  return pixels;
}

// The filter written out from its definition: every target texel is the
// mean of the source area it covers, each source texel weighted by the
// part of it that lies inside (the clipped product of the two overlaps).
double decode(uint8_t v, bool srgb) {
  // The sRGB curve is straight near black and a power above it; encode has to use the matching
  // inverse, or plain copies would drift.
  double c = v / 255.0;
  if (!srgb) return c;
  return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

uint8_t encode(double c, bool srgb) {
  if (srgb) c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  // Clamped before the conversion to a byte, then rounded to the nearest step by adding one half.
  c = c < 0 ? 0 : c > 1 ? 1 : c;
  return uint8_t(std::floor(c * 255 + 0.5));
}

double overlap(double a0, double a1, double b0, double b1) {
  // Ranges that only touch or lie apart give 0, never a negative weight.
  double low = a0 > b0 ? a0 : b0, high = a1 < b1 ? a1 : b1;
  return high > low ? high - low : 0;
}

std::vector<uint8_t> box_filter(const std::vector<uint8_t>& source, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
                                bool srgb) {
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  // Source texels per target texel, not always whole: 5 to 2 gives 2.5, so target 0 takes texels 0
  // and 1 fully and half of texel 2.
  double fx = double(sw) / dw, fy = double(sh) / dh;
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      double sum[4] = {}, weights = 0;
      for (uint32_t j = 0; j < sh; ++j) {
        double wy = overlap(y * fy, (y + 1) * fy, j, j + 1.0);
        if (wy == 0) continue;
        for (uint32_t i = 0; i < sw; ++i) {
          double w = overlap(x * fx, (x + 1) * fx, i, i + 1.0) * wy;
          if (w == 0) continue;
          const uint8_t* t = &source[(size_t(j) * sw + i) * 4];
          // Alpha is averaged as stored, even in an sRGB texture; only the colours are decoded.
          for (int c = 0; c < 4; ++c) sum[c] += (c == 3 ? t[c] / 255.0 : decode(t[c], srgb)) * w;
          weights += w;
        }
      }
      uint8_t* o = &out[(size_t(y) * dw + x) * 4];
      // Dividing by the summed weights turns the sum into a mean, whatever the ratio of the sizes.
      for (int c = 0; c < 4; ++c) o[c] = c == 3 ? encode(sum[c] / weights, false) : encode(sum[c] / weights, srgb);
    }
  return out;
}

TEST(TextureBuild, LevelCountsAndSizesHalveDownToOne) {
  struct row {
    uint32_t width, height, count;
  };
  // The longer side decides the count, and halves are rounded down: 5x3 goes 5, 2, 1, and 4097
  // needs no more levels than 4096.
  for (row r : {row{1, 1, 1}, row{2, 1, 2}, row{5, 3, 3}, row{256, 256, 9}, row{1000, 3, 10}, row{4096, 4097, 13}})
    EXPECT_EQ(full_mip_count(r.width, r.height), r.count) << r.width << "x" << r.height;
  std::vector<mip_level> levels = mip_levels(13, 2, full_mip_count(13, 2));
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[1].width, 6u);
  EXPECT_EQ(levels[1].height, 1u);
  EXPECT_EQ(levels[3].width, 1u);
  // Offsets are in bytes at 4 per texel: the levels 13x2, 6x1 and 3x1 hold 35 texels, so the last
  // one starts at byte 140.
  EXPECT_EQ(levels[3].offset, size_t(13 * 2 + 6 + 3) * 4);
  EXPECT_EQ(mip_chain_bytes(levels), size_t(13 * 2 + 6 + 3 + 1) * 4);
}

TEST(TextureBuild, ConvertingAnOpaqueTextureKeepsEveryValue) {
  std::vector<uint8_t> pixels(256 * 4);
  for (int v = 0; v < 256; ++v) pixels[size_t(v) * 4] = pixels[size_t(v) * 4 + 1] = pixels[size_t(v) * 4 + 2] = uint8_t(v);
  for (int v = 0; v < 256; ++v) pixels[size_t(v) * 4 + 3] = 255;
  std::vector<uint8_t> converted = pixels;
  // The conversion works in place, so it gets a copy. At alpha 255 nothing is scaled, and decoding
  // and encoding must return all 256 values unchanged.
  convert_texture_pixels(converted.data(), 256, 1, true);
  EXPECT_EQ(converted, pixels);
}

TEST(TextureBuild, ConversionPremultipliesInLinearLight) {
  struct row {
    uint8_t colour, alpha, expected;
  };
  // 255 at alpha 128: linear 1 x 0.502 encodes to 188; 0 stays 0; alpha 0 clears the colour.
  for (row r : {row{255, 128, 188}, row{0, 200, 0}, row{200, 0, 0}, row{255, 255, 255}}) {
    uint8_t texel[4] = {r.colour, r.colour, r.colour, r.alpha};
    convert_texture_pixels(texel, 1, 1, true);
    EXPECT_EQ(texel[0], r.expected) << int(r.colour) << " at " << int(r.alpha);
    EXPECT_EQ(texel[3], r.alpha);
  }
}

TEST(TextureBuild, EveryLevelEqualsTheAreaWeightedBoxFilterOfTheOneAbove) {
  struct row {
    uint32_t width, height;
    bool srgb;
  };
  // Mostly odd sizes, where target texels cut source texels apart. 1x9 has a side that is already
  // 1 and must stay there, and 16x8 halves exactly until its shorter side is 1.
  const row rows[] = {{5, 3, false}, {7, 7, true}, {6, 10, false}, {1, 9, true}, {13, 2, true}, {11, 17, false}, {16, 8, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + (r.srgb ? " sRGB" : " linear"));
    std::vector<mip_level> levels = mip_levels(r.width, r.height, full_mip_count(r.width, r.height));
    std::vector<uint8_t> chain(mip_chain_bytes(levels));
    // Alpha is random too, so a filter that treated it like a colour would fail in the sRGB rows.
    std::vector<uint8_t> base = random_pixels(r.width, r.height, r.width * 31 + r.height, false);
    std::copy(base.begin(), base.end(), chain.begin());
    generate_mip_chain(chain.data(), levels, r.srgb);
    std::vector<uint8_t> above = base;
    for (size_t i = 1; i < levels.size(); ++i) {
      std::vector<uint8_t> expected =
          box_filter(above, levels[i - 1].width, levels[i - 1].height, levels[i].width, levels[i].height, r.srgb);
      std::vector<uint8_t> got(chain.begin() + std::ptrdiff_t(levels[i].offset),
                               chain.begin() + std::ptrdiff_t(levels[i].offset + expected.size()));
      ASSERT_EQ(got, expected) << "level " << i;
      // Each level is filtered from the rounded bytes of the one above, not from the base, so
      // rounding carries down the chain in both.
      above = expected;
    }
  }
}

// Binary PAM files are what both sides read and write without a codec.
void write_pam(const std::filesystem::path& path, const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
}

std::vector<uint8_t> read_pam_pixels(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // getline also takes the newline after ENDHDR, which leaves the stream at the first pixel byte.
  // Without that line the loop runs to the end and the result is empty, which the size check in
  // the test catches.
  while (std::getline(in, line) && line != "ENDHDR") {
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(TextureBuild, EvenLinearLevelsAgreeWithImageMagicksBoxHalving) {
  // The process id keeps runs at the same time out of each other's files.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("rt_mips_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{64, 32}, {18, 10}}) {
    // ImageMagick weights colours by alpha when it resizes; opaque pixels make that weighting a
    // no-op, so both filters do the same sum.
    std::vector<uint8_t> base = random_pixels(w, h, w + h, true);
    // Two levels are enough, as the command halves once: 64x32 to 32x16, and 18x10 to 9x5.
    std::vector<mip_level> levels = mip_levels(w, h, 2);
    std::vector<uint8_t> chain(mip_chain_bytes(levels));
    std::copy(base.begin(), base.end(), chain.begin());
    generate_mip_chain(chain.data(), levels, false);
    write_pam(folder / "in.pam", base, w, h);
    std::string command = "convert-im6.q16 " + (folder / "in.pam").string() + " -filter box -resize 50% " +
                          (folder / "out.pam").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<uint8_t> magick = read_pam_pixels(folder / "out.pam");
    ASSERT_EQ(magick.size(), size_t(w / 2) * (h / 2) * 4);
    // One step of difference is allowed because the two may round a mean differently.
    for (size_t i = 0; i < magick.size(); ++i)
      ASSERT_LE(std::abs(int(chain[levels[1].offset + i]) - int(magick[i])), 1) << w << "x" << h << " byte " << i;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrin

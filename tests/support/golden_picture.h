// tests/support/golden_picture.h: comparing a picture with a reviewed
// reference PNG within a tolerance.
//
// A pixel differs when any channel differs by more than `channel`; the
// picture matches while at most `fraction` of its pixels differ. On a
// mismatch the picture and a difference picture (differing pixels red over
// a dimmed copy) are written into the current folder as <name>.actual.png
// and <name>.diff.png. With TAVRIN_UPDATE_GOLDENS=1 the reference is
// rewritten instead; look at it before committing it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/rgba_image.h"
#include "tests/support/file_text.h"
#include "tests/support/surface_picture.h"

namespace tavrin {

struct golden_tolerance {
  int channel = 16;
  double fraction = 0.005;
};

inline bool write_png_file(const rgba_image& picture, const std::filesystem::path& path) {
  image_save_options options;
  options.format = image_format_png;
  options.transparency = 2;
  std::optional<std::vector<uint8_t>> encoded;
  if (save_image(picture, options, encoded) < 0 || !encoded) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(encoded->data()), std::streamsize(encoded->size()));
  return bool(out);
}

inline rgba_image difference_picture(const rgba_image& a, const rgba_image& b, int channel, size_t& differing) {
  rgba_image diff = a;
  differing = 0;
  for (size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
    bool differs = false;
    for (size_t c = 0; c < 4; ++c) differs |= std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > channel;
    differing += differs;
    for (size_t c = 0; c < 3; ++c) diff.pixels[i + c] = uint8_t(a.pixels[i + c] / 4);
    if (differs) {
      diff.pixels[i] = 255;
      diff.pixels[i + 1] = diff.pixels[i + 2] = 0;
    }
    diff.pixels[i + 3] = 255;
  }
  return diff;
}

inline ::testing::AssertionResult matches_golden(const rgba_image& picture, const std::filesystem::path& golden,
                                                 golden_tolerance tolerance = {}) {
  const char* update = std::getenv("TAVRIN_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    if (!write_png_file(picture, golden)) return ::testing::AssertionFailure() << "cannot write " << golden;
    return ::testing::AssertionSuccess() << "rewrote " << golden;
  }
  const std::string encoded = read_text(golden);
  rgba_image expected;
  if (encoded.empty() ||
      load_image_from_memory(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), expected) < 0) {
    return ::testing::AssertionFailure() << "no readable golden picture " << golden
                                         << " (TAVRIN_UPDATE_GOLDENS=1 writes it)";
  }
  const std::string name = golden.stem().string();
  if (expected.width != picture.width || expected.height != picture.height) {
    write_png_file(picture, name + ".actual.png");
    return ::testing::AssertionFailure() << golden << " is " << expected.width << " x " << expected.height
                                         << ", the picture " << picture.width << " x " << picture.height;
  }
  size_t differing = 0;
  rgba_image diff = difference_picture(picture, expected, tolerance.channel, differing);
  const size_t count = size_t(picture.width) * picture.height;
  if (double(differing) <= tolerance.fraction * double(count)) return ::testing::AssertionSuccess();
  write_png_file(picture, name + ".actual.png");
  write_png_file(diff, name + ".diff.png");
  return ::testing::AssertionFailure() << differing << " of " << count << " pixels differ from " << golden
                                       << "; see " << name << ".actual.png and " << name << ".diff.png";
}

}  // namespace tavrin

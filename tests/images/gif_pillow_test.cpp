// Pillow as the oracle: a corpus of GIFs written by Pillow (animated,
// interlaced, local tables, transparency, 2- to 256-entry tables, odd sizes)
// decodes frame by frame to the RGBA Pillow gives for each frame's own
// rectangle; and Pillow reads what our writer writes as our reader does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "tests/images/oracle_corpus.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Used in two ways: given a folder and a count it must leave n.gif and n.frames there; given
// "decode" and a folder it must leave n.rgba for each n.gif.
const fs::path corpus_script = image_test_script("gif_corpus.py");
constexpr int corpus_size = 100;

struct expected_frame {
  uint32_t width = 0, height = 0;
  bytes pixels;
};

// Each record is a little-endian width and height of 4 bytes each, then width * height * 4 bytes
// of RGBA, so a 2x1 frame takes 16 bytes. A record cut short ends the loop and is dropped, which
// is why callers check how many frames came back.
std::vector<expected_frame> frames_of(const bytes& data) {
  std::vector<expected_frame> frames;
  for (size_t at = 0; at + 8 <= data.size();) {
    expected_frame f;
    f.width = get_u32le(&data[at]);
    f.height = get_u32le(&data[at + 4]);
    at += 8;
    size_t size = size_t(f.width) * f.height * 4;
    if (at + size > data.size()) break;
    f.pixels.assign(data.begin() + long(at), data.begin() + long(at + size));
    at += size;
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST(GifPillow, CorpusDecodesFrameByFrameLikePillow) {
  const fs::path folder = fresh_folder("gif_pillow_corpus");
  std::string command = python_command(corpus_script, {folder.string(), std::to_string(corpus_size)});
  // A failing script stops the test here, before its missing output could look like a reader
  // error.
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (python3-pil: tools/install-deps.sh test)";
  int frames_checked = 0;
  for (int n = 0; n < corpus_size; ++n) {
    bytes file = file_bytes(folder / (std::to_string(n) + ".gif"));
    std::vector<expected_frame> expected = frames_of(file_bytes(folder / (std::to_string(n) + ".frames")));
    ASSERT_FALSE(expected.empty()) << n;
    image_handle record;
    ASSERT_EQ(open_image_file(record, file.data(), uint32_t(file.size())), 0) << n;
    for (size_t k = 0; k < expected.size(); ++k) {
      // Opening already stands on the first frame, so the reader moves on only from the second.
      if (k > 0) {
        ASSERT_EQ(next_image_frame(record), 0) << n << " frame " << k;
      }
      uint32_t w = 0, h = 0;
      get_image_info(record, w, h);
      ASSERT_EQ(w, expected[k].width) << n << " frame " << k;
      ASSERT_EQ(h, expected[k].height) << n << " frame " << k;
      bytes pixels(size_t(w) * h * 4);
      ASSERT_EQ(read_image(record, pixels.data(), uint32_t(pixels.size())), 0) << n << " frame " << k;
      EXPECT_EQ(pixels, expected[k].pixels) << n << " frame " << k;
      ++frames_checked;
    }
    // 1 means no further frame, so a file in which our reader finds more frames than Pillow fails
    // here.
    EXPECT_EQ(next_image_frame(record), 1) << n;
    close_image(record);
  }
  // Each file adds at least one frame, so a total above the number of files proves that animations
  // were among them.
  EXPECT_GT(frames_checked, corpus_size);
  fs::remove_all(folder);
}

// Files our writer makes for random pictures read back through Pillow as
// they read back through our reader.
TEST(GifPillow, WrittenFilesDecodeInPillowLikeInOurReader) {
  const fs::path folder = fresh_folder("gif_pillow_written");
  // The fixed seed makes the same pictures on every run.
  std::mt19937 rng(5);
  std::vector<rgba_image> ours;
  int n = 0;
  // 300 colours cannot all fit in 256 entries, so some pictures lose colours on writing. The test
  // therefore compares the two readers with each other and not with the source picture.
  for (uint32_t distinct : {2u, 5u, 100u, 256u, 300u}) {
    for (uint16_t colours : {uint16_t(0), uint16_t(std::min(distinct, 256u))}) {
      for (uint16_t transparency : {0, 1}) {
        rgba_image image;
        image.width = 1 + rng() % 80;
        image.height = 1 + rng() % 80;
        std::vector<uint32_t> palette(distinct);
        for (auto& c : palette) c = rng();
        for (uint32_t i = 0; i < image.width * image.height; ++i) {
          uint32_t c = palette[rng() % distinct];
          // Alpha depends on the colour value alone, so a palette entry is either transparent
          // wherever it appears or opaque wherever it appears.
          image.pixels.insert(image.pixels.end(),
                              {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c % 7 == 0 ? 0 : 255)});
        }
        image_save_options options;
        options.format = image_format_gif;
        options.colours = colours;
        options.transparency = transparency;
        std::optional<bytes> file;
        ASSERT_EQ(save_image(image, options, file), 0);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the script reads it.
        std::ofstream(folder / (std::to_string(n++) + ".gif"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file->data()), long(file->size()));
        rgba_image back;
        ASSERT_EQ(load_image_from_memory(file->data(), file->size(), back), 0);
        // Pushed in step with n, so ours[k] belongs to k.gif.
        ours.push_back(std::move(back));
      }
    }
  }
  // One run decodes all 20 files, which saves starting Python for each picture.
  std::string command = python_command(corpus_script, {"decode", folder.string()});
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (int k = 0; k < n; ++k) {
    std::vector<expected_frame> pillow = frames_of(file_bytes(folder / (std::to_string(k) + ".rgba")));
    ASSERT_EQ(pillow.size(), 1u) << k;
    EXPECT_EQ(pillow[0].width, ours[size_t(k)].width) << k;
    // Height needs no check of its own: with equal widths, equal pixel bytes also mean equal
    // heights.
    EXPECT_EQ(pillow[0].pixels, ours[size_t(k)].pixels) << k;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tavrin

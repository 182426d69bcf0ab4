// libFuzzer target: the webcam frame decoder on hostile frames.
//
// One codec state is kept across inputs, as a session keeps the state of its
// sender, so a frame lands on whatever earlier frames left. The first byte
// picks how the rest is used:
//   even  the bytes as a frame, unchanged;
//   odd   a frame whose header is forced to a small picture (width and height
//         from the next two bytes, 0..63, quality from the third), so that
//         mutations reach the tables and the block items.
// After each frame a small state is also turned into a picture, which runs
// the inverse transforms on whatever coefficients the frame left.
// Decoding must never crash, hang, trip a sanitizer or allocate more than the
// planes of a 4096 x 4096 picture.
//
// Built with clang by the test build (target webcam_frame_fuzz) and run by
// ctest for 20 seconds. A longer run by hand, from the build folder:
//   ./tests/webcam/webcam_frame_fuzzer -max_total_time=3600 -malloc_limit_mb=64 corpus_dir
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "webcam/frame_decoder.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"

namespace tavrin {
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
}  // namespace tavrin

namespace {

using namespace tavrin;

std::vector<uint8_t> small_header_frame(const uint8_t* data, size_t size) {
  uint32_t width = size > 0 ? data[0] % 64 : 0;
  uint32_t height = size > 1 ? data[1] % 64 : 0;
  uint32_t quality = size > 2 ? data[2] % 101 : 50;
  size_t skip = size < 3 ? size : 3;
  std::vector<uint8_t> frame(4 + (size - skip), 0);
  // 13 + 13 + 7 = 33 bits: the header takes the first four bytes and the top
  // bit of the fifth; the input's bytes follow from there.
  uint64_t header = (uint64_t(width) << 20) | (uint64_t(height) << 7) | quality;
  frame[0] = uint8_t(header >> 25);
  frame[1] = uint8_t(header >> 17);
  frame[2] = uint8_t(header >> 9);
  frame[3] = uint8_t(header >> 1);
  uint8_t carry = uint8_t((header & 1) << 7);
  for (size_t i = skip; i < size; ++i) {
    frame[4 + i - skip] = uint8_t(carry | (data[i] >> 1));
    carry = uint8_t(data[i] << 7);
  }
  frame.push_back(carry);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static webcam_codec_state state;
  if (size == 0) return 0;
  std::vector<uint8_t> frame = (data[0] & 1) ? small_header_frame(data + 1, size - 1)
                                             : std::vector<uint8_t>(data + 1, data + size);
  webcam_chunk_chain chain = wrap_webcam_frame(frame.data(), frame.size());
  huff_decode_dct_image(chain, state);
  if (uint64_t(state.width) * state.height <= 256 * 256) {
    webcam_codec_state scratch;
    if (copy_webcam_codec_state(state, scratch) < 0) std::abort();
    dequantize_webcam_planes(scratch);
    rgba_image picture;
    webcam_planes_to_image(scratch, picture);
    if (picture.pixels.size() != size_t(picture.width) * picture.height * 4) std::abort();
  }
  return 0;
}

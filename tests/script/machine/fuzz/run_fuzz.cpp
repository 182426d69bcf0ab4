// libFuzzer target: damaged code images and states through check_code_image
// and run_pcode.
//
// An input is a script text, a 0 byte, then patches: the script is compiled
// (a text that does not compile is used as the image itself), each patch of
// three bytes (u16 offset, xor mask) changes one byte of the image, and the
// image goes through check_code_image. An accepted image runs from START
// with its instruction starts; every image, accepted or not, also runs
// unchecked from the first 16 patch bytes taken as saved registers. A run
// may end in any result but never in a crash, a sanitizer report or an
// endless run (at most 20 resumptions of 4000-byte slices).
//
// Built with clang by the test build (target run_fuzz, binary run_fuzzer)
// and run by ctest for 20 seconds, seeded by the run cases.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/file.h"
#include "script/compiler/compiler.h"
#include "script/machine/check_code_image.h"
#include "script/machine/fused_code.h"
#include "script/machine/run_pcode.h"

namespace {

using namespace tavrin::script;

void run_to_a_result(std::span<const uint8_t> image, std::vector<uint8_t>& state, const run_options& options) {
  std::vector<uint8_t> globals(65536 / 4, 0);
  std::vector<uint8_t> params(param_block_size, 0);
  event_context context;
  for (int runs = 0; runs < 20; runs++) {
    const runtime_error_code r = run_pcode({image, globals, state, params}, context, options);
    if (r < 0 || r >= runtime_result_count) std::abort();
    if (r != E_TIME_SLICE_EXHAUSTED && r != E_WAITING_FOR_CLOTHES) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* nul = data;
  while (nul < end && *nul) nul++;
  std::u16string source = tavrin::utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data)));
  source.push_back(0);
  char error_line[compile_error_line_size];
  std::unique_ptr<compiled_script> compiled;
  std::vector<uint8_t> image;
  if (compile_script(source, error_line, nullptr, 0, nullptr, &compiled) == 0) {
    image = compiled->bytes;
  } else {
    image.assign(data, nul);
  }
  const uint8_t* patches = nul < end ? nul + 1 : end;
  for (const uint8_t* p = patches; p + 3 <= end && !image.empty(); p += 3) {
    image[tavrin::get_u16le(p) % image.size()] ^= p[2];
  }
  std::vector<bool> starts;
  std::vector<uint8_t> state(65536, 0);
  if (check_code_image(image, &starts).empty()) {
    tavrin::put_u32le(state.data(), tavrin::get_u16le(image.data() + event_table_offset));
    const fused_code fused = decode_fused_code(image, starts);
    run_options options;
    options.instruction_starts = &starts;
    options.fused = &fused;
    run_to_a_result(image, state, options);
  }
  std::fill(state.begin(), state.end(), 0);
  for (size_t i = 0; i < 16 && patches + i < end; i++) state[i] = patches[i];
  run_to_a_result(image, state, run_options{});
  // The decoded sequences of an unchecked image, from a state of any bytes.
  const fused_code fused = decode_fused_code(image, instruction_starts(image));
  run_options fused_options;
  fused_options.fused = &fused;
  std::fill(state.begin(), state.end(), 0);
  for (size_t i = 0; i < 16 && patches + i < end; i++) state[i] = patches[i];
  run_to_a_result(image, state, fused_options);
  return 0;
}

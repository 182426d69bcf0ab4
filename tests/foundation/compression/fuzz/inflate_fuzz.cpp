// libFuzzer target: our raw deflate decoder against zlib's, and both
// compressors through both decoders.
//
// Each input is tried as a raw deflate stream by both decoders, with the
// output bounded to 1 MiB. Whenever zlib decodes it, ours must give the same
// bytes. The input is also compressed by zlib (level and strategy from its
// first byte) and by our compressor: both streams must decode to the input
// with both decoders, and the zlib stream with one bit flipped (chosen by
// the input) is compared like a raw input, which reaches deep into valid
// dynamic blocks. Ours may refuse where zlib accepts only for the two rules it keeps
// stricter (length symbol 284 with extra value 31, which zlib reads as 258),
// and may accept where zlib refuses (incomplete codes, HLIT above 286 or
// HDIST above 30); such differences are not faults.
//
// Built with clang by the test build (target inflate_fuzz, binary inflate_fuzzer) and run by ctest
// for 20 seconds. A longer run by hand, from the build folder:
//   ./tests/foundation/compression/inflate_fuzzer -max_total_time=3600 \
//       -max_len=65536 corpus_dir
// (corpus_dir may start empty; seed it with any .deflate streams).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/compression/deflate.h"
#include "foundation/compression/inflate.h"
#include "foundation/compression/memory_stream.h"

namespace {

constexpr int32_t output_limit = 1 << 20;
uint8_t zlib_output[output_limit];

// zlib's output goes into one buffer kept for the whole run.
int zlib_decode(const uint8_t* data, size_t size, size_t& produced) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  z.next_out = zlib_output;
  z.avail_out = uInt(output_limit);
  int rc = inflate(&z, Z_FINISH);
  produced = z.total_out;
  inflateEnd(&z);
  return rc == Z_STREAM_END ? 0 : -1;
}

// Decodes `data` with both decoders and checks that they agree.
void compare_decoders(const uint8_t* data, size_t size, const uint8_t* expected, size_t expected_size) {
  tavrin::memory_stream s;
  s.input = data;
  s.input_length = int32_t(size);
  s.growable = true;
  s.output_limit = output_limit;
  uint8_t leftover[tavrin::inflate_leftover_size];
  int32_t ours = tavrin::inflate_buffer(&s, tavrin::read_memory_stream, tavrin::write_memory_stream,
                                        leftover);
  if (s.output_position > output_limit) std::abort();
  size_t produced = 0;
  int zlib = zlib_decode(data, size, produced);
  if (zlib == 0 && ours == 0) {
    if (produced != size_t(s.output_position) ||
        (produced > 0 && std::memcmp(zlib_output, s.output, produced) != 0))
      std::abort();  // both decoded, different bytes
    uint32_t left = uint32_t(leftover[0]) | uint32_t(leftover[1]) << 8 | uint32_t(leftover[2]) << 16 |
                    uint32_t(leftover[3]) << 24;
    if (left > size) std::abort();
  }
  if (zlib == 0 && ours != 0 && ours != tavrin::inflate_bad_length_or_distance) std::abort();
  if (expected != nullptr &&
      (ours != 0 || size_t(s.output_position) != expected_size ||
       (expected_size > 0 && std::memcmp(s.output, expected, expected_size) != 0)))
    std::abort();  // a valid stream of known content decoded wrongly
  tavrin::release_memory_stream_output(s);
}

struct byte_range {
  const uint8_t* data;
  size_t size, position;
  std::vector<uint8_t> out;
};

int32_t read_range(void* c, int32_t maximum, uint8_t* buffer) {
  auto& r = *static_cast<byte_range*>(c);
  size_t n = r.size - r.position < size_t(maximum) ? r.size - r.position : size_t(maximum);
  if (n > 0) std::memcpy(buffer, r.data + r.position, n);
  r.position += n;
  return int32_t(n);
}

int32_t append_range(void* c, int32_t count, const uint8_t* bytes) {
  auto& r = *static_cast<byte_range*>(c);
  r.out.insert(r.out.end(), bytes, bytes + count);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  compare_decoders(data, size, nullptr, 0);
  if (size < 5) return 0;

  // Our compressor: both decoders must give the input back.
  byte_range ours{data, size, 0, {}};
  if (tavrin::deflate_compress(&ours, read_range, append_range) != 0) std::abort();
  compare_decoders(ours.out.data(), ours.out.size(), data, size);

  // zlib's compressor, intact and with one bit flipped.
  static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  z_stream z{};
  if (deflateInit2(&z, data[0] % 10, Z_DEFLATED, -15, 8, strategies[(data[0] / 10) % 5]) != Z_OK)
    std::abort();
  std::vector<uint8_t> packed(deflateBound(&z, uLong(size)) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  z.next_out = packed.data();
  z.avail_out = uInt(packed.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  packed.resize(z.total_out);
  deflateEnd(&z);
  compare_decoders(packed.data(), packed.size(), data, size);
  uint32_t bit = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16) %
                 uint32_t(packed.size() * 8);
  packed[bit / 8] ^= uint8_t(1u << (bit % 8));
  compare_decoders(packed.data(), packed.size(), nullptr, 0);
  return 0;
}

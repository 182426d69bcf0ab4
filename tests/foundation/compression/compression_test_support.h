// Helpers of the compression tests: our coders and zlib's over byte vectors,
// and sample inputs.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/deflate.h"
#include "foundation/compression/inflate.h"
#include "foundation/compression/memory_stream.h"

namespace tavrin::test {

using bytes = std::vector<uint8_t>;

// Read and write callbacks over vectors, with a piece size for the reads.
struct vector_io {
  const bytes* input = nullptr;
  size_t position = 0;
  size_t read_piece = 32768;
  bytes output;
  std::vector<int32_t> write_sizes;
};

inline int32_t read_vector(void* context, int32_t maximum, uint8_t* buffer) {
  auto& io = *static_cast<vector_io*>(context);
  size_t n = io.input->size() - io.position;
  if (n > size_t(maximum)) n = size_t(maximum);
  if (n > io.read_piece) n = io.read_piece;
  std::copy_n(io.input->begin() + ptrdiff_t(io.position), n, buffer);
  io.position += n;
  return int32_t(n);
}

inline int32_t write_vector(void* context, int32_t count, const uint8_t* data) {
  auto& io = *static_cast<vector_io*>(context);
  io.output.insert(io.output.end(), data, data + count);
  io.write_sizes.push_back(count);
  return count;
}

inline bytes our_deflate(const bytes& input, size_t read_piece = 32768) {
  vector_io io;
  io.input = &input;
  io.read_piece = read_piece;
  int32_t rc = deflate_compress(&io, read_vector, write_vector);
  if (rc != 0) throw std::runtime_error("deflate_compress failed");
  return io.output;
}

// Our encoder with an output limit: its result code, and what it wrote.
inline int32_t deflate_within(const bytes& input, uint64_t limit, bytes& output) {
  vector_io io;
  io.input = &input;
  int32_t rc = deflate_compress_within(&io, read_vector, write_vector, limit);
  output = io.output;
  return rc;
}

// Our decoder into a growable memory stream bounded by `limit`.
inline int32_t our_inflate(const bytes& input, bytes& output, int32_t limit = 1 << 26) {
  memory_stream s;
  s.input = input.data();
  s.input_length = int32_t(input.size());
  s.growable = true;
  s.output_limit = limit;
  int32_t rc = inflate_buffer(&s, read_memory_stream, write_memory_stream, nullptr);
  output.assign(s.output, s.output + s.output_position);
  release_memory_stream_output(s);
  return rc;
}

// zlib raw inflate; Z_STREAM_END -> 0, else negative. Output bounded by limit.
inline int zlib_inflate(const bytes& input, bytes& output, size_t limit = size_t(1) << 26) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return -100;
  output.assign(limit, 0);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = uInt(input.size());
  z.next_out = output.data();
  z.avail_out = uInt(limit);
  int rc = inflate(&z, Z_FINISH);
  output.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? 0 : -1;
}

inline bytes zlib_deflate(const bytes& input, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  bytes out(deflateBound(&z, uLong(input.size())) + 16);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = uInt(input.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline bytes random_bytes_of(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Words from a small vocabulary: compressible, with matches of all lengths.
inline bytes text_of(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "avatar ", "walks ", "into ", "a ", "domain ",
                                "where ", "objects ", "stand\n", "script ", "runs ", "chat, "};
  std::mt19937 rng(seed);
  bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 12];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(n);
  return b;
}

// Small integers and repeated records: binary data of a mesh-like shape.
inline bytes binary_of(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = (i % 12 < 4) ? uint8_t(i / 12) : (i % 12 < 8 ? uint8_t(rng() % 4) : uint8_t(0x3F));
  return b;
}

}  // namespace tavrin::test

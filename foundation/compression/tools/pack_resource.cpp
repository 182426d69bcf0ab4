// tavrin_pack_resource: the build step that packs a file of records into a
// resource payload (u32 record count, method byte, data).
//
//   tavrin_pack_resource <input> <record size> <method 0|1> <output>
//
// Method 0 stores the data; method 1 compresses it with deflate_compress.
// The input's size must be a whole number of records.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/deflate.h"

namespace {

// The state deflate_compress hands back to both callbacks. It borrows the two vectors, which must
// outlive the compression.
struct pack_context {
  const std::vector<uint8_t>* data;
  size_t position;
  std::vector<uint8_t>* out;
};

int32_t read_source(void* context, int32_t maximum, uint8_t* buffer) {
  auto& s = *static_cast<pack_context*>(context);
  // What is left, capped at maximum: with 10 bytes and a maximum of 4, successive calls return 4,
  // 4, 2 and then 0, the end of the input.
  size_t n = s.data->size() - s.position;
  if (n > size_t(maximum)) n = size_t(maximum);
  std::copy_n(s.data->begin() + ptrdiff_t(s.position), n, buffer);
  s.position += n;
  return int32_t(n);
}

int32_t append_output(void* context, int32_t count, const uint8_t* bytes) {
  // The vector already holds the five header bytes, so compressed data lands right behind them.
  auto& out = *static_cast<pack_context*>(context)->out;
  out.insert(out.end(), bytes, bytes + count);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <input> <record size> <method 0|1> <output>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long record_size = std::strtol(argv[2], nullptr, 10);
  int method = std::atoi(argv[3]);
  // The sign test must come first: a record size of 0, which strtol also returns for text that is
  // no number, would make the remainder divide by zero. An empty input passes and gives a count of
  // 0.
  if (record_size <= 0 || data.size() % size_t(record_size) != 0 || (method != 0 && method != 1)) {
    std::fprintf(stderr, "%s: size %zu is not a whole number of %ld-byte records, or bad method\n",
                 argv[1], data.size(), record_size);
    return 1;
  }
  // Count first, then method: 12 bytes in 4-byte records under method 1 begin with 3, 0, 0, 0, 1.
  std::vector<uint8_t> payload(5);
  tavrin::put_u32le(payload.data(), uint32_t(data.size() / size_t(record_size)));
  payload[4] = uint8_t(method);
  if (method == 0) {
    payload.insert(payload.end(), data.begin(), data.end());
  } else {
    pack_context context{&data, 0, &payload};
    if (tavrin::deflate_compress(&context, read_source, append_output) != 0) {
      std::fprintf(stderr, "compression failed\n");
      return 1;
    }
  }
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
  // A failed open leaves the stream in the failed state too, so the constructor needs no test of
  // its own.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}

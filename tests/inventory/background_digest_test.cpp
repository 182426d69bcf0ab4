// The digest taken on a second thread equals the one-shot digest of the
// same bytes, whatever the pieces and the buffers they come through.
#include "inventory/background_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/crypto/sha256.h"

namespace tavrin::test {
namespace {

std::vector<uint8_t> patterned(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return bytes;
}

TEST(BackgroundDigest, PiecesThroughTwoBuffersGiveTheOneShotDigest) {
  struct row {
    const char* what;
    size_t total;
    size_t piece;
  };
  const row rows[] = {
      {"nothing", 0, 64},         {"one short piece", 10, 64},   {"whole blocks", 4096, 64},
      {"odd pieces", 100003, 997}, {"one byte at a time", 300, 1}, {"mebibyte pieces", 3 << 20, 1 << 20},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<uint8_t> bytes = patterned(r.total);
    uint8_t expected[32];
    sha256(bytes.data(), bytes.size(), expected);

    // As the restore does: each piece copied into the buffer the digest is
    // not reading, then handed over.
    std::vector<uint8_t> buffers(2 * r.piece);
    background_digest hashing;
    size_t turn = 0;
    for (size_t done = 0; done < r.total; done += r.piece, ++turn) {
      const size_t size = std::min(r.piece, r.total - done);
      uint8_t* buffer = buffers.data() + (turn & 1) * r.piece;
      std::memcpy(buffer, bytes.data() + done, size);
      hashing.hand(buffer, size);
    }
    uint8_t digest[32];
    hashing.finish(digest);
    EXPECT_EQ(std::memcmp(digest, expected, 32), 0);
  }
}

// A copy that fails half-way ends the digest without finishing it.
TEST(BackgroundDigest, EndsWithAPieceInHand) {
  const std::vector<uint8_t> bytes = patterned(1 << 20);
  for (int i = 0; i < 20; ++i) {
    background_digest hashing;
    hashing.hand(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace tavrin::test

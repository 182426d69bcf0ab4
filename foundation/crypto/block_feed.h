// foundation/crypto/block_feed.h: the buffering shared by the block hashes.
// Bytes go through a buffer of one partial block; whole blocks of the input
// are compressed straight from the caller's data, never copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin {

// Appends `length` bytes to a buffer that holds `buffered` bytes (less than
// one block), calling compress(data, block_count) for every whole block.
// Returns the number of bytes left in the buffer.
template <size_t BlockSize, class Compress>
size_t feed_blocks(uint8_t* buffer, size_t buffered, const uint8_t* data, size_t length,
                   Compress compress) {
  if (buffered + length < BlockSize) {
    if (length > 0) std::memcpy(buffer + buffered, data, length);
    return buffered + length;
  }
  if (buffered > 0) {
    size_t fill = BlockSize - buffered;
    std::memcpy(buffer + buffered, data, fill);
    compress(static_cast<const uint8_t*>(buffer), size_t(1));
    data += fill;
    length -= fill;
  }
  size_t blocks = length / BlockSize;
  if (blocks > 0) compress(data, blocks);
  data += blocks * BlockSize;
  length -= blocks * BlockSize;
  if (length > 0) std::memcpy(buffer, data, length);
  return length;
}

}  // namespace tavrin

// webcam/webcam_chunk.h: an encoded frame in memory, a chain of byte chunks.
// A frame is the concatenation of the used bytes of its links. The bit
// writer makes links of 32768 bytes; a received frame is wrapped in one link
// of exactly its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin {

constexpr uint32_t webcam_chunk_bytes = 32768;

struct webcam_chunk {
  uint32_t used = 0;
  std::vector<uint8_t> bytes;
  std::unique_ptr<webcam_chunk> next;
};

// Owns its links; the destructor frees them one by one.
struct webcam_chunk_chain {
  std::unique_ptr<webcam_chunk> first;
  webcam_chunk* last = nullptr;

  webcam_chunk_chain() = default;
  webcam_chunk_chain(webcam_chunk_chain&& other) noexcept;
  webcam_chunk_chain& operator=(webcam_chunk_chain&& other) noexcept;
  webcam_chunk_chain(const webcam_chunk_chain&) = delete;
  webcam_chunk_chain& operator=(const webcam_chunk_chain&) = delete;
  ~webcam_chunk_chain();
};

// Releases every link and leaves the chain empty.
void free_webcam_chunks(webcam_chunk_chain& chain);

// A chain of one link holding a copy of `size` received bytes.
webcam_chunk_chain wrap_webcam_frame(const uint8_t* data, size_t size);
// The frame's bytes in one piece.
std::vector<uint8_t> webcam_frame_bytes(const webcam_chunk_chain& chain);

}  // namespace tavrin

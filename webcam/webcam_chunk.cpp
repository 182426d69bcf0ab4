// webcam/webcam_chunk.cpp: chunk chains of encoded frames.
#include "webcam/webcam_chunk.h"

#include <utility>

namespace tavrin {

// last needs the exchange, because moving a raw pointer merely copies it and the source would
// still point at a link it no longer owns.
webcam_chunk_chain::webcam_chunk_chain(webcam_chunk_chain&& other) noexcept
    : first(std::move(other.first)), last(std::exchange(other.last, nullptr)) {}

webcam_chunk_chain& webcam_chunk_chain::operator=(webcam_chunk_chain&& other) noexcept {
  // Without this test, assigning a chain to itself would free its links before they are moved.
  if (this != &other) {
    free_webcam_chunks(*this);
    first = std::move(other.first);
    last = std::exchange(other.last, nullptr);
  }
  return *this;
}

webcam_chunk_chain::~webcam_chunk_chain() { free_webcam_chunks(*this); }

void free_webcam_chunks(webcam_chunk_chain& chain) {
  // One link at a time, so a long chain never recurses through destructors.
  std::unique_ptr<webcam_chunk> link = std::move(chain.first);
  while (link) link = std::move(link->next);
  chain.last = nullptr;
}

webcam_chunk_chain wrap_webcam_frame(const uint8_t* data, size_t size) {
  webcam_chunk_chain chain;
  chain.first = std::make_unique<webcam_chunk>();
  chain.first->bytes.assign(data, data + size);
  chain.first->used = uint32_t(size);
  // last points into what first owns; it stays right when the chain is moved, since the link
  // itself keeps its address.
  chain.last = chain.first.get();
  return chain;
}

std::vector<uint8_t> webcam_frame_bytes(const webcam_chunk_chain& chain) {
  std::vector<uint8_t> out;
  // Copies used bytes of each link, not bytes.size(), as a link's buffer may be larger than what
  // was written.
  for (const webcam_chunk* link = chain.first.get(); link; link = link->next.get())
    out.insert(out.end(), link->bytes.begin(), link->bytes.begin() + link->used);
  return out;
}

}  // namespace tavrin

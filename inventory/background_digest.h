// inventory/background_digest.h: the SHA-256 of a stream of pieces, taken
// on a thread of its own while the caller reads or writes the next piece.
//
// Pieces are hashed one after another in the order they are handed over.
// hand() first waits for the piece handed before it, so a caller that
// alternates two buffers may refill the other one at once; the piece just
// handed must stay untouched until the next hand(), finish() or the end of
// the object. When no thread can be started, the caller's thread hashes.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/crypto/sha256.h"

namespace tavrin {

class background_digest {
 public:
  background_digest();
  ~background_digest();
  background_digest(const background_digest&) = delete;
  background_digest& operator=(const background_digest&) = delete;

  void hand(const uint8_t* data, size_t size);
  // Waits for the last piece; the digest of all of them.
  void finish(uint8_t digest[32]);

 private:
  void run();
  void wait_for_piece_done(std::unique_lock<std::mutex>& hold);

  sha256_context context_{};
  std::mutex lock_;
  std::condition_variable changed_;
  const uint8_t* piece_ = nullptr;  // handed and not hashed yet
  size_t piece_size_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin

// transport/recent_copy.h: a copy of the last few stream bytes one side
// wrote into a channel's ring, kept beside the ring so that the other side,
// when it takes them at once (the usual case for small jobs), reads them
// from memory instead of from the ring store.
//
// A copy may be kept *unwritten*: its bytes are then in memory only, and
// go to the ring store only if they are still needed when the copy is
// replaced or dropped (settled). Bytes the taking side has already taken
// (an incoming ring's read offset, an outgoing ring's oldest
// unacknowledged offset) are never needed again and are not written, so a
// small job taken at once never passes through the store. Whatever a copy
// holds, every byte a party may still read is in the ring or in the copy,
// and every read of the ring goes through the copy (read_ring_through);
// the store's rules stay as they are: its limits are the offsets'
// (unchanged), a spill starts only after the copy is settled, and a
// connection's copy is forgotten, unwritten, before its rings are released.
//
// Invariants:
// - At most one copy per object, of one connection, of at most `capacity`
//   bytes; an unwritten copy lies within its ring's live bytes, so its
//   positions in the ring are those of no other live byte.
// - A stream offset names the same byte until the offsets wrap after
//   4 GiB; the writer replaces (or drops) the copy at every write of the
//   channel, and the copy of a connection goes when its number is freed.
//
// Threads: any; one lock per copy, held for a copy of at most 4 KiB and
// for the ring store reads and writes that must not cross a settle.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/file.h"

namespace tavrin {

// Where the bytes of a copy belong: the ring at `position` of the store,
// and the offset up to which the taking side has taken them.
struct ring_place {
  file_handle file = invalid_file;
  uint64_t position = 0;
  uint32_t ring_size = 0;
  const std::atomic<uint32_t>* taken = nullptr;
};

// A settle that could not write: the connection whose bytes were lost and
// the negated error of the write. error 0: nothing failed.
struct settle_failure {
  int error = 0;
  uint32_t connection = 0;
};

class recent_copy {
 public:
  static constexpr uint32_t capacity = 4096;
  static constexpr uint32_t none = 0xFFFFFFFFu;

  // Whether a run of `length` bytes may be kept unwritten (never more than
  // the capacity; never in a test build that turned it off).
  static bool may_keep_unwritten(uint32_t length);

  // The bytes at stream offsets start .. start + length of a connection's
  // stream, already in the ring; more than the capacity drops the copy
  // instead. The previous copy is settled first.
  settle_failure keep(uint32_t connection, const uint8_t* source, uint32_t length, uint32_t start);
  // The same for bytes not written to the ring (may_keep_unwritten(length)
  // must hold): they are written to `place` when the copy is settled.
  settle_failure keep_unwritten(uint32_t connection, const uint8_t* source, uint32_t length,
                                uint32_t start, const ring_place& place);
  // Settles and drops the copy.
  settle_failure drop();
  // Writes the bytes of an unwritten copy that are not taken yet to the
  // ring; the copy stays (written).
  settle_failure settle();
  // The connection's number is being freed: its copy goes, unwritten.
  void forget(uint32_t connection);

  // The bytes at offset .. offset + length when the copy holds them all.
  bool read(uint32_t connection, uint8_t* out, uint32_t length, uint32_t offset);
  // The bytes at offset .. offset + length of the connection's ring at
  // `position`: from the copy when it holds them all, else from the ring
  // with the copy's bytes laid over it. 0, or -1 when the ring cannot be
  // read (the output cleared).
  int read_ring_through(uint32_t connection, uint8_t* out, uint32_t length, uint32_t offset,
                        file_handle file, uint64_t position, uint32_t ring_size);

#ifdef TAVRIN_TEST_HOOKS
  // Off: every copy is written to the ring at once (the form before
  // unwritten copies); on by default.
  static void set_keep_unwritten(bool on);
  // Whether the copy holds bytes the ring does not.
  bool unwritten() {
    std::lock_guard<std::mutex> guard(lock_);
    return connection_ != none && unwritten_;
  }
#endif

 private:
  settle_failure settle_locked();
  bool holds_locked(uint32_t connection, uint32_t length, uint32_t offset) const;

  std::mutex lock_;
  uint32_t connection_ = none;   // guarded by lock_
  uint32_t start_ = 0;           // guarded by lock_
  uint32_t length_ = 0;          // guarded by lock_
  bool unwritten_ = false;       // guarded by lock_
  ring_place place_;             // guarded by lock_; of an unwritten copy
  uint8_t bytes_[capacity] = {}; // guarded by lock_
};

}  // namespace tavrin

// database/block_ring.h: spans of a file's blocks filled ahead of a pass by
// threads of its own.
//
// A ring holds `slots` slots of `span` blocks. Placed at a base block (with
// an end, one past its last block), its threads claim the spans
// base + c x span .. in order, each once span c - slots is released, and
// fill span c into slot c % slots without the lock through the owner's fill
// step, which reads the blocks and marks each sound or not. Span c is ready
// when it and every span before it are filled. The owner reads only spans
// in [released, ready), releases them in order, and places the ring again
// only through place_block_ring, which first waits until no thread is
// filling a slot. The threads block while they have nothing to do; they
// never spin. Spans released wake them once there is a span to claim for
// each thread (or every span left to the end is free), with one call; the
// owner's wait for a span wakes them for whatever is free to claim.
//
// Only the owner (one thread) places the ring, releases and reads spans.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

struct block_ring;

// Fills blocks first .. first + count - 1 into `blocks` (count x 512 bytes)
// and `sound` (one flag per block). Runs on the ring's threads.
using block_ring_fill =
    std::function<void(const block_ring& ring, int64_t first, int64_t count, uint8_t* blocks, bool* sound)>;

struct block_ring {
  block_ring_fill fill;
  int64_t slots = 0;
  int64_t span = 0;
  std::unique_ptr<uint8_t[]> memory;  // slots x span blocks
  std::unique_ptr<bool[]> sound;      // per block of memory
  std::mutex lock;
  std::condition_variable work;    // the threads wait here for a span to claim
  std::condition_variable filled;  // the owner waits here for a span or an idle ring
  // Written by the owner under lock; the owner reads them without it.
  bool placed = false;
  int64_t base = 0;
  int64_t end = 0;
  int64_t released = 0;
  // Under lock.
  int64_t claimed = 0;
  int busy = 0;  // threads filling a slot
  std::unique_ptr<bool[]> done;  // per slot: filled, not yet counted ready
  bool stopping = false;
  std::atomic<int64_t> ready{0};  // raised under lock
  // Raised while place_block_ring waits for the threads: a fill may stop
  // early, its span is dropped.
  std::atomic<bool> dropping{false};
  std::vector<std::thread> threads;
  // The owner's: the span wait_for_block last waited for, whose blocks it
  // gives without a lookup; kept_span -1 when none (set so by placing).
  int64_t kept_span = -1;
  int64_t kept_first = 0;  // its first block
  int64_t kept_end = 0;    // one past its last block held
  int64_t kept_slot = 0;   // block offset of its slot in memory
};

// Null when no thread or memory can be had.
block_ring* start_block_ring(int64_t slots, int64_t span, size_t threads, block_ring_fill fill);
// Stops the threads and frees the ring.
void end_block_ring(block_ring* ring);
// Drops every span held once no thread is filling one, then places the ring
// at `base` up to `end`, or leaves it idle when end <= base.
void place_block_ring(block_ring& ring, int64_t base, int64_t end);
// Whether block n lies in the spans the owner may read now or next.
bool block_ring_holds(const block_ring& ring, int64_t block_number);
// Waits until span c is ready; gives the block offset of its slot in memory.
int64_t wait_for_span(block_ring& ring, int64_t c);
// Block n, which the ring holds (block_ring_holds), once its span is ready:
// its block offset in memory, and its span in *c.
int64_t wait_for_block(block_ring& ring, int64_t block_number, int64_t* c);
// Spans below c are done with: their slots may be filled again.
void release_spans(block_ring& ring, int64_t c);

}  // namespace tavrin

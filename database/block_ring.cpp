#include "database/block_ring.h"

#include <algorithm>
#include <exception>
#include <new>

#include "database/block_format.h"

namespace tavrin {

namespace {

// Spans from the base up to the end.
int64_t spans_placed(const block_ring& r) { return (r.end - r.base + r.span - 1) / r.span; }

// Spans the threads may claim now. Under lock.
int64_t spans_to_claim(const block_ring& r) {
  if (!r.placed) return 0;
  return std::max<int64_t>(0, std::min(r.released + r.slots, spans_placed(r)) - r.claimed);
}

bool span_wanted(const block_ring& r) { return spans_to_claim(r) > 0; }

// Whether the threads are worth waking for the spans free to claim: one for
// each, or the last ones. Under lock.
bool worth_waking(const block_ring& r) {
  const int64_t n = spans_to_claim(r);
  return n >= int64_t(r.threads.size()) || (n > 0 && r.released + r.slots >= spans_placed(r));
}

// Span c is filled: the spans ready so far are counted. Under lock.
void mark_filled(block_ring& r, int64_t c) {
  --r.busy;
  r.done[c % r.slots] = true;
  int64_t ready = r.ready.load(std::memory_order_relaxed);
  while (ready < r.claimed && r.done[ready % r.slots]) r.done[ready++ % r.slots] = false;
  r.ready.store(ready, std::memory_order_release);
}

// A filled span frees no other thread to claim one: only the owner is told.
// Each side is told after the lock is let go, so that it does not wake only
// to wait for the lock.
void ring_worker(block_ring& r) {
  std::unique_lock<std::mutex> hold(r.lock);
  for (;;) {
    r.work.wait(hold, [&] { return r.stopping || span_wanted(r); });
    if (r.stopping) return;
    const int64_t c = r.claimed++;
    ++r.busy;
    const int64_t first = r.base + c * r.span;
    const int64_t count = std::min(r.span, r.end - first);
    const int64_t at = (c % r.slots) * r.span;
    hold.unlock();
    r.fill(r, first, count, r.memory.get() + at * int64_t(db_block_size), r.sound.get() + at);
    hold.lock();
    mark_filled(r, c);
    hold.unlock();
    r.filled.notify_all();
    hold.lock();
  }
}

}  // namespace

block_ring* start_block_ring(int64_t slots, int64_t span, size_t threads, block_ring_fill fill) {
  std::unique_ptr<block_ring> r(new (std::nothrow) block_ring);
  if (!r) return nullptr;
  r->fill = std::move(fill);
  r->slots = slots;
  r->span = span;
  const size_t blocks = size_t(slots * span);
  r->memory.reset(new (std::nothrow) uint8_t[blocks * db_block_size]);
  r->sound.reset(new (std::nothrow) bool[blocks]);
  r->done.reset(new (std::nothrow) bool[size_t(slots)]());
  if (!r->memory || !r->sound || !r->done) return nullptr;
  block_ring* raw = r.get();
  try {
    r->threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) r->threads.emplace_back([raw] { ring_worker(*raw); });
  } catch (const std::exception&) {
  }
  if (r->threads.empty()) return nullptr;
  return r.release();
}

void end_block_ring(block_ring* ring) {
  if (!ring) return;
  {
    std::lock_guard<std::mutex> hold(ring->lock);
    ring->stopping = true;
  }
  ring->work.notify_all();
  for (std::thread& t : ring->threads) t.join();
  delete ring;
}

void place_block_ring(block_ring& ring, int64_t base, int64_t end) {
  std::unique_lock<std::mutex> hold(ring.lock);
  ring.placed = false;
  ring.dropping.store(true, std::memory_order_relaxed);
  ring.filled.wait(hold, [&] { return ring.busy == 0; });
  ring.dropping.store(false, std::memory_order_relaxed);
  ring.placed = end > base;
  ring.base = base;
  ring.end = end;
  ring.released = 0;
  ring.claimed = 0;
  std::fill(ring.done.get(), ring.done.get() + ring.slots, false);
  ring.ready.store(0, std::memory_order_relaxed);
  ring.kept_span = -1;
  hold.unlock();
  ring.work.notify_all();
}

bool block_ring_holds(const block_ring& ring, int64_t block_number) {
  return ring.placed && block_number >= ring.base + ring.released * ring.span &&
         block_number < ring.base + (ring.released + ring.slots) * ring.span && block_number < ring.end;
}

int64_t wait_for_span(block_ring& ring, int64_t c) {
  if (ring.ready.load(std::memory_order_acquire) <= c) {
    std::unique_lock<std::mutex> hold(ring.lock);
    if (ring.ready.load(std::memory_order_relaxed) <= c && span_wanted(ring)) {
      // Spans released may not have woken the threads yet.
      hold.unlock();
      ring.work.notify_all();
      hold.lock();
    }
    ring.filled.wait(hold, [&] { return ring.ready.load(std::memory_order_acquire) > c; });
  }
  return (c % ring.slots) * ring.span;
}

int64_t wait_for_block(block_ring& ring, int64_t block_number, int64_t* c) {
  if (ring.kept_span < 0 || block_number < ring.kept_first || block_number >= ring.kept_end) {
    const int64_t span = (block_number - ring.base) / ring.span;
    ring.kept_slot = wait_for_span(ring, span);
    ring.kept_span = span;
    ring.kept_first = ring.base + span * ring.span;
    ring.kept_end = std::min(ring.kept_first + ring.span, ring.end);
  }
  *c = ring.kept_span;
  return ring.kept_slot + (block_number - ring.kept_first);
}

// Each span released lets one thread claim one more; the threads are woken
// together once enough are free (worth_waking), not once per span.
void release_spans(block_ring& ring, int64_t c) {
  if (c <= ring.released) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.released = c;
    wake = worth_waking(ring);
  }
  if (wake) ring.work.notify_all();
}

}  // namespace tavrin

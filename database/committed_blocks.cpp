#include "database/committed_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavrin {

namespace {

constexpr size_t block_bytes = 512;
// Two copies per block of cache memory: a cached working set of one cache
// size is read back from memory, not the file, after a transaction ends.
constexpr uint64_t blocks_per_chunk = 4096;
// 512 MiB of copies at most, whatever the cache size.
constexpr uint64_t most_slots = uint64_t(1) << 20;

// The store starts small and doubles as it fills, up to the wanted size, so
// a database that reads a few blocks touches a few pages, not the whole
// capacity.
constexpr uint64_t first_slots = 256;

uint64_t slot_of(uint64_t mask, int64_t block_number) { return uint64_t(block_number) & mask; }

// Slot arrays of the given size, each kept block moved to its slot there.
// Doubling never makes two kept blocks meet: blocks of different old slots
// stay apart, and an old slot held one block.
bool resize_slots(committed_blocks& store, uint64_t slots) {
  auto* tags = static_cast<int64_t*>(std::calloc(slots, sizeof(int64_t)));
  auto* data = static_cast<uint8_t*>(std::malloc(slots * block_bytes));
  if (!tags || !data) {
    std::free(tags);
    std::free(data);
    return false;
  }
  const uint64_t mask = slots - 1;
  if (store.tags) {
    for (uint64_t old_slot = 0; old_slot <= store.mask; ++old_slot) {
      const int64_t block_number = store.tags[old_slot];
      if (block_number == 0) continue;
      const uint64_t slot = slot_of(mask, block_number);
      tags[slot] = block_number;
      std::memcpy(data + slot * block_bytes, store.data + old_slot * block_bytes, block_bytes);
    }
  }
  std::free(store.tags);
  std::free(store.data);
  store.tags = tags;
  store.data = data;
  store.mask = mask;
  return true;
}

// Makes room for one more block: the first slots, or twice as many once half
// are full and the wanted size allows.
bool ensure_slots(committed_blocks& store) {
  if (!store.tags) {
    if (store.wanted_slots == 0) return false;
    return resize_slots(store, std::min(first_slots, store.wanted_slots));
  }
  const uint64_t slots = store.mask + 1;
  if (store.filled * 2 >= slots && slots < store.wanted_slots) resize_slots(store, slots * 2);
  return true;
}

}  // namespace

void size_committed_blocks(committed_blocks& store, uint32_t cache_chunks) {
  uint64_t wanted = 1;
  while (wanted < uint64_t(cache_chunks) * blocks_per_chunk && wanted < most_slots) wanted *= 2;
  if (wanted == store.wanted_slots) return;
  free_committed_blocks(store);
  store.wanted_slots = wanted;
}

const uint8_t* find_committed_block(const committed_blocks& store, int64_t block_number) {
  if (!store.tags) return nullptr;
  const uint64_t slot = slot_of(store.mask, block_number);
  return store.tags[slot] == block_number ? store.data + slot * block_bytes : nullptr;
}

void keep_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data) {
  if (!ensure_slots(store)) return;
  const uint64_t slot = slot_of(store.mask, block_number);
  if (store.tags[slot] == 0) ++store.filled;
  store.tags[slot] = block_number;
  std::memcpy(store.data + slot * block_bytes, data, block_bytes);
}

void update_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data) {
  if (!store.tags) return;
  const uint64_t slot = slot_of(store.mask, block_number);
  if (store.tags[slot] == block_number) std::memcpy(store.data + slot * block_bytes, data, block_bytes);
}

void forget_committed_blocks(committed_blocks& store, int64_t first, int64_t end) {
  if (!store.tags || store.filled == 0 || end <= first) return;
  if (uint64_t(end - first) > store.mask) {
    clear_committed_blocks(store);
    return;
  }
  for (int64_t n = first; n < end; ++n) {
    const uint64_t slot = slot_of(store.mask, n);
    if (store.tags[slot] == n) {
      store.tags[slot] = 0;
      --store.filled;
    }
  }
}

void clear_committed_blocks(committed_blocks& store) {
  if (!store.tags || store.filled == 0) return;
  std::memset(store.tags, 0, (store.mask + 1) * sizeof(int64_t));
  store.filled = 0;
}

void free_committed_blocks(committed_blocks& store) {
  std::free(store.tags);
  std::free(store.data);
  store.tags = nullptr;
  store.data = nullptr;
  store.mask = 0;
  store.filled = 0;
}

}  // namespace tavrin

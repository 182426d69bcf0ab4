// The store of committed block copies grows from a few slots to its capacity
// without losing a copy, and past the capacity a newer block takes its slot.
#include "database/committed_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/child_process.h"
#include "platform/reserved_memory.h"

namespace tavrin {
namespace {

std::vector<uint8_t> block_filled_with(int64_t block_number) {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(block_number * 7 + int64_t(i));
  return data;
}

bool holds_copy_of(const committed_blocks& store, int64_t block_number) {
  const uint8_t* kept = find_committed_block(store, block_number);
  return kept != nullptr && std::memcmp(kept, block_filled_with(block_number).data(), 512) == 0;
}

// Whether this system backs pages with memory on request (kernels before
// 5.14 do not, and the memory checks are left out there).
bool system_populates_pages() {
  uint8_t probe[1];
  return populate_pages(probe, sizeof probe);
}

// Whether every page spanned by `bytes` bytes from `start` is in memory.
bool all_pages_resident(const void* start, size_t bytes) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  return resident_pages(start, bytes) == (first + bytes + 4095) / 4096 - first / 4096;
}

TEST(CommittedBlocks, GrowsToItsCapacityKeepingEveryCopy) {
  committed_blocks store;
  size_committed_blocks(store, 1);  // 4096 slots
  for (int64_t n = 1; n <= 4095; ++n) keep_committed_block(store, n, block_filled_with(n).data());
  for (int64_t n = 1; n <= 4095; ++n) ASSERT_TRUE(holds_copy_of(store, n)) << n;
  EXPECT_EQ(store.mask, 4095u);

  // Full size: block 4096 + 5 shares the slot of block 5 and replaces it.
  keep_committed_block(store, 4096 + 5, block_filled_with(4096 + 5).data());
  EXPECT_TRUE(holds_copy_of(store, 4096 + 5));
  EXPECT_EQ(find_committed_block(store, 5), nullptr);
  EXPECT_TRUE(holds_copy_of(store, 6));

  forget_committed_blocks(store, 1, 100);
  EXPECT_EQ(find_committed_block(store, 50), nullptr);
  EXPECT_TRUE(holds_copy_of(store, 100));
  free_committed_blocks(store);
}

TEST(CommittedBlocks, FewBlocksUseFewSlots) {
  committed_blocks store;
  size_committed_blocks(store, 256);  // capacity 2^20 slots
  for (int64_t n : {1, 2, 700, 90000}) keep_committed_block(store, n, block_filled_with(n).data());
  EXPECT_LE(store.mask + 1, 256u);
  for (int64_t n : {1, 2, 700, 90000}) EXPECT_TRUE(holds_copy_of(store, n)) << n;
  free_committed_blocks(store);
}

// Doubling in place moves a block whose number has the new mask bit to the
// upper half; every copy stays findable through several doublings.
TEST(CommittedBlocks, DoublingInPlaceMovesBlocksToTheUpperHalf) {
  committed_blocks store;
  size_committed_blocks(store, 1);  // 4096 slots
  std::vector<int64_t> kept;
  for (int64_t n = 1; n <= 1500; ++n) kept.push_back(n % 2 ? n : n + 2048);
  for (int64_t n : kept) keep_committed_block(store, n, block_filled_with(n).data());
  EXPECT_EQ(store.mask, 4095u);
  for (int64_t n : kept) ASSERT_TRUE(holds_copy_of(store, n)) << n;
  free_committed_blocks(store);
}

// A block filled in whose slot another block holds doubles the slots until
// the two part, keeping both; at the capacity it is turned away instead, and
// the block in the slot stays.
TEST(CommittedBlocks, FillDoublesPastAnotherBlockUpToTheCapacity) {
  committed_blocks store;
  size_committed_blocks(store, 1);  // 4096 slots
  for (int64_t n = 1; n <= 10; ++n) keep_committed_block(store, n, block_filled_with(n).data());
  ASSERT_EQ(store.mask, 255u);
  fill_committed_block(store, 1 + 1024, block_filled_with(1 + 1024).data());
  EXPECT_EQ(store.mask, 2047u);
  for (int64_t n = 1; n <= 10; ++n) EXPECT_TRUE(holds_copy_of(store, n)) << n;
  EXPECT_TRUE(holds_copy_of(store, 1 + 1024));
  fill_committed_block(store, 3, block_filled_with(3).data());  // its own slot: stays
  EXPECT_EQ(store.mask, 2047u);

  fill_committed_block(store, 2 + 4096, block_filled_with(2 + 4096).data());
  EXPECT_EQ(store.mask, 4095u);
  EXPECT_EQ(find_committed_block(store, 2 + 4096), nullptr);
  for (int64_t n = 1; n <= 10; ++n) EXPECT_TRUE(holds_copy_of(store, n)) << n;
  EXPECT_TRUE(holds_copy_of(store, 1 + 1024));
  free_committed_blocks(store);
}

// A freed store's memory serves the next store of the same capacity: none
// of the old copies shows through, and the new ones are kept as usual.
TEST(CommittedBlocks, ReusedReservationHoldsNoOldCopies) {
  committed_blocks first;
  size_committed_blocks(first, 2);
  for (int64_t n = 1; n <= 3000; ++n) keep_committed_block(first, n, block_filled_with(n).data());
  free_committed_blocks(first);

  committed_blocks second;
  size_committed_blocks(second, 2);
  keep_committed_block(second, 7, block_filled_with(7).data());
  EXPECT_TRUE(holds_copy_of(second, 7));
  for (int64_t n = 1; n <= 3000; ++n) {
    if (n != 7) {
      ASSERT_EQ(find_committed_block(second, n), nullptr) << n;
    }
  }
  for (int64_t n = 1; n <= 3000; ++n) keep_committed_block(second, n, block_filled_with(n).data());
  for (int64_t n = 1; n <= 3000; ++n) ASSERT_TRUE(holds_copy_of(second, n)) << n;
  free_committed_blocks(second);
}

// Between transactions the store backs with memory the places a next
// transaction may take (a quarter beyond the most one has added, 8192 at
// most) and the slots up to the next doubling; every copy stays as it was.
TEST(CommittedBlocks, ReadiedPlacesAndSlotsAreBackedWithMemory) {
  const bool populates = system_populates_pages();
  committed_blocks store;
  size_committed_blocks(store, 8);  // 32768 slots
  struct case_row {
    int64_t added;         // blocks kept by the transaction
    uint64_t ready_places;  // places backed after it
  };
  const case_row rows[] = {{1000, 1000 + 1250}, {500, 1500 + 1250}, {12000, 13500 + 8192}, {100, 13600 + 8192}};
  int64_t next = 1;
  for (const case_row& row : rows) {
    SCOPED_TRACE(row.added);
    for (int64_t end = next + row.added; next < end; ++next) {
      keep_committed_block(store, next, block_filled_with(next).data());
    }
    ready_committed_blocks(store);
    EXPECT_EQ(store.ready_places, row.ready_places);
    EXPECT_EQ(store.ready_slots, std::min<uint64_t>(32768, 2 * (store.mask + 1)));
    if (populates) {
      const size_t data_bytes = store.ready_places * 512;
      EXPECT_TRUE(all_pages_resident(store.data, data_bytes));
      const size_t tag_bytes = store.ready_slots * sizeof(int64_t);
      EXPECT_TRUE(all_pages_resident(store.tags, tag_bytes));
      const size_t place_bytes = store.ready_slots * sizeof(uint32_t);
      EXPECT_TRUE(all_pages_resident(store.places, place_bytes));
    }
    for (int64_t n = 1; n < next; ++n) ASSERT_TRUE(holds_copy_of(store, n)) << n;
  }
  free_committed_blocks(store);
  EXPECT_EQ(store.ready_places, 0u);
  EXPECT_EQ(store.ready_slots, 0u);
}

// Within a transaction, a place beyond those backed with memory backs a run
// as long as the copies the transaction has kept so far (one page at least),
// so the places in use are always backed and never by more than twice what
// the transaction keeps. Between transactions readiness follows its rule (a
// quarter beyond the most one has added, 8192 at most), and every copy stays
// as it was.
TEST(CommittedBlocks, TransactionsBackTheirPlacesAheadInGrowingRuns) {
  const bool populates = system_populates_pages();
  committed_blocks store;
  size_committed_blocks(store, 32);  // 131072 slots
  const int64_t rows[] = {3000, 20000, 500, 9000, 4095};  // blocks kept by each transaction
  int64_t next = 1;
  uint64_t most_added = 0;
  for (const int64_t added : rows) {
    SCOPED_TRACE(added);
    const uint64_t ready_at_start = store.ready_places;
    for (int64_t kept = 1; kept <= added; ++kept, ++next) {
      keep_committed_block(store, next, block_filled_with(next).data());
      ASSERT_LE(store.places_used, store.ready_places);
      ASSERT_LE(store.ready_places, std::max(ready_at_start, store.places_used + std::max<uint64_t>(uint64_t(kept), 8)));
      if (populates && kept % 1024 == 0) {
        const size_t data_bytes = store.ready_places * 512;
        ASSERT_TRUE(all_pages_resident(store.data, data_bytes));
      }
    }
    ready_committed_blocks(store);
    most_added = std::max<uint64_t>(most_added, uint64_t(added));
    const uint64_t ahead = std::min<uint64_t>(most_added + std::max<uint64_t>(most_added / 4, 8), 8192);
    EXPECT_EQ(store.ready_places, std::min<uint64_t>(store.reserved_slots, store.places_used + ahead));
    if (populates) {
      const size_t data_bytes = store.ready_places * 512;
      EXPECT_TRUE(all_pages_resident(store.data, data_bytes));
    }
    for (int64_t n = 1; n < next; ++n) ASSERT_TRUE(holds_copy_of(store, n)) << n;
  }
  free_committed_blocks(store);
  EXPECT_EQ(store.ready_places, 0u);
}

// The store as it was before copies had places of their own: the bytes of a
// copy at its slot, moved with it when the slots double.
class slot_addressed_store {
 public:
  explicit slot_addressed_store(uint64_t capacity) : capacity_(capacity) {}
  const uint8_t* find(int64_t n) const {
    if (tags_.empty()) return nullptr;
    const uint64_t slot = uint64_t(n) & mask_;
    return tags_[slot] == n ? &data_[slot * 512] : nullptr;
  }
  void keep(int64_t n, const uint8_t* bytes) {
    ensure();
    put(uint64_t(n) & mask_, n, bytes);
  }
  void update(int64_t n, const uint8_t* bytes) {
    if (tags_.empty()) return;
    const uint64_t slot = uint64_t(n) & mask_;
    if (tags_[slot] == n) std::memcpy(&data_[slot * 512], bytes, 512);
  }
  void fill(int64_t n, const uint8_t* bytes) {
    ensure();
    while (mask_ + 1 < capacity_) {
      const int64_t holder = tags_[uint64_t(n) & mask_];
      if (holder == 0 || holder == n) break;
      grow();
    }
    const uint64_t slot = uint64_t(n) & mask_;
    if (tags_[slot] != 0 && tags_[slot] != n) return;
    put(slot, n, bytes);
  }
  void forget(int64_t first, int64_t end) {
    if (tags_.empty() || filled_ == 0 || end <= first) return;
    if (uint64_t(end - first) > mask_) {
      clear();
      return;
    }
    for (int64_t n = first; n < end; ++n) {
      const uint64_t slot = uint64_t(n) & mask_;
      if (tags_[slot] == n) {
        tags_[slot] = 0;
        --filled_;
      }
    }
  }
  void clear() {
    std::fill(tags_.begin(), tags_.end(), 0);
    filled_ = 0;
  }
  uint64_t mask() const { return mask_; }
  uint64_t filled() const { return filled_; }

 private:
  void ensure() {
    if (tags_.empty()) {
      tags_.assign(capacity_, 0);
      data_.assign(capacity_ * 512, 0);
      mask_ = std::min<uint64_t>(256, capacity_) - 1;
      return;
    }
    if (filled_ * 2 >= mask_ + 1 && mask_ + 1 < capacity_) grow();
  }
  void grow() {
    const uint64_t old_slots = mask_ + 1, mask = old_slots * 2 - 1;
    for (uint64_t slot = 0; slot < old_slots; ++slot) {
      const int64_t n = tags_[slot];
      if (n == 0 || (uint64_t(n) & mask) == slot) continue;
      tags_[slot + old_slots] = n;
      std::memcpy(&data_[(slot + old_slots) * 512], &data_[slot * 512], 512);
      tags_[slot] = 0;
    }
    mask_ = mask;
  }
  void put(uint64_t slot, int64_t n, const uint8_t* bytes) {
    if (tags_[slot] == 0) ++filled_;
    tags_[slot] = n;
    std::memcpy(&data_[slot * 512], bytes, 512);
  }
  uint64_t capacity_;
  uint64_t mask_ = 0, filled_ = 0;
  std::vector<int64_t> tags_;
  std::vector<uint8_t> data_;
};

// Random keeps, updates, fill-ins, forgets and clears give the store the
// same copies, slots and fill as the slot-addressed form, and its copies
// take no more places than it ever held at once.
TEST(CommittedBlocks, PlacedCopiesMatchTheSlotAddressedForm) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    committed_blocks store;
    size_committed_blocks(store, 1);  // 4096 slots
    slot_addressed_store plain(4096);
    std::mt19937 random(seed);
    uint64_t most_filled = 0;
    std::vector<uint8_t> bytes(512);
    for (int step = 0; step < 20000; ++step) {
      const int64_t n = 1 + int64_t(random() % (seed == 3 ? 20000u : 9000u));
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(random());
      const uint32_t kind = random() % 100;
      if (kind < 35) {
        keep_committed_block(store, n, bytes.data());
        plain.keep(n, bytes.data());
      } else if (kind < 55) {
        update_committed_block(store, n, bytes.data());
        plain.update(n, bytes.data());
      } else if (kind < 90) {
        fill_committed_block(store, n, bytes.data());
        plain.fill(n, bytes.data());
      } else if (kind < 99) {
        const int64_t length = int64_t(random() % 300);
        forget_committed_blocks(store, n, n + length);
        plain.forget(n, n + length);
      } else if (step % 7 == 0) {
        clear_committed_blocks(store);
        plain.clear();
      }
      if (step % 97 == 0) ready_committed_blocks(store);  // a transaction's end
      ASSERT_EQ(store.mask, plain.mask()) << "step " << step;
      ASSERT_EQ(store.filled, plain.filled()) << "step " << step;
      ASSERT_EQ(store.places_used - store.free_count, store.filled) << "step " << step;
      most_filled = std::max(most_filled, store.filled);
      ASSERT_LE(store.places_used, most_filled) << "step " << step;
      if (step % 500 == 0 || step > 19900) {
        for (int64_t b = 1; b <= 20000; ++b) {
          const uint8_t* ours = find_committed_block(store, b);
          const uint8_t* theirs = plain.find(b);
          ASSERT_EQ(ours == nullptr, theirs == nullptr) << "step " << step << " block " << b;
          if (ours) {
            ASSERT_EQ(std::memcmp(ours, theirs, 512), 0) << "step " << step << " block " << b;
          }
        }
      }
    }
    free_committed_blocks(store);
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// Copies with no zero byte, so that a stray zero written into a place in
// use shows when the copy is read back.
std::vector<uint8_t> block_without_zeros(int64_t block_number) {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(1 + (block_number * 13 + int64_t(i)) % 255);
  return data;
}

// Transactions that keep copies from the fresh end, give places back and
// clear the store, then read back every copy: the same with the page
// toucher on and off; with it on, no place is handed out on a page it is
// writing, and it touches no page beyond those backed with memory.
TEST(CommittedBlocks, PageToucherNeverWritesAPlaceInUse) {
  for (const bool touch : {true, false}) {
    SCOPED_TRACE(touch ? "toucher on" : "toucher off");
    committed_blocks_touch_pages = touch;
    committed_blocks store;
    size_committed_blocks(store, 64);  // 2^18 slots, beyond the spare's size: fresh memory
    int64_t next = 1;
    std::vector<int64_t> kept;
    for (const uint64_t copies : {3000u, 40000u, 700u, 25000u, 9000u}) {
      for (uint64_t i = 0; i < copies; ++i, ++next) {
        keep_committed_block(store, next, block_without_zeros(next).data());
        kept.push_back(next);
      }
      if (copies == 700u) {  // places given back, then taken again first
        forget_committed_blocks(store, next - 600, next - 100);
        kept.erase(std::remove_if(kept.begin(), kept.end(), [&](int64_t n) { return n >= next - 600 && n < next - 100; }),
                   kept.end());
      }
      if (copies == 25000u) {  // places restart below the claim
        for (int64_t n : kept) ASSERT_TRUE(std::equal(find_committed_block(store, n), find_committed_block(store, n) + 512,
                                                      block_without_zeros(n).data()))
            << n;
        clear_committed_blocks(store);
        kept.clear();
      }
      ready_committed_blocks(store);
    }
    for (int64_t n : kept) {
      const uint8_t* copy = find_committed_block(store, n);
      ASSERT_NE(copy, nullptr) << n;
      ASSERT_TRUE(std::equal(copy, copy + 512, block_without_zeros(n).data())) << n;
    }
    EXPECT_EQ(store.toucher != nullptr, touch);
    wait_committed_blocks_touched(store);
    const committed_touch_counts counts = committed_blocks_touch_counts(store);
    EXPECT_EQ(counts.overlaps, 0u);
    if (touch) {
      EXPECT_GT(counts.pages_touched, 0u);
    }
    if (system_populates_pages()) {
      const size_t backed = (store.ready_places + 7) / 8 * 4096;
      EXPECT_EQ(resident_pages(store.data + backed, store.reserved_slots * 512 - backed), 0u);
    }
    free_committed_blocks(store);
    EXPECT_EQ(store.toucher, nullptr);
  }
  committed_blocks_touch_pages = true;
}

// A forked copy of the process has the store but not its toucher's thread:
// it keeps copies and frees the store without waiting for it.
void keep_and_free_in_child(void* context) {
  auto& store = *static_cast<committed_blocks*>(context);
  for (int64_t n = 50000; n < 90000; ++n) keep_committed_block(store, n, block_without_zeros(n).data());
  for (int64_t n = 50000; n < 90000; n += 97) {
    const uint8_t* copy = find_committed_block(store, n);
    if (!copy || !std::equal(copy, copy + 512, block_without_zeros(n).data())) std::_Exit(3);
  }
  free_committed_blocks(store);
  std::_Exit(0);
}

TEST(CommittedBlocks, ForkedCopyUsesTheStoreWithoutItsToucher) {
  committed_blocks store;
  size_committed_blocks(store, 64);
  for (int64_t n = 1; n <= 20000; ++n) keep_committed_block(store, n, block_without_zeros(n).data());
  ready_committed_blocks(store);
  ASSERT_NE(store.toucher, nullptr);
  EXPECT_EQ(run_in_child_process(keep_and_free_in_child, &store), 0);
  for (int64_t n = 1; n <= 20000; n += 7) ASSERT_TRUE(std::equal(find_committed_block(store, n), find_committed_block(store, n) + 512, block_without_zeros(n).data())) << n;
  free_committed_blocks(store);
}

}  // namespace
}  // namespace tavrin

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "database/cache_chunk_memory.h"

namespace tavrin {
namespace {

uintptr_t address(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

// Chunks of one region sit side by side at a 2 MiB boundary; every chunk is
// whole and apart from every other one.
TEST(CacheChunkMemory, ChunksPairUpInAlignedRegionsAndNeverOverlap) {
  const size_t regions_before = cache_chunk_regions_held();
  std::vector<uint8_t*> chunks;
  for (int i = 0; i < 7; ++i) {
    uint8_t* chunk = take_cache_chunk_memory();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(address(chunk) % cache_chunk_bytes, 0u);
    std::memset(chunk, i + 1, cache_chunk_bytes);
    chunks.push_back(chunk);
  }
  // Chunks held elsewhere in the process may leave one half free somewhere.
  EXPECT_GE(cache_chunk_regions_held(), regions_before + 3);
  EXPECT_LE(cache_chunk_regions_held(), regions_before + 4);
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i][0], uint8_t(i + 1));
    EXPECT_EQ(chunks[i][cache_chunk_bytes - 1], uint8_t(i + 1));
  }
  std::vector<uint8_t*> sorted = chunks;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(address(sorted[i]) - address(sorted[i - 1]), cache_chunk_bytes);
  for (uint8_t* chunk : chunks) give_cache_chunk_memory(chunk);
  EXPECT_EQ(cache_chunk_regions_held(), regions_before);
}

// A chunk given back beside one still held is handed out next, and its
// region goes back to the system only once both halves are free.
TEST(CacheChunkMemory, AFreedHalfIsTakenAgainBeforeANewRegion) {
  const size_t regions_before = cache_chunk_regions_held();
  // Free halves left by chunks held elsewhere in the process go first; the
  // take that adds a region starts a region of its own.
  std::vector<uint8_t*> fillers;
  uint8_t* first = nullptr;
  while (!first) {
    const size_t regions = cache_chunk_regions_held();
    uint8_t* chunk = take_cache_chunk_memory();
    ASSERT_NE(chunk, nullptr);
    if (cache_chunk_regions_held() > regions) first = chunk;
    else fillers.push_back(chunk);
  }
  const size_t regions_with_first = cache_chunk_regions_held();
  uint8_t* second = take_cache_chunk_memory();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(address(second), address(first) + cache_chunk_bytes);
  EXPECT_EQ(cache_chunk_regions_held(), regions_with_first);
  give_cache_chunk_memory(first);
  EXPECT_EQ(cache_chunk_regions_held(), regions_with_first);
  uint8_t* again = take_cache_chunk_memory();
  EXPECT_EQ(again, first);
  give_cache_chunk_memory(second);
  EXPECT_EQ(cache_chunk_regions_held(), regions_with_first);
  give_cache_chunk_memory(again);
  EXPECT_EQ(cache_chunk_regions_held(), regions_with_first - 1);
  give_cache_chunk_memory(nullptr);
  for (uint8_t* chunk : fillers) give_cache_chunk_memory(chunk);
  EXPECT_EQ(cache_chunk_regions_held(), regions_before);
}

TEST(CacheChunkMemoryDeath, GivingAChunkBackTwiceEndsTheProcess) {
  uint8_t* keep = take_cache_chunk_memory();
  uint8_t* chunk = take_cache_chunk_memory();
  ASSERT_NE(chunk, nullptr);
  give_cache_chunk_memory(chunk);
  EXPECT_DEATH(give_cache_chunk_memory(chunk), "given back twice");
  give_cache_chunk_memory(keep);
}

}  // namespace
}  // namespace tavrin

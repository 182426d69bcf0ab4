// Reserved regions read as zeros, take writes over their whole size, and
// large ones start on a large-page boundary unless small pages are asked.
#include "platform/reserved_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tavrin {
namespace {

TEST(ReservedMemory, RegionsAreZeroedWritableAndLargeOnesAligned) {
  constexpr size_t large_page = size_t(2) << 20;
  const size_t sizes[] = {4096, 100000, large_page, 5 * large_page + 512};
  for (memory_pages pages : {memory_pages::large_when_aligned, memory_pages::small}) {
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      auto* region = static_cast<uint8_t*>(reserve_memory(size, pages));
      ASSERT_NE(region, nullptr);
      if (size >= large_page && pages == memory_pages::large_when_aligned) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % large_page, 0u);
      }
      for (size_t at = 0; at < size; at += 4096) EXPECT_EQ(region[at], 0) << at;
      EXPECT_EQ(region[size - 1], 0);
      region[0] = 1;
      region[size - 1] = 2;
      EXPECT_EQ(region[size - 1], 2);
      release_memory(region, size);
    }
  }
  EXPECT_EQ(reserve_memory(0), nullptr);
  release_memory(nullptr, 0);
}

// Advice on blocks of the general allocator, at any offset and length, keeps
// every byte written before and after it, and blocks too small to hold a
// whole large page, or none at all, are left alone.
TEST(ReservedMemory, LargePageAdviceKeepsTheBlocksBytes) {
  constexpr size_t large_page = size_t(2) << 20;
  struct advice {
    size_t size, offset, length;
  };
  const advice cases[] = {
      {4096, 0, 4096},                                // under one large page
      {large_page - 1, 1, large_page - 2},            // no whole large page inside
      {3 * large_page + 123, 17, 3 * large_page},     // unaligned start and end
      {5 * large_page, 0, 5 * large_page},            // the whole block
      {5 * large_page, large_page + 5, large_page},   // a middle part
  };
  for (const advice& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> block(c.size);
    for (size_t k = 0; k < c.size; k += 997) block[k] = uint8_t(k * 31 + 7);
    advise_large_pages(block.data() + c.offset, c.length);
    for (size_t k = 0; k < c.size; k += 997) ASSERT_EQ(block[k], uint8_t(k * 31 + 7)) << k;
    for (size_t k = 0; k < c.size; k += 4096) block[k] = uint8_t(k >> 12);  // still writable
    for (size_t k = 0; k < c.size; k += 4096) ASSERT_EQ(block[k], uint8_t(k >> 12)) << k;
  }
  advise_large_pages(nullptr, 5 * large_page);
  advise_large_pages(nullptr, 0);
}

// Populating a range backs exactly the pages it touches, written ones
// keep their bytes, and the rest still read as zeros.
TEST(ReservedMemory, PopulatedPagesAreResidentAndKeepTheirBytes) {
  constexpr size_t size = 64 * 4096;
  auto* region = static_cast<uint8_t*>(reserve_memory(size, memory_pages::small));
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(resident_pages(region, size), 0u);
  region[5 * 4096 + 9] = 77;
  EXPECT_EQ(resident_pages(region, size), 1u);
  if (!populate_pages(region + 4 * 4096 + 100, 3 * 4096)) {  // pages 4 to 7
    release_memory(region, size);
    GTEST_SKIP() << "this system does not populate pages on request";
  }
  EXPECT_EQ(resident_pages(region, size), 4u);
  EXPECT_EQ(resident_pages(region + 4 * 4096, 4 * 4096), 4u);
  EXPECT_EQ(region[5 * 4096 + 9], 77);
  for (size_t at = 0; at < size; at += 512) {
    if (at == 5 * 4096) continue;
    EXPECT_EQ(region[at], 0) << at;
  }
  populate_pages(nullptr, 4096);
  populate_pages(region, 0);
  EXPECT_EQ(resident_pages(region, 0), 0u);
  release_memory(region, size);
}

}  // namespace
}  // namespace tavrin

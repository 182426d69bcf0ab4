// Reserved regions read as zeros, take writes over their whole size, and
// large ones start on a large-page boundary unless small pages are asked.
#include "platform/reserved_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace tavrin

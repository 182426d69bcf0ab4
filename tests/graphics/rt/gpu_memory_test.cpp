// The renderer's memory: heap blocks with their locations and trimming,
// buffer chunks and the descriptor pool.
#include "graphics/rt/gpu_memory.h"

#include <gtest/gtest.h>

#include "graphics/rt/buffer_pool.h"
#include "graphics/rt/descriptor_pool.h"
#include "graphics/rt/fatal_error.h"
#include "graphics/rt/release_lists.h"

namespace tavrin {
namespace {

// Each test sets up its own heap, pool or descriptor pool, takes and returns pieces in a fixed
// order, and checks where they land and what is left. Buffer chunks take their memory from a heap,
// so ranges go back to the pool before the heap is cleared. The counts of live blocks and
// allocations are shared by all heaps, so tests compare them with a value read beforehand. The
// last test checks only the wording of error messages.
uint32_t handler_code = 0;

TEST(GpuMemory, BlocksFillFromBothEndsAndANewBlockComesWhenNoneHasRoom) {
  gpu_heap_allocator heap;
  gpu_heap_allocator_init(heap, heap_type::default_heap, nullptr, 18);  // 256 KiB blocks: four units
  struct row {
    uint32_t size;
    bool from_top;
    uint64_t location;
  };
  // The rows depend on their order, as each takes room the earlier ones left. A location holds the
  // block number in its upper 32 bits and the byte offset in the lower ones.
  const row rows[] = {
      {heap_unit, false, 0},                       // bottom of block 0
      {heap_unit, true, 3 * heap_unit},            // top of block 0
      {2 * heap_unit, false, heap_unit},           // the rest of block 0
      {heap_unit, true, uint64_t(1) << 32 | 3 * heap_unit},  // block 0 is full: block 1
  };
  for (const row& r : rows) EXPECT_EQ(gpu_heap_allocate(heap, r.size, r.from_top), r.location) << r.size;
  EXPECT_EQ(heap.blocks.size(), 2u);
  EXPECT_EQ(heap.blocks[0].ranges.used_bytes, 4u * heap_unit);
  EXPECT_EQ(heap.blocks[1].ranges.used_bytes, heap_unit);
  // Gives back the third row's two units, so block 0 falls from four used units to two.
  gpu_heap_free(heap, heap_unit, 2 * heap_unit);
  EXPECT_EQ(heap.blocks[0].ranges.used_bytes, 2u * heap_unit);
  gpu_heap_allocator_clear(heap);
}

TEST(GpuMemory, AllocationsRoundUpToUnitsAndTheLastEmptyBlockIsTrimmed) {
  int64_t blocks_before = gpu_memory_counts().live_blocks;
  gpu_heap_allocator heap;
  gpu_heap_allocator_init(heap, heap_type::upload, nullptr, 18);  // four units a block
  gpu_allocation small = gpu_allocate(heap, 1, false);
  EXPECT_EQ(small.size, heap_unit);
  EXPECT_EQ(small.requested_size, 1u);
  // One byte over three units rounds up to four, but block 0 has only three left, so this lands at
  // offset 0 of block 1.
  gpu_allocation second = gpu_allocate(heap, 3 * heap_unit + 1, false);  // four units: a block of its own
  EXPECT_EQ(second.size, 4 * heap_unit);
  EXPECT_EQ(second.location, uint64_t(1) << 32);
  EXPECT_EQ(gpu_memory_counts().live_blocks, blocks_before + 2);
  gpu_allocation_release(second);
  EXPECT_TRUE(gpu_allocation_empty(second));
  // Trimming waits for the 1025th release since the last trim.
  for (int i = 0; i < 1100 && heap.blocks.size() == 2; ++i) {
    gpu_allocation a = gpu_allocate(heap, 1, true);
    gpu_allocation_release(a);
  }
  EXPECT_EQ(heap.blocks.size(), 1u) << "the empty last block goes while the one before is less than half used";
  gpu_allocation_release(small);
  gpu_heap_allocator_clear(heap);
  EXPECT_EQ(gpu_memory_counts().live_blocks, blocks_before);
}

TEST(GpuMemory, AnObjectLargerThanABlockAndABadPowerEndTheProgram) {
  gpu_heap_allocator heap;
  gpu_heap_allocator_init(heap, heap_type::default_heap, [](uint32_t code) { handler_code = code; }, 30);
  // The size is just under 4 GiB and a block of power 30 holds 1 GiB, so no new block could help.
  // The statement runs in a child process, so the test itself lives on.
  EXPECT_DEATH(
      {
        gpu_allocation a = gpu_allocate(heap, 0xFFFFFFFFu, false);
        (void)a;
      },
      "larger than a heap block");
  // Power 16 gives a block of exactly one 64 KiB unit, the smallest that can hold anything; 31 is
  // the first power above the range.
  EXPECT_DEATH(gpu_heap_allocator_init(heap, heap_type::default_heap, nullptr, 31), "16..30");
}

TEST(GpuMemory, BufferRangesComeFromChunksOfEightMebibytes) {
  gpu_heap_allocator heap;
  gpu_heap_allocator_init(heap, heap_type::default_heap, nullptr, 26);
  gpu_buffer_pool pool;
  gpu_buffer_pool_init(pool, heap);
  gpu_buffer_range a = gpu_buffer_allocate(pool, 100, false);
  // Sizes round up to multiples of 256, so 300 becomes 512. Taken from the top, the range ends
  // exactly at the chunk's end.
  gpu_buffer_range b = gpu_buffer_allocate(pool, 300, true);
  EXPECT_EQ(pool.chunks.size(), 1u);
  EXPECT_EQ(pool.chunks[0].capacity, buffer_chunk_unit);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.size, 256u);
  EXPECT_EQ(b.size, 512u);
  EXPECT_EQ(b.offset, buffer_chunk_unit - 512);
  EXPECT_EQ(gpu_buffer_address(b), pool.chunks[0].buffer.memory + b.offset);
  // One byte more than a whole chunk unit needs a chunk of its own, rounded up to two units, 16
  // MiB.
  gpu_buffer_range big = gpu_buffer_allocate(pool, buffer_chunk_unit + 1, false);
  EXPECT_EQ(big.chunk, 1u);
  EXPECT_EQ(pool.chunks[1].capacity, 2 * buffer_chunk_unit);
  gpu_buffer_free(big);
  EXPECT_EQ(pool.chunks.size(), 1u) << "the last chunk goes when it empties";
  gpu_buffer_free(a);
  gpu_buffer_free(b);
  EXPECT_TRUE(pool.chunks.empty());
  gpu_heap_allocator_clear(heap);
}

TEST(GpuMemory, DescriptorsStartAt22AndFreeingTheHighestLowersNext) {
  descriptor_pool pool;
  EXPECT_EQ(descriptor_allocate(pool), 22u);
  EXPECT_EQ(descriptor_allocate(pool), 23u);
  EXPECT_EQ(descriptor_allocate(pool), 24u);
  // 24 is the highest one handed out, so next steps back from 25 to 24 and nothing goes on the
  // stack.
  descriptor_free(pool, 24);
  EXPECT_EQ(pool.next, 24u);
  EXPECT_TRUE(pool.free_stack.empty());
  // 23 is still in use above it, so 22 has to wait on the stack; the next allocation takes it from
  // there before next moves on.
  descriptor_free(pool, 22);
  EXPECT_EQ(pool.free_stack, std::vector<uint32_t>{22});
  EXPECT_EQ(descriptor_allocate(pool), 22u);
  EXPECT_EQ(descriptor_allocate(pool), 24u);
  EXPECT_EQ(frame_descriptor(2, 1), 17u);
}

TEST(GpuMemory, ReleaseListsGiveEverythingBack) {
  gpu_heap_allocator heap;
  gpu_heap_allocator_init(heap, heap_type::default_heap, nullptr, 24);
  gpu_buffer_pool pool;
  gpu_buffer_pool_init(pool, heap);
  descriptor_pool descriptors;
  int64_t live = gpu_memory_counts().live_allocations;
  frame_release_lists lists;
  lists.allocations.push_back(gpu_allocate(heap, 10, true));
  lists.buffer_ranges.push_back(gpu_buffer_allocate(pool, 10, true));
  lists.descriptors.push_back(descriptor_allocate(descriptors));
  // The descriptor is the only one taken, so freeing it brings next back to the start, and the
  // chunk goes with its only range.
  release_frame_lists(lists, descriptors);
  EXPECT_TRUE(lists.allocations.empty() && lists.buffer_ranges.empty() && lists.descriptors.empty());
  EXPECT_EQ(gpu_memory_counts().live_allocations, live);
  EXPECT_EQ(descriptors.next, first_pool_descriptor);
  EXPECT_TRUE(pool.chunks.empty());
  gpu_heap_allocator_clear(heap);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(GpuMemory, MemoryThatCannotBeHadIsToldInThreeLanguages) {
  struct row {
    uint32_t code;
    const char* caption;
    const char* text_part;
  };
  const row rows[] = {
      {0x8007000Eu, "DirectX 12 : Error 8007000e", "Your graphic card is out of VRAM memory : reduce view distance."},
      {0x887A000Eu, "DirectX 12 : Error 887a000e", "Verringern Sie die Sichtweite."},
      {0x80004005u, "DirectX 12 : Error 80004005", "Error 80004005"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(renderer_fatal_caption(r.code), r.caption);
    // Only a part is looked for, since the message holds more than one language. The last row's
    // code has no memory message to find, just the number.
    EXPECT_NE(renderer_fatal_text(r.code).find(r.text_part), std::string::npos) << r.code;
  }
  // size() counts bytes, not characters: 217 single bytes and three pairs make 223.
  EXPECT_EQ(renderer_fatal_text(0x8007000Eu).size(), 223u) << "220 characters, three of them two bytes in UTF-8";
}

}  // namespace
}  // namespace tavrin

/*
 * Checks how the tables of code images, global memory blocks and running scripts work together. A
 * script is started by interning its image under a signature, allocating its global memory, and
 * registering both slots under a script key; removing the key gives both back. Equal signatures
 * share one image, counted by its users, while global memory belongs to a single instance. The
 * tables outlive a test, so the fixture initialises them before and after each one.
 */
#include "script/machine/script_tables.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Signatures differ in their first byte alone, so two calls with the same number name the same
// image.
image_signature sig(uint8_t first) {
  image_signature s{};
  s[0] = first;
  return s;
}

class ScriptTables : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    init_code_image_table();
    init_global_memory_table();
    init_running_script_table();
  }
};

TEST_F(ScriptTables, AnImageIsHeldOnceAndFreedWithItsLastUser) {
  const std::vector<uint8_t> image(100, 7);
  const int32_t a = register_running_script(1, intern_code_image(sig(1), image),
                                            allocate_global_memory(64));
  const int32_t b = register_running_script(2, intern_code_image(sig(1), image),
                                            allocate_global_memory(64));
  EXPECT_NE(a, b);
  const int32_t slot = find_code_image(sig(1));
  ASSERT_GE(slot, 0);
  EXPECT_EQ(code_image_references(slot), 2u);
  EXPECT_EQ(running_script_of_slot(a).code, running_script_of_slot(b).code);
  EXPECT_NE(running_script_of_slot(a).bss, running_script_of_slot(b).bss);
  EXPECT_EQ(running_script_of_slot(a).state, running_script_of_slot(b).state);
  script_statistics_counts counts = script_statistics();
  EXPECT_EQ(counts.images, 1u);
  EXPECT_EQ(counts.image_bytes, 100u);
  EXPECT_EQ(counts.instances, 2u);
  // Two blocks of 64 bytes make 128, while the shared image of 100 bytes was counted once above.
  EXPECT_EQ(counts.global_bytes, 128u);

  remove_running_script(1);
  EXPECT_EQ(find_code_image(sig(1)), slot);
  EXPECT_EQ(code_image_references(slot), 1u);
  remove_running_script(2);
  EXPECT_EQ(find_code_image(sig(1)), -1);
  counts = script_statistics();
  EXPECT_EQ(counts.images + counts.image_bytes + counts.instances + counts.global_bytes, 0u);
  remove_running_script(2);  // an unknown key is ignored
  EXPECT_EQ(find_running_script(2), -1);
}

TEST_F(ScriptTables, FreedSlotsAreReusedBeforeTheTableGrows) {
  const std::vector<uint8_t> image(60, 1);
  for (script_key k = 1; k <= 5; ++k)
    register_running_script(k, intern_code_image(sig(uint8_t(k)), image),
                            allocate_global_memory(4));
  // The slots are noted before removal, as a removed key can no longer be looked up.
  const int32_t second = find_running_script(2);
  const int32_t third = find_running_script(3);
  remove_running_script(2);
  remove_running_script(3);
  // The last freed slot comes back first.
  EXPECT_EQ(register_running_script(6, intern_code_image(sig(6), image), allocate_global_memory(4)),
            third);
  EXPECT_EQ(register_running_script(7, intern_code_image(sig(7), image), allocate_global_memory(4)),
            second);
  // Freeing the last used slot lowers the high mark: it is the next one taken.
  const int32_t fifth = find_running_script(5);
  // Keys 6 and 7 went into the two holes, so key 5 still has the highest slot in use when it is
  // removed.
  remove_running_script(5);
  EXPECT_EQ(register_running_script(8, intern_code_image(sig(8), image), allocate_global_memory(4)),
            fifth);
  EXPECT_EQ(script_statistics().instances, 5u);
}

TEST_F(ScriptTables, NewGlobalMemoryIsZeroed) {
  const int32_t slot = allocate_global_memory(16);
  // Dirties one byte, so that a reused block handed out without zeroing would show the 9.
  global_memory_of_slot(slot)[3] = 9;
  release_global_memory(slot);
  const int32_t again = allocate_global_memory(16);
  EXPECT_EQ(again, slot);
  for (uint8_t b : global_memory_of_slot(again)) EXPECT_EQ(b, 0);
}

// A run holds its instance's image, global memory and instruction starts
// while its built-ins may start other scripts: the tables growing meanwhile
// leave them where they are.
TEST_F(ScriptTables, ARunningInstanceStaysInPlaceWhileTheTablesGrow) {
  const std::vector<uint8_t> image(40, 3);
  const int32_t first = register_running_script(1, intern_code_image(sig(1), image), allocate_global_memory(8));
  // This is a copy of the record, so its pointers stay as they were and can be compared with a
  // fresh lookup after the growth.
  const running_script held = running_script_of_slot(first);
  (*held.bss)[0] = 5;
  // The signature is cut to one byte and repeats every 256 keys, so key 257 shares the image of
  // key 1. Instances and global memory blocks still grow with each key, up to 2999.
  for (uint32_t n = 2; n < 3000; ++n)
    register_running_script(n, intern_code_image(sig(uint8_t(n)), image), allocate_global_memory(8));
  const running_script now = running_script_of_slot(first);
  EXPECT_EQ(held.code, now.code);
  EXPECT_EQ(held.bss, now.bss);
  EXPECT_EQ(held.starts, now.starts);
  EXPECT_EQ((*held.bss)[0], 5);
  EXPECT_EQ(held.code->size(), 40u);
  EXPECT_EQ(script_statistics().instances, 2999u);
}

}  // namespace
}  // namespace tavrin

/*
 * Appends entries to the current pick slot, rotates to the next slot as a new frame would, and
 * resolves the returned ids back to the entries. The lists are global, so the fixture resets them
 * before each case, and each case rotates once before its first append. Ids run on across slots,
 * which is why the cases watch first_id as well as the entries found.
 */
#include <gtest/gtest.h>

#include "graphics/passes/pick_lists.h"

namespace tavrin {
namespace {

pick_entry entry(uint8_t kind, uint8_t tag) {
  pick_entry e;
  e.bytes[0] = kind;
  e.bytes[1] = tag;
  return e;
}

struct pick_fixture : ::testing::Test {
  void SetUp() override { reset_pick_lists(); }
};

TEST_F(pick_fixture, GrowthPastTheFirstCapacityKeepsConsecutiveIds) {
  render_frame_list_rotate();
  const uint32_t first = render_frame_list_append(entry(3, 0));
  for (uint32_t i = 1; i < 5000; ++i) ASSERT_EQ(render_frame_list_append(entry(3, uint8_t(i))), first + i);
  EXPECT_EQ(current_pick_slot().capacity, 8192u);
  pick_entry found;
  ASSERT_TRUE(resolve_pick_id(first + 4097, found));
  // The tag is the index cut to a byte, so entry 4097 holds 1; an entry lost or shifted while
  // growing would show here.
  EXPECT_EQ(found.bytes[1], uint8_t(4097));
}

TEST_F(pick_fixture, IdsRunOnFromFrameToFrameAndWrapBeforeTheLimit) {
  render_frame_list_rotate();
  EXPECT_EQ(current_pick_slot().first_id, 0u);
  for (int i = 0; i < 10; ++i) render_frame_list_append(entry(1, 0));
  render_frame_list_rotate();
  EXPECT_EQ(current_pick_slot().first_id, 10u);
  // Run the ids up to just below the wrap, one frame at a time.
  uint32_t last_old = 0;
  // Stops while the wrap is still ahead. With the wrap at 15777215 the frames start at 10, 1000010
  // and so on up to 15000010, which leaves 777205 ids for the last frame.
  while (current_pick_slot().first_id + 1000000 < pick_id_wrap) {
    for (int i = 0; i < 1000000; ++i) last_old = render_frame_list_append(entry(2, 0));
    render_frame_list_rotate();
  }
  const uint32_t start = current_pick_slot().first_id;
  const uint32_t needed = pick_id_wrap - start;
  for (uint32_t i = 0; i < needed; ++i) last_old = render_frame_list_append(entry(4, 7));
  render_frame_list_rotate();
  EXPECT_EQ(current_pick_slot().first_id, 0u) << "reaching 15777215 starts again at 0";
  const uint32_t fresh = render_frame_list_append(entry(1, 9));
  EXPECT_EQ(fresh, 0u);
  pick_entry found;
  ASSERT_TRUE(resolve_pick_id(last_old, found)) << "the older slot still resolves";
  EXPECT_EQ(found.bytes[0], 4);
  ASSERT_TRUE(resolve_pick_id(fresh, found));
  EXPECT_EQ(found.bytes[1], 9);
}

TEST_F(pick_fixture, OlderSlotsResolveUntilTheirSlotIsReused) {
  render_frame_list_rotate();
  const uint32_t old = render_frame_list_append(entry(3, 42));
  pick_entry found;
  // These pick_ring_slots - 1 rotations visit the other slots once each, so the first slot keeps
  // its entry throughout.
  for (int frame = 1; frame < pick_ring_slots; ++frame) {
    render_frame_list_rotate();
    render_frame_list_append(entry(1, 0));
    ASSERT_TRUE(resolve_pick_id(old, found)) << "frame " << frame;
    EXPECT_EQ(found.bytes[1], 42);
  }
  render_frame_list_rotate();  // the first slot comes round again
  EXPECT_FALSE(resolve_pick_id(old, found));
}

TEST_F(pick_fixture, NothingAndUnknownIdsResolveToNothing) {
  render_frame_list_rotate();
  render_frame_list_append(entry(1, 0));
  pick_entry found;
  // Just id 0 was handed out, so 1 lies directly past the end and 5000 far beyond it.
  for (uint32_t id : {no_pick_id, 1u, 5000u}) EXPECT_FALSE(resolve_pick_id(id, found)) << id;
}

}  // namespace
}  // namespace tavrin

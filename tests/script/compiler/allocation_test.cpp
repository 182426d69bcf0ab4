// Static allocation of the local areas: records and first-fit placement.
#include <gtest/gtest.h>

#include "script/compiler/allocation.h"
#include "script/compiler/predeclared.h"
#include "script/compiler/symbols.h"

namespace tavrin::script::testing {
namespace {

struct allocation_fixture : ::testing::Test {
  compile_context cx{predeclared()};

  // A routine with `size` bytes of locals whose occupancy already holds the
  // areas of the routines it calls.
  node* place(uint32_t size, std::initializer_list<const node*> callees) {
    node* routine = new_node(cx, nk_function, u"r");
    for (const node* callee : callees) {
      interval_set_add_all(routine->value_area_occupancy, callee->value_area_occupancy);
      interval_set_add_all(routine->address_area_occupancy, callee->address_area_occupancy);
    }
    push_allocation_record(cx);
    allocate_local(cx, size, 4, value_area);
    place_areas(cx, routine);
    pop_allocation_record(cx);
    return routine;
  }
};

TEST_F(allocation_fixture, CallersAreClearOfTheirCallees) {
  node* g = place(8, {});
  node* f = place(4, {g});
  node* h = place(12, {f});
  node* other = place(16, {});
  EXPECT_EQ(g->value_area_base, 0u);
  EXPECT_EQ(f->value_area_base, 8u);
  EXPECT_EQ(h->value_area_base, 12u);
  EXPECT_EQ(other->value_area_base, 0u);
  // A caller of g and other: the first gap large enough is after both.
  node* both = place(4, {g, other});
  EXPECT_EQ(both->value_area_base, 16u);
  EXPECT_EQ(cx.locals_size, 24u);
  EXPECT_TRUE(cx.compile_ok);
}

TEST_F(allocation_fixture, SiblingRecordsShareOffsets) {
  push_allocation_record(cx);
  allocate_local(cx, 4, 4, value_area);
  push_allocation_record(cx);
  EXPECT_EQ(allocate_local(cx, 100, 4, value_area), 4u);
  pop_allocation_record(cx);
  push_allocation_record(cx);
  EXPECT_EQ(allocate_local(cx, 100, 4, value_area), 4u);
  pop_allocation_record(cx);
  EXPECT_EQ(cx.allocation_records.back().maximum[value_area], 104u);
  EXPECT_EQ(cx.allocation_records.back().current[value_area], 4u);
  pop_allocation_record(cx);
}

TEST_F(allocation_fixture, AreasAboveOneMebibyteAreRefused) {
  node* big = place(1048576 - 4, {});
  EXPECT_TRUE(cx.compile_ok);
  place(8, {big});
  EXPECT_FALSE(cx.compile_ok);
  EXPECT_STREQ(cx.error_line, "line 0 col 0 : memory error : too many large variables\n");
}

}  // namespace
}  // namespace tavrin::script::testing

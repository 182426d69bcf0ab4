// Abandoning land over the wire: the owner of a domain renting two areas
// and a member, both listening to both areas, as scripted clients of a
// server process. The owner gives up the area holding an object; both hear
// that every object of the area is gone and that the area changed.
#include <gtest/gtest.h>

#include <vector>

#include "tests/server/world/world_wire_fixture.h"

namespace tavrin {
namespace {

constexpr int8_t owner_rank = 6, member_rank = 1;

TEST_F(WorldOverTheWire, OwnerAbandonsOneOfTwoAreasAndBothHearIt) {
  start_with_both_listening(member_rank, owner_rank);
  builder.send(6, create_request());
  std::vector<uint8_t> created = next_object_event(watcher);
  ASSERT_FALSE(created.empty()) << server_.trace_of_this_start();
  ASSERT_EQ(get_u32le(created.data()), uint32_t(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(next_object_event(builder).empty());

  std::vector<uint8_t> job(6, 0);
  put_u32le(job.data(), REQUEST_TYPE_ABANDON_AREA);
  job[4] = first_x;
  job[5] = row_y;
  builder.send(6, job);

  for (test::loopback_client* client : {&builder, &watcher}) {
    std::vector<uint8_t> gone = next_object_event(*client);
    ASSERT_EQ(gone.size(), 10u) << server_.trace_of_this_start();
    EXPECT_EQ(get_u32le(gone.data()), uint32_t(EVENT_TYPE_DELETE_OBJECTS));
    EXPECT_EQ(gone[4], first_x);
    EXPECT_EQ(gone[5], row_y);
    EXPECT_EQ(get_u16le(gone.data() + 6), 0u);
    EXPECT_EQ(get_u16le(gone.data() + 8), 65535u);
    std::vector<uint8_t> info = next_object_or(*client, EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
    ASSERT_EQ(info.size(), 15u);
    EXPECT_EQ(get_u32le(info.data()), uint32_t(EVENT_TYPE_AREA_SHORT_INFO_CHANGED));
    EXPECT_EQ(info[4], first_x);
    EXPECT_EQ(info[5], row_y);
    EXPECT_EQ(get_u32le(info.data() + 6), 0u);  // no longer rented
  }
}

}  // namespace
}  // namespace tavrin

// Lists made ready for filling keep their items and give the room asked for,
// from small lists to ones of many large pages.
#include "meshio/large_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrin {
namespace {

TEST(LargeVector, ReserveKeepsItemsAndAssignRefills) {
  const size_t counts[] = {0, 1, 1000, (size_t(2) << 20) / 4 + 3, (size_t(9) << 20) / 4};
  for (size_t held : {size_t(0), size_t(5), size_t(300000)}) {
    for (size_t count : counts) {
      SCOPED_TRACE(testing::Message() << held << " held, " << count << " asked");
      std::vector<uint32_t> list;
      for (size_t k = 0; k < held; ++k) list.push_back(uint32_t(k * 2654435761u));
      reserve_for_filling(list, count);
      EXPECT_GE(list.capacity(), count);
      ASSERT_EQ(list.size(), held);
      for (size_t k = 0; k < held; ++k) ASSERT_EQ(list[k], uint32_t(k * 2654435761u)) << k;
      for (size_t k = held; k < count; ++k) list.push_back(uint32_t(k));
      for (size_t k = held; k < count; ++k) ASSERT_EQ(list[k], uint32_t(k)) << k;

      assign_for_filling(list, count, 0xFFFFFFFFu);
      ASSERT_EQ(list.size(), count);
      for (uint32_t v : list) ASSERT_EQ(v, 0xFFFFFFFFu);
    }
  }
}

}  // namespace
}  // namespace tavrin

// The wearing code from its three kinds of threads at once: the window
// thread wears and takes off an object, a texture and a shape through the
// inventory commands (which start the senders), the channel-6 thread takes
// textures off by the server's pattern and sends the worn table again as a
// world entry does, and the sender threads compose and send meanwhile.
// Written for the ThreadSanitizer build; under the others it checks that
// what is left agrees with itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_commands.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/server_items.h"
#include "inventory/worn_objects.h"
#include "protocol/jobs_appearance.h"
#include "tests/inventory/wearing_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using test::WearingTest;

std::vector<uint8_t> unwear_textures_job() {
  std::vector<uint8_t> job(45);
  put_u32le(job.data(), EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS);
  job[4] = item_texture;
  job[5] = '*';
  put_i32le(&job[37], -1);
  put_i32le(&job[41], -1);
  return job;
}

TEST_F(WearingTest, TheWindowChannelSixAndSenderThreadsWearTogether) {
  constexpr int rounds = 24;
  const object_item object = add_object(1, 100);
  const int64_t texture = add_worn_texture(textures_folder, 1, 2, 0, 16, 3);
  std::vector<uint8_t> shape(10784, 0);
  put_f32le(shape.data() + 4, 1.5f);
  const std::array<uint8_t, 16> shape_sign = test::test_sign(70000);
  int64_t shape_key = 0;
  {
    inventory_transaction transaction;
    store_inventory_container(item_shape, shape_sign.data(), shape.data(), uint32_t(shape.size()));
    shape_key = add_inventory_item(item_shape, shape_sign.data(), "tall", 0, shapes_folder, nullptr, 0, -1, 0);
    commit_or_fail(transaction, "test");
  }

  std::thread window([&] {
    inventory_clipboard clipboard;
    for (int i = 0; i < rounds; ++i)
      apply_inventory_command(i % 2 == 0 ? command_wear : command_unwear, {object.key, texture, shape_key},
                              clipboard, "");
  });
  std::thread channel6([&] {
    const std::vector<uint8_t> job = unwear_textures_job();
    for (int i = 0; i < rounds; ++i) {
      treat_event_unwear_simple_containers(job.data());
      send_worn_objects();
      (void)worn_limits();
      (void)worn_restrictions.load();
    }
  });
  for (int i = 0; i < rounds / 4; ++i) {
    start_shape_sender();
    start_skin_sender(i == 0);
  }
  window.join();
  channel6.join();
  join_appearance_senders();

  // The last command took everything off; the worn table agrees with the rows.
  EXPECT_FALSE(row_worn(object.key));
  EXPECT_FALSE(row_worn(texture));
  EXPECT_FALSE(row_worn(shape_key));
  EXPECT_EQ(worn_objects().count, 0);
  EXPECT_EQ(worn_objects().weight, 0);
  EXPECT_FALSE(jobs_of(REQUEST_TYPE_SET_SHAPE).empty());
  EXPECT_FALSE(jobs_of(REQUEST_TYPE_SET_SKIN).empty());
}

}  // namespace
}  // namespace tavrin

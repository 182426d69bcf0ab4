// Appearance over the wire: two clients stand near each other; one sets a
// skin the server lacks, is told so, uploads the picture and sets it again,
// and the other sees the new skin. A third client walking into range
// receives the whole appearance in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "server/world/containers.h"
#include "tests/images/picture_fixture.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/wait_ceiling.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

uint32_t x_of(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

bytes move_request(uint32_t x) {
  bytes job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

bytes slot_request(uint32_t type, uint32_t slot, const bytes& signature) {
  bytes job(24, 0);
  put_u32le(job.data(), type);
  put_u32le(job.data() + 4, slot);
  std::memcpy(job.data() + 8, signature.data(), 16);
  return job;
}

bytes shape_request(const bytes& signature) {
  bytes job(20, 0);
  put_u32le(job.data(), REQUEST_TYPE_SET_SHAPE);
  std::memcpy(job.data() + 4, signature.data(), 16);
  return job;
}

bytes exists_request(uint8_t kind, const bytes& signature) {
  bytes job(9, 0);
  put_u32le(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(job.data() + 4, 5);
  job[8] = kind;
  job.insert(job.end(), signature.begin(), signature.end());
  return job;
}

class AppearanceOverTheWire : public WorldOverTheWire {
 protected:
  // Uploads on channel 6 and waits until the server holds the container.
  void upload(test::world_client& client, uint8_t kind, const bytes& content) {
    client.send(6, put_request(kind, content));
    client.send(6, exists_request(kind, signature_of(content)));
    bytes answer = client.receive_type(6, REPLY_TYPE_TEST_CONTAINERS_EXIST);
    ASSERT_EQ(answer.size(), 10u) << server_.trace_of_this_start();
    ASSERT_EQ(answer[9], 1) << server_.trace_of_this_start();
  }
  // The channel-2 appearance events about `id` until one of type `last`
  // arrives (or the wait ceiling passes).
  static std::vector<bytes> appearance_of(test::world_client& client, uint16_t id, uint32_t last) {
    std::vector<bytes> out;
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    while (std::chrono::steady_clock::now() < deadline) {
      bytes job = client.receive(2, 100);
      if (job.size() < 6) continue;
      const uint32_t type = get_u32le(job.data());
      if (type < EVENT_TYPE_START_STOP_ANIMATION || type > EVENT_TYPE_WEBCAM_AVAILABLE) continue;
      if (get_u16le(job.data() + 4) != id) continue;
      out.push_back(job);
      if (type == last) break;
    }
    return out;
  }

  std::unique_ptr<test::client_account> third_account_ = test::make_client_account(1024);
  test::world_client a_, b_, c_;
};

TEST_F(AppearanceOverTheWire, MissingSkinUploadedThenSeenAndWholeAppearanceForANewViewer) {
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  a_.send(0, move_request(x_of(first_x, 1000)));
  b_.send(0, move_request(x_of(first_x, 11000)));
  // In range: B gets A's (empty) appearance and with it A's session id.
  bytes first_sight = b_.receive_type(2, EVENT_TYPE_STOP_ALL_ANIMATIONS);
  ASSERT_EQ(first_sight.size(), 6u) << server_.trace_of_this_start();
  const uint16_t a_id = get_u16le(first_sight.data() + 4);

  // The skin is missing: A is told which slot.
  const bytes picture = upload_blob(photo_like(8, 8, 5), 0x01, 0, 0);
  const bytes picture_sig = signature_of(picture);
  a_.send(6, slot_request(REQUEST_TYPE_SET_SKIN, 2, picture_sig));
  bytes unknown = a_.receive_type(6, EVENT_TYPE_SKIN_UNKNOWN);
  ASSERT_EQ(unknown.size(), 8u) << server_.trace_of_this_start();
  EXPECT_EQ(get_u32le(unknown.data() + 4), 2u);

  // Uploaded and set again: B sees the new skin.
  upload(a_, texture_container_kind, picture);
  a_.send(6, slot_request(REQUEST_TYPE_SET_SKIN, 2, picture_sig));
  bytes skin = b_.receive_type(2, EVENT_TYPE_NEW_SKIN);
  ASSERT_EQ(skin.size(), 26u) << server_.trace_of_this_start();
  EXPECT_EQ(get_u16le(skin.data() + 4), a_id);
  EXPECT_EQ(get_u32le(skin.data() + 6), 2u);
  EXPECT_EQ(bytes(skin.begin() + 10, skin.end()), picture_sig);

  // A shape and an override too.
  const bytes shape(40, 0x33), animation(30, 0x44);
  upload(a_, 9, shape);
  upload(a_, animation_container_kind, animation);
  a_.send(6, shape_request(signature_of(shape)));
  a_.send(6, slot_request(REQUEST_TYPE_SET_ANIMATION_OVERRIDE, 4, signature_of(animation)));
  ASSERT_FALSE(b_.receive_type(2, EVENT_TYPE_NEW_ANIMATION_OVERRIDE).empty());

  // C walks in from 30 areas away and receives A's whole appearance.
  log_in(c_, *third_account_);
  c_.send(0, move_request(x_of(first_x + 30, 1000)));
  c_.send(0, move_request(x_of(first_x, 6000)));
  const std::vector<bytes> whole = appearance_of(c_, a_id, EVENT_TYPE_NEW_ANIMATION_OVERRIDE);
  std::vector<uint32_t> types;
  for (const bytes& job : whole) types.push_back(get_u32le(job.data()));
  ASSERT_EQ(types, (std::vector<uint32_t>{EVENT_TYPE_STOP_ALL_ANIMATIONS, EVENT_TYPE_NEW_SKIN,
                                          EVENT_TYPE_NEW_SHAPE,
                                          EVENT_TYPE_NEW_ANIMATION_OVERRIDE}))
      << server_.trace_of_this_start();
  EXPECT_EQ(bytes(whole[1].begin() + 10, whole[1].end()), picture_sig);
  EXPECT_EQ(bytes(whole[2].begin() + 6, whole[2].end()), signature_of(shape));
  EXPECT_EQ(get_u32le(whole[3].data() + 6), 4u);
  EXPECT_EQ(bytes(whole[3].begin() + 10, whole[3].end()), signature_of(animation));
}

}  // namespace
}  // namespace tavrin

// The webcam records of the avatars' frame step: the client events that
// change them and the view requests the pass sends.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "avatars/avatar_webcams.h"
#include "foundation/bytes.h"

namespace tavrin {
namespace {

constexpr uint16_t own = 3;
constexpr uint16_t peer = 9;

// Requests collect here in call order. The list outlives a single run, so both the fixture and
// each table row empty it first.
std::vector<std::pair<uint16_t, uint8_t>> sent;
void record_request(uint16_t avatar, uint8_t on) { sent.push_back({avatar, on}); }

// A move record whose position lies `east_mm` millimetres east of the origin.
std::vector<uint8_t> move_at(uint32_t east_mm) {
  // Coordinates are millimetres times 256, so 10000 mm is stored as 2560000. The second word is
  // the same 1000 mm for every avatar and adds nothing to the distance between two of them.
  std::vector<uint8_t> record(36, 0);
  put_u32le(&record[0], east_mm * 256);
  put_u32le(&record[4], 1000 * 256);
  put_u32le(&record[8], 0);
  return record;
}

// The pixel byte count is given apart from width and height so that a test can build a picture
// whose data does not fit its stated size.
std::vector<uint8_t> picture_data(uint32_t width, uint32_t height, int32_t connection, size_t pixel_bytes) {
  std::vector<uint8_t> data(avatar_webcam_picture_header + pixel_bytes, 0x7F);
  put_u32le(&data[0], width);
  put_u32le(&data[4], height);
  put_u32le(&data[8], uint32_t(connection));
  return data;
}

// One step of a scripted run. An event reads `kind`, `session` and `data`; a pass reads only the
// last three fields.
struct action {
  enum { event, pass } what;
  int32_t kind = 0;
  uint16_t session = 0;
  std::vector<uint8_t> data;
  bool automatic = false;
  int32_t people_range = -1;
  bool all_far = false;
};

action ev(int32_t kind, uint16_t session, std::vector<uint8_t> data = {}) {
  return {action::event, kind, session, std::move(data)};
}
// The default pass has automatic viewing off, so only an explicit wish can lead to a request.
action pass(bool automatic = false, int32_t people_range = -1, bool all_far = false) {
  return {action::pass, 0, 0, {}, automatic, people_range, all_far};
}

class AvatarWebcams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records live outside the fixture, so they are cleared on both sides of a test to keep
    // one test's avatars out of the next.
    clear_avatar_webcams();
    sent.clear();
  }
  void TearDown() override { clear_avatar_webcams(); }
  // Steps run strictly in the order given, and all passes of one call share the same `now`. A test
  // that needs time to move on calls this again with a later value.
  void run(const std::vector<action>& actions, uint32_t now = 1000) {
    for (const action& a : actions) {
      if (a.what == action::event) {
        apply_avatar_webcam_event(a.kind, a.session, a.data, own);
      } else {
        avatar_webcam_facts facts{own, a.automatic, a.people_range, a.all_far, now};
        run_avatar_webcam_pass(facts, record_request);
      }
    }
  }
};

// In these scripts event 0 places an avatar, 14 sets whether its webcam is available, 17 toggles
// the wish to view it, 15 answers whether viewing is on and 1 says that it left. A request goes
// out only in a pass, never from an event.
TEST_F(AvatarWebcams, ThePassAsksToViewAWishedAvailableAvatarOnceAndStopsWhenTheWishGoes) {
  using requests = std::vector<std::pair<uint16_t, uint8_t>>;
  const std::vector<uint8_t> on{1}, off{0};
  struct row {
    const char* what;
    std::vector<action> actions;
    requests expected;
  };
  // Distances are taken between the two avatars, not from the origin: with the peer at 10 m,
  // moving the own avatar to 61 m leaves 51 m and drops the wish. The automatic rows need both
  // limits to hold: 15000 mm passes 20 m and a range of 25600 but fails a range of 1000.
  const row rows[] = {
      {"wished and available: one request, none while it is pending",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(17, peer), pass(), pass()},
       {{peer, 1}}},
      {"not available: nothing",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(17, peer), pass()},
       {}},
      {"viewing answered, then the wish toggled off: the stop request",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(17, peer), pass(), ev(15, peer, on),
        pass(), ev(17, peer), pass(), pass()},
       {{peer, 1}, {peer, 0}}},
      {"viewing and the webcam turned off: the stop request",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(17, peer), pass(), ev(15, peer, on),
        ev(14, peer, off), pass()},
       {{peer, 1}, {peer, 0}}},
      {"event 18 clears every wish",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(17, peer), ev(18, own), pass()},
       {}},
      {"the wish is dropped beyond 50 m",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(51000)), ev(14, peer, on), ev(17, peer), pass()},
       {}},
      {"an avatar never placed is far away",
       {ev(14, peer, on), ev(17, peer), pass()},
       {}},
      {"the avatar that left while viewed is stopped",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(17, peer), pass(), ev(15, peer, on),
        ev(1, peer), pass()},
       {{peer, 1}, {peer, 0}}},
      {"automatic: within 20 m and the people list's range",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(15000)), ev(14, peer, on), pass(true, 25600)},
       {{peer, 1}}},
      {"automatic: beyond 20 m",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(21000)), ev(14, peer, on), pass(true, 25600)},
       {}},
      {"automatic: beyond the people list's range",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(15000)), ev(14, peer, on), pass(true, 1000)},
       {}},
      {"every avatar far (the chat edition)",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(17, peer), pass(false, -1, true)},
       {}},
      {"the own avatar moving away drops the wish",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(17, peer), ev(0, own, move_at(61000)),
        pass()},
       {}},
      {"other kinds leave the records alone",
       {ev(0, own, move_at(0)), ev(0, peer, move_at(10000)), ev(14, peer, on), ev(7, peer, std::vector<uint8_t>(20)),
        ev(17, peer), pass()},
       {{peer, 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // SetUp runs once for the whole table, so each row has to drop the records and requests of the
    // row before it.
    clear_avatar_webcams();
    sent.clear();
    run(r.actions);
    // The whole list is compared, so a repeated or reordered request fails as well as a missing
    // one. The rows that end in two passes rely on this.
    EXPECT_EQ(sent, r.expected);
  }
}

// A good picture is stored first, so that the malformed ones can be shown to leave it untouched.
TEST_F(AvatarWebcams, PicturesAreKeptWithTheirConnectionAndDroppedWhenViewingStops) {
  // A picture of 4 by 2 at four bytes a pixel needs exactly 32 bytes after the header.
  run({ev(15, peer, {1}), ev(16, peer, picture_data(4, 2, 41, 4 * 2 * 4))});
  const avatar_webcam* record = find_avatar_webcam(peer);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->viewing);
  EXPECT_EQ(record->picture_width, 4u);
  EXPECT_EQ(record->picture_height, 2u);
  EXPECT_EQ(record->picture.size(), 32u);
  EXPECT_EQ(record->serial, 41);

  struct bad {
    const char* what;
    std::vector<uint8_t> data;
  };
  // The first two miss the 32 bytes by one on either side. For 0x10000 by 0x10000 the byte count
  // is 2^34, which wraps to 0 in 32 bits and would then match the empty pixel data. The last ends
  // inside the third header word.
  const bad bads[] = {
      {"pixels short of the size", picture_data(4, 2, 42, 31)},
      {"pixels beyond the size", picture_data(4, 2, 42, 33)},
      {"a size whose product overflows 32 bits", picture_data(0x10000, 0x10000, 42, 0)},
      {"no header", std::vector<uint8_t>(11)},
  };
  for (const bad& b : bads) {
    SCOPED_TRACE(b.what);
    run({ev(16, peer, b.data)});
    EXPECT_EQ(find_avatar_webcam(peer)->serial, 41) << "dropped";
    EXPECT_EQ(find_avatar_webcam(peer)->picture.size(), 32u);
  }

  // Turning viewing off keeps the record but empties its picture and size, so a later viewing
  // cannot start with a stale image.
  run({ev(15, peer, {0})});
  EXPECT_FALSE(find_avatar_webcam(peer)->viewing);
  EXPECT_TRUE(find_avatar_webcam(peer)->picture.empty());
  EXPECT_EQ(find_avatar_webcam(peer)->picture_width, 0u);
}

// Event 1 marks the avatar as gone without removing its record; the passes that follow count it
// out.
TEST_F(AvatarWebcams, AGoneAvatarIsRemovedAfterSixtyRemovalPassesAtLeastASecondApart) {
  run({ev(14, peer, {1}), ev(1, peer)});
  uint32_t now = 5000;
  for (int i = 0; i < 59; ++i) {
    run({pass()}, now);
    // The interval runs from the last counted pass. If this one restarted it, the next pass, only
    // 500 ms later, would not count either and the record would outlive the test.
    run({pass()}, now + 500);  // within the same second: not counted
    now += 1000;
  }
  // 59 passes have counted, at 5000 up to 63000, and the record must still be there. The pass at
  // 64000 is the sixtieth and removes it.
  ASSERT_NE(find_avatar_webcam(peer), nullptr);
  run({pass()}, now);
  EXPECT_EQ(find_avatar_webcam(peer), nullptr);
}

// Once the table is full a new session gets no record and no older one is pushed out: the last
// session below the capacity is found, the first one past it is not.
TEST_F(AvatarWebcams, AtMost2048AvatarsHaveRecords) {
  for (uint32_t s = 0; s < avatar_webcam_capacity + 5; ++s) apply_avatar_webcam_event(14, uint16_t(s), {1}, own);
  EXPECT_NE(find_avatar_webcam(uint16_t(avatar_webcam_capacity - 1)), nullptr);
  EXPECT_EQ(find_avatar_webcam(uint16_t(avatar_webcam_capacity)), nullptr);
}

}  // namespace
}  // namespace tavrin

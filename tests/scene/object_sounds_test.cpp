// The scene's object sounds and the mixer's side of them: every set is one
// attach and every release one detach (so the mixer holds as many
// attachments as the table has users), a played sound goes out once with
// the record's descriptor at the given place, and a released record lingers
// its countdown of frames before it goes.
#include "scene/object_sounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace tavrin::test {
namespace {

// Kept outside the fixture because the player's hooks are free functions that have no fixture to
// write to. Each test empties it in `SetUp` or before the call it wants to look at.
std::vector<std::string> heard;

void attach(const object_sound& r) {
  heard.push_back("attach " + std::to_string(r.object_id) + " sound " + std::to_string(r.descriptor[0]) +
                  " radius " + std::to_string(get_u16le(r.descriptor.data() + sound_descriptor_at::radius)) +
                  " volume " + std::to_string(r.descriptor[sound_descriptor_at::volume]) + " at " +
                  std::to_string(r.area) + "/" + std::to_string(r.object_number));
}
void detach(uint32_t id) { heard.push_back("detach " + std::to_string(id)); }
// Unlike `attach`, this writes the x coordinate, so a test can tell the place given to the call
// from the one stored in the record.
void play_once(const object_sound& r) {
  heard.push_back("play " + std::to_string(r.object_id) + " sound " + std::to_string(r.descriptor[0]) + " at " +
                  std::to_string(r.area) + "/" + std::to_string(r.object_number) + " x " +
                  std::to_string(r.world_position[0]));
}

void moved(uint32_t id, const std::array<int32_t, 3>& at, uint16_t area, uint16_t number) {
  heard.push_back("moved " + std::to_string(id) + " to " + std::to_string(area) + "/" + std::to_string(number) +
                  " x " + std::to_string(at[0]));
}

// Bytes other than the sound, radius and volume stay zero. The radius is stored little-endian, as
// `attach` reads it back.
sound_descriptor descriptor(uint8_t sound, uint16_t radius, uint8_t volume) {
  sound_descriptor d{};
  d[0] = sound;
  put_u16le(d.data() + sound_descriptor_at::radius, radius);
  d[sound_descriptor_at::volume] = volume;
  return d;
}

class ObjectSounds : public ::testing::Test {
 protected:
  void SetUp() override {
    heard.clear();
    set_object_sound_player({attach, detach, play_once, moved});
  }
  // The records are cleared while the hooks are still installed, so a call made by the clearing
  // still has a receiver. An empty player then replaces them.
  void TearDown() override {
    clear_object_sounds();
    set_object_sound_player({});
  }
};

// The steps share one object, 7, and build on each other, so their order matters: the users run 1,
// 2, 1, 2, 1, 0, 1.
TEST_F(ObjectSounds, EachUserIsOneAttachment) {
  struct step {
    const char* what;
    bool set;  // else release
    uint8_t sound;
    uint16_t area, number;
    std::vector<std::string> heard;
    // `users` and `stopping` are the values expected after the step, not inputs to it.
    int32_t users;
    uint8_t stopping;
  };
  // Setting before releasing takes the count from 1 to 2 and back to 1 on a reload. It never
  // touches 0, so the record is not marked as stopping in between. The last step shows that a new
  // set on a lingering record clears that mark.
  const step steps[] = {
      {"first slot", true, 1, 5, 2, {"attach 7 sound 1 radius 30 volume 200 at 5/2"}, 1, 0},
      {"a reload sets before it releases", true, 1, 5, 2, {"attach 7 sound 1 radius 30 volume 200 at 5/2"}, 2, 0},
      {"... then releases the previous use", false, 0, 0, 0, {"detach 7"}, 1, 0},
      {"another sound in another area", true, 2, 6, 9, {"attach 7 sound 2 radius 30 volume 200 at 6/9"}, 2, 0},
      {"one use gone", false, 0, 0, 0, {"detach 7"}, 1, 0},
      {"the last use gone: stopping", false, 0, 0, 0, {"detach 7"}, 0, 1},
      {"set again while lingering", true, 2, 6, 9, {"attach 7 sound 2 radius 30 volume 200 at 6/9"}, 1, 0},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    heard.clear();
    if (s.set)
      set_object_sound(descriptor(s.sound, 30, 200), s.number, s.area, {1, 2, 3}, 7);
    else
      release_object_sound(7);
    EXPECT_EQ(heard, s.heard);
    // The record must be found even after the step that leaves no users, because it lingers. This
    // is an ASSERT since the next lines dereference the result.
    ASSERT_NE(find_object_sound(7), nullptr);
    EXPECT_EQ(find_object_sound(7)->users, s.users);
    EXPECT_EQ(find_object_sound(7)->stopping, s.stopping);
  }
}

TEST_F(ObjectSounds, APlayedSoundGoesOutOnceAtTheGivenPlace) {
  const int32_t place[3] = {1234, 5, 6};
  start_object_sound(8, place, 5, 2);
  EXPECT_TRUE(heard.empty()) << "an object without a sound record plays nothing";
  set_object_sound(descriptor(3, 10, 255), 2, 5, {0, 0, 0}, 8);
  heard.clear();
  // The record was set at 5/2 and x 0, but the call gives 5/4 and x 1234. The expected line shows
  // that the call's place wins while the sound still comes from the record.
  start_object_sound(8, place, 5, 4);
  EXPECT_EQ(heard, std::vector<std::string>{"play 8 sound 3 at 5/4 x 1234"});
  EXPECT_EQ(find_object_sound(8)->users, 1) << "playing once takes no user";
}

TEST_F(ObjectSounds, AReleasedRecordLingersItsCountdownThenGoes) {
  set_object_sound(descriptor(1, 10, 255), 0, 0, {}, 1);
  set_object_sound(descriptor(2, 10, 255), 0, 0, {}, 2);
  age_object_sounds();
  EXPECT_EQ(object_sounds().records.size(), 2u) << "nothing stops: nothing ages";
  release_object_sound(1);
  // These calls bring `linger` down to 0 without removing the record; it takes one more call to
  // remove it. A released record thus lasts `sound_linger_countdown` calls and goes on the next.
  for (int32_t frame = 0; frame < sound_linger_countdown; ++frame) age_object_sounds();
  ASSERT_NE(find_object_sound(1), nullptr) << "still lingering after the countdown's frames";
  EXPECT_EQ(find_object_sound(1)->linger, 0);
  age_object_sounds();
  EXPECT_EQ(find_object_sound(1), nullptr);
  ASSERT_NE(find_object_sound(2), nullptr) << "the record in use stays";
  EXPECT_EQ(object_sounds().changed, 0);
}

TEST_F(ObjectSounds, AMovedObjectsSoundsFollowIt) {
  // Object 4 has no record yet, and the hook must be called all the same, since a sound played
  // once may still be sounding for it.
  move_object_sounds(4, {10, 0, 0}, 5, 1);
  EXPECT_EQ(heard, std::vector<std::string>{"moved 4 to 5/1 x 10"}) << "played sounds follow without a record";
  set_object_sound(descriptor(1, 10, 255), 1, 5, {0, 0, 0}, 4);
  heard.clear();
  // One call does two things: it tells the player and rewrites the place in the record. The checks
  // below cover both.
  move_object_sounds(4, {20, 0, 0}, 6, 3);
  EXPECT_EQ(heard, std::vector<std::string>{"moved 4 to 6/3 x 20"});
  EXPECT_EQ(find_object_sound(4)->world_position[0], 20) << "the record's place, which vehicles read";
  EXPECT_EQ(find_object_sound(4)->area, 6);
  EXPECT_EQ(find_object_sound(4)->object_number, 3);
}

}  // namespace
}  // namespace tavrin::test

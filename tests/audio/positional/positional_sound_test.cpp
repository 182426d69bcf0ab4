// The positional mixer over a fake camera and scene, the scene's own table
// of sound entries and SDL's disk audio driver: gains by distance, volume
// and direction, the instances of an object, the mixing clock, and what
// reaches the output file.
#include "audio/positional/positional_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "audio/positional/sound_event.h"
#include "client/core/preferences.h"
#include "client/core/setting_events.h"
#include "platform/clock.h"
#include "scene/resources/resource_cache.h"
#include "tests/audio/audio_driver_fixture.h"

namespace tavrin {
namespace {

// Drives the mixer with a clock of its own, `now_`. A test places objects, queues an event with
// `play` and updates, which gives the event a slot and requests its sound; `arrive` then hands in
// the PCM, and an update 200 ms later mixes it. Camera and scene are lambdas over the fixture's
// members, so a test moves things by changing a map or `orientation_`. A metre is 1000 in the
// whole part, and 1000 x 256 = 256000.
constexpr uint32_t metre = 256000;  // 24.8 fixed point units
// Far enough from zero that places left of or behind the listener stay positive in unsigned
// coordinates: 10 m to the left is 0x20000000 - 2560000.
constexpr uint32_t origin = 0x20000000;
constexpr uint32_t start_time = 5000;

resource_signature sig(uint8_t n) {
  resource_signature s{};
  s[0] = n;
  return s;
}

// A place `right`, `ahead` and `up` metres from the listener (x right, y
// ahead, z up with the camera unturned).
sound_place at(float right, float ahead, float up = 0) {
  // Offsets go through a signed 64-bit integer because converting a negative float straight to
  // unsigned is undefined.
  return {uint32_t(int64_t(origin) + int64_t(right * metre)), uint32_t(int64_t(origin) + int64_t(ahead * metre)),
          uint32_t(int64_t(origin) + int64_t(up * metre))};
}

class PositionalSound : public test::AudioDriverTest {
 protected:
  void SetUp() override {
    test::AudioDriverTest::SetUp();
    use_driver("disk");
    resource_request_hooks requests;
    requests.request = [this](uint8_t kind, uint8_t, const uint8_t*, uint8_t) { requested_.push_back(kind); };
    requests.cancel = [](uint8_t, uint8_t, const uint8_t*) {};
    cache_ = std::make_unique<resource_cache>(resource_gpu_hooks{}, requests);
    set_sound_record_source(cache_.get());
    for (auto [offset, value] : {std::pair{preference::master_volume, 100u}, {preference::ambient_volume, 100u},
                                 {preference::played_volume, 100u}, {preference::sound_max_distance, 1024u}})
      set_preference_u32(offset, value);
    positional_sound_world world;
    world.listener = [] { return at(0, 0); };
    world.camera_orientation = [this] { return orientation_; };
    world.locate_object_in_view = [this](int32_t id) -> std::optional<object_location> {
      auto found = objects_.find(id);
      if (found == objects_.end()) return std::nullopt;
      return object_location{found->second, 7, uint16_t(id)};
    };
    world.mark_has_sound = [this](int32_t id) { marked_.push_back(id); };
    world.avatar_place = [this](uint32_t session) -> std::optional<sound_place> {
      auto found = avatars_.find(session);
      if (found == avatars_.end()) return std::nullopt;
      return found->second;
    };
    world.post_event_marker = [this](const sound_place&) { ++markers_; };
    set_positional_sound_world(world);
    start_positional_sounds(start_time);
  }
  void TearDown() override {
    // The mixer ends before its record source is withdrawn, and the cache goes after both, so the
    // source never points at a destroyed cache. The mixer may already have been ended by the test,
    // as in the click test.
    end_positional_sounds();
    set_sound_record_source(nullptr);
    cache_.reset();
    test::AudioDriverTest::TearDown();
  }

  void play(int32_t id, uint8_t signature, uint16_t max_distance, uint8_t volume) {
    push_sound_record(write_sound_event({id, sig(signature), max_distance, volume}));
  }
  // The decoded PCM of a sound arrives from the download thread.
  void arrive(uint8_t signature, const std::vector<int16_t>& samples) {
    resource_record record;
    record.kind = record_sound_decoded;
    record.signature = sig(signature);
    record.bytes.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      record.bytes[2 * i] = uint8_t(samples[i]);
      record.bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    cache_->complete_resource(record);
  }
  // Events and records now, then one mix of 200 ms (8820 frames).
  void mix_200ms() {
    // The first update takes up the waiting events without moving the clock; the second has 200 ms
    // to mix, 44100 x 0.2 = 8820 frames.
    update_3d_sounds(now_);
    now_ += 200;
    update_3d_sounds(now_);
  }
  std::pair<int, int> first_frame() const {
    const std::vector<int16_t>& mix = last_positional_mix();
    return mix.size() >= 2 ? std::pair<int, int>{mix[0], mix[1]} : std::pair<int, int>{0, 0};
  }

  std::unique_ptr<resource_cache> cache_;
  std::vector<uint8_t> requested_;
  std::array<float, 9> orientation_{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::map<int32_t, sound_place> objects_;
  std::map<uint32_t, sound_place> avatars_;
  std::vector<int32_t> marked_;
  int markers_ = 0;
  uint32_t now_ = start_time;
};

const std::vector<int16_t> steady(size_t frames, int16_t value = 10000) { return std::vector<int16_t>(frames, value); }

TEST_F(PositionalSound, GainsFollowDistanceVolumeAndDirection) {
  // The expected gains fit ears whose axes point halfway between sideways and ahead, each taking
  // 0.5 x (1 + cosine of the angle to the sound). A sound to the right is 45 degrees off the right
  // axis and 135 off the left, giving 0.854 and 0.146; one ahead is 45 off both; one above is 90
  // off both, giving 0.5.
  const float side = 0.5f * (1 + 0.70710677f), other = 0.5f * (1 - 0.70710677f);
  // Turned to face world +x: its right is world -y.
  const std::array<float, 9> facing_x{0, 0, -1, 0, 1, 0, 1, 0, 0}, unturned{1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct gain_case {
    const char* what;
    sound_place place;
    uint16_t max_distance;
    uint8_t volume;
    uint32_t master;
    std::array<float, 9> camera;
    float left, right;  // gains
  };
  // Distance counts as (1 - distance / maximum) squared: 0.81 at 10 m of 100, 0.25 at 50. Volume
  // is a share of 255, so 51 is 0.2. At 10 m to the right, 10000 x 0.81 x 0.146 gives about 1186
  // on the left, against 6914 on the right. At the listener there is no direction, so both ears
  // get the full gain.
  const std::vector<gain_case> cases = {
      {"at the listener: full, no halving", at(0, 0), 100, 255, 100, unturned, 1, 1},
      {"10 m to the right", at(10, 0), 100, 255, 100, unturned, 0.81f * other, 0.81f * side},
      {"10 m to the left", at(-10, 0), 100, 255, 100, unturned, 0.81f * side, 0.81f * other},
      {"half distance ahead: a quarter", at(0, 50), 100, 255, 100, unturned, 0.25f * side, 0.25f * side},
      {"straight above", at(0, 0, 10), 100, 255, 100, unturned, 0.81f * 0.5f, 0.81f * 0.5f},
      {"half volume", at(0, 0), 100, 51, 100, unturned, 0.2f, 0.2f},
      {"master at 40 %", at(0, 0), 100, 255, 40, unturned, 0.4f, 0.4f},
      {"to the right, camera facing it", at(10, 0), 100, 255, 100, facing_x, 0.81f * side, 0.81f * side},
      {"ahead, camera turned right", at(0, 10), 100, 255, 100, facing_x, 0.81f * side, 0.81f * other},
  };
  int32_t id = 1;
  for (const gain_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_preference_u32(preference::master_volume, c.master);
    orientation_ = c.camera;
    objects_[id] = c.place;
    // A new id and signature for each case, so PCM that arrived for an earlier case cannot serve
    // this one.
    play(id, uint8_t(id), c.max_distance, c.volume);
    update_3d_sounds(now_);
    arrive(uint8_t(id), steady(44100));
    now_ += 200;
    update_3d_sounds(now_);
    const auto [left, right] = first_frame();
    EXPECT_NEAR(left, 10000 * c.left, 2);
    EXPECT_NEAR(right, 10000 * c.right, 2);
    stop_all_sounds(now_);
    ++id;
  }
}

TEST_F(PositionalSound, AMasterVolumeOfZeroKeepsOnlyTheTestSound) {
  set_preference_u32(preference::master_volume, 0);
  // At the listener and so well within range: it is the master volume that drops this event.
  // Object 0 is given no place, as the test sound needs none.
  objects_[9] = at(0, 0);
  play(9, 1, 100, 255);
  play(0, 2, 1024, 255);
  update_3d_sounds(now_);
  ASSERT_EQ(positional_sound_slots().size(), 1u);
  EXPECT_EQ(positional_sound_slots()[0].object_id, 0);
  arrive(2, steady(44100));
  now_ += 200;
  update_3d_sounds(now_);
  EXPECT_EQ(first_frame(), (std::pair<int, int>{10000, 10000}));
  // The all-zero signature stops it.
  push_sound_record(write_sound_event({0, resource_signature{}, 1024, 255}));
  update_3d_sounds(now_);
  EXPECT_EQ(positional_sound_slots().size(), 0u);
}

TEST_F(PositionalSound, APlayedSoundEndsAfterOnePassAndLingers) {
  objects_[3] = at(0, 0);
  play(3, 1, 100, 255);
  update_3d_sounds(now_);
  arrive(1, steady(1000));
  now_ += 200;
  update_3d_sounds(now_);
  const std::vector<int16_t>& mix = last_positional_mix();
  ASSERT_EQ(mix.size(), 2u * 8820u);
  // The mix is interleaved stereo, so 2 x 999 is the left sample of the sound's last frame and 2 x
  // 1000 the first one after its end.
  EXPECT_EQ(mix[2 * 999], 10000);
  EXPECT_EQ(mix[2 * 1000], 0);
  ASSERT_EQ(positional_sound_slots().size(), 1u);
  EXPECT_EQ(positional_sound_slots()[0].finished, 1);
  EXPECT_EQ(positional_sound_slots()[0].linger, finished_linger_frames);
  // The linger counts updates, not time: `now_` stands still here, the slot outlasts
  // `finished_linger_frames` updates and the next one removes it.
  for (uint32_t frame = 0; frame < finished_linger_frames; ++frame) update_3d_sounds(now_);
  EXPECT_EQ(positional_sound_slots().size(), 1u);
  update_3d_sounds(now_);
  EXPECT_EQ(positional_sound_slots().size(), 0u);
  EXPECT_EQ(requested_, (std::vector<uint8_t>{sound_container_kind}));
}

TEST_F(PositionalSound, SixteenInstancesThenTheSeventeenthIsDropped) {
  objects_[4] = at(3, 0);
  for (int i = 0; i < 17; ++i) play(4, 1, 100, 255);
  update_3d_sounds(now_);
  ASSERT_EQ(positional_sound_slots().size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(positional_sound_slots()[i].instance, i + 1);
    EXPECT_EQ(positional_sound_slots()[i].object_index, 4);
  }
  // The marker is posted for the seventeenth event too, while the object is marked just for the
  // sixteen that got a slot.
  EXPECT_EQ(markers_, 17);
  EXPECT_EQ(marked_.size(), 16u);
  // One record serves them all.
  EXPECT_EQ(requested_.size(), 1u);
}

TEST_F(PositionalSound, EventsThatCannotBePlacedOrAreTooFarAreDropped) {
  // An attachment id has the top bit set, the avatar's session from bit 8 up and a number in the
  // low byte: session 12 with 3 is 0x80000C03.
  const int32_t attachment = int32_t(0x80000000u + (12u << 8) + 3);
  avatars_[12] = at(100, 0);
  objects_[5] = at(200, 0);
  struct drop_case {
    const char* what;
    int32_t id;
    uint16_t max_distance;
    bool kept;
    uint16_t kept_distance;
  };
  // An event is kept up to its maximum distance plus 64 m, limit included: for an object at 200 m,
  // 136 + 64 passes and 135 + 64 = 199 does not. An attachment's maximum is first cut to 64, so
  // its limit is 128 m whatever the event asks.
  const std::vector<drop_case> cases = {
      {"attachment cut to 64 m, within 64 + 64", attachment, 1000, true, 64},
      {"object at 200 m with 136 + 64", 5, 136, true, 136},
      {"object at 200 m with 135 + 64", 5, 135, false, 0},
      {"object not in view", 6, 1000, false, 0},
      {"avatar not known", int32_t(0x80000000u + (13u << 8)), 1000, false, 0},
  };
  for (const drop_case& c : cases) {
    SCOPED_TRACE(c.what);
    play(c.id, 1, c.max_distance, 255);
    update_3d_sounds(now_);
    ASSERT_EQ(positional_sound_slots().size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(positional_sound_slots()[0].max_distance, c.kept_distance);
      stop_all_sounds(now_);
    }
  }
  avatars_[12] = at(130, 0);
  play(attachment, 1, 1000, 255);
  update_3d_sounds(now_);
  EXPECT_EQ(positional_sound_slots().size(), 0u);
}

TEST_F(PositionalSound, TheClockMixesWholeChunksAndRestartsAfterASecond) {
  play(0, 1, 1024, 255);
  update_3d_sounds(now_);
  arrive(1, steady(44100));
  struct clock_case {
    uint32_t advance;
    uint64_t frames_added;
  };
  // A chunk is 10 ms, 441 frames. 19 ms waits; 16 more make 35, so three chunks go out and 5 ms
  // stay; 15 more make 20, two chunks. The long gap is discarded and counting starts afresh, so 25
  // ms gives two chunks again. The steps mix 11907 frames in all, so the 44100-frame sound never
  // runs out.
  const std::vector<clock_case> steps = {
      {150, 0},      // nothing played at the last mix: wait 200 ms
      {50, 8820},    // 200 ms
      {19, 0},       // under 20 ms
      {16, 1323},    // 35 ms: three chunks, 5 ms carried
      {15, 882},     // 20 ms with the carry
      {1001, 0},     // more than a second: no burst
      {25, 882},
  };
  for (const clock_case& s : steps) {
    const uint64_t before = positional_frames_written();
    now_ += s.advance;
    update_3d_sounds(now_);
    EXPECT_EQ(positional_frames_written() - before, s.frames_added) << "after " << s.advance << " ms";
  }
}

TEST_F(PositionalSound, AmbientSoundsLoopWhileAttached) {
  // Attachments are counted: after two, the first detach below leaves the sound playing and the
  // second ends it.
  attach_ambient_sound(8, sig(1), 100, 255, at(0, 0), 2, 3);
  attach_ambient_sound(8, sig(1), 100, 255, at(0, 0), 2, 3);
  mix_200ms();
  arrive(1, steady(1000));
  now_ += 200;
  update_3d_sounds(now_);
  // Looped: 8820 frames of a 1000-sample sound all carry it.
  const std::vector<int16_t>& mix = last_positional_mix();
  ASSERT_EQ(mix.size(), 2u * 8820u);
  // Frame 8819 falls in the ninth pass, at sample 819.
  EXPECT_EQ(mix[2 * 8819], 10000);
  detach_ambient_sound(8);
  EXPECT_EQ(positional_sound_slots()[0].finished, 0);
  detach_ambient_sound(8);
  EXPECT_EQ(positional_sound_slots()[0].finished, 1);
  // Attached again while lingering: it plays on.
  attach_ambient_sound(8, sig(1), 100, 255, at(0, 0), 2, 3);
  EXPECT_EQ(positional_sound_slots()[0].finished, 0);
  // Stop all with it still attached is traced, not fatal.
  stop_all_sounds(now_);
  EXPECT_EQ(positional_sound_slots().size(), 0u);
  process_trace().close();
  EXPECT_NE(file_text(trace_path()).find("still attached"), std::string::npos);
}

TEST_F(PositionalSound, AClickAtTheRightEarReachesTheOutputFile) {
  objects_[2] = at(10, 0);
  std::vector<int16_t> click(44100, 0);
  // One non-zero sample makes one non-zero frame in the output, so the click is found by looking
  // for the first byte that is not zero.
  click[0] = 20000;
  play(2, 1, 100, 255);
  update_3d_sounds(now_);
  arrive(1, click);
  now_ += 200;
  update_3d_sounds(now_);
  // Counts frames handed to the output, which the device plays later; hence the wait below.
  EXPECT_EQ(positional_frames_written(), 8820u);
  // The device plays the priming silence (and silence whenever its queue ran
  // dry) before the click: wait until the click's frame was written.
  auto click_written = [&] {
    const std::string text = file_text(played_path());
    const size_t first = text.find_first_not_of('\0');
    // The first non-zero byte may lie inside a frame, so it is rounded down to the 4-byte frame
    // start (two channels of two bytes), and the whole frame must be there.
    return first != std::string::npos && text.size() >= (first & ~size_t(3)) + 4;
  };
  for (wait_deadline d; d.open() && !click_written();) sleep_ms(10);
  end_positional_sounds();
  const std::string played = file_text(played_path());
  const size_t first = played.find_first_not_of('\0');
  ASSERT_NE(first, std::string::npos);
  const size_t at_frame = first & ~size_t(3);
  ASSERT_GE(at_frame, 1024u);
  ASSERT_LE(at_frame + 4, played.size());
  // `char` may be signed, so each byte passes through `uint8_t`; otherwise a low byte of 0x80 or
  // more would set all bits of the high byte.
  auto sample = [&](size_t at_byte) { return int16_t(uint8_t(played[at_byte]) | uint8_t(played[at_byte + 1]) << 8); };
  EXPECT_NEAR(sample(at_frame), 20000 * 0.81f * 0.5f * (1 - 0.70710677f), 1);
  EXPECT_NEAR(sample(at_frame + 2), 20000 * 0.81f * 0.5f * (1 + 0.70710677f), 1);
  // Silence alone may follow, which shows that the click was played once.
  EXPECT_EQ(played.find_first_not_of('\0', at_frame + 4), std::string::npos);
}

}  // namespace
}  // namespace tavrin

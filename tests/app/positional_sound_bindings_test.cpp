// The positional mixer bound into the client: a PLAY_SOUND event taken by
// the client core's handler is placed at an object in view, heard through
// the camera's ears (louder on the side the object is on, the other side
// once the own avatar, and the camera with it, has turned round) and
// written by SDL's disk driver; the own avatar places its attachments'
// sounds; the module reset stops every sound before the scene's cache is
// made again and the next sound comes from the new cache; the Active
// Sounds window's domain names arrive with the mode-3 short information.
#include "app/positional_sound_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/camera_bindings.h"
#include "app/own_avatar_sync_bindings.h"
#include "app/scene_object_bindings.h"
#include "audio/active_sounds/active_sound_rows.h"
#include "audio/positional/positional_sound.h"
#include "audio/positional/sound_event.h"
#include "client/core/camera_inputs.h"
#include "client/core/channel4_events.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/domain_table.h"
#include "client/core/frame_driver.h"
#include "client/core/object_loader.h"
#include "client/core/object_loader_queues.h"
#include "client/core/object_windows.h"
#include "client/core/own_position.h"
#include "client/core/preferences.h"
#include "client/core/resource_table_hooks.h"
#include "client/core/scene_step_hooks.h"
#include "client/core/setting_events.h"
#include "client/core/sound_hooks.h"
#include "foundation/bytes.h"
#include "graphics/passes/sound_step.h"
#include "scene/movement/movement_hooks.h"
#include "scene/movement/own_avatar_sync.h"
#include "scene/movement/own_movement_state.h"
#include "scene/object_map.h"
#include "scene/object_sounds.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "scene/timed_entries.h"
#include "tests/audio/audio_driver_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

// An area's 16-bit key is x in the low byte and y in the high one, so 3 and 4 give 3 + 4 * 256 =
// 1027, the value the scene's area lookups below are made with.
constexpr uint8_t area_x = 3, area_y = 4;
constexpr uint32_t object_id = 900;
constexpr uint16_t own_session = 7;
constexpr uint32_t start_tick = 10000;

// The rotation and the axes are two forms of the same turn and have to agree: half a turn about
// the up axis negates the first and third axes and keeps the second. Without the turn the record's
// defaults stand, which the tests take as facing north.
own_position_record own_at(float x, bool turned_round) {
  own_position_record r;
  r.x = x;
  r.y = 2000;
  r.z = 30000;
  r.area_x = area_x;
  r.area_z = area_y;
  if (turned_round) {  // heading pi: facing south
    const float rotation[4] = {0, 1, 0, 0}, axes[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    std::copy(rotation, rotation + 4, r.rotation);
    std::copy(axes, axes + 9, r.axes);
  }
  return r;
}

// Only the first byte differs between signatures, and it is the byte the request hook records, so
// a sound can be followed by its number from event to request to arrival.
resource_signature sig(uint8_t n) {
  resource_signature s{};
  s[0] = n;
  return s;
}

// Each test runs the bound modules for real and replaces only the download: the cache's requests
// end in `requested_`, and the test hands over the decoded sound itself with `click_arrives`. Time
// moves only through `now_`, so what is mixed does not depend on the machine's speed.
class PositionalSoundBindings : public AudioDriverTest {
 protected:
  void SetUp() override {
    AudioDriverTest::SetUp();
    use_driver("disk");
    for (auto [offset, value] : {std::pair{preference::master_volume, 100u}, {preference::ambient_volume, 100u},
                                 {preference::played_volume, 100u}, {preference::sound_max_distance, 1024u}})
      set_preference_u32(offset, value);
    own_session_id = own_session;
    bind_scene_objects_in_view();
    // As the program binds them: the own place is the movement's, handed
    // over from the client core.
    bind_own_avatar_sync();
    bind_camera();
    bind_positional_sounds();
    make_cache();
    client_resource_table_hooks tables;
    tables.free = free_scene_resources;
    // Run by the loader's reset after the free. It captures nothing and finds the fixture through
    // `current`, so the new cache reports its requests to the same `requested_` as the old one.
    tables.create = [] { current->make_cache(); };
    set_client_resource_table_hooks(tables);
    current = this;
    reset_object_views();
    take_object_queue();
    take_sound_records();
    take_stand_in_calls();
    set_frame_tick(start_tick);
    reset_3d_sound();  // module reset step 28: opens the output
    turn_camera(false);
  }
  void TearDown() override {
    // This comes first, while the table hooks are still bound, so that objects release their
    // resources before the cache goes. The reset also makes a new cache through the create hook,
    // which is why `free_scene_resources` is still needed further down. The hooks are emptied only
    // after the steps that run through them.
    reset_object_loader_tables();
    run_reset_object_map();
    clear_domain_table();
    end_positional_sounds();
    free_scene_resources();
    set_client_sound_hooks({});
    set_3d_sound_step(nullptr);
    set_positional_sound_world({});
    set_sound_record_source(nullptr);
    set_client_object_step_hooks({});
    set_client_resource_table_hooks({});
    set_objects_side_hooks({});
    reset_own_position();
    set_own_position_hooks({});
    set_own_movement_hooks({});
    set_own_avatar_sync_hooks({});
    set_timed_entry_hooks({});
    reset_own_movement();
    clear_domain_names();
    AudioDriverTest::TearDown();
  }

  void make_cache() {
    resource_request_hooks requests;
    // Requests of other kinds are dropped, and nothing is downloaded: a sound stays without data
    // until a test completes it. The list is never cleared within a test, so requests made before
    // and after a reset add up.
    requests.request = [this](uint8_t kind, uint8_t, const uint8_t s[16], uint8_t) {
      if (kind == 12) requested_.push_back(s[0]);
    };
    create_scene_resources({}, requests);
  }

  // The own avatar at the object's height, 10 m west of it; the camera
  // reset behind the avatar.
  void turn_camera(bool turned_round) {
    // The avatar stands at 30000 and the object at 40000; the difference of 10000 is 10 m, as
    // positions count millimetres. Only the heading changes between calls, so a change in panning
    // can come from nothing else.
    place_own_avatar(own_at(30000, turned_round));
    set_camera_mode(camera_command_reset);
    run_update_camera();
  }

  void load_object_10m_east() {
    uint8_t key[9] = {};
    put_u32le(key, 42);
    // The area has to be queued before the row, since the row's object is stored in a slot of that
    // area. After a module reset both are needed again.
    put_object_area_enters({area_x, area_y}, 4, key);
    load_object_row(0);
  }

  // The object's row again; with an ambient sound (radius 100 m, full
  // volume) when `ambient` is not 0.
  void load_object_row(uint8_t ambient) {
    uint8_t row[loader_page0_size] = {}, parts[loader_parts_size] = {}, oash[loader_oash_size] = {};
    if (ambient) {
      // The first signature byte is the ambient number, so the slot's signature can be compared
      // with `sig(ambient)`. The radius takes two bytes and the volume the one after them.
      row[cached_object_sound_sign] = ambient;
      put_u16le(row + cached_object_sound_parameters, 100);
      row[cached_object_sound_parameters + 2] = 255;
    }
    row[cached_object_x] = area_x, row[cached_object_x + 1] = area_y;
    // Each coordinate is 16 bits wide, counted in millimetres within the area, so it cannot pass
    // 65535. The order is east, up, north.
    put_u16le(row + cached_object_position, 40000);      // east
    put_u16le(row + cached_object_position + 2, 2000);   // up
    put_u16le(row + cached_object_position + 4, 30000);  // north
    // The object's number is also its index in the area's slots: 2 here is `slots[2]` and the
    // sound slot's `object_index` later.
    put_u16le(row + cached_object_nr, 2);
    put_u32le(row + cached_object_id, object_id);
    put_object_one_object(row, parts, oash);
    run_object_queue();
  }

  void run_object_queue() {
    // One frame may leave records waiting when its budget runs out, so frames are run until none
    // are left. At least one frame runs even with an empty queue.
    do run_update_objects_in_view();
    while (object_records_waiting() > 0);
  }

  // Looks under 0, where the objects' ambient sounds are kept; sounds started by an event are
  // found under 1. The pointer goes into the live slot table, so the tests fetch it again after
  // each change instead of keeping it.
  const sound_slot* ambient_slot() const {
    const int32_t found = positional_sound_slots().find_sound_slot(int32_t(object_id), 0);
    return found < 0 ? nullptr : &positional_sound_slots()[uint32_t(found)];
  }

  // The server's event as the channel's handler takes it.
  void play_sound_event(int32_t id, uint8_t signature) {
    // The job is the four-byte event type followed by the event record, and the handler answers 0
    // when it has taken it.
    std::vector<uint8_t> job(4 + sound_event_size);
    put_u32le(job.data(), EVENT_TYPE_PLAY_SOUND);
    const auto record = write_sound_event({id, sig(signature), 100, 255});
    std::copy(record.begin(), record.end(), job.begin() + 4);
    ASSERT_EQ(treat_event_play_sound(0, job.data(), uint32_t(job.size()), false), 0);
  }

  // The decoded PCM arrives from the download thread: one click.
  void click_arrives(uint8_t signature) {
    resource_record record;
    record.kind = record_sound_decoded;
    record.signature = sig(signature);
    // 4000 bytes are 2000 samples of 16 bits. Only the first is not zero, so a click played once
    // leaves exactly one loud frame in the output, which the tests can count and compare.
    record.bytes.assign(2 * 2000, 0);
    put_u16le(record.bytes.data(), 20000);
    scene_resources().complete_resource(record);
  }

  // One frame through the draw schedule's step, then 200 ms later another:
  // the second mixes 200 ms.
  void two_frames() {
    // The first frame repeats the tick the previous call ended on, so no time has passed for it:
    // one call runs at 10000 and 10200, the next at 10200 and 10400. It lets the mixer take up new
    // events and arrivals before the 200 ms are mixed.
    set_frame_tick(now_);
    run_3d_sound_step();
    now_ += 200;
    set_frame_tick(now_);
    run_3d_sound_step();
  }

  std::pair<int, int> first_frame() const {
    // The mix holds left and right samples in turn. An empty mix gives two zeros, which fails the
    // tests' checks for a sound above 0.
    const std::vector<int16_t>& mix = last_positional_mix();
    return mix.size() >= 2 ? std::pair<int, int>{mix[0], mix[1]} : std::pair<int, int>{0, 0};
  }

  // The frames of the output file that are not silent.
  std::vector<std::pair<int, int>> loud_frames() const {
    const std::string played = file_text(played_path());
    std::vector<std::pair<int, int>> out;
    // Four bytes make one stereo frame. The device may still be writing while the file is read, so
    // an incomplete frame at the end is left out.
    for (size_t at = 0; at + 4 <= played.size(); at += 4) {
      // The bytes are made unsigned first, or a low byte of 0x80 and above would extend its sign
      // over the high byte. The bytes 0x20 0x4E give 0x4E20, which is 20000; the outer cast brings
      // back negative samples.
      const int left = int16_t(uint8_t(played[at]) | uint8_t(played[at + 1]) << 8);
      const int right = int16_t(uint8_t(played[at + 2]) | uint8_t(played[at + 3]) << 8);
      if (left != 0 || right != 0) out.push_back({left, right});
    }
    return out;
  }

  static PositionalSoundBindings* current;
  std::vector<uint8_t> requested_;
  uint32_t now_ = start_tick;
};

PositionalSoundBindings* PositionalSoundBindings::current = nullptr;

TEST_F(PositionalSoundBindings, AnObjectsSoundIsPannedByTheCameraAndWrittenToTheOutput) {
  load_object_10m_east();
  play_sound_event(int32_t(object_id), 1);
  // No data is there yet: these frames place the sound and ask for its container, and the sound
  // waits for it.
  two_frames();
  EXPECT_EQ(requested_, std::vector<uint8_t>{1}) << "the sound's container is asked for";
  click_arrives(1);
  two_frames();
  const auto [left, right] = first_frame();
  EXPECT_GT(right, 2 * left) << "facing north: the object in the east is on the right";
  EXPECT_GT(left, 0);

  turn_camera(true);
  // A new signature makes the cache ask again, so the second click is a sound of its own and not
  // the first one's data.
  play_sound_event(int32_t(object_id), 2);
  two_frames();
  click_arrives(2);
  two_frames();
  const auto [left_turned, right_turned] = first_frame();
  EXPECT_GT(left_turned, 2 * right_turned) << "facing south: the object in the east is on the left";
  EXPECT_GT(right_turned, 0);

  // Both clicks reach the device after the priming silence.
  for (wait_deadline d; d.open() && loud_frames().size() < 2;) sleep_ms(10);
  // `TearDown` makes this call once more, so it has to bear being made twice.
  end_positional_sounds();
  const auto loud = loud_frames();
  ASSERT_EQ(loud.size(), 2u);
  // The pairs must match exactly, as the driver writes the samples just as they were mixed.
  EXPECT_EQ(loud[0], (std::pair<int, int>{left, right}));
  EXPECT_EQ(loud[1], (std::pair<int, int>{left_turned, right_turned}));
}

TEST_F(PositionalSoundBindings, TheOwnAvatarPlacesItsAttachmentsSounds) {
  struct attachment_case {
    const char* what;
    uint16_t session;
    bool heard;
  };
  const attachment_case cases[] = {{"the own avatar's attachment", own_session, true},
                                   {"another avatar's attachment: not placed yet", 8, false}};
  position_record own;
  own.position = {30000, 2000, 30000};
  own.area_x = area_x;
  own.area_y = area_y;
  place_own_avatar_at(own);
  uint8_t signature = 1;
  for (const attachment_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The id has the top bit set and the session from bit 8 up: session 7 gives 0x80000701 and
    // session 8 gives 0x80000801. As a signed number it is negative, unlike the scene object's id
    // 900.
    const int32_t id = int32_t(0x80000000u + (uint32_t(c.session) << 8) + 1);
    play_sound_event(id, signature);
    run_update_3d_sounds(now_);
    EXPECT_EQ(positional_sound_slots().find_sound_slot(id, 1) >= 0, c.heard);
    ++signature;
  }
}

TEST_F(PositionalSoundBindings, TheModuleResetStopsEverySoundBeforeTheCacheIsMadeAgain) {
  load_object_10m_east();
  play_sound_event(int32_t(object_id), 1);
  two_frames();
  click_arrives(1);
  // Makes sure a slot exists before the reset, or finding none afterwards would prove nothing.
  ASSERT_EQ(positional_sound_slots().size(), 1u);
  // The loader's reset: sounds stopped, the cache freed and made again.
  reset_object_loader_tables();
  EXPECT_EQ(positional_sound_slots().size(), 0u);
  const std::vector<std::string> calls = take_stand_in_calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "reset_scene_sounds"), calls.end());
  load_object_10m_east();
  play_sound_event(int32_t(object_id), 1);
  two_frames();
  // The old cache already held sound 1, so the second request can only come from a cache that
  // began empty.
  EXPECT_EQ(requested_, (std::vector<uint8_t>{1, 1})) << "asked again of the new cache";
  click_arrives(1);
  two_frames();
  EXPECT_GT(first_frame().second, 0);
}

TEST_F(PositionalSoundBindings, TheModeThreeShortInformationFillsTheDomainNames) {
  struct name_case {
    uint32_t domain;
    std::u16string name;
  };
  const std::vector<name_case> cases = {
      {11, u"Harbour"}, {12, u""}, {13, std::u16string(32, u'x')}};
  // Twelve bytes come before the entries: the event type, the mode and the number of entries, four
  // bytes each.
  std::vector<uint8_t> job(12 + cases.size() * domain_short_info_size, 0);
  put_u32le(job.data(), EVENT_TYPE_GET_DOMAINS_SHORT_INFO);
  put_u32le(job.data() + 4, 3);
  put_u32le(job.data() + 8, uint32_t(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    uint8_t* entry = job.data() + 12 + i * domain_short_info_size;
    put_u32le(entry + 8, cases[i].domain);
    for (size_t u = 0; u < cases[i].name.size(); ++u) put_u16le(entry + 12 + 2 * u, cases[i].name[u]);
    // The name begins at byte 12 and has room for 32 units of two bytes, so it ends at 12 + 64 =
    // 76, where this field begins. The third name fills its room and has no closing zero; a reader
    // that went on to look for one would take 0xFFFF into the name.
    put_u16le(entry + 76, 0xFFFF);  // the traffic field right after a full name
  }
  ASSERT_EQ(treat_event_get_domains_short_info(4, 0, job.data(), uint32_t(job.size())), 0);
  for (const name_case& c : cases) {
    domain_name_entry found;
    ASSERT_TRUE(find_domain_name(found, c.domain)) << c.domain;
    // The empty name of domain 12 counts as present too: a known name without letters differs from
    // an unknown one.
    EXPECT_TRUE(found.name_present);
    EXPECT_EQ(found.name, c.name) << c.domain;
  }
  domain_name_entry other;
  put_u32le(job.data() + 4, 1);  // the Active Lights window's: not a sound domain
  // Only the first entry's domain is changed, to one not used before, so finding it could only
  // mean that mode 1 had filled the names.
  put_u32le(job.data() + 12 + 8, 21);
  ASSERT_EQ(treat_event_get_domains_short_info(4, 0, job.data(), uint32_t(job.size())), 0);
  EXPECT_FALSE(find_domain_name(other, 21));
}

TEST_F(PositionalSoundBindings, AnObjectsAmbientSoundLoopsWhileTheSceneKeepsIt) {
  uint8_t key[9] = {};
  // The area is entered directly, not through `load_object_10m_east`, so that the object's very
  // first row already brings the sound.
  put_object_area_enters({area_x, area_y}, 4, key);
  load_object_row(5);
  const sound_slot* slot = ambient_slot();
  ASSERT_NE(slot, nullptr) << "attached when the object arrives";
  EXPECT_EQ(slot->refs, 1);
  EXPECT_EQ(slot->one_shot, 0);
  EXPECT_EQ(slot->max_distance, 100);
  EXPECT_EQ(slot->volume, 255);
  EXPECT_EQ(slot->object_index, 2);
  two_frames();
  EXPECT_EQ(requested_, std::vector<uint8_t>{5}) << "in reach: its container is asked for";
  click_arrives(5);
  two_frames();
  int64_t left = 0, right = 0;
  const std::vector<int16_t>& mix = last_positional_mix();
  // A loop may put the click anywhere in the mix, so the whole mix is summed per side instead of
  // reading its first frame. Absolute values keep samples of opposite sign from cancelling out.
  for (size_t at = 0; at + 1 < mix.size(); at += 2) left += std::abs(mix[at]), right += std::abs(mix[at + 1]);
  EXPECT_GT(left, 0) << "looping";
  EXPECT_GT(right, 2 * left) << "the object in the east is heard on the right";

  struct step {
    const char* what;
    uint8_t ambient;  // the row's sound; 0 removes the object
    uint8_t signature;
    int32_t refs;
    bool finished;
  };
  // The steps build on each other, so their order matters. The reference count stays at 1 when the
  // same row comes again, and a new signature replaces the old one in the same slot. The row with
  // 0 still puts the object but without a sound: the slot drops to 0 references, is finished and
  // keeps signature 6, so the last step can take it up again. There is one slot throughout.
  const step steps[] = {
      {"the same row again: attached once", 5, 5, 1, false},
      {"another sound: the slot plays it", 6, 6, 1, false},
      {"the sound released by the row", 0, 6, 0, true},
      {"a sound again: the lingering slot resumes", 6, 6, 1, false},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.what);
    load_object_row(st.ambient);
    slot = ambient_slot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->signature, sig(st.signature));
    EXPECT_EQ(slot->refs, st.refs);
    EXPECT_EQ(slot->finished != 0, st.finished);
    EXPECT_EQ(positional_sound_slots().size(), 1u);
  }

  // A vehicle record moves the object: its sound follows.
  const std::array<int32_t, 3> moved_to{int32_t(uint32_t(area_x) << 24 | 41000u << 8), 7, 9};
  // The first coordinate packs the area's x into the top byte and the millimetres into the next 16
  // bits, with the low byte left 0: 3 and 41000 give 0x03A02800.
  move_object_sounds(object_id, moved_to, uint16_t(area_x | area_y << 8), 2);
  EXPECT_EQ(ambient_slot()->position.x, uint32_t(moved_to[0]));
  EXPECT_EQ(ambient_slot()->area_key, uint16_t(area_x | area_y << 8));

  put_object_objects_deleted({area_x, area_y}, 2, 1);
  run_object_queue();
  slot = ambient_slot();
  ASSERT_NE(slot, nullptr) << "the removed object's sound lingers";
  EXPECT_EQ(slot->refs, 0);
  EXPECT_TRUE(slot->finished);
  // The scene keeps its own record of the sound, marked as stopping, until the mixer's slot is
  // gone; both have to disappear together below.
  ASSERT_NE(find_object_sound(object_id), nullptr);
  EXPECT_EQ(find_object_sound(object_id)->stopping, 1);
  // Runs one step more than the linger limit. The tick stands still meanwhile, so the lingering is
  // counted in frames, not in time.
  for (uint32_t frame = 0; frame <= finished_linger_frames; ++frame) run_3d_sound_step();
  EXPECT_EQ(ambient_slot(), nullptr) << "played out and removed";
  EXPECT_EQ(find_object_sound(object_id), nullptr) << "the scene's record goes with it";
}

TEST_F(PositionalSoundBindings, APlayedSoundMarksItsObjectAndPostsAMarker) {
  load_object_10m_east();
  // A reference into the live slot, so the mark set by the frame below shows through it. It holds
  // only while the area's slots are not made again, so no row may be loaded after this.
  const object_slot& shown = find_area_in_view(uint16_t(area_x | area_y << 8))->slots[2];
  EXPECT_EQ(shown.has_sound, 0);
  set_change_markers_shown(true);
  // Empties the list, so that the single marker counted below is this sound's.
  take_change_markers();
  play_sound_event(int32_t(object_id), 1);
  // One frame is enough, and no click arrives: the mark and the marker come from the event being
  // placed, not from the sound being heard.
  run_3d_sound_step();
  EXPECT_EQ(shown.has_sound, 1);
  const std::vector<change_marker> markers = take_change_markers();
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].area, (cache_area{area_x, area_y}));
  EXPECT_EQ(markers[0].level, 0);
  // The marker is in metres, so 40000 becomes 40. Its height is in `z` and north in `y`, the other
  // way round from the row's order of east, up, north.
  EXPECT_FLOAT_EQ(markers[0].x, 40.0f);
  EXPECT_FLOAT_EQ(markers[0].z, 2.0f);
  EXPECT_FLOAT_EQ(markers[0].y, 30.0f);

  set_change_markers_shown(false);
  play_sound_event(int32_t(object_id), 2);
  run_3d_sound_step();
  EXPECT_TRUE(take_change_markers().empty()) << "the scripts window is closed";
}

}  // namespace
}  // namespace tavrin::test

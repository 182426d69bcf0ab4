// The sound and media built-ins: sounds played once for the sessions in
// their radius, the ambient sound kept in the object's row with its
// container references, and the jobs that drive an avatar's media player.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Serves both as the item type and as the container kind of the sounds below.
constexpr uint8_t sound_kind = 12;

// Object 100 stands at 10 m, 10 m in area (3, 4) and holds two sounds, bell and horn, and wood, an
// item of another type that must be refused as a sound. Tests place sessions around it, run a
// script in the object and read the jobs from io.sent or the stored rows.
class SoundBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_area(3, 4, 1, 9);
    put_domain(9, u"Isle");
    std::vector<uint8_t> row = owned_object(100, area_of(3, 4), 1, 0x11);
    put_u16le(row.data() + object_x_mm, 10000);
    put_u16le(row.data() + object_y_mm, 10000);
    put_object(row);
    put_item(1, "bell", 12, sound_kind);
    put_item(2, "horn", 12, sound_kind);
    put_item(3, "wood", 1, 1);
  }
  // An item of object 100 whose content (signature 0x30 + number) is stored.
  static void put_item(uint32_t number, const char* name, uint8_t type, uint8_t kind) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, 100);
    put_u32le(row + item_number, number);
    row[item_type] = type;
    std::memcpy(row + item_name, name, std::strlen(name));
    // Item 1 gets sixteen bytes of 0x31, which is 49 in decimal. The tests recognise a sound by
    // this byte, in a sent job as well as in the object's row.
    std::memset(row + item_content, static_cast<uint8_t>(0x30 + number), 16);
    const uint8_t content[4] = {1, 2, 3, 4};
    store_container(kind, row + item_content, 0, sizeof content, content);
    insert_row(server_tables[table_object_item2], row, item_row_size);
  }
  // A session in the relay standing x_mm along area (x, 4), y 10 m.
  static void stand(uint32_t session, uint8_t who, uint32_t x_mm, uint8_t x = 3) {
    // The login comes before the guard, which then covers the writes to the relay record.
    log_in(session, who);
    section_guard guard(session_lock());
    session_relay_record& r = relay_record(session);
    r.state = relay_in;
    // A coordinate has the area number in the top byte and the millimetres in the 16 bits below
    // it, with the lowest byte left at zero. Area 3 and 15000 mm become 3 << 24 | 15000 << 8. The
    // millimetres must stay below 65536 or they would run into the area number.
    put_u32le(r.move + move_x, uint32_t{x} << 24 | x_mm << 8);
    put_u32le(r.move + move_y, 4u << 24 | 10000u << 8);
    put_u32le(r.move + move_z, 0);
  }
  // Gives the reference count of the content that put_item stored for this item number. The row
  // buffer is first the search key, made of kind and signature, and then receives the row found. A
  // container that does not exist reads as 0.
  static uint32_t references_of(uint32_t number) {
    uint8_t signature[16];
    std::memset(signature, static_cast<uint8_t>(0x30 + number), 16);
    uint8_t row[container_row_size] = {};
    row[container_kind] = sound_kind;
    std::memcpy(row + container_signature, signature, 16);
    if (!find_row(server_tables[table_container2], row, sizeof row, search_equal, "PRIMARY")) return 0;
    return get_u32le(row + container_reference_count);
  }
  // The object's ambient sound block: signature byte, radius, volume.
  static std::string ambient_sound() {
    // The block is a signature of 16 bytes, the radius in two bytes at 16, the volume at 18 and
    // one more byte at 19. Four numbers are printed, so bell at radius 10 and half volume reads
    // "49 10 127 0".
    uint8_t parts[object_parts_size];
    uint8_t record[object_row_size];
    if (read_object_by_id(parts, record, 100) != 0) return "(no object)";
    const uint8_t* block = record + object_sound_signature;
    return std::to_string(block[0]) + " " + std::to_string(get_u16le(block + 16)) + " " + std::to_string(block[18]) +
           " " + std::to_string(block[19]);
  }
  // Each sent job as "session:channel:size".
  std::vector<std::string> jobs_of_type(uint32_t type) const {
    // Keeps the order of sending, so comparing the lists checks the receivers and their order at
    // once. The size covers the whole job with its type.
    std::vector<std::string> out;
    for (const auto& sent : io.sent)
      if (get_u32le(sent.job.data()) == type)
        out.push_back(std::to_string(sent.session) + ":" + std::to_string(sent.channel) + ":" +
                      std::to_string(sent.job.size()));
    return out;
  }
};

TEST_F(SoundBuiltinsTest, SoundsReachTheSessionsInTheirRadius) {
  stand(2, 0x22, 15000);          // 5 m away
  // An area is 65536 mm wide, so the distance is 2 * 65.536 + 3.428 - 10 = 124.5 m. It is chosen
  // to lie between the reach of radius 10 and that of radius 11, so the rounding of a radius shows
  // in who hears the sound.
  stand(3, 0x33, 3428, 5);        // 124.5 m: beyond 10 m and the relay's margin
  stand(4, 0x44, 10000, 9);       // areas away
  // Radius and volume are the values expected in the job, and are not used when no job is
  // expected.
  struct sound_case {
    std::string call, outcome;
    std::vector<std::string> jobs;
    int radius, volume;
  };
  // Without arguments the volume is 255 and the radius 20. Fractions are cut, not rounded: 0.5 *
  // 255 = 127.5 is sent as 127, and a radius of 10.9 as 10, which leaves out session 3, while 11.0
  // reaches it. A volume above 1.0 is an error and not clamped.
  const sound_case cases[] = {
      {"play_sound(\"bell\");", "SUCCESS | globals", {"2:6:28", "3:6:28"}, 20, 255},
      {"play_sound(\"bell\", 0.5, 10.9);", "SUCCESS | globals", {"2:6:28"}, 10, 127},
      {"play_sound(\"bell\", 1.0, 11.0);", "SUCCESS | globals", {"2:6:28", "3:6:28"}, 11, 255},
      {"play_sound(\"bell\", 0.0, 0.0);", "SUCCESS | globals", {"2:6:28"}, 0, 0},
      {"play_sound(\"wood\");", "E_BAD_ARGUMENT | globals | error: name is not sound\n", {}, 0, 0},
      {"play_sound(\"gong\");", "E_BAD_ARGUMENT | globals | error: sound not found\n", {}, 0, 0},
      {"play_sound(\"\");", "E_BAD_ARGUMENT | globals | error: name invalid\n", {}, 0, 0},
      {"play_sound(\"bell\", 1.5);", "E_BAD_ARGUMENT | globals", {}, 0, 0},
  };
  for (const sound_case& c : cases) {
    io.sent.clear();
    EXPECT_EQ(run("event start() { " + c.call + " }", 100), c.outcome) << c.call;
    EXPECT_EQ(jobs_of_type(EVENT_TYPE_PLAY_SOUND), c.jobs) << c.call;
    if (c.jobs.empty()) continue;
    // The job is the type, the object id at 4, the signature at 8 to 23, the radius at 24, the
    // volume at 26 and a last byte of 0, which makes the 28 bytes seen above. Only the first
    // receiver's copy is read.
    const uint8_t* job = io.sent[0].job.data();
    EXPECT_EQ(get_u32le(job + 4), 100u);
    EXPECT_EQ(job[8], 0x31);
    EXPECT_EQ(get_u16le(job + 24), c.radius) << c.call;
    EXPECT_EQ(job[26], c.volume) << c.call;
    EXPECT_EQ(job[27], 0);
  }
}

TEST_F(SoundBuiltinsTest, TheAmbientSoundHoldsOneReferenceOfItsSound) {
  // Session 2 listens to the object's area, so that a changed object has someone to go to.
  put_listener(2, area_of(3, 4));
  // Counts are compared with these starting values, so the test does not depend on the count a
  // newly stored container has.
  const uint32_t bell = references_of(1), horn = references_of(2);
  EXPECT_EQ(run("event start() { start_ambiant_sound(\"bell\", 0.5, 10.9); }", 100), "SUCCESS | globals");
  EXPECT_EQ(ambient_sound(), "49 10 127 0");
  EXPECT_EQ(references_of(1), bell + 1);
  EXPECT_FALSE(io.sent.empty());  // the object goes to its area
  // Starting another sound must give back the reference to the first: bell returns to its starting
  // count as horn gains one. Without that, bell's content would stay referenced with no object
  // using it.
  EXPECT_EQ(run("event start() { start_ambiant_sound(\"horn\", 1.0, 20.0); }", 100), "SUCCESS | globals");
  EXPECT_EQ(ambient_sound(), "50 20 255 0");
  EXPECT_EQ(references_of(1), bell);
  EXPECT_EQ(references_of(2), horn + 1);
  EXPECT_EQ(run("event start() { start_ambiant_sound(\"wood\", 1.0, 20.0); }", 100),
            "E_BAD_ARGUMENT | globals | error: name is not sound\n");
  // A refused call leaves the sound that was playing, and with it the reference, untouched.
  EXPECT_EQ(ambient_sound(), "50 20 255 0");
  EXPECT_EQ(run("event start() { stop_ambiant_sound(); }", 100), "SUCCESS | globals");
  // Stopping clears the whole block and gives back horn's reference.
  EXPECT_EQ(ambient_sound(), "0 0 0 0");
  EXPECT_EQ(references_of(2), horn);
  // A worn object has no ambient sound to stop.
  io.sent.clear();
  EXPECT_EQ(run("event start() { stop_ambiant_sound(); }", 0x80000005u), "SUCCESS | globals");
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(SoundBuiltinsTest, MediaJobsGoToAnAvatarTheScriptMayControl) {
  struct media_case {
    std::string call;
    bool online;
    std::string outcome;
    std::vector<uint8_t> action;  // action, on, mode, then the value's bytes; empty: nothing sent
  };
  // Builds the 13 bytes that follow the job's type: the kind in four bytes, the on flag at 4, the
  // mode at 5 and the value at 9. The calls share this layout and leave the fields they do not use
  // at zero.
  auto action = [](uint32_t kind, uint8_t on, int32_t mode, float value) {
    std::vector<uint8_t> a(13, 0);
    put_u32le(a.data(), kind);
    a[4] = on;
    put_i32le(a.data() + 5, mode);
    put_f32le(a.data() + 9, value);
    return a;
  };
  // The two offline cases belong together: a mode of 3 is an error even with nobody there, so
  // arguments are checked before the avatar is looked for, while a valid call to an absent avatar
  // succeeds and sends nothing.
  const media_case cases[] = {
      {"media_pause(k, true);", true, "SUCCESS | globals", action(0, 1, 0, 0.0f)},
      {"media_pause(k, false);", true, "SUCCESS | globals", action(0, 0, 0, 0.0f)},
      {"media_seek(k, 2, 1.5);", true, "SUCCESS | globals", action(1, 0, 2, 1.5f)},
      {"media_seek(k, 3, 1.0);", true, "E_BAD_ARGUMENT | globals | error: mode must be in range 0 to 2\n", {}},
      {"media_seek(k, 3, 1.0);", false, "E_BAD_ARGUMENT | globals | error: mode must be in range 0 to 2\n", {}},
      {"media_seek(k, 2, 1.0);", false, "SUCCESS | globals", {}},
      {"media_volume(k, 0.25);", true, "SUCCESS | globals", action(2, 0, 0, 0.25f)},
      {"media_volume(k, 1.5);", true, "E_BAD_ARGUMENT | globals | error: volume must be in range 0.0 to 1.0\n", {}},
  };
  const uint8_t avatar[16] = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                              0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};
  for (const media_case& c : cases) {
    io.sent.clear();
    // Logs the avatar out first, so that a case does not find it online from the case before.
    session_of(2).clear();
    if (c.online) stand(2, 0x22, 15000);
    EXPECT_EQ(run("event touch() { key k = touched_avatar(); " + c.call + " }", 100, 2, avatar), c.outcome)
        << c.call;
    // Covers refused calls as well as calls to an absent avatar.
    if (c.action.empty()) {
      EXPECT_TRUE(io.sent.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(io.sent.size(), 1u) << c.call;
    EXPECT_EQ(io.sent[0].channel, 4);
    EXPECT_EQ(io.sent[0].session, 2u);
    ASSERT_EQ(io.sent[0].job.size(), 17u);
    EXPECT_EQ(get_u32le(io.sent[0].job.data()), EVENT_TYPE_MEDIA_ACTION);
    EXPECT_EQ(std::vector<uint8_t>(io.sent[0].job.begin() + 4, io.sent[0].job.end()), c.action) << c.call;
  }
  // A URL as given; someone else the script may not control gets nothing.
  io.sent.clear();
  stand(2, 0x22, 15000);
  stand(3, 0x33, 15000);
  // The pause goes to the result of the second next_avatar call, not to the avatar that touched
  // the object. It raises no error, and the single job counted below is the play job.
  EXPECT_EQ(run("event touch() { key k = touched_avatar(); int n = 0; key o = next_avatar(ref n); "
                "media_play(k, \"https://x.example/a b\"); o = next_avatar(ref n); media_pause(o, true); }",
                100, 2, avatar),
            "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& job = io.sent[0].job;
  // The size is fixed whatever the length of the URL: eight bytes of type and object id, then 2048
  // bytes, room for 1024 units of 16 bits. The text ends with a zero unit, and its space is sent
  // as it is.
  ASSERT_EQ(job.size(), 2056u);
  EXPECT_EQ(get_u32le(job.data()), EVENT_TYPE_MEDIA_PLAY);
  EXPECT_EQ(get_u32le(job.data() + 4), 100u);
  const std::u16string url = u"https://x.example/a b";
  for (size_t i = 0; i < url.size(); i++) EXPECT_EQ(get_u16le(job.data() + 8 + 2 * i), url[i]);
  EXPECT_EQ(get_u16le(job.data() + 8 + 2 * url.size()), 0);
}

}  // namespace
}  // namespace tavrin::test

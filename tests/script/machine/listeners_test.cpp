/*
 * Checks which listening scripts get a listen event for a line of chat. A test starts scripts on
 * land objects or worn ones, queues lines with say, runs a tick to match them with the listeners,
 * and reads the resulting events back with heard. Lines wait in a queue until the tick, so heard
 * must come after it. The avatars' places come from a global table through a hook; the set-up
 * clears that table and drains the queue, since both outlive a test.
 */
#include "script/machine/listeners.h"

#include <gtest/gtest.h>

#include "server/core/attachment_ids.h"
#include "server/services/chat_relay.h"
#include "tests/script/machine/script_machine_fixture.h"
#include "tests/server/core/trace_capture.h"

namespace tavrin {
namespace {

using test::ScriptMachineTest;

// Having the handler is enough to get a listeners2 row: set_listener finds one once
// start_and_store has run.
constexpr char listening_script[] = "event listen(key k, string s) { }";

// Places of the sessions' avatars (x, y, up; 24.8), as the relay keeps them.
uint32_t avatar_places[64][3];
// The three values take bytes 0 to 11 and the last four stay zero. The session indexes the table
// directly, so it must be under 64.
void fake_relay_place(uint32_t session, uint8_t out[16]) {
  std::memset(out, 0, 16);
  for (int i = 0; i < 3; ++i) put_u32le(out + 4 * i, avatar_places[session][i]);
}

// fixed(5, 30000) is 0x05753000. Millimetres must stay under 65536, the width of one area, or they
// run into the area's byte.
uint32_t fixed(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

class Listeners : public ScriptMachineTest {
 protected:
  void SetUp() override {
    ScriptMachineTest::SetUp();
    std::memset(avatar_places, 0, sizeof avatar_places);
    core_hooks().relay_session_place = fake_relay_place;
    take_script_chat_lines();
    take_dropped_script_chat_lines();
  }
  // An object on land at (x, y) millimetres of an area, carrying a
  // listening script (object id, item 1).
  static void listening_object(uint32_t id, uint8_t x, uint8_t y, uint16_t x_mm, uint16_t y_mm) {
    server_transaction transaction;
    std::vector<uint8_t> object = object_record(make_area(x, y), uint16_t(id), id);
    put_u16le(object.data() + object_x_mm, x_mm);
    put_u16le(object.data() + object_y_mm, y_mm);
    put_object(object);
    uint8_t row[item_row_size];
    script_row(row, id, 1, listening_script);
    start_and_store(row);
  }
  // The worn object k of the session, carrying a listening script.
  static uint32_t listening_attachment(uint32_t session, uint32_t k) {
    server_transaction transaction;
    const uint32_t id = attachment_id(session_id(session), k);
    uint8_t row[item_row_size];
    script_row(row, id, 1, listening_script);
    start_and_store(row);
    return id;
  }
  // Rewrites range and filter in the row found and keeps its other fields, so the script must have
  // been started before.
  static void set_listener(uint32_t id, float range, const std::u16string& filter) {
    server_transaction transaction;
    uint8_t row[listeners2_row_size] = {};
    put_u32le(row + listener_object, id);
    put_u32le(row + listener_item, 1);
    ASSERT_TRUE(find_row(server_tables[table_listeners2], row, sizeof row, search_equal, "pid"));
    put_f32le(row + listener_range_offset, range);
    // Cleared first, so that a short filter does not keep the tail of a longer one.
    std::memset(row + listener_filter_offset, 0, 2 * listener_filter_units);
    for (size_t i = 0; i < filter.size(); ++i)
      put_u16le(row + listener_filter_offset + 2 * i, filter[i]);
    update_row(server_tables[table_listeners2], row, sizeof row, "pid");
  }
  static void say(uint8_t who, uint8_t area_x, uint32_t x_mm, const std::u16string& text,
                  float range = 20.0f, std::vector<uint32_t> sessions = {}) {
    uint8_t signature[16];
    std::memset(signature, who, 16);
    uint8_t position[12];
    put_u32le(position, fixed(area_x, x_mm));
    put_u32le(position + 4, fixed(5, 30000));
    put_u32le(position + 8, 0);
    // Without a list the line is queued with its place and range alone; with one, the sessions
    // that heard it go along.
    if (sessions.empty())
      queue_chat_line_for_scripts(signature, position, range, text);
    else
      queue_heard_chat_line_for_scripts(signature, position, range, text,
                                        uint32_t(sessions.size()), sessions.data());
  }
  // The texts heard by the script of `id`.
  static std::vector<std::u16string> heard(uint32_t id) {
    server_transaction transaction;
    std::vector<std::u16string> out;
    for (const test::queued_row& q : queued_events()) {
      if (q.key != key_of(id, 1) || q.event != script_event_listen) continue;
      std::u16string text;
      // The parameters hold 16 bytes, a 16-bit count of units, then the units: for "hi" 2 is at
      // 16, 'h' at 18 and 'i' at 20.
      for (uint32_t i = 0; i < get_u16le(&q.parameters[16]); ++i)
        text += char16_t(get_u16le(&q.parameters[18 + 2 * i]));
      out.push_back(text);
    }
    return out;
  }
  static void tick() {
    server_transaction transaction;
    treat_listen_lines();
  }
};

TEST_F(Listeners, LandListenersHearAcrossTheWorldsEdgeWithinRange) {
  listening_object(100, 255, 5, 65000, 30000);  // 0.636 m west of the speaker
  // From 255 to 0 is one step east, so the distance is 65536 - 20000 + 100 = 45636 mm, inside the
  // 50 m of the line.
  listening_object(101, 255, 5, 20000, 30000);  // 45 m away
  listening_object(102, 1, 5, 100, 30000);      // 65.5 m east: beyond the line
  // Stands 100 mm from the speaker, so distance cannot be what keeps it from hearing.
  listening_object(103, 0, 5, 200, 30000);
  set_listener(103, 0.0f, u"*");  // range 0 hears nothing
  say(0x31, 0, 100, u"hello", 50.0f);
  tick();
  EXPECT_EQ(heard(100), std::vector<std::u16string>{u"hello"});
  EXPECT_EQ(heard(101), std::vector<std::u16string>{u"hello"});
  EXPECT_TRUE(heard(102).empty());
  EXPECT_TRUE(heard(103).empty());
}

TEST_F(Listeners, FiltersMatchTheWholeTextWithCapitals) {
  listening_object(110, 7, 5, 30000, 30000);
  set_listener(110, 256.0f, u"open*");
  // The star also matches nothing, so "open" passes; "reopen" fails because the match starts at
  // the first character.
  for (const char16_t* text : {u"open the door", u"Open the door", u"reopen", u"open"})
    say(0x31, 7, 30000, text);
  tick();
  EXPECT_EQ(heard(110), (std::vector<std::u16string>{u"open the door", u"open"}));
  EXPECT_TRUE(take_script_chat_lines().empty());  // the tick drained them
}

TEST_F(Listeners, WornListenersHearTheirSessionsAndTheSpeakerAlways) {
  log_in(3, 0x33);
  log_in(4, 0x34);
  avatar_places[3][0] = fixed(9, 30000);
  avatar_places[3][1] = fixed(5, 30000);
  // 31 areas of 65.536 m lie between, about 2 km against a range of 20 m, so the avatar's distance
  // alone would rule this listener out.
  avatar_places[4][0] = fixed(40, 30000);  // the speaker, far from the line's place
  avatar_places[4][1] = fixed(5, 30000);
  const uint32_t near = listening_attachment(3, 1);
  const uint32_t own = listening_attachment(4, 2);
  // Signature byte 0x34 is the one session 4 logged in with, which makes it the speaker.
  say(0x34, 9, 30000, u"hi", 20.0f, {3, 4});
  tick();
  EXPECT_EQ(heard(near), std::vector<std::u16string>{u"hi"});
  EXPECT_EQ(heard(own), std::vector<std::u16string>{u"hi"});
}

TEST_F(Listeners, ABannedSpeakerIsNotHeard) {
  {
    server_transaction transaction;
    put_area(12, 5, 1, 900);
    // Rank -1 in the domain that holds the area is the ban. 0x43 gets no member row at all and is
    // still heard.
    put_member(900, 0x41, -1);
    put_member(900, 0x42, 2);
  }
  listening_object(120, 12, 5, 30000, 30000);
  say(0x41, 12, 30000, u"banned");
  say(0x42, 12, 30000, u"member");
  say(0x43, 12, 30000, u"stranger");
  tick();
  EXPECT_EQ(heard(120), (std::vector<std::u16string>{u"member", u"stranger"}));
}

TEST_F(Listeners, OverlongLinesAndOverflowingListsAreDroppedWithATrace) {
  listening_object(130, 14, 5, 30000, 30000);
  say(0x31, 14, 30000, std::u16string(listen_text_max_units + 1, u'a'));
  // Exactly at the limit of 1024 units: it arrives whole, while the line one unit longer is
  // dropped, not cut.
  say(0x31, 14, 30000, std::u16string(listen_text_max_units, u'b'));
  test::trace_capture capture;
  tick();
  ASSERT_EQ(heard(130).size(), 1u);
  EXPECT_EQ(heard(130)[0].size(), listen_text_max_units);
  EXPECT_NE(capture.text().find("a line of 1025 units dropped"), std::string::npos);

  // The tick above emptied the queue, so exactly the last three of these find no room.
  for (uint32_t i = 0; i < script_chat_lines_max + 3; ++i) say(0x31, 200, 0, u"x");
  test::trace_capture overflow;
  tick();
  // The second tick must not report the same loss again; the first and last find below then give
  // the same position.
  tick();
  const std::string text = overflow.text();
  EXPECT_NE(text.find("3 chat lines for scripts dropped"), std::string::npos) << text;
  EXPECT_EQ(text.find("chat lines for scripts dropped"),
            text.rfind("chat lines for scripts dropped"));
}

}  // namespace
}  // namespace tavrin

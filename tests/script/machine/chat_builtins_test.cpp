// The chat, message, menu and listening built-ins run by scripts: the lines
// said by placed and worn objects and who receives them, messages between
// scripts, menus, and the listener's range and filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "script/machine/listeners.h"
#include "server/core/attachment_ids.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_listeners2.h"
#include "server/world/avatar_appearance.h"
#include "server/world/seat_records.h"
#include "server_builtins_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Runs short script sources on a test object and checks which sessions the built-ins send jobs to
// and what bytes those jobs hold. SetUp places object 100; a test then stands avatars in the
// relay, runs one event through run_served and reads the outcome line and io.sent. Messages
// between scripts take another path: they land in the event queue, where messages_of and
// queued_events find them. io.sent keeps growing within a test, so a test that looks at it more
// than once clears it between runs.
class ChatBuiltinsTest : public ServerBuiltinsTest {
 protected:
  // The object lies 1000 mm along both axes of its area, and the tests measure distances from
  // there: a session at x 60000 in the same area is 59 m away. The 0x11 given here turns up again
  // as the last 16 bytes of the messages the object sends.
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_area(3, 4, 1, 9);
    std::vector<uint8_t> row = owned_object(100, area_of(3, 4), 1, 0x11);
    put_u16le(row.data() + object_x_mm, 1000);
    put_u16le(row.data() + object_y_mm, 1000);
    std::memcpy(row.data() + object_name, "lamp", 4);
    put_object(row);
  }
  // Seats are released before the base fixture goes down, because a test may leave one marked as
  // ending, and that mark must not reach the next test's sessions.
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; s++) {
      section_guard guard(session_lock());
      release_seat_record(s);
    }
    ServerBuiltinsTest::TearDown();
  }
  // A session in the relay standing x_mm along area (3, 4).
  static void stand(uint32_t session, uint8_t who, uint32_t x_mm, uint8_t area_x = 3) {
    // The area number fills the top byte and the millimetres sit below it, shifted by 8: area 3
    // with 1000 mm gives 0x0303E800. x_mm has to stay below 65536, or it would spill into the area
    // byte.
    log_in(session, who);
    section_guard guard(session_lock());
    session_relay_record& r = relay_record(session);
    r.state = relay_in;
    put_u32le(r.move + move_x, uint32_t{area_x} << 24 | x_mm << 8);
    put_u32le(r.move + move_y, 4u << 24 | 1000u << 8);
    put_u32le(r.move + move_z, 0);
  }
  // Runs with every body of the server, say included.
  static std::string run_served(const std::string& source, uint32_t object_id, uint32_t event = 0,
                                const uint8_t* avatar = nullptr) {
    // The built-ins are replaced after loading and before the event runs, so the script calls the
    // server's bodies. The avatar's 16 bytes go to the start of the event parameters, which is
    // where touched_avatar() finds them in the touch tests; event 2 is touch there.
    script::script_instance instance;
    if (!load(source, object_id, instance)) return "compile error";
    instance.builtins = server_builtins();
    if (avatar) std::memcpy(instance.context->parameters, avatar, 16);
    const script::event_outcome outcome = script::run_event(instance, event);
    std::string line = script::testing::outcome_line(instance, outcome);
    // The line is cut right after the nine characters of "| globals", so expected strings need not
    // list the values of the globals.
    const size_t globals = line.find("| globals");
    if (globals != std::string::npos) line.resize(globals + 9);
    if (!outcome.error_text.empty()) line += " | " + outcome.error_text;
    return line;
  }
  // Keeps the order of sending and any repeats, so comparing with {2, 3} also fails when a session
  // is sent the same line twice.
  std::vector<uint32_t> receivers() const {
    std::vector<uint32_t> out;
    for (const auto& sent : io.sent) out.push_back(sent.session);
    return out;
  }
  // The MESSAGE_RECEIVED events queued for the script.
  static uint32_t messages_of(script_key key) {
    uint32_t n = 0;
    for (int32_t event : events_of(key)) n += event == 4 ? 1 : 0;
    return n;
  }
  // Gives a script expression, not the text itself: the script builds the n characters when it
  // runs, which keeps the source short.
  static std::string long_text(uint32_t n) { return "dup(\"x\", " + std::to_string(n) + ")"; }
};

TEST_F(ChatBuiltinsTest, PlacedObjectsSpeakToTheSessionsWithinTwentyMetres) {
  stand(2, 0x22, 1000);
  stand(3, 0x33, 60000);             // 59 m away
  stand(4, 0x44, 1000, 9);           // areas away
  stand(5, 0x55, 1000, 6);          // 196 m: beyond 20 m and the relay's margin
  EXPECT_EQ(run_served("event start() { say(" + long_text(1024) + "); }", 100), "SUCCESS | globals");
  // The relay's margin lets those within 134 m hear it too.
  ASSERT_FALSE(io.sent.empty());
  // The text is the longest one tried, 1024 characters of two bytes, and begins at offset 56: 56 +
  // 2048 = 2104. The name field runs from 20 to 52, and the word at 8 is the object's x in the
  // same packing that stand uses.
  for (const auto& sent : io.sent) {
    EXPECT_EQ(sent.channel, 3);
    ASSERT_EQ(sent.job.size(), 2104u);
    EXPECT_EQ(get_u32le(sent.job.data()), EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
    EXPECT_EQ(get_u32le(sent.job.data() + 4), 100u);
    EXPECT_EQ(get_u32le(sent.job.data() + 8), 3u << 24 | 1000u << 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.job.data() + 20)), "lamp");
    EXPECT_EQ(get_u32le(sent.job.data() + 52), 1u);
    EXPECT_EQ(get_u16le(sent.job.data() + 56), u'x');
  }
  EXPECT_EQ(receivers(), (std::vector<uint32_t>{2, 3}));
}

TEST_F(ChatBuiltinsTest, SayToReachesOnlyThatAvatarInRange) {
  stand(2, 0x22, 1000);
  stand(3, 0x33, 1000);
  stand(5, 0x55, 1000, 9);
  uint8_t avatar[16];
  // Sessions 2 and 3 stand on the same spot, so a line reaching 3 alone shows that the avatar
  // decides and not the distance. 0x55 is online but areas away and 0x77 never logged in; both
  // calls succeed without sending.
  for (const auto& [who, expected] : std::vector<std::pair<uint8_t, std::vector<uint32_t>>>{
           {0x33, {3}}, {0x55, {}}, {0x77, {}}}) {
    io.sent.clear();
    std::memset(avatar, who, 16);
    EXPECT_EQ(run_served("event touch() { say_to(touched_avatar(), \"pong\"); }", 100, 2, avatar),
              "SUCCESS | globals");
    EXPECT_EQ(receivers(), expected) << int(who);
  }
}

TEST_F(ChatBuiltinsTest, WornObjectsSpeakToTheirWearerFirstUnlessItIsClosing) {
  stand(6, 0x66, 1000, 50);  // alone
  reset_avatar_appearance_record(6, 0);
  {
    // The slot index must be the one passed to attachment_id below, since the object id made there
    // is what leads the built-in to this name. The guard ends with the block, before the script
    // runs.
    section_guard guard(session_lock());
    attachment_slot& slot = appearance_of(6).attachments[2];
    slot.in_use = 1;
    std::memcpy(slot.name, "ring", 4);
  }
  const uint32_t ring = attachment_id(session_id(6), 2);
  EXPECT_EQ(run_served("event start() { say(" + long_text(1024) + "); }", ring), "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& job = io.sent[0].job;
  EXPECT_EQ(io.sent[0].session, 6u);
  // This job names the wearer's session instead of a position, so its header is shorter: the name
  // runs from 6 to 38 and the text starts at 42, giving 42 + 2048 = 2090.
  ASSERT_EQ(job.size(), 2090u);
  EXPECT_EQ(get_u32le(job.data()), EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT);
  EXPECT_EQ(get_u16le(job.data() + 4), session_id(6));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.data() + 6)), "ring");
  EXPECT_EQ(get_u32le(job.data() + 38), 1u);
  io.sent.clear();
  {
    // With the seat ending, the same script on the same ring still succeeds but nothing is sent,
    // even to the wearer.
    section_guard guard(session_lock());
    seat_record_of(6).ending = true;
  }
  EXPECT_EQ(run_served("event start() { say(\"bye\"); }", ring), "SUCCESS | globals");
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(ChatBuiltinsTest, MessagesReachRunningScriptsThatHandleThem) {
  const std::string receiver = "event message_received(int id, string s) { say(s); }";
  uint8_t row[item_row_size];
  script_row(row, 200, 1, receiver);
  ASSERT_EQ(start_and_store(row), "");
  script_row(row, 200, 2, "event start() { }");  // no handler
  ASSERT_EQ(start_and_store(row), "");
  // The name is overwritten so that this item shares "script 2" with the second script of object
  // 200. The later broadcast then meets two scripts of that name, one with a handler and one
  // without.
  script_row(row, 300, 1, receiver);
  std::snprintf(reinterpret_cast<char*>(row + item_name), 32, "script 2");
  ASSERT_EQ(start_and_store(row), "");
  EXPECT_EQ(run_served("event start() { send_message(200, \"hi\"); send_message(999, \"none\"); say(\"on\"); }", 100),
            "SUCCESS | globals");
  EXPECT_EQ(messages_of(key_of(200, 1)), 1u);
  EXPECT_EQ(messages_of(key_of(200, 2)), 0u);
  // Read before the broadcasts, while the one queued event 4 is the message to object 200. Layout:
  // sender id at 16, length at 20, room for 1024 characters from 22 to 2070, then 16 bytes of the
  // sender's owner, 2086 in all.
  std::vector<uint8_t> parameters;
  for (const queued_row& q : queued_events())
    if (q.event == 4) parameters = q.parameters;
  ASSERT_EQ(parameters.size(), 2086u);
  EXPECT_EQ(get_u32le(parameters.data() + 16), 100u);
  EXPECT_EQ(get_u16le(parameters.data() + 20), 2u);
  EXPECT_EQ(get_u16le(parameters.data() + 22), u'h');
  EXPECT_EQ(std::vector<uint8_t>(parameters.begin() + 2070, parameters.end()), std::vector<uint8_t>(16, 0x11));
  // By name: "script 2" of object 200 handles nothing; that of 300 does.
  EXPECT_EQ(run_served("event start() { broadcast_message(\"script 2\", \"all\"); broadcast_message(\"\", \"x\"); }", 100),
            "SUCCESS | globals");
  EXPECT_EQ(messages_of(key_of(300, 1)), 1u);
  EXPECT_EQ(messages_of(key_of(200, 2)), 0u);
}

TEST_F(ChatBuiltinsTest, MenusGoToAnAvatarTheScriptMayActOn) {
  stand(2, 0x22, 1000);
  uint8_t avatar[16];
  std::memset(avatar, 0x22, 16);
  EXPECT_EQ(run_served("event touch() { display_menu(touched_avatar(), \"a\", \"bc\", \"d\"); }", 100, 2, avatar),
            "SUCCESS | globals");
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].channel, 2);
  const std::vector<uint8_t>& job = io.sent[0].job;
  // The texts follow the 12-byte header end to end with no gap: "a", "bc" and "d" are four
  // characters of two bytes, so b is the second one, at offset 14.
  ASSERT_EQ(job.size(), 12u + 8u);
  EXPECT_EQ(get_u32le(job.data()), EVENT_TYPE_DISPLAY_MENU);
  EXPECT_EQ(get_u64le(job.data() + 4), uint64_t{100} | uint64_t{4} << 32);
  EXPECT_EQ(get_u16le(job.data() + 14), u'b');
  io.sent.clear();
  std::memset(avatar, 0x44, 16);  // offline
  EXPECT_EQ(run_served("event touch() { display_menu(touched_avatar(), \"a\"); }", 100, 2, avatar),
            "SUCCESS | globals");
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(ChatBuiltinsTest, ListenRangeAndFilterNeedTheListenerRow) {
  struct listen_case {
    std::string call, outcome;
  };
  // Without a listener row the two calls fail in different ways, and scripts can tell the codes
  // apart.
  const listen_case before[] = {
      {"set_listen_range(1.0);", "E_BAD_SEQUENCE | globals"},
      {"set_listen_filter(\"a*\");", "E_BAD_ARGUMENT | globals"},
  };
  for (const listen_case& c : before)
    EXPECT_EQ(run_served("event start() { " + c.call + " }", 100), c.outcome) << c.call;
  uint8_t item[item_row_size] = {};
  put_u32le(item + item_object_id, 100);
  put_u32le(item + item_number, 4);
  add_default_listener(item);
  // Order matters: the refused values come after 256.0, so the row read at the end also shows that
  // a refused call leaves the stored range alone. 256.0 is still accepted and 256.5 is not.
  const listen_case after[] = {
      {"set_listen_range(256.0);", "SUCCESS | globals"},
      {"set_listen_range(256.5);", "E_BAD_ARGUMENT | globals"},
      {"set_listen_range(-1.0);", "E_BAD_ARGUMENT | globals"},
      {"set_listen_filter(" + long_text(129) + ");", "E_BAD_ARGUMENT | globals"},
      {"set_listen_filter(\"pi*\");", "SUCCESS | globals"},
  };
  for (const listen_case& c : after)
    EXPECT_EQ(run_served("event start() { " + c.call + " }", 100), c.outcome) << c.call;
  // The object and item numbers filled in here are the key of the search; the row found then
  // replaces the buffer's contents.
  uint8_t row[listeners2_row_size] = {};
  put_u32le(row + listener_object, 100);
  put_u32le(row + listener_item, 4);
  ASSERT_TRUE(find_row(server_tables[table_listeners2], row, sizeof row, search_equal, "pid"));
  EXPECT_EQ(get_f32le(row + listener_range_offset), 256.0f);
  EXPECT_EQ(get_u16le(row + listener_filter_offset + 4), u'*');
  EXPECT_EQ(get_u16le(row + listener_filter_offset + 6), 0);
}

}  // namespace
}  // namespace tavrin::test

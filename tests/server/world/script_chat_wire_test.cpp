// Over the wire, a server process runs a script that talks in the chat:
// client A adds it to an object it created, A and B stand near the object
// and C far away in another area. Both near clients hear the timer's
// "tick" and the answer to B's touch, only B gets the answer to its "ping"
// in the public chat, and C hears none of it. A second object whose touch
// handler divides by zero stops, and the first keeps answering.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "server/world/containers.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr uint8_t source_kind = 4;
constexpr uint32_t object_line_head = 56;  // text units follow
constexpr uint8_t far_x = first_x + 30;

constexpr char chat_script[] =
    "event start() { start_timer(1, 1.0); }\n"
    "event timer(int n) { say(\"tick\"); }\n"
    "event touch() { say(\"touched by \" + avatar_name(touched_avatar())); }\n"
    "event listen(key k, string s) { if (pos(s, \"ping\") == 1) say_to(k, \"pong \" + s); }\n";
constexpr char failing_script[] =
    "int zero;\n"
    "event touch() { int n = 1 / zero; say(\"never \" + itos(n)); }\n";

// x or y of a place: the area and the millimetres inside it.
uint32_t coordinate(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

std::vector<uint8_t> utf16_bytes(const std::string& text) {
  std::vector<uint8_t> out(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) put_u16le(&out[2 * i], uint8_t(text[i]));
  return out;
}

// A chat line of an object: its object id and text.
struct object_line {
  uint32_t object_id = 0;
  std::string text;
};

class ScriptChatOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    std::ofstream(folder_ / "tavrin_server.ini")
        << "[listen]\r\nport=" << port_
        << "\r\n[settings]\r\ntrace=yes\r\n[test]\r\ntrace_script_events=yes\r\n";
  }

  void log_in_named(test::loopback_client& client, const test::client_account& account,
                    const std::u16string& name) {
    ASSERT_EQ(client.connect(folder_.string(), port_), 0);
    test::response_fields fields;
    fields.name = name;
    fields.port = port_;
    fields.new_token[0] = uint8_t(++logins_);
    fields.token_number = 255;
    ASSERT_EQ(client.log_in(account, fields).size(), 604u) << server_.trace_of_this_start();
  }

  // The avatar stands at (x area, mm) on the row of the areas.
  static void stand_at(test::loopback_client& client, uint8_t area, uint32_t mm) {
    std::vector<uint8_t> move(52, 0);
    put_u32le(move.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
    put_u32le(move.data() + 4, coordinate(area, mm));
    put_u32le(move.data() + 8, coordinate(row_y, 2000));
    put_u32le(move.data() + 40, coordinate(area, mm));
    put_u32le(move.data() + 44, coordinate(row_y, 2000));
    client.send(0, move);
  }

  // Waits until the server has taken the client's move (its acknowledgement).
  static bool move_taken(test::loopback_client& client) {
    for (int i = 0; i < 1000; ++i) {
      std::vector<uint8_t> job = client.receive(0, wait_ceiling_ms);
      if (job.empty()) return false;
      if (get_u32le(job.data()) == EVENT_TYPE_MY_AVATAR_MOVE_ACK) return true;
    }
    return false;
  }

  // The next channel-6 job of that type (other jobs are passed over).
  static std::vector<uint8_t> next_of(test::loopback_client& client, uint32_t type) {
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> job = client.receive(6, wait_ceiling_ms);
      if (job.empty()) return job;
      if (get_u32le(job.data()) == type) return job;
    }
    return {};
  }

  // The state byte of an added or updated item's event (0 when none came).
  static uint8_t state_in(const std::vector<uint8_t>& event) {
    return event.size() > 8 + entry_state ? event[8 + entry_state] : 0;
  }

  uint32_t create_object() {
    builder.send(6, create_request());
    std::vector<uint8_t> fixed = next_of(builder, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
    EXPECT_GE(fixed.size(), 12u) << server_.trace_of_this_start();
    return fixed.size() >= 12 ? get_u32le(fixed.data() + 8) : 0;
  }

  // Uploads the script's source and adds it to the object as a new item.
  void add_script(uint32_t object_id, const std::string& name, const std::string& text) {
    const std::vector<uint8_t> source = utf16_bytes(text);
    builder.send(6, put_request(source_kind, source));
    std::vector<uint8_t> job(8 + 69, 0);
    put_u32le(job.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
    put_u32le(job.data() + 4, object_id);
    job[8] = source_kind;
    std::memcpy(job.data() + 9, name.data(), name.size());
    std::memcpy(job.data() + 8 + 33, signature_of(source).data(), 16);
    builder.send(6, job);
  }

  void touch(uint32_t object_id) {
    std::vector<uint8_t> job(33, 0);
    put_u32le(job.data(), REQUEST_TYPE_EVENT_TOUCH);
    put_u32le(job.data() + 4, object_id);
    b_.send(2, job);
  }

  void say_in_public(const std::string& text) {
    std::vector<uint8_t> job(24 + 2 * text.size(), 0);
    put_u32le(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
    put_u32le(job.data() + 4, coordinate(first_x, 4000));
    put_u32le(job.data() + 8, coordinate(row_y, 2000));
    put_u32le(job.data() + 20, 1);  // the normal voice
    for (size_t i = 0; i < text.size(); ++i) put_u16le(job.data() + 24 + 2 * i, uint8_t(text[i]));
    b_.send(3, job);
  }

  // The next object line whose text starts with `prefix`; every object line
  // received on the way is added to `heard`.
  static object_line next_line(test::loopback_client& client, const std::string& prefix,
                               std::vector<object_line>& heard) {
    for (int i = 0; i < 1000; ++i) {
      std::vector<uint8_t> job = client.receive(3, wait_ceiling_ms);
      if (job.empty()) return {};
      if (get_u32le(job.data()) != EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT ||
          job.size() < object_line_head)
        continue;
      object_line line{get_u32le(job.data() + 4), {}};
      for (size_t at = object_line_head; at + 2 <= job.size(); at += 2)
        line.text.push_back(char(get_u16le(job.data() + at)));
      heard.push_back(line);
      if (line.text.rfind(prefix, 0) == 0) return line;
    }
    return {};
  }

  static bool any_starts_with(const std::vector<object_line>& heard, const std::string& prefix) {
    for (const object_line& line : heard)
      if (line.text.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::unique_ptr<test::client_account> far_account_ = test::make_client_account(1024);
  test::loopback_client& a_ = builder;
  test::loopback_client& b_ = watcher;
  test::loopback_client c_;
  std::vector<object_line> heard_by_a_, heard_by_b_;
};

TEST_F(ScriptChatOverTheWire, NearClientsHearTheObjectAndOnlyTheSpeakerGetsItsAnswer) {
  start_with_domain(senior_builder_rank);
  log_in_named(a_, *builder_account_, u"Anna");
  log_in_named(b_, *watcher_account_, u"Bert");
  log_in_named(c_, *far_account_, u"Cora");
  enter_both_areas(a_);
  enter_both_areas(b_);
  // A and B 2 m apart, a few metres from the object (x 1 m, y 3 m in the
  // first area, within the 20 m of `say`); C 30 areas away.
  stand_at(a_, first_x, 2000);
  stand_at(b_, first_x, 4000);
  stand_at(c_, far_x, 2000);
  for (test::loopback_client* client : {&a_, &b_, &c_})
    ASSERT_TRUE(move_taken(*client)) << server_.trace_of_this_start();

  const uint32_t talking = create_object();
  ASSERT_NE(talking, 0u);
  add_script(talking, "talk", chat_script);
  ASSERT_EQ(state_in(next_of(a_, EVENT_TYPE_OBJECT_ITEM_ADDED)), 2)
      << server_.trace_of_this_start();

  // The timer's line reaches both near clients with the object's id.
  for (auto [client, heard] : {std::pair{&a_, &heard_by_a_}, std::pair{&b_, &heard_by_b_}}) {
    const object_line tick = next_line(*client, "tick", *heard);
    EXPECT_EQ(tick.text, "tick") << server_.trace_of_this_start();
    EXPECT_EQ(tick.object_id, talking);
  }

  // B touches the object: both hear its name.
  touch(talking);
  for (auto [client, heard] : {std::pair{&a_, &heard_by_a_}, std::pair{&b_, &heard_by_b_}})
    EXPECT_EQ(next_line(*client, "touched by ", *heard).text.rfind("touched by Bert", 0), 0u)
        << server_.trace_of_this_start();

  // B's "ping 1" is answered to B alone; A's next line from the object
  // comes after the answer, which it must not have heard.
  say_in_public("ping 1");
  EXPECT_EQ(next_line(b_, "pong ", heard_by_b_).text, "pong ping 1") << server_.trace_of_this_start();
  touch(talking);
  EXPECT_EQ(next_line(a_, "touched by ", heard_by_a_).text.rfind("touched by Bert", 0), 0u);
  EXPECT_FALSE(any_starts_with(heard_by_a_, "pong"));

  // A second object whose touch handler divides by zero stops; the first
  // keeps answering.
  const uint32_t failing = create_object();
  ASSERT_NE(failing, 0u);
  add_script(failing, "fail", failing_script);
  ASSERT_EQ(state_in(next_of(a_, EVENT_TYPE_OBJECT_ITEM_ADDED)), 2)
      << server_.trace_of_this_start();
  touch(failing);
  std::vector<uint8_t> stopped = next_of(a_, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  ASSERT_GE(stopped.size(), 8u + entry_state + 1) << server_.trace_of_this_start();
  EXPECT_EQ(get_u32le(stopped.data() + 4), failing);
  EXPECT_EQ(stopped[8 + entry_state], 3);
  touch(talking);
  EXPECT_EQ(next_line(b_, "touched by ", heard_by_b_).object_id, talking);
  EXPECT_EQ(next_line(a_, "touched by ", heard_by_a_).object_id, talking);
  EXPECT_FALSE(any_starts_with(heard_by_a_, "never"));

  // C, far away, heard no line of either object.
  for (;;) {
    std::vector<uint8_t> job = c_.receive(3, 500);
    if (job.empty()) break;
    EXPECT_NE(get_u32le(job.data()), EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  }
}

}  // namespace
}  // namespace tavrin

// The chat channel and the information replies: what reaches the chat
// intake queue, the window records, the avatar information, the profile,
// the roles kept in INVENTORY.DB and the photos kept in the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/core/avatar_info_cache.h"
#include "client/core/cached_containers.h"
#include "client/core/channel2_events.h"
#include "client/core/channel3_events.h"
#include "client/core/channel4_events.h"
#include "client/core/chat_intake.h"
#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/domain_table.h"
#include "client/core/information_records.h"
#include "client/core/local_facts.h"
#include "client/core/my_roles.h"
#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "client/core/scene_queues.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "platform/clock.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "client/core/main_window.h"
#include "client/core/module_reset.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using note = std::pair<int32_t, int32_t>;

// Builds a zero-filled job of exactly `size` bytes with the type in its first four, little-endian.
// Fields a test leaves alone therefore read as 0. The size must be at least 4, since the type is
// written without a check.
std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  put_u32le(bytes.data(), type);
  return bytes;
}

// Takes records until take_chat_event returns nonzero, so the queue is empty afterwards. The loops
// over cases rely on this: a line left behind would be counted in the next case.
std::vector<chat_event_record> take_chat_events() {
  std::vector<chat_event_record> taken;
  chat_event_record record;
  while (take_chat_event(record) == 0) taken.push_back(record);
  return taken;
}

// Tests of channel 3. A test builds a raw job, passes it through the real dispatcher with
// receive(), then reads back the queue or state that the handler changed.
class ChatChannel : public ::testing::Test {
 protected:
  // The chat queue, the avatar queue and the earthquake state live outside the fixture, so
  // whatever an earlier test left there must be dropped first.
  void SetUp() override {
    clear_chat_intake();
    take_avatar_queue();
    reset_earthquake();
  }
  client_job_outcome receive(const std::vector<uint8_t>& job) { return dispatch_client_job(3, 3, job); }
  fake_client_io io;
  // Declared after `io` because it is built from it: members are constructed in declaration order
  // and destroyed in reverse, so the scope ends while `io` still exists.
  fake_io_scope scope{io};
};

// A line is a header plus two bytes per UTF-16 unit. The avatar header is 14 bytes, so 1038 = 14 +
// 2 * 512 is the longest accepted and 1040 holds one unit too many; 15 leaves half a unit. The
// object header is 56 bytes (2104 = 56 + 2 * 1024) and the attachment header 42 (2092 = 42 + 2 *
// 1025, refused). A flooding notice is exactly 6 bytes.
TEST_F(ChatChannel, LineSizesFollowTheirRules) {
  struct {
    const char* what;
    uint32_t type, size;
    client_job_outcome outcome;
    size_t queued;
  } cases[] = {
      {"avatar line of 15 bytes", EVENT_TYPE_RECEIVE_CHAT_LINE, 15, client_job_outcome::failed, 0},
      {"avatar line of 14 bytes", EVENT_TYPE_RECEIVE_CHAT_LINE, 14, client_job_outcome::handled, 1},
      {"avatar line of 512 units", EVENT_TYPE_RECEIVE_CHAT_LINE, 1038, client_job_outcome::handled, 1},
      {"avatar line of 513 units", EVENT_TYPE_RECEIVE_CHAT_LINE, 1040, client_job_outcome::failed, 0},
      {"avatar line of 13 bytes", EVENT_TYPE_RECEIVE_CHAT_LINE, 13, client_job_outcome::failed, 0},
      {"object line of 55 bytes", EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 55, client_job_outcome::failed, 0},
      {"object line of 1024 units", EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 2104, client_job_outcome::handled, 1},
      {"object line of 57 bytes", EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 57, client_job_outcome::failed, 0},
      {"attachment line of 42 bytes", EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, client_job_outcome::handled, 1},
      {"attachment line of 2092 bytes", EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 2092, client_job_outcome::failed, 0},
      {"flooding notice of 6 bytes", EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 6, client_job_outcome::handled, 1},
      {"flooding notice of 8 bytes", EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 8, client_job_outcome::failed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receive(job_of(c.type, c.size)), c.outcome);
    // The outcome alone does not show that a line was queued, since a line with a volume out of
    // range is also `handled`. The zeroed jobs here have volume 0, which is accepted.
    EXPECT_EQ(take_chat_events().size(), c.queued);
  }
}

// Avatar line layout: session at 4, colour at 6, volume at 10, text from 14 to the end of the job.
// The text has no terminator; its length comes from the job size, here 4 bytes for two units.
TEST_F(ChatChannel, AvatarLineCarriesColourStyleVolumeAndText) {
  std::vector<uint8_t> line = job_of(EVENT_TYPE_RECEIVE_CHAT_LINE, 14 + 4);
  put_u16le(line.data() + 4, 77);
  put_u32le(line.data() + 6, 0xC0112233);
  put_i32le(line.data() + 10, 3);
  put_u16le(line.data() + 14, u'h');
  put_u16le(line.data() + 16, u'i');
  // Cleared first, so that finding it set afterwards proves this line raised it and not an earlier
  // one.
  chat_events_pending = false;
  ASSERT_EQ(receive(line), client_job_outcome::handled);
  EXPECT_TRUE(chat_events_pending);
  std::vector<chat_event_record> lines = take_chat_events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line_kind, 0);
  EXPECT_EQ(lines[0].session, 77);
  EXPECT_EQ(lines[0].color, 0xC0112233u);
  EXPECT_EQ(lines[0].volume, 3);
  EXPECT_EQ(lines[0].text, u"hi");
}

// A volume outside 0 to 3 does not make the job fail: it is `handled`, but no record is queued.
// The values -1 and 4 lie just beyond the two ends. In all three layouts the volume is the last
// four bytes of the header, for example 56 - 4 = 52 for an object line.
TEST_F(ChatChannel, VolumesOutsideTheHearingRangesAreDroppedAtIntake) {
  struct {
    uint32_t type, size, volume_at;
  } lines[] = {{EVENT_TYPE_RECEIVE_CHAT_LINE, 14, 10},
               {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 56, 52},
               {EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42, 38}};
  for (const auto& l : lines) {
    for (int32_t volume : {-1, 4, 7}) {
      std::vector<uint8_t> line = job_of(l.type, l.size);
      put_i32le(line.data() + l.volume_at, volume);
      EXPECT_EQ(receive(line), client_job_outcome::handled);
      EXPECT_TRUE(take_chat_events().empty()) << l.type << " volume " << volume;
    }
  }
}

// Object lines carry an id at 4, a position at 8, a name at 20, the volume at 52 and text from 56.
// Attachment lines carry a session at 4, a name at 6 and the volume at 38. Neither job has a
// colour field, so the handler supplies object_chat_colour for both.
TEST_F(ChatChannel, ObjectAndAttachmentLinesHaveTheFixedColour) {
  std::vector<uint8_t> object = job_of(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 58);
  put_i32le(object.data() + 4, -1);
  object[8] = 9;
  // Copied without a terminator. The rest of the field is already zero from job_of, which ends the
  // name when it is read back as a C string.
  std::memcpy(object.data() + 20, "lamp", 4);
  put_i32le(object.data() + 52, 2);
  put_u16le(object.data() + 56, u'x');
  std::vector<uint8_t> attachment = job_of(EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT, 42);
  put_u16le(attachment.data() + 4, 12);
  std::memcpy(attachment.data() + 6, "hat", 3);
  put_i32le(attachment.data() + 38, 0);
  ASSERT_EQ(receive(object), client_job_outcome::handled);
  ASSERT_EQ(receive(attachment), client_job_outcome::handled);
  std::vector<chat_event_record> lines = take_chat_events();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line_kind, 1);
  // An object line names no session, so the record holds 0xFFFF in its place.
  EXPECT_EQ(lines[0].session, 0xFFFF);
  EXPECT_EQ(lines[0].object_id, -1);
  EXPECT_EQ(lines[0].position[0], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines[0].sender_name.data())), "lamp");
  EXPECT_EQ(lines[0].color, object_chat_colour);
  EXPECT_EQ(lines[0].volume, 2);
  EXPECT_EQ(lines[0].text, u"x");
  EXPECT_EQ(lines[1].line_kind, 2);
  EXPECT_EQ(lines[1].session, 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines[1].sender_name.data())), "hat");
  EXPECT_EQ(lines[1].color, object_chat_colour);
  EXPECT_TRUE(lines[1].text.empty());
}

// The six bytes hold just the type and the session, so the colour and the volume of 2 are set by
// the handler and not read from the job.
TEST_F(ChatChannel, FloodingNoticeHasNoTextAndItsOwnColour) {
  std::vector<uint8_t> notice = job_of(EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT, 6);
  put_u16le(notice.data() + 4, 40);
  ASSERT_EQ(receive(notice), client_job_outcome::handled);
  std::vector<chat_event_record> lines = take_chat_events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line_kind, 3);
  EXPECT_EQ(lines[0].session, 40);
  EXPECT_EQ(lines[0].color, flooding_chat_colour);
  EXPECT_EQ(lines[0].volume, 2);
  EXPECT_TRUE(lines[0].text.empty());
}

TEST_F(ChatChannel, AvatarThatLeftIsGoneAndForgottenAMinuteLater) {
  {
    // The braces release the lock straight after the insert, so the dispatch and expiry calls
    // below run without this thread holding it.
    std::lock_guard<std::mutex> hold(info_cache_lock());
    insert_avatar_info_record({21, 0, {}});
  }
  std::vector<uint8_t> left = job_of(EVENT_TYPE_AVATAR_DISCONNECTED, 6);
  put_u16le(left.data() + 4, 21);
  ASSERT_EQ(receive(left), client_job_outcome::handled);
  std::vector<avatar_queue_record> queue = take_avatar_queue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].kind, avatar_change::gone);
  EXPECT_EQ(queue[0].session, 21);
  // The minute is counted from the disconnect, on the fake clock in `io`. One millisecond short of
  // avatar_info_expiry_ms the record is still found; at exactly that age it is removed.
  io.now += avatar_info_expiry_ms - 1;
  expire_avatar_infos();
  EXPECT_TRUE(find_avatar_info_record(21));
  io.now += 1;
  expire_avatar_infos();
  EXPECT_FALSE(find_avatar_info_record(21));
}

// The strength arrives as an integer and is kept as a float. The duration arrives in seconds and
// becomes an end time in milliseconds: 2.5 s gives io.now + 2500.
TEST_F(ChatChannel, EarthquakeEndsOnTheClientClock) {
  std::vector<uint8_t> quake = job_of(EVENT_TYPE_START_EARTHQUAKE, 12);
  put_i32le(quake.data() + 4, 3);
  put_f32le(quake.data() + 8, 2.5f);
  ASSERT_EQ(receive(quake), client_job_outcome::handled);
  earthquake_state state = copy_earthquake();
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.strength, 3.0f);
  EXPECT_EQ(state.end_ms, io.now + 2500);
}

// ---- Channel 4 ----

class InformationReplies : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    reset_information_records();
    reset_channel2_records();
    take_stand_in_calls();
    // The probe captures `this`, so TearDown has to remove it. Otherwise a dialog note sent after
    // this test would write into a destroyed `notes` vector.
    set_dialog_note_probe([this](int32_t id, int32_t value) { notes.push_back({id, value}); });
    set_web_page_opener([](const std::string& url) { opened_pages().push_back(url); });
    opened_pages().clear();
    // Commands posted to the main window, and the goodbye's pause, without a window or a clock.
    set_windowless_command_sink([](uint32_t command) { note_stand_in_call("command(" + std::to_string(command) + ")"); });
    set_disconnect_sleep([](uint32_t) {});
  }
  // The replaced hooks are taken out before the base class cleans up, so none of them stays
  // installed for the next test.
  void TearDown() override {
    set_windowless_command_sink(nullptr);
    set_disconnect_sleep(nullptr);
    set_dialog_note_probe({});
    set_web_page_opener(nullptr);
    CacheFolder::TearDown();
  }
  // Kept static because the page opener lambda captures nothing and so cannot reach a member of
  // the fixture. The vector outlives the test, which is why SetUp clears it.
  static std::vector<std::string>& opened_pages() {
    static std::vector<std::string> pages;
    return pages;
  }
  // Same path as in ChatChannel, but on channel 4.
  client_job_outcome receive(const std::vector<uint8_t>& job) { return dispatch_client_job(4, 3, job); }
  // The lookup runs inside a transaction of its own, so call this with no cache transaction open.
  bool photo_cached(const uint8_t signature[16]) {
    db_begin_transaction(cache_tables.database);
    bool cached = is_container_cached(photo_kind, signature, false);
    db_end_transaction(cache_tables.database);
    return cached;
  }
  // The flags of the REQUEST_TYPE_CLIENT_DISCONNECTS_NOW jobs sent since the last call.
  std::vector<uint8_t> leave_requests() {
    std::vector<uint8_t> flags;
    for (const put_record& put : io.puts)
      if (put.job.size() == 21 && get_u32le(put.job.data()) == REQUEST_TYPE_CLIENT_DISCONNECTS_NOW) flags.push_back(put.job[4]);
    // This drops all recorded jobs, not just the leave requests. A test that also wants other jobs
    // must read them before calling this.
    io.puts.clear();
    return flags;
  }
  std::vector<note> notes;
  fake_client_io io;
  fake_io_scope scope{io};
};

// A list is accepted when its size equals 16 plus count times entry size and the count is within
// the limit: 2 members of 129 bytes need 16 + 258. The cases with 201 members and 129 nearby
// members have matching sizes, so it is the count that gets them refused.
TEST_F(InformationReplies, DomainListsCheckTheirCountsAndTheirDomain) {
  // Makes 7 the domain the window is waiting for. A well-formed list for domain 8 is still
  // `handled`, but it sends no note and is not stored.
  set_domain_window_request(7, 7, 0);
  struct {
    const char* what;
    uint32_t type, entry, count, size, domain;
    client_job_outcome outcome;
    std::vector<note> notes;
    const char* trace;
  } cases[] = {
      {"members", EVENT_TYPE_GET_MEMBERS, 129, 2, 16 + 258, 7, client_job_outcome::handled, {{12, 300}}, ""},
      {"members of a wrong size", EVENT_TYPE_GET_MEMBERS, 129, 3, 16 + 258, 7, client_job_outcome::failed, {},
       "error: treat_event_get_members() : bad nb_members_in_event = 3\n"},
      {"201 members", EVENT_TYPE_GET_MEMBERS, 129, 201, 16 + 201 * 129, 7, client_job_outcome::failed, {},
       "error: treat_event_get_members() : bad nb_members_in_event = 201\n"},
      {"members of another domain", EVENT_TYPE_GET_MEMBERS, 129, 1, 16 + 129, 8, client_job_outcome::handled, {}, ""},
      {"areas", EVENT_TYPE_GET_AREAS, 15, 200, 16 + 3000, 7, client_job_outcome::handled, {{12, 600}}, ""},
      {"areas of a wrong size", EVENT_TYPE_GET_AREAS, 15, 1, 17 + 15, 7, client_job_outcome::failed, {},
       "error: treat_event_get_areas() : bad nb_areas_in_event = 1\n"},
      {"nearby members", EVENT_TYPE_GET_NEARBY_MEMBERS, 124, 128, 16 + 128 * 124, 7, client_job_outcome::handled,
       {{12, 400}}, ""},
      {"129 nearby members", EVENT_TYPE_GET_NEARBY_MEMBERS, 124, 129, 16 + 129 * 124, 7, client_job_outcome::failed,
       {}, "error: treat_event_get_nearby_members() : bad nb_members_in_event = 129\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notes.clear();
    std::vector<uint8_t> list = job_of(c.type, c.size);
    put_u32le(list.data() + 4, c.domain);
    put_u32le(list.data() + 12, c.count);
    start_trace();
    EXPECT_EQ(receive(list), c.outcome);
    std::string trace = stop_trace();
    // Carriage returns are removed so that the expected messages can be written with plain
    // newlines.
    trace.erase(std::remove(trace.begin(), trace.end(), '\r'), trace.end());
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(notes, c.notes);
  }
  // Refused lists and lists for another domain leave the stored ones alone. The member count is
  // still 2 from the first case, although jobs claiming 3, 201 and 1 members came after it.
  domain_lists lists = copy_domain_lists();
  EXPECT_EQ(lists.members.count, 2u);
  EXPECT_EQ(lists.areas.count, 200u);
  EXPECT_EQ(lists.nearby.count, 128u);
}

// Search entries are 12 bytes with the domain id at 8, here 5 and 6. Short information entries are
// 80 bytes after a 12-byte header, with the id also at 8, and are matched to the results by that
// id.
TEST_F(InformationReplies, SearchResultsAreFilledByShortInformation) {
  std::vector<uint8_t> search = job_of(EVENT_TYPE_SEARCH_DOMAINS, 8 + 24);
  put_u32le(search.data() + 4, 2);
  put_u32le(search.data() + 8 + 8, 5);
  put_u32le(search.data() + 20 + 8, 6);
  ASSERT_EQ(receive(search), client_job_outcome::handled);
  EXPECT_TRUE(notes.empty());  // the window is closed
  uint8_t no_picture[16] = {};
  set_domain_search_open(true, no_picture);
  ASSERT_EQ(receive(search), client_job_outcome::handled);
  std::vector<uint8_t> info = job_of(EVENT_TYPE_GET_DOMAINS_SHORT_INFO, 12 + 80);
  put_u32le(info.data() + 8, 1);
  put_u32le(info.data() + 12 + 8, 6);
  info[12 + 12] = 'N';
  ASSERT_EQ(receive(info), client_job_outcome::handled);
  // The field at 4 chooses the receiver. With 0 the information goes into the search results and
  // sends {13, 100}; with 2 it goes into slot 2 and sends {35, 200}.
  put_u32le(info.data() + 4, 2);
  ASSERT_EQ(receive(info), client_job_outcome::handled);
  EXPECT_EQ(notes, (std::vector<note>{{13, 100}, {13, 100}, {35, 200}}));
  domain_search_record record = copy_domain_search();
  ASSERT_EQ(record.results.size(), 2u);
  // The information named domain 6 alone, so the result for domain 5 keeps its empty name.
  EXPECT_EQ(record.results[0][12], 0);
  EXPECT_EQ(record.results[1][12], 'N');
  EXPECT_EQ(copy_short_info_slot(2).size(), 80u);
  std::vector<uint8_t> too_many = job_of(EVENT_TYPE_SEARCH_DOMAINS, 8);
  put_u32le(too_many.data() + 4, 8193);
  EXPECT_EQ(receive(too_many), client_job_outcome::failed);
  // The size agrees with the count of 129, so the refusal comes from the count and not from a size
  // mismatch.
  std::vector<uint8_t> short_info_129 = job_of(EVENT_TYPE_GET_DOMAINS_SHORT_INFO, 12 + 129 * 80);
  put_u32le(short_info_129.data() + 8, 129);
  EXPECT_EQ(receive(short_info_129), client_job_outcome::failed);
}

// Action 0 links to a domain, 1 to a role and 2 to a web page; 3 does nothing. Port 13000 is left
// out of the link and any other port used here is written in. For a web page, id 0 gives the root
// page and id 3 gives domain3/group.html.
TEST_F(InformationReplies, ExternActionBuildsItsLink) {
  struct {
    uint32_t action;
    uint16_t port;
    uint32_t id;
    std::string url;
    bool joins;
  } cases[] = {
      {0, 13000, 5, "tavrin://world.example/domain5", true},
      {1, 14000, 9, "tavrin://world.example:14000/role9", true},
      {2, 13000, 0, "http://world.example/", false},
      {2, 14000, 3, "http://world.example:14000/domain3/group.html", false},
      {3, 13000, 3, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A joining case leaves its link and connect_at_once set. Without this reset the web page
    // cases, which expect neither, would see the values of the case before.
    reset_information_records();
    opened_pages().clear();
    std::vector<uint8_t> action = job_of(EVENT_TYPE_EXTERN_ACTION, 278);
    put_u32le(action.data() + 4, c.action);
    put_u32le(action.data() + 16, c.id);
    std::memcpy(action.data() + 20, "world.example", 13);
    put_u16le(action.data() + 276, c.port);
    ASSERT_EQ(receive(action), client_job_outcome::handled);
    EXPECT_EQ(pending_world_url(), c.joins ? c.url : "");
    EXPECT_EQ(connect_at_once.load(), c.joins);
    // Joining another world also says goodbye to the current one: one disconnect job with flag 1.
    // Opening a web page sends none.
    EXPECT_EQ(leave_requests(), c.joins ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
    EXPECT_EQ(opened_pages(), c.action == 2 ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
  // The host text holds a slash, a space and a semicolon. The job counts as handled, yet no page
  // is opened.
  std::vector<uint8_t> hostile = job_of(EVENT_TYPE_EXTERN_ACTION, 278);
  put_u32le(hostile.data() + 4, 2);
  std::memcpy(hostile.data() + 20, "a.b/x y;", 8);
  ASSERT_EQ(receive(hostile), client_job_outcome::handled);
  EXPECT_TRUE(opened_pages().empty());
  // This job carries a finished link at offset 4, so nothing is assembled. connect_at_once was
  // false after the last case above, so finding it true shows that this job set it.
  std::vector<uint8_t> teleport = job_of(EVENT_TYPE_TELEPORT_TO_TAVRIN, 260);
  std::memcpy(teleport.data() + 4, "tavrin://far.example/domain2", 28);
  ASSERT_EQ(receive(teleport), client_job_outcome::handled);
  EXPECT_EQ(pending_world_url(), "tavrin://far.example/domain2");
  EXPECT_TRUE(connect_at_once);
}

// Times are in units of 100 ns, so 10000000000 is 1000 seconds. A server time behind the local
// clock leaves clock_delta at 0, while one ahead moves it forward. Experience goes up by one both
// times.
TEST_F(InformationReplies, ExperienceCountsWhateverTheServerClockSays) {
  clock_delta = 0;
  std::vector<uint8_t> older = job_of(EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, 12);
  put_i64le(older.data() + 4, int64_t(system_filetime()) - 10000000000);
  ASSERT_EQ(receive(older), client_job_outcome::handled);
  EXPECT_EQ(clock_delta.load(), 0);
  EXPECT_EQ(get_profile_state(), 1u);
  std::vector<uint8_t> newer = job_of(EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, 12);
  put_i64le(newer.data() + 4, int64_t(system_filetime()) + 10000000000);
  start_trace();
  ASSERT_EQ(receive(newer), client_job_outcome::handled);
  EXPECT_NE(stop_trace().find("info: clock_delta is "), std::string::npos);
  // The delta is the server time minus the local time at receipt, so it is slightly under
  // 10000000000. The margin allows 100 seconds to pass in between.
  EXPECT_GT(clock_delta.load(), 9000000000);
  EXPECT_EQ(get_profile_state(), 2u);
  // clock_delta is shared by the whole process, so it is put back for the tests that follow.
  clock_delta = 0;
}

TEST_F(InformationReplies, ProfileRepliesServeOpenViewersAndPhotosArriveOnce) {
  uint8_t avatar[16] = {1, 2, 3};
  uint8_t photo[16] = {9, 9, 9};
  std::vector<uint8_t> profile = job_of(EVENT_TYPE_GET_DISPLAY_PROFILE, 707);
  std::memcpy(profile.data() + 4, avatar, 16);
  std::memcpy(profile.data() + 668, photo, 16);
  profile[100] = 0x55;
  // Opened and closed again, so the avatar is known to the viewer but nobody is looking. The reply
  // is then accepted without storing data, sending a note or asking for the photo.
  open_profile_viewer(4, avatar);
  close_profile_viewer(4);
  ASSERT_EQ(receive(profile), client_job_outcome::handled);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(copy_profile_viewer(4).data[96], 0);
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_GET_PHOTO).empty());

  open_profile_viewer(4, avatar);
  ASSERT_EQ(receive(profile), client_job_outcome::handled);
  EXPECT_EQ(notes, (std::vector<note>{{134, 100}}));
  // Viewer data starts at offset 4 of the job, so job byte 100 is data byte 96.
  EXPECT_EQ(copy_profile_viewer(4).data[96], 0x55);
  // The photo is not cached yet, so showing the profile asks for it. The request has the purpose
  // at 4, here 0 for the profile viewer, and the photo's signature at 8.
  std::vector<std::vector<uint8_t>> asked = io.jobs_of(REQUEST_TYPE_GET_PHOTO);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].size(), 24u);
  EXPECT_EQ(get_u32le(asked[0].data() + 4), 0u);
  EXPECT_EQ(std::memcmp(asked[0].data() + 8, photo, 16), 0);

  notes.clear();
  std::vector<uint8_t> reply = job_of(REPLY_TYPE_GET_PHOTO, 24 + 5);
  std::memcpy(reply.data() + 8, photo, 16);
  std::memcpy(reply.data() + 24, "photo", 5);
  ASSERT_EQ(receive(reply), client_job_outcome::handled);
  EXPECT_TRUE(photo_cached(photo));
  EXPECT_EQ(notes, (std::vector<note>{{134, 200}}));
  notes.clear();
  // With the photo in the cache, one profile reply sends both notes at once: 100 for the profile
  // and 200 for the photo.
  ASSERT_EQ(receive(profile), client_job_outcome::handled);
  EXPECT_EQ(notes, (std::vector<note>{{134, 100}, {134, 200}}));
  // jobs_of does not remove what it returns, so the one request counted here is the earlier one
  // and no second was sent.
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_GET_PHOTO).size(), 1u);

  // The server asks for a photo by signature. The answer is a 20-byte header followed by the bytes
  // that the photo reply above put in the cache.
  std::vector<uint8_t> sendme = job_of(EVENT_TYPE_SENDME_PHOTO, 20);
  std::memcpy(sendme.data() + 4, photo, 16);
  ASSERT_EQ(receive(sendme), client_job_outcome::handled);
  std::vector<std::vector<uint8_t>> handed = io.jobs_of(REQUEST_TYPE_SENDME_PHOTO);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(std::string(handed[0].begin() + 20, handed[0].end()), "photo");
}

// All the windows are given the same signature, so the purpose in the reply alone decides who is
// told. Purposes 1 to 3 notify dialogs, 5 and 6 post a command to the main window, and 4 and 7
// tell nobody. The photo is cached in any case.
TEST_F(InformationReplies, PhotoPurposesReachTheirWindows) {
  uint8_t photo[16] = {4, 4};
  set_domain_window_picture(photo);
  set_domain_search_open(true, photo);
  roles_window_record roles;
  roles.open = true;
  std::memcpy(roles.in_use.data() + my_role_row::picture, photo, 16);
  set_roles_window(roles);
  open_profile_viewer(0, photo);
  struct {
    uint32_t purpose;
    std::vector<note> notes;
    std::vector<std::string> calls;
  } cases[] = {
      {0, {}, {}},  // the viewer shows another photo
      {1, {{12, 900}}, {}},
      {2, {{13, 900}}, {}},
      {3, {{14, 900}}, {}},
      {4, {}, {}},
      {5, {}, {"command(201)"}},
      {6, {}, {"command(211)"}},
      {7, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    notes.clear();
    std::vector<uint8_t> reply = job_of(REPLY_TYPE_GET_PHOTO, 24 + 3);
    put_u32le(reply.data() + 4, c.purpose);
    std::memcpy(reply.data() + 8, photo, 16);
    std::memcpy(reply.data() + 24, "abc", 3);
    ASSERT_EQ(receive(reply), client_job_outcome::handled);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(take_stand_in_calls(), c.calls);
  }
  EXPECT_TRUE(photo_cached(photo));
  // One byte short of the 24-byte header.
  EXPECT_EQ(receive(job_of(REPLY_TYPE_GET_PHOTO, 23)), client_job_outcome::failed);
}

// The window hook decides whether the event names the current domain; the
// main window then gets command 211. Without the hook the event is dropped.
TEST_F(InformationReplies, AWallpaperChangeOfTheCurrentDomainAsksTheMainWindowToPaintIt) {
  // Static because the hook below captures nothing; a lambda can use a static local without
  // capturing it.
  static uint32_t seen_domain = 0;
  // The domain id is the first four bytes of the short information; the event carries its own at
  // offset 4.
  uint8_t short_info[9] = {};
  put_u32le(short_info, 77);
  set_current_domain(short_info);
  std::vector<uint8_t> event = job_of(EVENT_TYPE_WALLPAPER_CHANGED, 24);
  put_u32le(event.data() + 4, 77);
  ASSERT_EQ(receive(event), client_job_outcome::handled);
  EXPECT_TRUE(take_stand_in_calls().empty()) << "no window hook: nothing happens";
  client_window_hooks hooks;
  hooks.wallpaper_changed = [](const uint8_t* job, size_t, uint32_t current) {
    seen_domain = current;
    return get_u32le(job + 4) == current;
  };
  set_client_window_hooks(hooks);
  ASSERT_EQ(receive(event), client_job_outcome::handled);
  EXPECT_EQ(seen_domain, 77u);
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"command(211)"});
  put_u32le(event.data() + 4, 78);
  ASSERT_EQ(receive(event), client_job_outcome::handled);
  EXPECT_TRUE(take_stand_in_calls().empty()) << "another domain's wallpaper";
  EXPECT_EQ(receive(job_of(EVENT_TYPE_WALLPAPER_CHANGED, 23)), client_job_outcome::illegal);
  // The hooks and the current domain are not reset by the fixture, so the test restores them
  // itself. Otherwise later tests would run with this hook installed.
  set_client_window_hooks({});
  uint8_t none[9] = {};
  set_current_domain(none);
}

TEST_F(InformationReplies, FreeLandAndTeleport) {
  std::vector<uint8_t> land = job_of(EVENT_TYPE_GET_FREE_AREA_LIST, 8 + 20);
  put_u32le(land.data() + 4, 2);
  ASSERT_EQ(receive(land), client_job_outcome::handled);
  EXPECT_EQ(copy_free_land().count, 2u);
  EXPECT_EQ(notes, (std::vector<note>{{42, 100}}));
  // Entries are 10 bytes, so 2510 matches 251 entries and the count is what gets the list refused.
  std::vector<uint8_t> too_many = job_of(EVENT_TYPE_GET_FREE_AREA_LIST, 8 + 2510);
  put_u32le(too_many.data() + 4, 251);
  EXPECT_EQ(receive(too_many), client_job_outcome::failed);

  std::vector<uint8_t> teleport = job_of(EVENT_TYPE_TELEPORT, 18);
  put_u32le(teleport.data() + 4, 1000 << 8);
  put_u32le(teleport.data() + 12, 2000 << 8);
  ASSERT_EQ(receive(teleport), client_job_outcome::handled);
  EXPECT_TRUE(copy_own_position().changed);
}

// ---- Roles ----

class MyRoles : public InformationReplies {
 protected:
  // Builds a role list from pairs of domain and paid-until period. The 20-byte header has the tag
  // at 4, the server at 8 and the count at 16. Each entry is 370 bytes: server at 0, domain at 8,
  // rank at 12, name at 16, picture at 336 and the paid-until period in the last four, at 366.
  std::vector<uint8_t> roles_job(uint32_t tag, uint64_t server, std::vector<std::pair<uint32_t, uint32_t>> roles) {
    std::vector<uint8_t> job = job_of(EVENT_TYPE_GET_MY_ROLES, 20 + 370 * uint32_t(roles.size()));
    put_u32le(job.data() + 4, tag);
    put_u64le(job.data() + 8, server);
    put_u32le(job.data() + 16, uint32_t(roles.size()));
    for (size_t i = 0; i < roles.size(); ++i) {
      uint8_t* entry = job.data() + 20 + 370 * i;
      put_u64le(entry, server);
      put_u32le(entry + 8, roles[i].first);
      entry[12] = 5;
      put_u16le(entry + 16, u'D');
      // The picture differs by domain, so roles in different domains have different photos to ask
      // for.
      entry[336] = uint8_t(roles[i].first);
      put_u32le(entry + 366, roles[i].second);
    }
    return job;
  }
  // (server, domain) of every MY_RLS row in key order.
  std::vector<std::pair<uint64_t, uint32_t>> stored_roles() {
    std::vector<std::pair<uint64_t, uint32_t>> found;
    inventory_transaction transaction;
    role_row row{};
    // The row just read serves as the key for the next call, so mode 4 walks through the table in
    // key order until a call returns nonzero.
    while (db_retrieve(inventory_tables.tables[inventory_roles], row.data(), row.size(), 4, "PRIMARY") == 0)
      found.push_back({get_u64le(row.data()), get_u32le(row.data() + 8)});
    transaction.commit();
    return found;
  }
  // Rent periods last five minutes (8928 of them make 31 days), so this is about 347 days ahead:
  // neither expired nor near enough for a reminder.
  uint32_t far = current_rent_period() + 100000;
};

// Tags 1 and 0 replace the roles of the server named in the job and leave other servers alone; tag
// 2 adds or updates. After {1, 2}, merging {2, 3} gives {1, 2, 3}, and the full list {3} then
// leaves just 3. The role on server 8 survives throughout.
TEST_F(MyRoles, FullListsReplaceAndChangesMerge) {
  ASSERT_EQ(receive(roles_job(1, 7, {{1, far}, {2, far}})), client_job_outcome::handled);
  ASSERT_EQ(receive(roles_job(1, 8, {{1, far}})), client_job_outcome::handled);
  EXPECT_EQ(stored_roles(), (std::vector<std::pair<uint64_t, uint32_t>>{{7, 1}, {7, 2}, {8, 1}}));
  ASSERT_EQ(receive(roles_job(2, 7, {{2, far}, {3, far}})), client_job_outcome::handled);
  EXPECT_EQ(stored_roles(), (std::vector<std::pair<uint64_t, uint32_t>>{{7, 1}, {7, 2}, {7, 3}, {8, 1}}));
  ASSERT_EQ(receive(roles_job(0, 7, {{3, far}})), client_job_outcome::handled);
  EXPECT_EQ(stored_roles(), (std::vector<std::pair<uint64_t, uint32_t>>{{7, 3}, {8, 1}}));
  // Every picture was asked for with purpose 3 (none is cached).
  std::vector<std::vector<uint8_t>> asked = io.jobs_of(REQUEST_TYPE_GET_PHOTO);
  // One request per role received: 2 + 1 + 2 + 1. Repeated roles ask again because no photo has
  // arrived.
  ASSERT_EQ(asked.size(), 6u);
  for (const auto& a : asked) EXPECT_EQ(get_u32le(a.data() + 4), 3u);
  EXPECT_EQ(receive(job_of(EVENT_TYPE_GET_MY_ROLES, 20 + 369)), client_job_outcome::failed);
}

TEST_F(MyRoles, RowsHoldTheRankColumnAndTheRoleFields) {
  ASSERT_EQ(receive(roles_job(1, 7, {{4, far}})), client_job_outcome::handled);
  inventory_transaction transaction;
  role_row row{};
  // Server and domain together form the key, and mode 2 fetches the row that has exactly this key.
  put_u64le(row.data(), 7);
  put_u32le(row.data() + 8, 4);
  ASSERT_EQ(db_retrieve(inventory_tables.tables[inventory_roles], row.data(), row.size(), 2, "PRIMARY"), 0);
  transaction.commit();
  EXPECT_EQ(row[my_role_row::rank_column], 115);
  EXPECT_EQ(row[my_role_row::rank], 5);
  EXPECT_EQ(get_u16le(row.data() + my_role_row::name), u'D');
  EXPECT_EQ(row[my_role_row::picture], 4);
  EXPECT_EQ(get_u32le(row.data() + my_role_row::paid_until), far);
}

// A day has 288 rent periods, so 31 days are 8928. The first case stays 2 periods inside that
// limit, so a period ending during the test does no harm; the second is 300 beyond it, more than a
// day. The last reminder must be at least 7 days away in either direction.
TEST_F(MyRoles, RentReminderComesWithinThirtyOneDaysAndOncePerWeek) {
  uint32_t today = get_local_day_number();
  uint32_t now = current_rent_period();
  struct {
    const char* what;
    uint32_t paid_until, reminded_day;
    bool reminds;
  } cases[] = {
      {"31 days left, never reminded", now + 8928 - 2, 0, true},
      {"32 days left", now + 8928 + 300, 0, false},
      {"reminded 6 days ago", now + 100, today - 6, false},
      {"reminded 7 days ago", now + 100, today - 7, true},
      {"reminder day 7 days ahead", now + 100, today + 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_preference_u32(preference::rent_reminder_day, c.reminded_day);
    // Drops calls left from the case before, so that the count below covers this job alone.
    take_stand_in_calls();
    ASSERT_EQ(receive(roles_job(0, 7, {{1, c.paid_until}})), client_job_outcome::handled);
    std::vector<std::string> calls = take_stand_in_calls();
    // Counts command 210 and ignores other calls, since the same job may cause more than one.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "command(210)"), c.reminds ? 1 : 0);
  }
  // A role whose rent has run out is deleted at world entry.
  ASSERT_EQ(receive(roles_job(0, 7, {{1, now - 1}})), client_job_outcome::handled);
  EXPECT_TRUE(stored_roles().empty());
}

// The role in use is domain 2 on server 7, while domain 9 is selected, which the list does not
// contain. The first list still has domain 2, so it stays in use. The second has domain 1 alone,
// so the role in use is cleared to 0.
TEST_F(MyRoles, RolesWindowFollowsTheRows) {
  roles_window_record roles;
  roles.open = true;
  put_u64le(roles.in_use.data(), 7);
  put_u32le(roles.in_use.data() + 8, 2);
  put_u32le(roles.selected.data() + 8, 9);
  set_roles_window(roles);
  ASSERT_EQ(receive(roles_job(1, 7, {{1, far}, {2, far}})), client_job_outcome::handled);
  roles_window_record after = copy_roles_window();
  EXPECT_EQ(get_u32le(after.in_use.data() + 8), 2u);
  EXPECT_EQ(get_u32le(after.selected.data() + 8) != 0, true);  // a full list selects the first role
  EXPECT_EQ(notes.back(), (note{14, 100}));
  ASSERT_EQ(receive(roles_job(1, 7, {{1, far}})), client_job_outcome::handled);
  EXPECT_EQ(get_u32le(copy_roles_window().in_use.data() + 8), 0u);
}

}  // namespace
}  // namespace tavrin

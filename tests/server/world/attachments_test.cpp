// Worn objects: putting them on and taking them off, what the nearby
// sessions hear, the item and particle rows, the part changes scripts
// make, the appearance a new viewer gets, and the session's leave.
#include "server/world/attachments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/bytes.h"
#include "platform/sync.h"
#include "server/core/attachment_ids.h"
#include "server/core/ban_flags.h"
#include "server/core/server_hooks.h"
#include "server/services/lag_report.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_particle.h"
#include "server/world/appearance_queue.h"
#include "server/world/attachment_changes.h"
#include "server/world/attachment_particles.h"
#include "server/world/avatar_appearance.h"
#include "server/world/move_relay.h"
#include "tests/support/session_end.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;
using lines = std::vector<std::string>;

// Session numbers. They also index the position tables in SetUp and give the account bytes, 0x11
// times the number.
constexpr uint32_t wearer = 1, near_a = 2, near_b = 3, far_away = 4;
constexpr uint8_t wearer_account = 0x11;
// A multiple of 1024, because the low ten bits of a session id hold the session number: the
// wearer's id is 2048 + 1 = 2049. A nonzero generation makes a mix-up of number and id show.
constexpr uint16_t wearer_generation = 2048;
// Objects with a running script that are named in the attach request and get the DETACHED event.
constexpr uint32_t notify_a = 500, notify_b = 501;
constexpr uint32_t k = 3;  // the slot most cases wear in

// Object containers by tag: A (2 parts; a script and a picture), B (3
// parts; a script and a sound), P (1 part, a picture only), D (a script and
// a picture under one item number), S (shorter than its header), M (33
// mesh parts); U is not stored.
bytes signature(char tag) {
  // Tag 0 gives sixteen zero bytes, the null object. Other tags set the first and the last byte,
  // so a signature that is cut short on its way no longer matches.
  bytes sig(16, 0);
  if (tag == 0) return sig;
  sig[0] = uint8_t(tag);
  sig[15] = 0xA5;
  return sig;
}
char tag_of(const uint8_t* sig) {
  const bytes zero(16, 0);
  return std::memcmp(sig, zero.data(), 16) == 0 ? '-' : char(sig[0]);
}

uint32_t header_size() { return object_container_header_size; }

struct entry {
  uint32_t number;
  uint8_t type;
  const char* name;
};
// Builds a header with its parts, followed by one fixed-size record per item. The parts are filled
// with bytes that differ by field and by part, so the tests can tell which part a change entry was
// copied from.
bytes object_container(uint8_t parts, const std::vector<entry>& items) {
  bytes c(header_size() + object_container_item_size * items.size(), 0);
  // These two values come back as owner_day and attributes of the worn slot.
  put_u16le(&c[108], 0x1234);
  put_u16le(&c[110], 0x0042);
  c[header_part_count] = parts;
  // The count byte above is stored as given, while the filling stops at
  // object_container_max_parts. That lets M claim 33 parts without 33 being written.
  for (uint32_t i = 0; i < parts && i < object_container_max_parts; ++i) {
    uint8_t* part = &c[header_first_part + i * header_part_size];
    std::memset(part, 0x20 + i, 14);
    std::memset(part + header_part_second_position, 0x40 + i, 15);
    std::memset(part + header_part_options, 0x60 + i, 32);
  }
  for (size_t n = 0; n < items.size(); ++n) {
    uint8_t* e = &c[header_size() + n * object_container_item_size];
    put_u32le(e, items[n].number);
    e[4] = items[n].type;
    // Copied without its terminator; the buffer is zero-filled, so the name still ends in a zero.
    std::memcpy(e + 6, items[n].name, std::strlen(items[n].name));
    put_u16le(e + 38, 7);
    std::memset(e + 40, 0x70 + int(n), 16);
    std::memset(e + 56, int(n + 1), 20);
  }
  return c;
}

// What the script machine's hooks were asked to do, in order.
lines script_log;
uint16_t wearer_id() { return uint16_t(wearer_generation + wearer); }

// Stands in for the start of an item and sets the state in the caller's row: running for scripts,
// not running for other types. Both are logged, so A with a script and a picture logs "start 0"
// and "start 1".
void record_start(uint8_t* row, uint8_t[120], bool, bool) {
  row[item_state] = row[item_type] == item_type_script ? item_state_running : item_state_not_running;
  script_log.push_back("start " + std::to_string(get_u32le(row + item_number)));
}
void record_stop(const uint8_t* row) {
  script_log.push_back("stop " + std::to_string(get_u32le(row + item_number)));
}
void record_release(uint32_t session) { script_log.push_back("release " + std::to_string(session)); }
// A DETACHED event: "detached <object> <account byte> <name>".
bool record_event(const uint8_t* row, uint32_t event, uint32_t length, const uint8_t* data, bool,
                  bool) {
  std::string text = "event " + std::to_string(event);
  // The 82 bytes are the account signature (16), the name's length (2) and 32 UTF-16 units (64).
  if (event == 15 && length == 82) {
    const uint32_t name_length = get_u16le(data + 16);
    std::string name;
    for (uint32_t i = 0; i < 32; ++i) {
      const uint16_t unit = get_u16le(data + 18 + 2 * i);
      // Units past the stated length have to be zero. Anything else adds a '?' to the name, which
      // makes the comparison with the expected log line fail.
      if (i < name_length) name += char(unit);
      else if (unit != 0) name += '?';
    }
    char account[8];
    // The first byte of the signature is enough here, since log_in fills the accounts from one
    // byte: the wearer shows as "11".
    std::snprintf(account, sizeof account, "%02x", data[0]);
    text = "detached " + std::to_string(get_u32le(row + item_object_id)) + " " + account + " " + name;
  }
  script_log.push_back(text);
  return true;
}

// Four logged-in sessions with known positions, the script machine's hooks replaced by the
// recorders above, and the object containers stored. Requests go in through attach(); the results
// are read from events(), script_log, the two tables and slot_copy().
class Attachments : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    clear_move_relay();
    // core_hooks() is shared by the whole process. The copy is taken before the first replacement,
    // and TearDown puts it back so that later tests get the bound hooks again.
    saved_ = core_hooks();
    core_hooks().start_script_item = record_start;
    core_hooks().stop_and_deallocate_object_item = record_stop;
    core_hooks().release_clothes_waits = record_release;
    core_hooks().queue_event_for_item = [](uint32_t, const uint8_t*) { return true; };
    core_hooks().count_queued_script_events = [](const uint8_t*) { return 0u; };
    core_hooks().count_script_event = [](uint8_t*) {};
    core_hooks().queue_script_event = record_event;
    session_generation(wearer) = wearer_generation;
    // Indexed by session number, entry 0 unused. The wearer and both near sessions share area byte
    // 10 at 0, 1 and 3 metres; far_away has the wearer's x but area byte 100, so it hears nothing
    // of what is relayed nearby.
    const uint32_t x_mm[] = {0, 0, 1000, 3000, 0};
    const uint8_t area[] = {0, 10, 10, 10, 100};
    for (uint32_t s : {wearer, near_a, near_b, far_away}) {
      log_in(s, uint8_t(0x11 * s));
      reset_avatar_appearance_record(s, 0);
      uint8_t place[16] = {};
      // The area goes in the top byte and the millimetres are shifted left by 8, below it.
      put_u32le(place, uint32_t(area[s]) << 24 | x_mm[s] << 8);
      enter_move_relay(s, place);
    }
    store('A', object_container(2, {{0, 4, "a-script"}, {1, 1, "a-picture"}}));
    store('B', object_container(3, {{0, 4, "b-script"}, {5, 12, "b-sound"}}));
    store('P', object_container(1, {{0, 1, "picture"}}));
    store('D', object_container(1, {{0, 4, "one"}, {0, 1, "two"}}));
    store('S', bytes(2000, 0));
    store('M', object_container(33, {{0, 4, "many"}}));
    running_script(notify_a);
    running_script(notify_b);
    // Drops whatever the set-up itself sent or logged, so a test starts with empty records.
    forget();
  }
  void TearDown() override {
    for (uint32_t s : {wearer, near_a, near_b, far_away}) reset_avatar_appearance_record(s, 0);
    session_generation(wearer) = 0;
    core_hooks() = saved_;
    {
      // The queue is shared with the session code and is cleared under the session lock. Entries
      // left in it would reach into the next test.
      section_guard guard(session_lock());
      avatar_appearance_queue().clear();
    }
    WorldDatabaseTest::TearDown();
    clear_move_relay();
  }

 public:
  static void store(char tag, const bytes& content) {
    server_transaction t;
    store_container(object_container_kind, signature(tag).data(), 0, uint32_t(content.size()),
                    content.data());
  }
  // Stores a script row in the running state under item number 0, so that the notify object has a
  // script able to receive the event.
  static void running_script(uint32_t object_id) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    row[item_type] = item_type_script;
    row[item_state] = item_state_running;
    server_transaction t;
    insert_row(server_tables[table_object_item2], row, sizeof row);
  }
  // The due time follows the mesh number (1000 for mesh 0, 1001 for mesh 1), so two rows of one
  // object differ in both fields.
  static void put_particle(uint32_t id, int32_t mesh_nr) {
    uint8_t row[particle_row_size] = {};
    put_i64le(row + particle_due, 1000 + mesh_nr);
    put_u32le(row + particle_object, id);
    put_i32le(row + particle_mesh_number, mesh_nr);
    server_transaction t;
    insert_row(server_tables[table_particle], row, sizeof row);
  }
  // Walks the whole table by "id" and counts the matches. The row buffer carries the position from
  // one search to the next: the first search takes the lowest row, the later ones the next
  // greater.
  static uint32_t particles_of(uint32_t id) {
    uint32_t n = 0;
    uint8_t row[particle_row_size] = {};
    uint16_t mode = search_first;
    server_transaction t;
    while (find_row(server_tables[table_particle], row, sizeof row, mode, "id")) {
      if (get_u32le(row + particle_object) == id) ++n;
      mode = search_greater;
    }
    return n;
  }
  // The item numbers stored for an object id.
  static std::vector<uint32_t> items_of(uint32_t id) {
    // The search starts at the object id with item number 0 and goes upwards, so the numbers come
    // out ascending. It ends at the first row of another object.
    std::vector<uint32_t> out;
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, id);
    uint16_t mode = search_greater_or_equal;
    server_transaction t;
    while (find_row(server_tables[table_object_item2], row, sizeof row, mode, "key1") &&
           get_u32le(row + item_object_id) == id) {
      out.push_back(get_u32le(row + item_number));
      mode = search_greater;
    }
    return out;
  }
  static uint32_t id_of(uint32_t slot) { return attachment_id(wearer_id(), slot); }

  // Builds the 60-byte request and sends it through the dispatch: type at 0, slot at 4, object
  // signature at 8, notify object at 24 and the 32-byte name at 28. The result is the handler's;
  // -1 means that the session is disconnected.
  int32_t attach(uint32_t slot, char tag, uint32_t notify, const char* name,
                 uint32_t session = wearer) {
    bytes job(60, 0);
    put_u32le(job.data(), REQUEST_TYPE_ATTACH_OBJECT);
    put_u32le(&job[4], slot);
    std::memcpy(&job[8], signature(tag).data(), 16);
    put_u32le(&job[24], notify);
    std::memcpy(&job[28], name, std::strlen(name));
    job[28 + 31] = 'z';  // after the name's end: not part of it
    return test::dispatched_result(session, job);
  }
  // Channel-2 events since the last call, one line each:
  //   "<to> new <slot> <object>", "<to> change <slot> <part> <position>
  //   <option> <particle> <texture>", "<to> animations <slot>",
  //   "<to> stop animation", "<to> override <slot>".
  lines events() {
    // Turns the recorded jobs into text so that a failed comparison reads well. Jobs on other
    // channels are skipped but dropped too, because the record is cleared at the end; a second
    // call sees what was sent in between.
    lines out;
    for (const sent_job& j : io.sent) {
      if (j.channel != 2) continue;
      const uint8_t* e = j.job.data();
      const std::string to = std::to_string(j.session) + " ";
      char text[64];
      switch (get_u32le(e)) {
        case EVENT_TYPE_NEW_ATTACHMENT:
          EXPECT_EQ(j.job.size(), 26u);
          EXPECT_EQ(get_u16le(e + 4), wearer_id());
          out.push_back(to + "new " + std::to_string(get_u32le(e + 6)) + " " + tag_of(e + 10));
          break;
        case EVENT_TYPE_ATTACHMENT_CHANGE:
          EXPECT_EQ(j.job.size(), 93u);
          EXPECT_EQ(get_u16le(e + 4), wearer_id());
          // Of each field one byte is shown: the position starts at 14 (15 bytes), the options at
          // 29 (32), the particle at 61 (16) and the texture at 77 (16), which ends at 93. An
          // unchanged part 0 of B gives "40 60 - -".
          std::snprintf(text, sizeof text, "change %u %u %02x %02x %c %c", get_u32le(e + 6),
                        get_u32le(e + 10), e[14], e[29], tag_of(e + 61), tag_of(e + 77));
          out.push_back(to + text);
          break;
        case EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION:
          EXPECT_EQ(j.job.size(), 138u);
          // The whole 128-byte block has to equal the copy the test keeps in animations_, which is
          // all zero unless the test sets it.
          EXPECT_EQ(bytes(e + 10, e + 138), animations_);
          out.push_back(to + "animations " + std::to_string(get_u32le(e + 6)));
          break;
        case EVENT_TYPE_START_STOP_ANIMATION:
          // Byte 22 tells the two uses of this event apart: 2 is a stop.
          out.push_back(to + (e[22] == 2 ? "stop animation" : "animation"));
          break;
        case EVENT_TYPE_NEW_ANIMATION_OVERRIDE:
          out.push_back(to + "override " + std::to_string(get_u32le(e + 6)));
          break;
        default:
          // An event type not expected here still gives a line, so it fails the comparison instead
          // of passing unseen.
          out.push_back(to + "event " + std::to_string(get_u32le(e)));
      }
    }
    io.sent.clear();
    return out;
  }
  void forget() {
    io.sent.clear();
    script_log.clear();
  }
  // Copies the slot under the session lock, so the test can look at it afterwards without holding
  // the lock.
  static attachment_slot slot_copy(uint32_t slot) {
    section_guard guard(session_lock());
    return appearance_of(wearer).attachments[slot];
  }
  // A's extras: an animation and a script override of A's scripts, an
  // animation of a world object, and two particle rows.
  void give_a_extras() {
    {
      section_guard guard(session_lock());
      avatar_appearance_record& r = appearance_of(wearer);
      r.animation_count = 2;
      // Animation 7 and the override below name the slot's id as their source and have to end with
      // the hat. Animation 8 comes from object 77 and stays, which is why a take-off sends a
      // single "stop animation" to each receiver.
      r.animations[0] = played_animation{{7}, 1, 0, id_of(k)};
      r.animations[1] = played_animation{{8}, 1, 0, 77};
      r.overrides[0].flag = 1;
      r.overrides[0].user_override[0] = 9;
      r.overrides[0].script_source = id_of(k);
      r.overrides[0].script_override[0] = 10;
    }
    // The rows are inserted after the session lock is released, since put_particle opens a
    // transaction of its own.
    put_particle(id_of(k), 0);
    put_particle(id_of(k), 1);
    put_particle(id_of(k + 1), 0);  // another slot's
  }

  // What an animations event has to carry; a test that changes a slot's animations copies them
  // here first.
  bytes animations_ = bytes(128, 0);

 private:
  // The hooks as they were before SetUp, restored by TearDown.
  server_hooks saved_;
};

TEST(AttachmentIds, EncodeSessionAndSlot) {
  // 5 * 1024 + 1023 = 6143 is 0x17FF, so the id is 0x8017FF1F: the top bit marks an attachment,
  // the session id starts at bit 8 and the slot fills the low byte. Session 1023 and slot 31 have
  // all their bits set, so a mask that is too narrow shows.
  const uint32_t id = attachment_id(uint16_t(5 * 1024 + 1023), 31);
  EXPECT_EQ(id, 0x80000000u | (5u * 1024 + 1023) << 8 | 31);
  EXPECT_EQ(attachment_session_of_id(id), 1023u);
  EXPECT_EQ(attachment_slot_of_id(id), 31u);
}

// One attach request against slot k, with the state before it, what is sent, logged and stored,
// and what a script's change does afterwards.
struct wear_case {
  const char* name;
  bool a_worn_before;  // A in slot k (notify_a, "hat A") with its extras
  uint32_t ban_flags;
  bool hidden;
  uint32_t slot;
  char object;  // 0: nothing
  int32_t result;
  char worn_after;  // in slot k; '-' nothing (in use), 0 slot not in use
  lines events;
  lines script;  // the script machine's log
  std::vector<uint32_t> rows;  // item numbers of slot k's id afterwards
  uint32_t particles;          // rows of slot k's id afterwards
  const char* trace;           // a line that must be traced, or nullptr
  lines after_change;          // events after a script sets the particle of part 0
  int32_t change_result;       // what that set returns
};

// The wearer is among the receivers of a part change, whereas the announcement of a new object
// goes to the others. 40 and 60 are the filler bytes of part 0, the same for the scripted
// containers used here.
const lines change_everywhere = {"1 change 3 0 40 60 X -", "2 change 3 0 40 60 X -",
                                 "3 change 3 0 40 60 X -"};

// In the first case the order counts: the old object's items stop, DETACHED goes to its notify
// object 500 with the old name, and the new items start after that. The refusals return 0 and keep
// the session; only slot 32 gives -1. In the refused cases A keeps its rows and both particles,
// because the container is checked before anything is taken off.
const wear_case wear_cases[] = {
    {"B over A: A is taken off, B goes on, the nearby sessions hear of B once", true, 0, false, k,
     'B', 0, 'B',
     {"1 stop animation", "2 stop animation", "3 stop animation", "1 override 0", "2 override 0",
      "3 override 0", "2 new 3 B", "3 new 3 B"},
     {"stop 0", "stop 1", "detached 500 11 hat A", "start 0", "start 5"}, {0, 5}, 0, nullptr,
     change_everywhere, 0},
    {"nothing on an empty slot: in use, nothing stopped, the null object announced", false, 0,
     false, k, 0, 0, '-', {"2 new 3 -", "3 new 3 -"}, {}, {}, 0, nullptr, {}, -1},
    {"attachments withheld (ban 16): worn and running, nobody told, changes still sent", false,
     ban_hides_attachments, false, k, 'B', 0, 'B', {}, {"start 0", "start 5"}, {0, 5}, 0, nullptr,
     change_everywhere, 0},
    {"a hidden wearer: worn and running, nobody told, changes not sent", false, 0, true, k, 'B',
     0, 'B', {}, {"start 0", "start 5"}, {0, 5}, 0, nullptr, {}, 0},
    {"an object without scripts has no part changes", false, 0, false, k, 'P', 0, 'P',
     {"2 new 3 P", "3 new 3 P"}, {"start 0"}, {0}, 0, nullptr, {}, -1},
    {"an item number twice: the second item is stopped again and left out", false, 0, false, k,
     'D', 0, 'D', {"2 new 3 D", "3 new 3 D"}, {"start 0", "start 0", "stop 0"}, {0}, 0,
     "duplicate", change_everywhere, 0},
    {"slot 32 disconnects; nothing changes", true, 0, false, 32, 'B', -1, 'A', {}, {}, {0, 1}, 2,
     "attachment slot 32", change_everywhere, 0},
    {"an object the server does not store is refused; A stays", true, 0, false, k, 'U', 0, 'A',
     {}, {}, {0, 1}, 2, "object container not found", change_everywhere, 0},
    {"a container shorter than its header is refused; A stays", true, 0, false, k, 'S', 0, 'A',
     {}, {}, {0, 1}, 2, "shorter than its header", change_everywhere, 0},
    {"a container with 33 mesh parts is refused; A stays", true, 0, false, k, 'M', 0, 'A', {}, {},
     {0, 1}, 2, "33 mesh parts", change_everywhere, 0},
};

TEST_F(Attachments, WearingAndTakingOff) {
  for (const wear_case& c : wear_cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a bare wearer. The take-off also clears particle rows of slots without
    // an object, so the row give_a_extras adds for slot k + 1 does not pile up from case to case.
    take_off_attachments(wearer);
    reset_avatar_appearance_record(wearer, 0);
    if (c.a_worn_before) {
      ASSERT_EQ(attach(k, 'A', notify_a, "hat A"), 0);
      give_a_extras();
    }
    // Set after A went on, so that the flags bear on the tested request alone.
    write_ban_flags(wearer, c.ban_flags);
    session_of(wearer).set_u8(session_admin_flags + admin_flag_hidden, c.hidden ? 1 : 0);
    // Drops the events and log lines of putting A on.
    forget();
    trace_capture trace;
    EXPECT_EQ(attach(c.slot, c.object, notify_b, "hat B"), c.result);
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(script_log, c.script);
    EXPECT_EQ(items_of(id_of(k)), c.rows);
    EXPECT_EQ(particles_of(id_of(k)), c.particles);
    // Rows of the neighbouring slot have to survive the change in slot k.
    EXPECT_EQ(particles_of(id_of(k + 1)), c.a_worn_before ? 1u : 0u);
    if (c.trace) {
      EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text();
    }
    const attachment_slot a = slot_copy(k);
    // '-' counts as in use: wearing the null object occupies the slot without an object in it.
    EXPECT_EQ(a.in_use, c.worn_after ? 1 : 0);
    EXPECT_EQ(a.in_use ? tag_of(a.object) : 0, c.worn_after);
    const char* name = c.worn_after == 'A' ? "hat A" : c.worn_after == '-' ? "" : "hat B";
    // All 32 bytes are compared, so the 'z' that attach() puts in the last byte must not reach the
    // slot.
    bytes expected_name(32, 0);
    std::memcpy(expected_name.data(), name, std::strlen(name));
    if (a.in_use) {
      EXPECT_EQ(bytes(a.name, a.name + 32), expected_name);
    }
    // The slot's change entries start from the container's parts.
    bool scripted = c.worn_after == 'A' || c.worn_after == 'B' || c.worn_after == 'D';
    // One entry per part for an object with a script (B 3, A 2, D 1), none for P or the null
    // object. That is also why setting a particle on those two returns -1.
    EXPECT_EQ(a.changes.size(), !scripted ? 0u : c.worn_after == 'B' ? 3u : c.worn_after == 'A' ? 2u : 1u);
    if (scripted) {
      // The last bytes of the 15-byte position and the 32-byte options, which shows that both were
      // copied in full.
      EXPECT_EQ(a.changes[0].position[14], 0x40);
      EXPECT_EQ(a.changes[0].options[31], 0x60);
      EXPECT_EQ(a.owner_day, 0x1234);
      EXPECT_EQ(a.attributes, 0x0042);
    }
    // A script sets the particle of part 0.
    EXPECT_EQ(set_attachment_part_particle(id_of(k), 0, signature('X').data()),
              c.change_result);
    EXPECT_EQ(events(), c.after_change);
    // The flags belong to the session and would otherwise carry over into the next case's
    // preparation.
    write_ban_flags(wearer, 0);
    session_of(wearer).set_u8(session_admin_flags + admin_flag_hidden, 0);
  }
}

// A script's changes: marked parts only, unsent ones once; a new viewer
// gets every part changed since the object went on, with current values.
TEST_F(Attachments, PartChangesAndTheAppearanceOfANewViewer) {
  ASSERT_EQ(attach(1, 'P', 0, "plain"), 0);
  ASSERT_EQ(attach(k, 'B', notify_b, "hat B"), 0);
  ASSERT_EQ(attach(5, 0, 0, ""), 0);
  forget();
  {
    // The returned pointer leads into the wearer's appearance record, so the lock is held until
    // the last write through it.
    section_guard guard(session_lock());
    EXPECT_EQ(mark_attachment_part_changed(id_of(1), 0), nullptr);   // no script
    // B has parts 0 to 2, so 3 is the first number out of range.
    EXPECT_EQ(mark_attachment_part_changed(id_of(k), 3), nullptr);   // 3 parts
    EXPECT_EQ(mark_attachment_part_changed(id_of(k), -1), nullptr);
    attachment_part_change* c = mark_attachment_part_changed(id_of(k), 2);
    ASSERT_NE(c, nullptr);
    c->texture[0] = 'T';
    c->texture[15] = 1;
    // Overwrites the first position byte of part 2 and leaves its options alone: the event shows
    // 99 for the position and still 62 for the options.
    c->position[0] = 0x99;
  }
  send_attachment_changes(id_of(k));
  EXPECT_EQ(events(), (lines{"1 change 3 2 99 62 - T", "2 change 3 2 99 62 - T",
                             "3 change 3 2 99 62 - T"}));
  send_attachment_changes(id_of(k));  // nothing unsent
  EXPECT_EQ(events(), lines{});
  // This one marks and sends in one call. The event is dropped by forget(), but the change stays
  // recorded and has to reach the new viewer below.
  EXPECT_EQ(set_attachment_part_particle(id_of(k), 0, signature('X').data()), 0);
  forget();
  uint8_t particle[16];
  get_attachment_part_particle(id_of(k), 0, particle);
  EXPECT_EQ(bytes(particle, particle + 16), signature('X'));
  // A part that does not exist gives sixteen zero bytes; the buffer held X's signature before, so
  // the call has to write them.
  get_attachment_part_particle(id_of(k), 7, particle);
  EXPECT_EQ(bytes(particle, particle + 16), bytes(16, 0));
  {
    section_guard guard(session_lock());
    attachment_slot& a = appearance_of(wearer).attachments[k];
    // Marks the first and last byte of one entry of the block, so a shifted or shortened copy
    // shows in the comparison made by events().
    a.animation_on = 1;
    a.animations[2][0] = 1;
    a.animations[2][31] = 0xB7;
    std::memcpy(animations_.data(), a.animations, 128);
  }
  send_attachment_appearance(wearer, far_away);
  // The slots come in ascending order, and within a slot the object, its changed parts and then
  // its animations. Part 1 of B was never changed and is left out. far_away gets this although it
  // stands elsewhere, because the receiver is named in the call.
  EXPECT_EQ(events(), (lines{"4 new 1 P", "4 new 3 B", "4 change 3 0 40 60 X -",
                             "4 change 3 2 99 62 - T", "4 animations 3", "4 new 5 -"}));
  write_ban_flags(wearer, ban_hides_attachments);
  send_attachment_appearance(wearer, far_away);
  // The ban withholds the objects themselves; part changes and animations are sent all the same.
  EXPECT_EQ(events(), (lines{"4 change 3 0 40 60 X -", "4 change 3 2 99 62 - T",
                             "4 animations 3"}));
  write_ban_flags(wearer, 0);
}

// The leave: every worn object's items stop and their rows and particle
// rows go, DETACHED reaches the notify objects, the clothes waits are
// released, and nobody else hears anything.
TEST_F(Attachments, TheLeaveTakesEverythingOffQuietly) {
  ASSERT_EQ(attach(k, 'A', notify_a, "hat A"), 0);
  ASSERT_EQ(attach(7, 'B', notify_b, "coat"), 0);
  ASSERT_EQ(attach(9, 0, 0, ""), 0);
  put_particle(id_of(k), 0);
  put_particle(id_of(7), 2);
  put_particle(id_of(20), 1);  // no object in that slot: its rows go all the same
  put_particle(attachment_id(uint16_t(near_a), 0), 0);  // someone else's
  forget();
  // The first close notice on channel 6.
  test::run_session_end_step(core_hooks().on_session_dropped, "take_off_attachments", wearer);
  // Slot 3 is emptied before slot 7, and in each the items stop before DETACHED goes out. The null
  // object in slot 9 leaves no line, and the clothes waits are released once, at the end.
  EXPECT_EQ(script_log, (lines{"stop 0", "stop 1", "detached 500 11 hat A", "stop 0", "stop 5",
                               "detached 501 11 coat", "release 1"}));
  EXPECT_EQ(events(), lines{});
  for (uint32_t slot : {k, 7u, 20u}) {
    EXPECT_EQ(items_of(id_of(slot)), std::vector<uint32_t>{});
    EXPECT_EQ(particles_of(id_of(slot)), 0u);
  }
  EXPECT_EQ(particles_of(attachment_id(uint16_t(near_a), 0)), 1u);
  for (uint32_t slot = 0; slot < attachment_slot_count; ++slot)
    EXPECT_EQ(slot_copy(slot).in_use, 0) << slot;
}

// The leave ends a shared personal animation quietly: the leaving avatar's
// own animation is not stopped, its partner's is, and both records clear.
TEST_F(Attachments, TheLeaveStopsOnlyThePartnersPersonalAnimation) {
  {
    // The pair is written straight into both records, each naming the other. The wearer has
    // animation a (0x0A) and the partner b (0x0B), so the first byte of a stop tells whose
    // animation it ends.
    section_guard guard(session_lock());
    personal_animation& mine = appearance_of(wearer).personal;
    mine.state = personal_together;
    mine.partner = session_id(near_a);
    mine.animation_a[0] = 0x0A;
    mine.animation_b[0] = 0x0B;
    personal_animation& theirs = appearance_of(near_a).personal;
    theirs.state = personal_partner;
    theirs.partner = wearer_id();
  }
  forget();
  test::run_session_end_step(core_hooks().on_session_dropped, "take_off_attachments", wearer);
  std::vector<std::pair<uint32_t, uint16_t>> stops;  // (receiver, whose avatar)
  for (const sent_job& j : io.sent)
    if (get_u32le(j.job.data()) == EVENT_TYPE_START_STOP_ANIMATION) {
      EXPECT_EQ(j.job[22], 2);            // a stop
      EXPECT_EQ(j.job[6], 0x0B) << j.session;  // of what the partner played
      stops.emplace_back(j.session, get_u16le(j.job.data() + 4));
    }
  // Has to hold before front() is called below; an empty vector would make that call undefined.
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.front().first, near_a);
  // No stop may name the wearer's avatar, whoever receives it.
  for (const auto& [to, whose] : stops) EXPECT_EQ(whose, session_id(near_a)) << to;
  section_guard guard(session_lock());
  EXPECT_EQ(appearance_of(wearer).personal.state, personal_none);
  EXPECT_EQ(appearance_of(near_a).personal.state, personal_none);
}

// An item row that went missing while worn: the others are stopped, the
// missing one is traced.
TEST_F(Attachments, AMissingItemRowIsSkipped) {
  ASSERT_EQ(attach(k, 'A', notify_a, "hat A"), 0);
  {
    // The item number stays 0, so the search finds and the delete removes A's script and leaves
    // the picture, item 1.
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, id_of(k));
    server_transaction t;
    ASSERT_TRUE(find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1"));
    delete_row(server_tables[table_object_item2], row, sizeof row, "key1");
  }
  forget();
  trace_capture trace;
  ASSERT_EQ(attach(k, 0, 0, ""), 0);
  // The missing row costs only its own stop: the request still returns 0, item 1 stops and
  // DETACHED is sent.
  EXPECT_EQ(script_log, (lines{"stop 1", "detached 500 11 hat A"}));
  EXPECT_NE(trace.text().find("item 0 of attachment"), std::string::npos) << trace.text();
  EXPECT_EQ(items_of(id_of(k)), std::vector<uint32_t>{});
}

// The lag report names worn objects through the world's hook, while the
// wearer's session is valid.
TEST_F(Attachments, TheLagReportReadsTheNameOfTheSlot) {
  ASSERT_EQ(attach(k, 'A', notify_a, "hat A"), 0);
  uint8_t name[32];
  find_attachment_record(id_of(k), name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "hat A");
  io.active[wearer] = false;
  // Filled with 0xEE so that the zeros below must come from the call and not from an untouched
  // buffer.
  std::memset(name, 0xEE, sizeof name);
  find_attachment_record(id_of(k), name);
  EXPECT_EQ(bytes(name, name + 32), bytes(32, 0));
  io.active[wearer] = true;
  // A session that is not valid is disconnected.
  io.active[near_a] = false;
  EXPECT_EQ(attach(0, 'A', 0, "x", near_a), -1);
  io.active[near_a] = true;
}

}  // namespace
}  // namespace tavrin::test

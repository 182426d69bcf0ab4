// An inventory item dragged onto the 3D view, against a recording transport:
// the release over the world asks the picking for the place (button 3), and
// the command the picking posts completes the drop with the jobs of a
// picture or of an object rezz. The inventory's containers are real
// (INVENTORY.DB), the server's answers scripted.
#include "client/core/item_world_drag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/cached_containers.h"
#include "client/core/client_job_table.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_window_event.h"
#include "client/core/container_uploads.h"
#include "client/core/main_commands.h"
#include "client/core/mouse_input.h"
#include "client/core/picture_drops.h"
#include "client/core/window_event.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_rows.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_objects.h"
#include "protocol/object_container_format.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/images/picture_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

namespace f = object_container_format;

// Repeating one byte through all 16 makes a signature recognisable by its first byte alone, so a
// test can compare a single byte of a sent job with a constant such as mesh_sig.
std::array<uint8_t, 16> sig_of(uint8_t n) {
  std::array<uint8_t, 16> s{};
  s.fill(n);
  return s;
}

// A job starts with its type as a little-endian 32-bit number. One shorter than four bytes reads
// as type 0, so the read never passes its end.
uint32_t type_of(const std::vector<uint8_t>& job) { return job.size() >= 4 ? get_u32le(job.data()) : 0; }

constexpr uint8_t mesh_sig = 20, texture_sig = 30, object_sig = 40, picture_sig = 50;
constexpr uint32_t test_type = REQUEST_TYPE_TEST_CONTAINERS_EXIST;
constexpr size_t object_name = 24;  // 32 bytes of the object header

// Where the picking found the point under the pointer.
item_drop_place picked_place() {
  item_drop_place place;
  // The fractions make the rounding visible in the job: 1200.4 goes out as 1200 and 64000.6 as
  // 64001, where cutting off would give 64000. The last value also needs an unsigned 16-bit field.
  place.position = vec3{1200.4f, 300.0f, 64000.6f};
  place.area = 0x2A15;
  place.level = -1;
  return place;
}
// Stands in for the picking and finds a place on each call. A test that wants no place installs a
// null reader instead.
bool read_picked_place(item_drop_place& out) {
  out = picked_place();
  return true;
}

window_event mouse(uint32_t kind, int32_t x, int32_t y) {
  window_event e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  return e;
}

// Gives each test an open cache database with one picture, one mesh, one texture and one object
// stored, and a transport that records jobs instead of sending them. The drag state, the picture
// drops, the mouse ring and the rezz queue live outside the fixture, so they are reset here and
// not by its construction.
class ItemWorldDrop : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    reset_picture_drops();
    reset_mouse_input();
    empty_rezz_upload_queue();
    item_drag_kind = item_drag_state = 0;
    set_item_drop_place_reader(read_picked_place);
    // The first argument is the container kind: 0 for meshes, 1 for pictures and textures, 2 for
    // objects. The object refers to the mesh and the texture by signature, so all three have to be
    // in the inventory.
    store(1, picture_sig, picture_container());
    store(0, mesh_sig, std::vector<uint8_t>(200, 9));
    store(1, texture_sig, picture_container());
    store(2, object_sig, object_container());
    take_stand_in_calls();
  }
  void TearDown() override {
    // The reader, the queue and the drag state outlive the fixture, so they are cleared before the
    // cache folder goes and the next test begins.
    set_item_drop_place_reader(nullptr);
    empty_rezz_upload_queue();
    item_drag_kind = item_drag_state = 0;
    CacheFolder::TearDown();
  }

  // Each container is committed in a transaction of its own. A failed ASSERT_EQ leaves only this
  // helper, not the calling test, though the test is still marked as failed.
  void store(uint8_t kind, uint8_t n, const std::vector<uint8_t>& content) {
    inventory_transaction transaction;
    store_inventory_container(kind, sig_of(n).data(), content.data(), uint32_t(content.size()));
    ASSERT_EQ(transaction.commit(), 0);
  }
  static std::vector<uint8_t> picture_container() {
    bytes blob = upload_blob(photo_like(16, 12, 5), 0x01, 4, 0);
    return std::vector<uint8_t>(blob.begin(), blob.end());
  }
  // One mesh part, an empty item entry and a texture entry.
  static std::vector<uint8_t> object_container() {
    // The zero fill does part of the work: the first entry stays empty, and the stored name,
    // copied without a terminator, is followed by zeros up to its 32 bytes.
    std::vector<uint8_t> content(f::header_size + 2 * f::entry_size, 0);
    content[f::part_count] = 1;
    std::memcpy(&content[f::first_part + f::part_mesh], sig_of(mesh_sig).data(), 16);
    std::memcpy(&content[object_name], "stored name", 11);
    uint8_t* entry = &content[f::header_size + f::entry_size];
    entry[f::entry_kind] = 1;
    std::memcpy(entry + f::entry_content, sig_of(texture_sig).data(), 16);
    return content;
  }

  // Runs the rezz queue as the channel-6 thread would, every container
  // already on the server.
  void run_rezz_queue() {
    // Counts the recorded jobs already looked at, so that each existence test is answered once
    // even when a later turn adds more. The limit of 100 turns turns a queue that never empties
    // into a failed check instead of a hang.
    size_t seen = 0;
    for (int turn = 0; turn < 100 && rezz_queue_length() != 0; ++turn) {
      drive_rezz_uploads();
      for (; seen < io.puts.size(); ++seen)
        if (type_of(io.puts[seen].job) == test_type) answer_all_stored(io.puts[seen].job);
    }
  }
  void answer_all_stored(const std::vector<uint8_t>& test) {
    std::vector<uint8_t> reply(reply_test_containers_exist::head_size);
    put_u32le(reply.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
    // The five bytes after the type are echoed from the request, so that the reply can be matched
    // to it.
    std::memcpy(reply.data() + 4, test.data() + 4, 5);
    // One byte of 1 is added for each 16-byte signature asked about: a test of one signature gets
    // one such byte after the reply's head.
    for (size_t at = request_test_containers_exist::head_size; at + 16 <= test.size(); at += 16) reply.push_back(1);
    ASSERT_EQ(dispatch_client_job(6, 3, reply), client_job_outcome::handled);
  }

  std::vector<std::vector<uint8_t>> jobs() const {
    std::vector<std::vector<uint8_t>> out;
    for (const put_record& r : io.puts) out.push_back(r.job);
    return out;
  }

  // The bytes a rezz of the dragged object at the picked place carries.
  static std::vector<uint8_t> expected_rezz(const std::array<uint8_t, 32>& name) {
    const uint32_t head = request_rezz_object_from_container::head_size;
    std::vector<uint8_t> content = object_container();
    // All 32 bytes of the name are replaced, including the zeros after the text, so nothing of the
    // stored name can remain.
    std::memcpy(&content[object_name], name.data(), 32);
    std::vector<uint8_t> job(head);
    put_u32le(job.data(), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
    put_u16le(&job[request_rezz_object_from_container::area], 0x2A15);
    put_u16le(&job[request_rezz_object_from_container::offsets], 1200);
    put_u16le(&job[request_rezz_object_from_container::offsets + 2], 300);
    put_u16le(&job[request_rezz_object_from_container::offsets + 4], 64001);
    job[request_rezz_object_from_container::level] = uint8_t(int8_t(-1));
    // The container is not copied in one piece: the job carries the header, then a 32-bit entry
    // count, then the entries. The count is 2 because the empty entry is sent as well.
    job.insert(job.end(), content.begin(), content.begin() + f::header_size);
    const uint8_t count[4] = {2, 0, 0, 0};
    job.insert(job.end(), count, count + 4);
    job.insert(job.end(), content.begin() + f::header_size, content.end());
    return job;
  }
  // The existence test of the dropped picture, with the slot's signature.
  static std::vector<uint8_t> expected_picture_test(uint32_t serial) {
    std::vector<uint8_t> job(request_test_containers_exist::head_size);
    put_u32le(job.data(), test_type);
    put_u32le(&job[request_test_containers_exist::request_number], drop_test_base + serial);
    job[request_test_containers_exist::kind] = 1;  // pictures
    // The signature is read back from the slot, so this comparison shows that job and slot agree.
    // That a container exists under it is checked separately, by the cache look-up in the test.
    const drop_slot slot = copy_drop_slot(serial);
    job.insert(job.end(), slot.signature.begin(), slot.signature.end());
    return job;
  }

  // Declared before the scope that refers to it: members are destroyed in reverse order, so the
  // recorder outlives the scope.
  fake_client_io io;
  fake_io_scope scope{io};
};

enum class place { object, land, nothing };

// Follows a drag through both halves: the release queues mouse entries for the picking, and the
// command that the picking would post is then given by hand. Without that command no job may
// leave.
TEST_F(ItemWorldDrop, EachDraggedKindSendsItsJobsWhereThePickingFindsAPlace) {
  std::array<uint8_t, 32> name{};
  std::memcpy(name.data(), "Red Chair", 9);
  struct {
    const char* what;
    int32_t kind;
    uint8_t sign;
    place where;
  } cases[] = {
      {"a texture on an object", item_drag_picture, picture_sig, place::object},
      {"a texture on land", item_drag_picture, picture_sig, place::land},
      {"a texture on nothing", item_drag_picture, picture_sig, place::nothing},
      {"an object on an object", item_drag_object, object_sig, place::object},
      {"an object on land", item_drag_object, object_sig, place::land},
      {"an object on nothing", item_drag_object, object_sig, place::nothing},
  };
  // Counts the pictures that found a place, as the drop slots do. The third case and the object
  // cases take no number, so the two placed pictures get serials 1 and 2.
  uint32_t serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io.puts.clear();
    reset_mouse_input();
    start_world_item_drag(c.kind, sig_of(c.sign).data(), name.data());
    client_window_event(mouse(event_left_up, 70, 40));
    EXPECT_EQ(item_drag_state, item_drag_dropped) << "the release over the world drops";
    // The release: button 0 up, then button 3 pressed and released for the picking.
    int32_t x = 0, y = 0;
    mouse_buttons buttons{};
    ASSERT_TRUE(pop_mouse_event(x, y, buttons));
    EXPECT_EQ(buttons[0], 0);
    ASSERT_TRUE(pop_mouse_event(x, y, buttons));
    EXPECT_EQ(buttons[3], 1);
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 40);
    ASSERT_TRUE(pop_mouse_event(x, y, buttons));
    EXPECT_EQ(buttons[3], 0);

    // Command 31003 stands for a hit on an object and 31001 for one on land. With nothing under
    // the pointer no command comes, and the drag just stays dropped until the next case starts its
    // own.
    if (c.where != place::nothing) treat_command(uint16_t(31000 + (c.where == place::object ? 3 : 1)));
    if (c.kind == item_drag_object) run_rezz_queue();

    const std::vector<std::vector<uint8_t>> sent = jobs();
    if (c.where == place::nothing) {
      EXPECT_TRUE(sent.empty());
      EXPECT_FALSE(pop_mouse_event(x, y, buttons));
      continue;
    }
    if (c.kind == item_drag_picture) {
      ++serial;
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], expected_picture_test(serial));
      const drop_slot slot = copy_drop_slot(serial);
      EXPECT_EQ(slot.x, 70);
      EXPECT_EQ(slot.y, 40);
      // Button 4 asks the picking for the surface that takes the picture.
      ASSERT_TRUE(pop_mouse_event(x, y, buttons));
      EXPECT_EQ(buttons[4], 1);
      ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
      EXPECT_TRUE(is_container_cached(1, slot.signature.data(), true)) << "the 4:3 picture waits in the cache";
      ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
      continue;
    }
    // The mesh, then the item entry's texture, are tested before the rezz.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(type_of(sent[0]), test_type);
    EXPECT_EQ(sent[0][request_test_containers_exist::kind], 0) << "the meshes";
    EXPECT_EQ(sent[0].size(), request_test_containers_exist::head_size + 16u);
    EXPECT_EQ(sent[0][request_test_containers_exist::head_size], mesh_sig);
    EXPECT_EQ(type_of(sent[1]), test_type);
    EXPECT_EQ(sent[1][request_test_containers_exist::kind], 1) << "the textures";
    EXPECT_EQ(sent[1][request_test_containers_exist::head_size], texture_sig);
    EXPECT_EQ(sent[2], expected_rezz(name)) << "the item's name replaces the stored one";
  }
}

TEST_F(ItemWorldDrop, AStartedDragEndsWithAnyOtherMouseEventAndADroppedOneStays) {
  const std::array<uint8_t, 32> name{'a'};
  struct {
    const char* what;
    uint32_t event;
  } cancelling[] = {{"a move without the button", event_mouse_moved}, {"a press", event_left_down}};
  for (const auto& c : cancelling) {
    SCOPED_TRACE(c.what);
    start_world_item_drag(item_drag_object, sig_of(object_sig).data(), name.data());
    EXPECT_EQ(item_drag_state, item_drag_started);
    client_window_event(mouse(c.event, 5, 5));
    EXPECT_EQ(item_drag_state, 0);
    EXPECT_EQ(current_world_item_drag().kind, 0);
    // The command may still arrive after the drag was cancelled, and must then find nothing to
    // drop.
    treat_command(31001);
    EXPECT_EQ(rezz_queue_length(), 0u) << "a cancelled drag drops nothing";
  }
  start_world_item_drag(item_drag_object, sig_of(object_sig).data(), name.data());
  client_window_event(mouse(event_left_up, 5, 5));
  client_window_event(mouse(event_mouse_moved, 6, 6));
  EXPECT_EQ(item_drag_state, item_drag_dropped) << "the picking still has to place it";
  EXPECT_EQ(current_world_item_drag().kind, item_drag_object);
  // A start with an unsupported kind is more than ignored: it also ends the drag that was still
  // waiting as dropped.
  start_world_item_drag(7, sig_of(object_sig).data(), name.data());
  EXPECT_EQ(item_drag_state, 0) << "only pictures and objects go onto the world";
}

TEST_F(ItemWorldDrop, AnItemGoneOrWithoutAPlaceDropsNothing) {
  const std::array<uint8_t, 32> name{'a'};
  // Signature 60 is present in the inventory but holds fifty bytes that are no picture, while 99
  // is never stored. The two cases therefore fail at different steps, the look-up and the reading
  // of the picture.
  store(1, 60, std::vector<uint8_t>(50, 3));
  struct {
    const char* what;
    int32_t kind;
    uint8_t sign;
    bool has_place;
  } cases[] = {
      {"a deleted picture", item_drag_picture, 99, true},
      {"a deleted object", item_drag_object, 99, true},
      {"an object without a place", item_drag_object, object_sig, false},
      {"a picture container that is no picture", item_drag_picture, 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io.puts.clear();
    set_item_drop_place_reader(c.has_place ? read_picked_place : nullptr);
    start_world_item_drag(c.kind, sig_of(c.sign).data(), name.data());
    client_window_event(mouse(event_left_up, 9, 9));
    treat_command(31003);
    // The queue is run even though it should be empty, so that a rezz queued by mistake would show
    // up as a recorded job.
    run_rezz_queue();
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(rezz_queue_length(), 0u);
  }
}

}  // namespace
}  // namespace tavrin

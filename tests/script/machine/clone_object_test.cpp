// clone_object run by scripts: the copy's record, meshes and items, and the
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/attachment_ids.h"
#include "server/world/object_pages.h"
#include "server_builtins_fixture.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Runs the clone_object builtin from small scripts and checks the database rows and start event it
// leaves behind. SetUp stores object 100 with one mesh, a running script and a texture; clone()
// then runs a one-line script inside a chosen object and hands back the number the builtin gave.
// The first test compares the copy's rows with those values. The second provokes refusals one
// after another, changing the stored members and area between calls, so its steps depend on their
// order.
class CloneObjectTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    put_area(3, 4, 1, 9, 0, 100000);
    put_member(9, 0x11, 1);
    std::vector<uint8_t> row = owned_object(100, area_of(3, 4), 1, 0x11);
    row[object_mesh_part_count] = 1;
    put_u16le(row.data() + object_x_mm, 1234);
    put_u16le(row.data() + object_weight, 300);
    put_u16le(row.data() + object_attribute_bits, 8);
    // The eight bytes go in without a terminating zero, and the test reads the name back as a C
    // string, so the row's next byte has to be zero.
    std::memcpy(row.data() + object_name, "fountain", 8);
    uint8_t* part = row.data() + object_first_mesh_part;
    // Both stamps get the fixed value 77, so a copy that took over the old position stamp can be
    // told from one that was stamped anew.
    put_i64le(part + part_options_stamp, 77);
    part[83] = 1;  // active
    put_i64le(part + part_position_stamp, 77);
    part[part_position] = 9;
    put_object(row);
    uint8_t item[item_row_size];
    script_row(item, 100, 1, "event start() { say(\"copy\"); }");
    EXPECT_EQ(start_and_store(item, true), "");
    // This row is built by hand and inserted directly, with no script started. Zero initialisation
    // also ends the name after "skin".
    uint8_t texture[item_row_size] = {};
    put_u32le(texture + item_object_id, 100);
    put_u32le(texture + item_number, 2);
    texture[item_type] = 1;
    std::memcpy(texture + item_name, "skin", 4);
    insert_row(server_tables[table_object_item2], texture, item_row_size);
  }
  // The call's text is pasted into a start handler that stores its result in a global. A failed
  // load returns 0 and leaves `outcome` untouched; otherwise `outcome` gets the outcome line
  // followed by the run's error text.
  static int32_t clone(const std::string& call, uint32_t object_id, std::string* outcome = nullptr) {
    script_instance instance;
    if (!load("int id; event start() { id = " + call + "; }", object_id, instance)) return 0;
    const event_outcome result = run_event(instance, 0);
    if (outcome) *outcome = describe_outcome(instance, result) + result.error_text;
    // `id` is the script's sole global, so its four bytes lie at the start of the globals block.
    return get_i32le(instance.globals.data());
  }
};

TEST_F(CloneObjectTest, AnInactiveCloneCopiesMeshesAndItemsAndStartsItsScripts) {
  const int32_t id = clone("clone_object(false)", 100);
  // Refusals come back as negative numbers and a failed load as 0, so just a positive number can
  // be a new object.
  ASSERT_GT(id, 0);
  ASSERT_NE(id, 100);
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  ASSERT_EQ(read_object_by_id(parts, record, static_cast<uint32_t>(id)), 0);
  EXPECT_EQ(get_u32le(record + object_parent_id), 100u);
  EXPECT_EQ(get_u16le(record + object_x_mm), 1234);
  EXPECT_EQ(get_u16le(record + object_weight), 300);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + object_name)), "fountain");
  EXPECT_EQ(std::vector<uint8_t>(record + object_owner, record + object_owner + 16), std::vector<uint8_t>(16, 0x11));
  EXPECT_EQ(record[object_mesh_part_count], 1);
  // The source mesh has 1 here; the 0 comes from passing false to the call.
  EXPECT_EQ(parts[83], 0);
  EXPECT_EQ(parts[part_position], 9);
  // The position itself was copied (9), but its stamp was not.
  EXPECT_NE(get_i64le(parts + part_position_stamp), 77);

  uint8_t copied[item_row_size];
  ASSERT_TRUE(read_item(static_cast<uint32_t>(id), 1, copied));
  EXPECT_EQ(copied[item_state], 2);  // running
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied + item_name)), "script 1");
  // The copied script's queue holds exactly one event, its start.
  EXPECT_EQ(events_of(key_of(static_cast<uint32_t>(id), 1)), (std::vector<int32_t>{script_event_start}));
  ASSERT_TRUE(read_item(static_cast<uint32_t>(id), 2, copied));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied + item_name)), "skin");

  // The active copy keeps its meshes shown; the clone's own copies are
  // clones too (their parent is the clone).
  const int32_t active = clone("clone_object(true)", 100);
  ASSERT_EQ(read_object_by_id(parts, record, static_cast<uint32_t>(active)), 0);
  EXPECT_EQ(parts[83], 1);
  const int32_t grandchild = clone("clone_object(true)", static_cast<uint32_t>(id));
  ASSERT_EQ(read_object_by_id(parts, record, static_cast<uint32_t>(grandchild)), 0);
  EXPECT_EQ(get_u32le(record + object_parent_id), static_cast<uint32_t>(id));
}

TEST_F(CloneObjectTest, RefusalsAreValuesWithTheirLines) {
  std::string outcome;
  log_in(6, 0x66);
  EXPECT_EQ(clone("clone_object(true)", attachment_id(session_id(6), 1), &outcome), -3);
  EXPECT_NE(outcome.find("error: worn object not allowed"), std::string::npos) << outcome;
  // An owner without rank in the domain.
  uint8_t member[member_row_size] = {};
  // Each pass reads the first member row and deletes it, until the read fails on an empty table.
  // Asserting on the delete keeps a failure from looping for ever on the same row.
  while (db_retrieve(server_tables[table_members2], member, sizeof member, search_first, "primary") == 0)
    ASSERT_EQ(db_delete(server_tables[table_members2], member, sizeof member, "primary"), 0);
  EXPECT_EQ(clone("clone_object(true)", 100, &outcome), -1);
  EXPECT_NE(outcome.find("error: no access rights"), std::string::npos) << outcome;
  // A full area.
  put_member(9, 0x11, 1);
  // 200000 is in use against a limit of 100000. The member was put back just before, so missing
  // rights can't be what refuses this call.
  put_area(3, 4, 1, 9, 200000, 100000);  // already past its limit
  EXPECT_EQ(clone("clone_object(true)", 100), -2);
}

}  // namespace
}  // namespace tavrin::test

// The set_mesh built-ins and the placement built-ins: their argument
// checks, the change at once (stamped, sent, merged into running moves),
// the step of an open move job instead, and a running move that animates
// the same property stopped first.
#include "script/machine/mesh_builtins.h"

#include <gtest/gtest.h>

#include "script/machine/move_service.h"
#include "server/core/dispatch_io.h"
#include "server/world/container_references.h"
#include "tests/script/machine/move_jobs_fixture.h"

namespace tavrin::script {
namespace {

using test::job_bytes;

// Each test holds one transaction, places an object and runs short script bodies on it. Results
// are judged by the bytes of part 0, which scripts call mesh 1, by the object's row, or by the
// bytes of the job a script left open.
class MeshBuiltins : public test::MoveJobTest {
 public:
  static std::vector<uint8_t> bytes(const std::vector<uint8_t>& v, uint32_t at, uint32_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
  }
  // Little-endian two's complement, as parts store positions: -32768 becomes 00 80.
  static std::vector<uint8_t> i16s(int16_t a, int16_t b, int16_t c) {
    std::vector<uint8_t> out(6);
    put_u16le(out.data(), uint16_t(a));
    put_u16le(out.data() + 2, uint16_t(b));
    put_u16le(out.data() + 4, uint16_t(c));
    return out;
  }
  // Sets the lighting byte of part 0 as stored.
  static void put_lighting(uint8_t value) {
    // Both blocks are read and written back together, so everything but the one byte keeps its
    // value. The built-ins are not involved.
    std::vector<uint8_t> record(object_row_size), parts(object_parts_size);
    ASSERT_EQ(read_object_by_id(parts.data(), record.data(), id), 0);
    parts[part_options] = value;
    ASSERT_EQ(write_object_and_meshes(parts.data(), record.data()), 0);
  }
};

TEST_F(MeshBuiltins, ArgumentsAreCheckedAndStoredInThePartsForm) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  uint8_t packed[8];
  const float turned[3] = {-360.0f, 720.0f, 90.0f};
  // The expected bytes come from the packing function itself, so the rows check the limits and
  // where the result is stored, not the packing.
  ASSERT_TRUE(pack_degrees(turned, packed));
  // An empty `stored` means that the call must leave the whole part as it was.
  struct row {
    const char* body;
    const char* outcome;
    const char* error;
    uint32_t offset;  // in part 0
    std::vector<uint8_t> stored;
  };
  // Positions go from metres to millimetres with the second and third coordinates swapped:
  // {32.767, 0.0, -32.768} is stored as 32767, -32768, 0. The limits apply before the conversion,
  // so 32.7675 is refused, not cut to 32767. Colours are stored low byte first, 0x030201 as 1, 2,
  // 3. Transparency 0.5 gives 127.5, cut to 127. A light's range is in millimetres, 1.5 being 1500
  // or DC 05, and its cone is 0 when left out.
  const row rows[] = {
      {"set_mesh_position(1, {32.767, 0.0, -32.768});", "SUCCESS", "", part_position,
       i16s(32767, -32768, 0)},
      {"set_mesh_position(1, {32.7675, 0.0, 0.0});", "E_BAD_ARGUMENT", "error: bad position\n", 0, {}},
      {"set_mesh_position(1, {0.0, 0.0, -32.7685});", "E_BAD_ARGUMENT", "error: bad position\n", 0, {}},
      {"set_mesh_rotation(1, {-360.0, 720.0, 90.0});", "SUCCESS", "", part_position + 6,
       std::vector<uint8_t>(packed, packed + 8)},
      {"set_mesh_rotation(1, {0.0, 720.001, 0.0});", "E_BAD_ARGUMENT", "error: bad rotation\n", 0, {}},
      {"set_mesh_glow(1, 16777215);", "SUCCESS", "", part_options + 1, {0xFF, 0xFF, 0xFF}},
      {"set_mesh_glow(1, 16777216);", "E_BAD_ARGUMENT", "error: bad color value\n", 0, {}},
      {"set_mesh_color(1, 0x030201);", "SUCCESS", "", part_options + 12, {1, 2, 3}},
      {"set_mesh_active(1, true);", "SUCCESS", "", part_options + 11, {1}},
      {"set_mesh_transparency(1, 0.5);", "SUCCESS", "", part_options + 15, {127}},
      {"set_mesh_transparency(1, 1.5);", "E_BAD_ARGUMENT",
       "error: transparency must be between 0.0 and 1.0\n", 0, {}},
      {"set_mesh_light(1, 0x0A0B0C, 1.0, 65.535, 255);", "SUCCESS", "", part_options + 16,
       {255, 0x0C, 0x0B, 0x0A, 255, 0xFF, 0xFF}},
      {"set_mesh_light(1, 0x0A0B0C, 0.0, 1.5);", "SUCCESS", "", part_options + 16,
       {0, 0x0C, 0x0B, 0x0A, 0, 0xDC, 0x05}},
      {"set_mesh_light(1, 0, 0.5, 65.536);", "E_BAD_ARGUMENT",
       "error: range must be between 0.0 and 65.535\n", 0, {}},
      {"set_mesh_light(1, 0, 0.5, 1.0, 256);", "E_BAD_ARGUMENT",
       "error: cone must be between 0 and 255\n", 0, {}},
      {"set_mesh_light(1, 0, 1.01, 1.0);", "E_BAD_ARGUMENT",
       "error: attenuation must be between 0.0 and 1.0\n", 0, {}},
      {"set_mesh_uv(1, 3, 0.5, -2.0, true, false, true);", "SUCCESS", "", part_options + 23,
       {0, 0, 0, 0x3F, 0, 0, 0, 0xC0, 0x4B}},
      {"set_mesh_color(0, 1);", "E_BAD_ARGUMENT", "error: bad mesh nr\n", 0, {}},
      {"set_mesh_color(2, 1);", "E_BAD_ARGUMENT", "error: bad mesh nr\n", 0, {}},
      {"say(itos(object_nb_meshes()));", "SUCCESS | said 1", "", 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    // Read again for each row, because the rows share one object and earlier ones have changed it.
    const std::vector<uint8_t> before = part(0);
    const script_run s = run(r.body);
    EXPECT_EQ(s.outcome, r.outcome);
    EXPECT_EQ(s.error, r.error);
    const std::vector<uint8_t> after = part(0);
    if (r.stored.empty()) {
      // Compares the stamps in the part too, so a refused call may not even mark it as changed.
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(bytes(after, r.offset, uint32_t(r.stored.size())), r.stored);
    }
  }
}

TEST_F(MeshBuiltins, LightingReplacesOnlyItsTwoBits) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  // Starting from all ones shows that the lower six bits stay set; starting from zero below shows
  // that they stay clear. A set bit among the top two means unlit.
  put_lighting(0xFF);
  EXPECT_EQ(run("set_mesh_lightning(1, true, true);").outcome, "SUCCESS");
  EXPECT_EQ(part(0)[part_options], 0x3F);  // lit by both
  put_lighting(0x00);
  EXPECT_EQ(run("set_mesh_lightning(1, false, false);").outcome, "SUCCESS");
  EXPECT_EQ(part(0)[part_options], 0xC0);
  EXPECT_EQ(run("set_mesh_lightning(1, false, true);").outcome, "SUCCESS");
  // Starts from the 0xC0 of the call before. One false leaves 0x40, so the first argument rules
  // that bit and the second 0x80.
  EXPECT_EQ(part(0)[part_options], 0x40);
}

TEST_F(MeshBuiltins, AChangeAtOnceIsStampedAndSentToTheArea) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  log_in(3, 9);
  // Session 3 listens to the area the object stands in, which is what makes it a receiver of the
  // change.
  put_listener(3, make_area(10, 10));
  const std::vector<uint8_t> before = part(0);
  // The clock must move on, or the new stamp could equal the one from placing the object.
  test::fake_filetime += 1000;
  ASSERT_EQ(run("set_mesh_color(1, 0x030201);").outcome, "SUCCESS");
  const std::vector<uint8_t> after = part(0);
  EXPECT_GT(get_i64le(after.data() + part_options_stamp), get_i64le(before.data() + part_options_stamp));
  // A colour belongs to the options, so the position's stamp must not move with it.
  EXPECT_EQ(get_i64le(after.data() + part_position_stamp), get_i64le(before.data() + part_position_stamp));
  bool sent = false;
  // Other jobs may have been sent as well; one to this session on this channel is enough.
  for (const test::sent_job& j : io.sent) sent = sent || (j.session == 3 && j.channel == 6);
  EXPECT_TRUE(sent);
}

TEST_F(MeshBuiltins, InsideAMoveJobTheCallsOnlyGrowTheJob) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  const std::vector<uint8_t> before = part(0);
  // begin_move alone opens no job to hold a step, so the call is refused instead of changing the
  // part at once.
  script_run s = run("begin_move(); set_mesh_color(1, 5);");
  EXPECT_EQ(s.outcome, "E_BAD_ARGUMENT");
  EXPECT_EQ(s.error, "error: missing move_job()\n");
  s = run("begin_move(); move_job(); set_mesh_color(1, 0x030201); job_duration(20); "
          "set_mesh_active(1, false); set_object_rotation(5, {0.0, 0.0, 90.0});");
  EXPECT_EQ(s.outcome, "SUCCESS");
  uint8_t packed[8];
  const float turned[3] = {0.0f, 0.0f, 90.0f};
  ASSERT_TRUE(pack_degrees(turned, packed));
  job_bytes expected = job_bytes().job().colour(1, 0).wait(20);
  // The colour step starts at byte 38 with a 32-bit code and the mesh number, so its colour lies
  // at 43 to 45, low byte first.
  expected.b[38 + 5] = 1, expected.b[38 + 6] = 2, expected.b[38 + 7] = 3;
  expected.u32(4);
  // The step keeps the script's own mesh number, 1, where the part's index would be 0; the second
  // byte is the false.
  expected.b.insert(expected.b.end(), {1, 0});
  // The rotation step holds its code and the eight packed bytes. The object id given in the call
  // is not stored.
  expected.u32(10);
  expected.b.insert(expected.b.end(), packed, packed + 8);
  EXPECT_EQ(s.open_job, expected.b);
  // The script ends with its job still open, so neither the part nor the table of moves has been
  // touched.
  EXPECT_EQ(part(0), before);
  EXPECT_TRUE(move_rows().empty());
}

TEST_F(MeshBuiltins, AChangeOfWhatTheRunningMoveAnimatesStopsIt) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  std::string error;
  // This move animates the colour of mesh 1 and nothing else, which decides which of the two calls
  // below stops it.
  std::vector<uint8_t> job = job_bytes().job(true).colour(1, 4).wait(500).b;
  ASSERT_EQ(submit_move_job(uint64_t(id), job, true, error), 0);
  // The move leaves the activity alone: it stays, and ends with the change.
  ASSERT_EQ(run("set_mesh_active(1, true);").outcome, "SUCCESS");
  // Asserted before the loop, which would pass without a check if there were no rows.
  ASSERT_EQ(move_rows().size(), 2u);
  for (const std::vector<uint8_t>& r : move_rows())
    EXPECT_EQ(r[object_move_parts + state_mesh_active], 1);
  // The colour is the move's: the move stops first.
  ASSERT_EQ(run("set_mesh_color(1, 0x030201);").outcome, "SUCCESS");
  EXPECT_TRUE(move_rows().empty());
  // The part ends with the colour the script set, not with one the stopped move had reached.
  EXPECT_EQ(bytes(part(0), part_options + 12, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(MeshBuiltins, TexturesComeFromItemsOrTheDroppedImage) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  uint8_t item[item_row_size] = {};
  put_u32le(item + item_object_id, id);
  put_u32le(item + item_number, 2);
  // Type 1 is taken as a texture; the item of type 4 further down is found by name but refused.
  item[item_type] = 1;
  std::memcpy(item + item_name, "wood", 4);
  signature_of(item + item_content, 0x31);
  insert_row(server_tables[table_object_item2], item, sizeof item);
  uint8_t wood[16];
  signature_of(wood, 0x31);
  const std::vector<uint8_t> content = bytes_of(100, 3);
  store_container(texture_container_kind, wood, 0, uint32_t(content.size()), content.data());

  script_run s = run("set_mesh_texture(1, \"wood\");");
  ASSERT_EQ(s.outcome, "SUCCESS");
  EXPECT_EQ(bytes(part(0), part_texture_signature, 16), std::vector<uint8_t>(wood, wood + 16));
  // A part that shows a texture counts as one reference to its container.
  EXPECT_EQ(head_of(texture_container_kind, wood).count, 1u);
  s = run("set_mesh_texture(1, \"stone\");");
  EXPECT_EQ(s.error, "error: texture not found\n");
  item[item_type] = 4;
  std::memcpy(item + item_name, "code", 4);
  // A new number, so that this row stands beside the first item and does not clash with it.
  put_u32le(item + item_number, 3);
  insert_row(server_tables[table_object_item2], item, sizeof item);
  EXPECT_EQ(run("set_mesh_texture(1, \"code\");").error, "error: item has bad type\n");

  // An empty text: the dropped image in IMAGE_DROPPED, else no texture.
  std::vector<uint8_t> dropped(32, 0);
  // The event's parameters carry the image's signature in their second 16 bytes.
  signature_of(dropped.data() + 16, 0x44);
  EXPECT_EQ(run("set_mesh_texture(1, \"\");", id, 12, "image_dropped()", dropped).error,
            "error: texture not found\n");  // not stored
  store_container(texture_container_kind, dropped.data() + 16, 0, uint32_t(content.size()), content.data());
  ASSERT_EQ(run("set_mesh_texture(1, \"\");", id, 12, "image_dropped()", dropped).outcome, "SUCCESS");
  EXPECT_EQ(bytes(part(0), part_texture_signature, 16), bytes(dropped, 16, 16));
  // Replacing the texture gave up the part's reference to the old one.
  EXPECT_EQ(head_of(texture_container_kind, wood).count, 0u);
  ASSERT_EQ(run("set_mesh_texture(1, \"\");").outcome, "SUCCESS");
  EXPECT_EQ(bytes(part(0), part_texture_signature, 16), std::vector<uint8_t>(16, 0));
  s = run("say(image(\"wood\"));");
  // The 13 characters reach just into "said": the test asks that something is said, not what.
  EXPECT_EQ(s.outcome.substr(0, 13), "SUCCESS | sai");
  EXPECT_EQ(run("say(image(\"code\"));").error, "error: item has bad type\n");
}

TEST_F(MeshBuiltins, PlacingTheObjectItselfOrAnother) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  // Coordinates carry the area in the top byte and millimetres shifted by 8, so x is area 10, 3000
  // mm. The text goes in front of each body that uses p.
  const std::string at = "p.x = (10 << 24) + (3000 << 8); p.y = (10 << 24) + (4000 << 8); "
                         "p.z = 250 << 8; ";
  // Outside a job an unknown object gives -1 and the script runs on; inside one, below, it ends
  // the script with an error.
  EXPECT_EQ(run(at + "say(itos(set_object_world_position(99, p)));").outcome, "SUCCESS | said -1");
  EXPECT_EQ(run(at + "say(itos(set_object_world_position(5, p)));").outcome, "SUCCESS | said 0");
  std::vector<uint8_t> object = object_row();
  EXPECT_EQ(get_u16le(object.data() + object_x_mm), 3000);
  EXPECT_EQ(get_u16le(object.data() + object_y_mm), 4000);
  EXPECT_EQ(get_u16le(object.data() + object_z_mm), 250);

  // In a move job only the object itself, and only as a step.
  script_run s = run(at + "begin_move(); move_job(); r = set_object_world_position(99, p);");
  EXPECT_EQ(s.outcome, "E_BAD_ARGUMENT");
  EXPECT_EQ(s.error, "error: object id 99 was not found\n");
  s = run(at + "begin_move(); move_job(); job_duration(20); r = set_object_world_position(5, p);");
  EXPECT_EQ(s.outcome, "SUCCESS");
  // The step holds area and millimetres apart, and like the rotation step no object id.
  job_bytes expected = job_bytes().job().wait(20).position(10, 3000, 10, 4000, 250);
  EXPECT_EQ(s.open_job, expected.b);

  // Into the next area: free sea land of the same owner.
  const std::string next = "p.x = (11 << 24) + (500 << 8); p.y = (10 << 24) + (4000 << 8); "
                           "p.z = 250 << 8; ";
  EXPECT_EQ(run(next + "say(itos(set_object_world_position(5, p)));").outcome, "SUCCESS | said 0");
  // object_row gives a copy, so the row must be read again after the move.
  object = object_row();
  EXPECT_EQ(object[object_x], 11);
  EXPECT_EQ(get_u16le(object.data() + object_x_mm), 500);
  // Into a domain's land where the owner has no rank: refused.
  put_area(12, 10, 1, 9, 0, 100000);
  const std::string domain = "p.x = (12 << 24) + (500 << 8); p.y = (10 << 24) + (4000 << 8); "
                             "p.z = 250 << 8; ";
  // The refusal is a return value, not a script error, so a script has to look at it to notice.
  EXPECT_EQ(run(domain + "say(itos(set_object_world_position(5, p)));").outcome, "SUCCESS | said -3");
  // Still in area 11, where the move before had put it.
  EXPECT_EQ(object_row()[object_x], 11);
}

TEST_F(MeshBuiltins, RotatingTheObject) {
  server_transaction transaction;
  place_object(10, 10, 1000, 100, 2000);
  uint8_t packed[8];
  const float turned[3] = {10.0f, 20.0f, 30.0f};
  ASSERT_TRUE(pack_degrees(turned, packed));
  EXPECT_EQ(run("set_object_rotation(5, {10.0, 20.0, 30.0});").outcome, "SUCCESS");
  EXPECT_EQ(bytes(object_row(), object_rotation, 8), std::vector<uint8_t>(packed, packed + 8));
  script_run s = run("set_object_rotation(5, {10.0, 20.0, 720.001});");
  EXPECT_EQ(s.outcome, "E_BAD_ARGUMENT");
  // Unlike set_mesh_rotation, an angle out of range ends the script here without a message.
  EXPECT_EQ(s.error, "");
  s = run("set_object_rotation(77, {10.0, 20.0, 30.0});");
  // Here an unknown object is an error even outside a job, where set_object_world_position returns
  // -1.
  EXPECT_EQ(s.error, "error: object id 77 was not found\n");
}

}  // namespace
}  // namespace tavrin::script

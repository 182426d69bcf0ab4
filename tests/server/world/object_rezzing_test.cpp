// Rezzing objects from the content of an object container: the request's
// checks, the object built from the container and what the area hears.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/object_ownership.h"
#include "foundation/object_rights.h"
#include "object_request_fixture.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/object_ids.h"
#include "server/world/object_meshes.h"
#include "server/world/object_pages.h"
#include "server/world/object_rezzing.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

// Offsets inside the request.
constexpr uint32_t job_header = 21, job_attributes = 43, job_part_count = 164, job_parts = 165,
                   job_item_count = 2661;
constexpr uint32_t job_owner = job_header + object_header_owner;
constexpr uint32_t job_previous_owner = job_header + object_header_previous_owner;
constexpr uint32_t job_permissions = job_header + object_header_permissions;
constexpr uint32_t job_weight = job_attributes;
// The request's attribute block is laid out like the object row from object_weight on, so an
// attribute's place is its row offset less that of object_weight.
constexpr uint32_t job_creator = job_attributes + (object_creator - object_weight);

// The kind goes into the last byte, so content 1 of kind 0 and content 1 of kind 4 get different
// signatures, ending in 0x40 and 0x44. That byte also keeps a signature from being all zero, which
// in a request stands for no content.
bytes signature(uint8_t kind, uint8_t n) {
  bytes sig(16, 0);
  sig[0] = n;
  sig[15] = uint8_t(0x40 + kind);
  return sig;
}

// A compact mesh part: position bytes all `position`, default options
// unless `options` is set, mesh n (0: none).
struct compact_part {
  uint8_t position = 0;
  uint8_t mesh = 0;
  uint8_t options = 0;
};
struct item {
  uint32_t number;
  uint8_t type;
  std::string name;
  uint8_t content = 0;  // 0: no content
};

// A request to rezz at (1000, 2000, 3000) mm in area A, created and owned
// by `owner`, with a forged weight of 1.
bytes rezz_job(const std::vector<compact_part>& parts, const std::vector<item>& items,
               uint8_t owner = resident, uint16_t area = area_a) {
  // Fields not set below, name terminators and absent signatures rely on the zero fill.
  bytes job(rezz_request_fixed_size + rezz_item_entry_size * items.size(), 0);
  uint8_t* j = job.data();
  put_u32le(j, REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
  j[4] = area_x(area);
  j[5] = area_y(area);
  put_u16le(j + 6, 1000);
  // The second coordinate ends up in object_z_mm and the third in object_y_mm.
  put_u16le(j + 8, 2000);
  put_u16le(j + 10, 3000);
  for (int i = 0; i < 8; ++i) j[12 + i] = uint8_t(0x30 + i);
  j[20] = 2;
  for (int i = 0; i < 6; ++i) j[job_header + 16 + i] = uint8_t(0x60 + i);
  put_u16le(j + job_weight, 1);
  std::memcpy(j + job_attributes + 2, "chair", 5);
  std::memset(j + job_creator, owner, 16);
  std::memset(j + job_owner, owner, 16);
  put_u16le(j + job_permissions, new_object_attributes | object_distribute_money);
  j[job_part_count] = uint8_t(parts.size());
  for (size_t n = 0; n < parts.size(); ++n) {
    uint8_t* p = j + job_parts + n * header_part_size;
    // A part is 14 position bytes, 15 marker bytes at 14 to 28, options from 30 and the mesh
    // signature at 62 to 77. That makes 78 bytes, and 32 * 78 = 2496 fills the span from 165 to
    // the item count at 2661.
    std::memset(p, parts[n].position, 14);
    std::memset(p + 14, 0x77, 15);
    p[30 + 11] = 1;
    std::memset(p + 30 + 12, 255, 3);
    // A nonzero value replaces option byte 0, which makes the options differ from their default.
    if (parts[n].options) p[30] = parts[n].options;
    if (parts[n].mesh) std::memcpy(p + 62, signature(0, parts[n].mesh).data(), 16);
  }
  put_u32le(j + job_item_count, uint32_t(items.size()));
  for (size_t n = 0; n < items.size(); ++n) {
    uint8_t* e = j + rezz_request_fixed_size + n * rezz_item_entry_size;
    put_u32le(e, items[n].number);
    e[4] = items[n].type;
    // Copied without a terminator. The field runs from 6 to 37, so a name over 32 bytes would run
    // into the weight at 38.
    std::memcpy(e + 6, items[n].name.data(), items[n].name.size());
    put_u16le(e + 38, 1);
    if (items[n].content) std::memcpy(e + 40, signature(items[n].type, items[n].content).data(), 16);
    // The 20 settings bytes hold the entry's position plus 1, not its number, so a test can tell
    // which entry a stored row came from.
    std::memset(e + 56, uint8_t(n + 1), 20);
  }
  return job;
}

// Containers stored by the helpers start without references, so a count above 0 after a request is
// the request's doing. The readers open a transaction of their own, after the one under test has
// ended.
class ObjectRezzing : public ObjectRequestWorld {
 public:
  // Stores mesh n weighing `weight`.
  static void store_mesh(uint8_t n, uint32_t weight) {
    mesh_blob_fixture f;
    // The weight comes from the number of triangle groups: 50 groups weigh 50, so two parts with
    // this mesh make an object of 100.
    f.groups.assign(weight, triangle_group(1));
    const bytes blob = f.build();
    server_transaction t;
    store_container(0, signature(0, n).data(), 0, uint32_t(blob.size()), blob.data());
  }
  static void store_content(uint8_t kind, uint8_t n) {
    const uint8_t content[4] = {1, 2, 3, 4};
    server_transaction t;
    store_container(kind, signature(kind, n).data(), 0, sizeof content, content);
  }
  static uint32_t references(uint8_t kind, uint8_t n) {
    server_transaction t;
    return head_of(kind, signature(kind, n).data()).count;
  }
  int32_t rezz(uint32_t session, const bytes& job) {
    // A refusal also returns 0, because the session is told by an event; -1 marks a malformed
    // request.
    return treat_request_rezz_object_from_container(6, session, uint32_t(job.size()), job.data());
  }
  // Page 0 and parts of the object the counter handed out first (201).
  struct rezzed {
    bytes record = bytes(object_row_size);
    bytes parts = bytes(object_parts_size);
    const uint8_t* part(uint32_t n) const { return parts.data() + n * object_part_size; }
  };
  static rezzed read_rezzed(uint32_t id = 201) {
    rezzed o;
    server_transaction t;
    // EXPECT, not ASSERT: a gtest ASSERT cannot be used in a function that returns a value. After
    // a failure the caller still gets the buffers and the test goes on, marked as failed.
    EXPECT_EQ(read_object_by_id(o.parts.data(), o.record.data(), id), 0);
    return o;
  }
  static std::vector<bytes> item_rows(uint32_t id = 201) {
    std::vector<bytes> rows;
    bytes row(item_row_size, 0);
    // With the id set and the rest zero, the first search finds the object's lowest item number.
    // The row found is then the key for the next, strictly greater search, until the id changes or
    // the table ends. Rows therefore come back in number order, whatever the order in the request.
    put_u32le(row.data() + item_object_id, id);
    uint16_t mode = search_greater_or_equal;
    server_transaction t;
    while (find_row(server_tables[table_object_item2], row.data(), row.size(), mode, "key1") &&
           get_u32le(row.data() + item_object_id) == id) {
      rows.push_back(row);
      mode = search_greater;
    }
    return rows;
  }
};

TEST_F(ObjectRezzing, EmptyContainerBecomesAnObjectWithItsAttributeBlock) {
  const bytes job = rezz_job({}, {});
  ASSERT_EQ(rezz(1, job), 0);
  expect_events_published_after_commit(true);
  // Every listener of A gets the fixed part and the part count only, then
  // the attribute block.
  std::vector<seen_event> expected;
  // Events are grouped by type, not by session: sessions 1 to 4 have the first one before session
  // 1 gets the second.
  for (uint32_t s = 1; s <= 4; ++s) expected.push_back({s, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART});
  for (uint32_t s = 1; s <= 4; ++s) expected.push_back({s, EVENT_TYPE_CREATE_MESH_PARTS});
  for (uint32_t s = 1; s <= 4; ++s) expected.push_back({s, EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES});
  EXPECT_EQ(take_events(), expected);
  EXPECT_NE(activity(1) & activity_object_rezzed, 0u);

  const rezzed o = read_rezzed();
  const uint8_t* r = o.record.data();
  EXPECT_EQ(r[object_exists], 1);
  EXPECT_EQ(get_u16le(r + object_nr), 2);  // the tombstone's number
  EXPECT_EQ(r[object_mesh_part_count], 0);
  EXPECT_EQ(get_u16le(r + object_x_mm), 1000);
  EXPECT_EQ(get_u16le(r + object_z_mm), 2000);
  EXPECT_EQ(get_u16le(r + object_y_mm), 3000);
  EXPECT_EQ(int8_t(r[object_z_level]), 2);
  EXPECT_EQ(0, std::memcmp(r + object_rotation, job.data() + 12, 8));
  EXPECT_EQ(0, std::memcmp(r + object_move_settings, job.data() + 37, 6));
  EXPECT_EQ(get_u32le(r + object_parent_id), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + object_name)), "chair");
  // Step 3 of the attributes: the senior builder's bits follow the next
  // owner's, and money is no longer distributed.
  EXPECT_EQ(get_u16le(r + object_attribute_bits), new_object_attributes);
  // Without parts or items the object weighs 1, and the area's used weight grows by the same
  // amount, from 4 to 5.
  EXPECT_EQ(get_u16le(r + object_weight), 1);
  EXPECT_EQ(weight_used(area_a), 4u + 1);
}

TEST_F(ObjectRezzing, ForgedHeaderIsChargedTheRealWeightAndOwnedByTheRequester) {
  store_mesh(1, 50);
  // The container names the neighbour as owner while session 1 is the resident, so the object
  // changes hands. The header's owner and owner day become the previous ones, the new owner day is
  // today's, and the price of 99 is reset. The creator stays the neighbour.
  bytes job = rezz_job({{0, 1}, {0, 1}}, {}, neighbour);
  put_u16le(job.data() + job_weight, 1);
  put_u16le(job.data() + job_header + object_header_owner_day, 321);
  put_u32le(job.data() + job_header + object_header_price, 99);
  ASSERT_EQ(rezz(1, job), 0);
  const rezzed o = read_rezzed();
  const uint8_t* r = o.record.data();
  // Two parts with a mesh of 50 weigh 100, whatever the request claims.
  EXPECT_EQ(get_u16le(r + object_weight), 100);
  EXPECT_EQ(weight_used(area_a), 4u + 100);
  const bytes me(16, resident), them(16, neighbour);
  EXPECT_EQ(0, std::memcmp(r + object_owner, me.data(), 16));
  EXPECT_EQ(0, std::memcmp(r + object_previous_owner, them.data(), 16));
  EXPECT_EQ(0, std::memcmp(r + object_creator, them.data(), 16));
  EXPECT_EQ(get_u16le(r + object_previous_owner_day), 321);
  EXPECT_EQ(get_u16le(r + object_owner_day), object_day());
  EXPECT_EQ(get_u32le(r + object_price), 0u);
  // The next owner may sell and modify; the senior builder bits follow.
  EXPECT_EQ(get_u16le(r + object_attribute_bits),
            object_owner_sell | object_owner_modify | object_next_owner_sell |
                object_next_owner_modify | object_senior_builder_take |
                object_senior_builder_modify);
  // References grow per part, not per distinct mesh.
  EXPECT_EQ(references(0, 1), 2u);
}

// `given` and `job` are functions because gtest builds the parameters before the fixture has set
// up the world; the test calls them once the database is ready. A null `given` means that the
// standard world is enough. `code` is the value the error event carries.
struct refusal_case {
  // Also the last part of the test's name, so gtest accepts letters, digits and underscores but no
  // spaces.
  const char* name;
  uint32_t session;
  std::function<void()> given;
  std::function<bytes()> job;
  uint32_t code;
};
// gtest prints a failing parameter through this operator and would otherwise dump its raw bytes.
std::ostream& operator<<(std::ostream& out, const refusal_case& c) { return out << c.name; }

class RezzRefusals : public ObjectRezzing, public testing::WithParamInterface<refusal_case> {};

TEST_P(RezzRefusals, AnswerTheCodeAndWriteNothing) {
  const refusal_case& c = GetParam();
  if (c.given) c.given();
  // Taken after `given`, so that the preparation does not count as a change.
  const auto before = snapshot();
  const auto items_before = item_rows();
  ASSERT_EQ(rezz(c.session, c.job()), 0);
  EXPECT_EQ(take_events(), (std::vector<seen_event>{{c.session, EVENT_TYPE_OBJECT_ERROR, c.code}}));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(item_rows(), items_before);
  // Matters most for MissingItemContent, where the mesh is found but an item fails. In the cases
  // that store no mesh, the absent container reads as 0.
  EXPECT_EQ(references(0, 1), 0u);
  EXPECT_EQ(activity(c.session) & activity_object_rezzed, 0u);
}

// Code 2 answers a missing rank, 3 an area the session does not hear or whose domain is blocked, 1
// a full quota and 6 content that is not stored. BlockedDomain first makes session 1 a listener of
// area D, so that its 3 comes from the domain and not from the listening check.
INSTANTIATE_TEST_SUITE_P(
    Cases, RezzRefusals,
    testing::Values(
        refusal_case{"Visitor", 3, [] { ObjectRezzing::store_mesh(1, 5); },
                     [] { return rezz_job({{0, 1}}, {}, visitor); }, 2},
        refusal_case{"AreaNotListened", 5, nullptr, [] { return rezz_job({}, {}); }, 3},
        refusal_case{"BlockedDomain", 1, [] { ObjectRequestWorld::put_listener(1, area_d); },
                     [] { return rezz_job({}, {}, resident, area_d); }, 3},
        refusal_case{"QuotaFull", 1, [] {
                       // 1001 in use plus a mesh of 20 makes 1021, one over the ceiling.
                       ObjectRezzing::store_mesh(1, 20);
                       ObjectRequestWorld::put_area(10, 10, 1, 7, 1001, 20);  // ceiling 1020
                     },
                     [] { return rezz_job({{0, 1}}, {}); }, 1},
        refusal_case{"MissingMesh", 1, nullptr, [] { return rezz_job({{0, 1}}, {}); }, 6},
        refusal_case{"MissingItemContent", 1, [] { ObjectRezzing::store_mesh(1, 5); },
                     [] { return rezz_job({{0, 1}}, {{0, 1, "tex", 9}}); }, 6}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ObjectRezzing, MalformedRequestsDisconnectBeforeAnythingHappens) {
  // Takes the job by value, so two_items stays intact for the other cases.
  const auto with_count = [](bytes job, uint32_t count) {
    put_u32le(job.data() + job_item_count, count);
    return job;
  };
  const bytes two_items = rezz_job({}, {{0, 5, "a"}, {1, 5, "b"}});
  bytes too_many_parts = rezz_job({}, {});
  // One more than the 32 part slots of the request.
  too_many_parts[job_part_count] = 33;
  // The size must be the fixed part plus 80 bytes per counted item, so a byte too many fails, and
  // so does a count of one with two entries behind it. The job with 9001 items has the matching
  // size, which leaves the limit as the reason to reject it.
  const struct {
    const char* name;
    bytes job;
  } cases[] = {
      {"shorter than the header", bytes(two_items.begin(), two_items.begin() + 2000)},
      {"one item short", bytes(two_items.begin(), two_items.end() - 80)},
      {"one byte long", [&] { bytes j = two_items; j.push_back(0); return j; }()},
      {"count says one", with_count(two_items, 1)},
      {"count beyond the limit",
       with_count(bytes(rezz_request_fixed_size + 80ull * 9001, 0), 9001)},
      {"33 parts", too_many_parts},
      {"repeated number", rezz_job({}, {{4, 5, "a"}, {4, 5, "b"}})},
      {"repeated name", rezz_job({}, {{0, 5, "same"}, {1, 5, "same"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot();
    EXPECT_EQ(rezz(1, c.job), -1);
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(snapshot(), before);
  }
  // Checked once for the whole run: the cases share one world, so a row left by an earlier case
  // would still be here.
  EXPECT_TRUE(item_rows().empty());
}

TEST_F(ObjectRezzing, CompactPartsAreExpandedAndStampedWhereSet) {
  store_mesh(1, 3);
  // Part 0 sets a mesh, part 1 a position, part 2 a mesh and changed options. A field that differs
  // from its default gets the object's stamp, the others get 0.
  ASSERT_EQ(rezz(1, rezz_job({{0, 1, 0}, {5, 0, 0}, {0, 1, 9}}, {})), 0);
  const rezzed o = read_rezzed();
  const int64_t stamp = get_i64le(o.record.data() + object_mesh_parts_stamp);
  // A zero stamp would make set and unset fields look alike below.
  ASSERT_NE(stamp, 0);
  ASSERT_EQ(o.record[object_mesh_part_count], 3);
  struct expected_stamps {
    bool position, options, mesh;
  } expected[] = {{false, false, true}, {true, false, false}, {false, true, true}};
  for (uint32_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const uint8_t* p = o.part(n);
    EXPECT_EQ(get_i64le(p + part_position_stamp), expected[n].position ? stamp : 0);
    EXPECT_EQ(get_i64le(p + part_options_stamp), expected[n].options ? stamp : 0);
    EXPECT_EQ(get_i64le(p + part_mesh_stamp), expected[n].mesh ? stamp : 0);
    EXPECT_EQ(p[part_position], n == 1 ? 5 : 0);
    // The 15 marker bytes sit at 24 to 38 of the stored part, ten further on than in the compact
    // one, and the byte after them is 0.
    EXPECT_EQ(p[24], 0x77);
    EXPECT_EQ(p[38], 0x77);
    EXPECT_EQ(p[39], 0);
    EXPECT_EQ(p[part_options + 11], 1);
    EXPECT_EQ(get_i64le(p + part_texture_stamp), 0);
    EXPECT_EQ(get_i64le(p + part_particle_stamp), 0);
  }
  EXPECT_EQ(references(0, 1), 2u);
}

TEST_F(ObjectRezzing, ItemsAreInsertedInOrderAndStarted) {
  store_content(1, 3);
  store_content(4, 4);
  // Sent as 7, 2, 5 and read back as 2, 5, 7. The settings lead back to the entries: paint came
  // second and holds 2, door third and holds 3, wall first and holds 1.
  const bytes job = rezz_job({}, {{7, 1, "wall"}, {2, 1, "paint", 3}, {5, 4, "door", 4}});
  ASSERT_EQ(rezz(1, job), 0);
  const std::vector<bytes> rows = item_rows();
  ASSERT_EQ(rows.size(), 3u);
  const struct {
    uint32_t number;
    uint8_t type;
    const char* name;
    uint8_t state;
    uint8_t settings;  // the entry's position + 1
  } expected[] = {{2, 1, "paint", 0, 2}, {5, 4, "door", item_state_not_running, 3},
                  {7, 1, "wall", 0, 1}};
  for (size_t n = 0; n < rows.size(); ++n) {
    SCOPED_TRACE(n);
    const uint8_t* row = rows[n].data();
    EXPECT_EQ(get_u32le(row + item_number), expected[n].number);
    EXPECT_EQ(row[item_type], expected[n].type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row + item_name)), expected[n].name);
    EXPECT_EQ(row[item_state], expected[n].state);
    EXPECT_EQ(row[item_settings], expected[n].settings);
    // Comparing the last of the 20 bytes as well as the first shows that the field was copied to
    // its end.
    EXPECT_EQ(row[item_settings + 19], expected[n].settings);
  }
  EXPECT_EQ(references(1, 3), 1u);
  EXPECT_EQ(references(4, 4), 1u);
  // Three items of weight 1 outweigh an object without parts.
  EXPECT_EQ(get_u16le(read_rezzed().record.data() + object_weight), 3);
}

TEST_F(ObjectRezzing, ScriptsRezzWithTheirObjectAsParent) {
  store_mesh(1, 2);
  const bytes job = rezz_job({{4, 1}}, {});
  const uint16_t offsets[3] = {10, 20, 30};
  uint32_t id = 0;
  {
    server_transaction t;
    // rezz_object is called directly here, so the test supplies both the transaction and the job
    // batch, and ends the batch while the transaction is still open.
    rio.begin_job_batch(channel_number{6});
    // The arguments are slices of the request: the parts, the attributes, the move settings at 37
    // and the rotation at 12. No items are passed as a null pointer with a count of 0.
    ASSERT_EQ(rezz_object(id, 100, nullptr, 0, job.data() + job_parts, 1,
                          job.data() + job_attributes, job.data() + 37, job.data() + 12,
                          absolute_position(area_a, -1, offsets), bytes(16, resident).data()),
              0);
    rio.end_job_batch(channel_number{6});
  }
  EXPECT_EQ(id, 201u);
  const rezzed o = read_rezzed(id);
  EXPECT_EQ(get_u32le(o.record.data() + object_parent_id), 100u);
  EXPECT_EQ(int8_t(o.record[object_z_level]), -1);
  EXPECT_EQ(get_u16le(o.record.data() + object_z_mm), 20);
  uint32_t unused = 0;
  server_transaction t;
  // The same kind of call on behalf of the visitor fails on rank, and the transaction is cancelled
  // so that the check leaves nothing behind.
  EXPECT_EQ(rezz_object(unused, 100, nullptr, 0, nullptr, 0, job.data() + job_attributes,
                        job.data() + 37, job.data() + 12, absolute_position(area_a, 0, offsets),
                        bytes(16, visitor).data()),
            rezz_no_rank);
  t.cancel_at_exit();
}

// A script's rezz runs in a transaction that goes on: a quota refusal after
// the items went in must take them back.
TEST_F(ObjectRezzing, AScriptsRezzRefusedByTheQuotaLeavesNoItemRows) {
  store_mesh(1, 20);
  store_content(1, 3);
  put_area(10, 10, 1, 7, 1001, 20);  // ceiling 1020
  const bytes job = rezz_job({{0, 1}}, {{7, 1, "wall"}, {2, 1, "paint", 3}});
  const uint16_t offsets[3] = {10, 20, 30};
  uint32_t id = 0;
  {
    // This transaction is not cancelled by the test, so taking back the two item rows is up to
    // rezz_object itself.
    server_transaction t;
    EXPECT_EQ(rezz_object(id, 100, job.data() + rezz_request_fixed_size, 2, job.data() + job_parts, 1,
                          job.data() + job_attributes, job.data() + 37, job.data() + 12,
                          absolute_position(area_a, 0, offsets), bytes(16, resident).data()),
              rezz_quota_full);
  }
  EXPECT_TRUE(item_rows(201).empty());
  // The reference that paint's row took on its content has to go with the row.
  EXPECT_EQ(references(1, 3), 0u);
}

}  // namespace
}  // namespace tavrin::test

#include "server/world/world_conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "server/core/server_hooks.h"
#include "server/core/tables/layout_object_item.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/migrations.h"
#include "server/world/container_conversion.h"
#include "server/world/containers.h"
#include "server/world/object_pages.h"
#include "server/world/world_bindings.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

bytes signature_bytes(uint8_t first) {
  bytes s(16, 0);
  WorldDatabaseTest::signature_of(s.data(), first);
  return s;
}

// An item entry of an old object container.
struct old_item {
  uint32_t number;
  uint8_t type;
  uint8_t state;
  std::string name;
  uint16_t cost;
  bytes content;
  std::array<uint8_t, 4> settings;
};

bytes old_entry(const old_item& item) {
  bytes e(old_object_item_size, 0);
  put_u32le(&e[0], item.number);
  e[4] = item.type;
  e[5] = item.state;
  std::memcpy(&e[6], item.name.data(), item.name.size());
  put_u16le(&e[24], item.cost);
  std::memcpy(&e[26], item.content.data(), 16);
  std::memcpy(&e[42], item.settings.data(), 4);
  return e;
}

bytes old_header(uint8_t seed) {
  bytes h(old_object_container_header_size);
  for (size_t i = 0; i < h.size(); ++i) h[i] = uint8_t(seed + i * 3);
  h[142] = 2;  // mesh parts
  return h;
}

bytes old_container(const bytes& header, const std::vector<old_item>& items) {
  bytes out = header;
  for (const old_item& item : items) {
    bytes e = old_entry(item);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// The current 80-byte entry expected of an old one, naming `content`.
bytes new_entry(const old_item& item, const bytes& content) {
  bytes e(80, 0);
  put_u32le(&e[0], item.number);
  e[4] = item.type;
  e[5] = item.state;
  std::memcpy(&e[6], item.name.data(), item.name.size());
  put_u16le(&e[38], item.cost);
  std::memcpy(&e[40], content.data(), 16);
  e[56] = item.settings[0];
  if (item.type == 1) {
    std::memcpy(&e[57], &item.settings[1], 3);
    put_f32le(&e[60], 1.0f);
    put_i32le(&e[68], -1);
  }
  return e;
}

bytes new_container(const bytes& header, const std::vector<bytes>& entries) {
  bytes out(object_container_header_size);
  convert_object_container_header(header.data(), out.data());
  for (const bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

bytes signature_of_content(const bytes& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  return bytes(s.bytes, s.bytes + 16);
}

size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// An OBJECT_ITEM row, every data byte numbered so that misplaced copies show.
bytes old_item_row(uint32_t object_id, uint32_t number, uint8_t type, const bytes& content) {
  bytes row(old_item_row_size);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 5 + 1);
  put_u32le(&row[0], object_id);
  put_u32le(&row[4], number);
  row[8] = type;
  row[12] = uint8_t('A' + number);  // names are unique within an object
  std::memcpy(&row[32], content.data(), 16);
  return row;
}

// The OBJECT_ITEM2 row expected of an old one, naming `content`.
bytes new_item_row(const bytes& old, const bytes& content) {
  bytes row(item_row_size, 0);
  // (new offset, old offset, size)
  const uint32_t copies[][3] = {{0, 0, 9},   {14, 30, 2},  {16, 12, 18}, {64, 48, 2},
                                {68, 52, 8}, {76, 60, 80}, {156, 140, 1}};
  for (const auto& c : copies) std::memcpy(&row[c[0]], &old[c[1]], c[2]);
  std::memcpy(&row[48], content.data(), 16);
  if (old[8] == 1) {
    std::memcpy(&row[157], &old[141], 3);
    put_f32le(&row[160], 1.0f);
    put_i32le(&row[168], -1);
  }
  return row;
}

std::vector<bytes> table_rows(uint32_t slot, size_t size, str_desc index) {
  std::vector<bytes> out;
  bytes row(size, 0);
  uint16_t mode = search_first;
  while (find_row(server_tables[slot], row.data(), row.size(), mode, index)) {
    out.push_back(row);
    mode = search_greater;
  }
  return out;
}

class WorldConversions : public WorldDatabaseTest {
 protected:
  void TearDown() override {
    set_world_checks(nullptr, nullptr);
    WorldDatabaseTest::TearDown();
  }
  static void store_old(const bytes& sig, const bytes& content, uint32_t count, int64_t stamp) {
    insert_container_with_head(object_container_kind, sig.data(), count, stamp,
                               uint32_t(content.size()), content.data());
  }
  static void list_for_deletion(const bytes& sig, int64_t stamp) {
    uint8_t row[async_delete_row_size] = {};
    row[async_delete_kind] = object_container_kind;
    std::memcpy(row + async_delete_signature, sig.data(), 16);
    put_i64le(row + async_delete_stamp, stamp);
    insert_row(server_tables[table_async_delete3], row, sizeof row);
  }
  void open_and_migrate() {
    set_migration_tables(server_database, server_tables.data());
    migrate_server_database();
  }
};

// Of three object containers, A holding B and B holding C, each stored under
// a signature that sorts before the one of the container holding it, every
// entry comes out naming the new signature of the container it names; an
// entry naming a container that is not stored is left out with one warning;
// pictures get their default settings; the older item rows move, the one
// naming a missing container with its own warning. A second start converts
// nothing.
TEST_F(WorldConversions, AnOlderDatabaseIsConvertedOnceInnermostFirst) {
  const bytes a = signature_bytes(0x30), b = signature_bytes(0x20), c = signature_bytes(0x10),
              missing = signature_bytes(0x40), picture = signature_bytes(0x50),
              mesh = signature_bytes(0x60);
  const old_item c_mesh{1, 0, 1, "wheel", 12, mesh, {7, 8, 9, 10}};
  const old_item b_holds_c{2, 2, 1, "box in a box", 0, c, {3, 4, 5, 6}};
  const old_item a_holds_b{3, 2, 2, "outer box", 300, b, {1, 1, 1, 1}};
  const old_item a_holds_missing{4, 2, 1, "lost box", 0, missing, {0, 0, 0, 0}};
  const old_item a_picture{5, 1, 1, "bark", 7, picture, {9, 8, 7, 6}};
  const bytes ha = old_header(1), hb = old_header(2), hc = old_header(3);
  const bytes old_items[] = {old_item_row(70, 1, 2, b), old_item_row(70, 2, 2, missing),
                             old_item_row(70, 3, 1, picture), old_item_row(71, 1, 4, mesh)};
  {
    server_transaction transaction;
    store_old(a, old_container(ha, {a_holds_b, a_holds_missing, a_picture}), 1, 111);
    store_old(b, old_container(hb, {b_holds_c}), 2, 222);
    store_old(c, old_container(hc, {c_mesh}), 0, 333);
    list_for_deletion(c, 333);
    for (const bytes& row : old_items)
      insert_row(server_tables[table_object_item], row.data(), row.size());
  }
  server_hooks hooks{};
  bind_world_hooks(hooks);
  trace_capture trace;
  open_and_migrate();

  const bytes new_c = new_container(hc, {new_entry(c_mesh, mesh)});
  const bytes c2 = signature_of_content(new_c);
  const bytes new_b = new_container(hb, {new_entry(b_holds_c, c2)});
  const bytes b2 = signature_of_content(new_b);
  const bytes new_a = new_container(ha, {new_entry(a_holds_b, b2), new_entry(a_picture, picture)});
  const bytes a2 = signature_of_content(new_a);
  const struct {
    bytes old_sig, new_sig, content;
    uint32_t count;
    int64_t stamp;
  } containers[] = {{a, a2, new_a, 1, 111}, {b, b2, new_b, 2, 222}, {c, c2, new_c, 0, 333}};
  for (const auto& k : containers) {
    SCOPED_TRACE(int(k.old_sig[0]));
    EXPECT_TRUE(pages_of(object_container_kind, k.old_sig.data()).empty());
    const head h = head_of(object_container_kind, k.new_sig.data());
    ASSERT_TRUE(h.stored);
    EXPECT_EQ(h.count, k.count);
    EXPECT_EQ(h.stamp, k.stamp);
    EXPECT_EQ(load_object_container(k.new_sig.data()), k.content);
  }
  // C's deletion stays due at its old time, under its new signature.
  EXPECT_EQ(listings(), (std::vector<listing>{{object_container_kind, c2[0], 333}}));
  const std::string text = trace.text();
  EXPECT_EQ(count_of(text, "warning: missing object item : remove it !"), 1u) << text;
  EXPECT_EQ(count_of(text, "warning: missing object item (2) : deleting item !"), 1u) << text;

  EXPECT_TRUE(table_rows(table_object_item, old_item_row_size, "key1").empty());
  const std::vector<bytes> moved = {new_item_row(old_items[0], b2),
                                    new_item_row(old_items[2], picture),
                                    new_item_row(old_items[3], mesh)};
  EXPECT_EQ(table_rows(table_object_item2, item_row_size, "key1"), moved);

  // The next start finds the database converted.
  const auto stored = table_rows(table_container2, container_row_size, "PRIMARY");
  ASSERT_EQ(close_server_database(), 0);
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  trace_capture second;
  open_and_migrate();
  EXPECT_EQ(table_rows(table_container2, container_row_size, "PRIMARY"), stored);
  EXPECT_EQ(table_rows(table_object_item2, item_row_size, "key1"), moved);
  EXPECT_EQ(second.text().find("warning"), std::string::npos);
}

// Two old containers that differ only in bytes the current form drops come
// out as one container holding the references of both.
TEST_F(WorldConversions, TwoContainersThatBecomeOneKeepBothReferenceCounts) {
  const bytes first = signature_bytes(0x11), second = signature_bytes(0x12);
  const old_item item{1, 3, 1, "bell", 0, signature_bytes(0x13), {1, 2, 3, 4}};
  bytes h1 = old_header(5), h2 = h1;
  h2[20] ^= 0xFF;  // old bytes 15..30 are dropped
  server_transaction transaction;
  store_old(first, old_container(h1, {item}), 2, 10);
  store_old(second, old_container(h2, {item}), 3, 20);
  convert_object_containers();
  const bytes converted = new_container(h1, {new_entry(item, item.content)});
  const head h = head_of(object_container_kind, signature_of_content(converted).data());
  EXPECT_EQ(h.count, 5u);
  EXPECT_TRUE(pages_of(object_container_kind, first.data()).empty());
  EXPECT_TRUE(pages_of(object_container_kind, second.data()).empty());
}

// Every object's mesh parts, on page 0 and on later pages, reference their
// pictures once each; the walk goes from object to object.
TEST_F(WorldConversions, TextureReferencesCountEveryPartOfEveryObject) {
  server_transaction transaction;
  const bytes p1 = signature_bytes(0x71), p2 = signature_bytes(0x72);
  for (const bytes& p : {p1, p2})
    store_container(texture_container_kind, p.data(), 0, 20, bytes_of(20, 1).data());
  auto put_with_parts = [&](uint32_t id, uint8_t count,
                            std::vector<std::pair<uint32_t, bytes>> named) {
    bytes record = object_record(uint16_t(10 | 10 << 8), uint16_t(id), id, true, count);
    uint8_t parts[object_parts_size] = {};
    for (const auto& [part, sig] : named)
      std::memcpy(parts + object_part_size * part + part_texture_signature, sig.data(), 16);
    ASSERT_EQ(write_meshes(parts, record.data()), 0);
    put_object(record);
  };
  put_with_parts(40, 7, {{0, p1}, {4, p1}, {6, p2}});
  put_with_parts(41, 1, {{0, p2}});
  put_with_parts(42, 0, {});
  add_texture_references();
  EXPECT_EQ(head_of(texture_container_kind, p1.data()).count, 2u);
  EXPECT_EQ(head_of(texture_container_kind, p2.data()).count, 2u);
}

// What the conversions cannot make sense of ends the process: an object
// container that is not of the old length, an object page without page 0.
TEST_F(WorldConversions, UnreadableOldRecordsEndTheProcess) {
  {
    server_transaction transaction;
    bytes content = old_container(old_header(1), {});
    content.push_back(0);
    store_old(signature_bytes(0x21), content, 1, 1);
  }
  EXPECT_DEATH(
      {
        server_transaction transaction;
        convert_object_containers();
      },
      "does not have the old form");
  {
    server_transaction transaction;
    remove_object_container(signature_bytes(0x21).data());
    bytes page = object_record(uint16_t(10 | 10 << 8), 1, 50);
    page[object_page_number] = 1;
    put_object(page);
  }
  EXPECT_DEATH(
      {
        server_transaction transaction;
        add_texture_references();
      },
      "without its page 0");
}

}  // namespace
}  // namespace tavrin::test

// Taking a copy over the real transport: the server holds an object of two
// meshes naming three pictures, with a script and one of the pictures as
// its items. The client core, driven by the test, asks for a copy with an
// empty client cache; the server's container answers fill the cache (the
// meshes first, then the pictures they name) and the copy lands in Objects
// with every container it is made of, each counted once per naming.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/crypto/signature.h"
#include "foundation/object_rights.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/server_items.h"
#include "tests/images/picture_fixture.h"
#include "tests/inventory/inventory_fixture.h"
#include "tests/inventory/wire/inventory_wire_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {
namespace {

using sign16 = std::array<uint8_t, 16>;

// The object container as the server's uploads read it: the header, its
// attribute block and mesh parts, then the item entries.
namespace object_layout {
constexpr size_t header_size = 2640, entry_size = 80;
constexpr size_t attributes = 22, part_count = 143, first_part = 144, part_size = 78;
constexpr size_t part_options = 30, part_mesh = 62;
constexpr size_t entry_number = 0, entry_type = 4, entry_name = 6, entry_content = 40;
constexpr size_t attribute_weight = 0, attribute_name = 2, attribute_creator = 34, attribute_owner = 66,
                 attribute_rights = 88;
}  // namespace object_layout
namespace o = object_layout;
constexpr uint8_t mesh_kind = 0;

sign16 sign_of(const std::vector<uint8_t>& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  sign16 out{};
  std::memcpy(out.data(), s.bytes, 16);
  return out;
}

mesh_texture_key key_of(const sign16& sign) {
  mesh_texture_key key;
  std::memcpy(key.data(), sign.data(), 16);
  return key;
}

// The object: one part per mesh, the items {kind, name, content}, owned and
// made by `owner`.
std::vector<uint8_t> object_of(const std::vector<sign16>& meshes,
                               const std::vector<std::tuple<uint8_t, std::string, sign16>>& items,
                               const uint8_t owner[16]) {
  std::vector<uint8_t> out(o::header_size, 0);
  uint8_t* attributes = out.data() + o::attributes;
  put_u16le(attributes + o::attribute_weight, 1);
  std::memcpy(attributes + o::attribute_name, "crate", 5);
  std::memcpy(attributes + o::attribute_creator, owner, 16);
  std::memcpy(attributes + o::attribute_owner, owner, 16);
  put_u16le(attributes + o::attribute_rights, new_object_attributes);
  out[o::part_count] = uint8_t(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i) {
    uint8_t* part = out.data() + o::first_part + o::part_size * i;
    part[o::part_options + 11] = 1;
    std::memset(part + o::part_options + 12, 255, 3);
    std::memcpy(part + o::part_mesh, meshes[i].data(), 16);
  }
  for (const auto& [kind, name, content] : items) {
    std::vector<uint8_t> item(o::entry_size, 0);
    put_u32le(item.data() + o::entry_number, uint32_t(out.size() - o::header_size) / o::entry_size + 1);
    item[o::entry_type] = kind;
    std::memcpy(item.data() + o::entry_name, name.data(), name.size());
    std::memcpy(item.data() + o::entry_content, content.data(), 16);
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

std::vector<uint8_t> rezz_request(const std::vector<uint8_t>& container) {
  std::vector<uint8_t> job(21, 0);
  put_u32le(job.data(), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
  job[4] = first_x;
  job[5] = row_y;
  put_u16le(job.data() + 6, 4000);
  put_u16le(job.data() + 10, 5000);
  job.insert(job.end(), container.begin(), container.begin() + o::header_size);
  std::vector<uint8_t> count(4);
  put_u32le(count.data(), uint32_t((container.size() - o::header_size) / o::entry_size));
  job.insert(job.end(), count.begin(), count.end());
  job.insert(job.end(), container.begin() + o::header_size, container.end());
  return job;
}

std::vector<uint8_t> exists_request(uint8_t kind, const sign16& sign) {
  std::vector<uint8_t> job(9, 0);
  put_u32le(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(job.data() + 4, 41);
  job[8] = kind;
  job.insert(job.end(), sign.begin(), sign.end());
  return job;
}

TEST_F(InventoryOverTheWire, ACopyTakenWithAnEmptyCacheLandsWholeInObjects) {
  start_with_domain();
  log_in(own_, *builder_account_);
  enter_both_areas(own_);

  // Seeded by the user as a builder (outside the client core): three
  // pictures, two meshes naming them, a script, and the object.
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t seed : {11u, 12u, 13u}) pictures.push_back(upload_blob(photo_like(8, 8, seed), 0x01, 0, 0));
  const sign16 t1 = sign_of(pictures[0]), t2 = sign_of(pictures[1]), t3 = sign_of(pictures[2]);
  const std::vector<uint8_t> mesh_a = mesh_blob_naming_textures({key_of(t1), key_of(t2)});
  const std::vector<uint8_t> mesh_b = mesh_blob_naming_textures({key_of(t3)});
  const std::vector<uint8_t> script = {'o', 'n', ' ', 's', 't', 'a', 'r', 't', ' ', '{', '}'};
  const sign16 a = sign_of(mesh_a), b = sign_of(mesh_b), s = sign_of(script);
  const std::vector<uint8_t> object =
      object_of({a, b}, {{item_script, "mover", s}, {item_texture, "label", t1}}, builder_account_->sig);
  for (const std::vector<uint8_t>& picture : pictures) own_.send(6, put_request(item_texture, picture));
  own_.send(6, put_request(mesh_kind, mesh_a));
  own_.send(6, put_request(mesh_kind, mesh_b));
  own_.send(6, put_request(item_script, script));
  own_.send(6, put_request(item_object, object));
  own_.send(6, exists_request(item_object, sign_of(object)));
  const std::vector<uint8_t> stored = own_.receive_type(6, REPLY_TYPE_TEST_CONTAINERS_EXIST);
  ASSERT_EQ(stored.size(), 10u) << server_.trace_of_this_start();
  ASSERT_EQ(stored[9], 1) << server_.trace_of_this_start();
  own_.send(6, rezz_request(object));
  const std::vector<uint8_t> fixed = own_.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  ASSERT_GE(fixed.size(), 27u) << server_.trace_of_this_start();
  const uint16_t number = get_u16le(fixed.data() + 6);

  // The client cache holds none of it.
  for (const sign16& sign : {t1, t2, t3})
    ASSERT_FALSE(cached_item_content(item_texture, sign.data()).has_value());

  // The client core takes a copy.
  std::vector<uint8_t> copy(13, 0);
  put_u32le(copy.data(), REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  copy[4] = first_x;
  copy[5] = row_y;
  put_u16le(copy.data() + 6, number);
  put_server_job(6, copy.data(), uint32_t(copy.size()));
  ASSERT_TRUE(pump_until([&] {
    return handled(EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS) == 1 && queued_object_copies() == 0;
  })) << server_.trace_of_this_start();

  // Asked for in rounds: the meshes, the script and the item's picture
  // first, then the pictures each arrived mesh names.
  EXPECT_GE(io_.count_of(REQUEST_TYPE_LOAD_CONTAINERS), 2u);
  EXPECT_GE(handled(REPLY_TYPE_CONTAINERS), 2u);
  for (const sign16& sign : {t1, t2, t3})
    EXPECT_TRUE(cached_item_content(item_texture, sign.data()).has_value());

  inventory_transaction transaction;
  const std::vector<int64_t> objects = children_of(objects_folder);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(name_of(objects[0]), "crate");
  const item_row row = require_item(objects[0], "test");
  EXPECT_EQ(row[item_field::type], item_object);
  sign16 copy_sign{};
  std::memcpy(copy_sign.data(), &row[item_field::sign], 16);
  EXPECT_EQ(reference_count_of(item_object, copy_sign), 1u);
  std::vector<uint8_t> copied;
  ASSERT_TRUE(read_inventory_container(item_object, copy_sign.data(), copied));
  ASSERT_EQ(copied.size(), object.size()) << "the header and two items";
  EXPECT_EQ(std::vector<uint8_t>(copied.begin() + o::attributes + o::attribute_owner,
                                 copied.begin() + o::attributes + o::attribute_owner + 16),
            std::vector<uint8_t>(builder_account_->sig, builder_account_->sig + 16))
      << "one's own object keeps its owner";
  EXPECT_EQ(reference_count_of(mesh_kind, a), 1u);
  EXPECT_EQ(reference_count_of(mesh_kind, b), 1u);
  EXPECT_EQ(reference_count_of(item_script, s), 1u);
  EXPECT_EQ(reference_count_of(item_texture, t1), 2u) << "named by a mesh and by an item";
  EXPECT_EQ(reference_count_of(item_texture, t2), 1u);
  EXPECT_EQ(reference_count_of(item_texture, t3), 1u);
  std::vector<uint8_t> content;
  ASSERT_TRUE(read_inventory_container(item_texture, t3.data(), content));
  EXPECT_EQ(content, pictures[2]);
  EXPECT_EQ(check_inventory_tree(), "");
  EXPECT_EQ(transaction.commit(), 0);
}

}  // namespace
}  // namespace tavrin::test

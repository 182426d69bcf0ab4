// Wearing over the real transport: the user wears, in one Wear command, an
// object whose containers the server lacks, a skin layer and a shape. The
// attachment sender uploads the object's containers and the other user
// hears the attachment; the shape and skin senders send SET_SHAPE and
// SET_SKIN, the server asks for the containers it lacks, receives them, and
// the other user hears the new shape and skin.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "avatars/shape_defaults.h"
#include "client/core/worn_appearance.h"
#include "foundation/crypto/signature.h"
#include "inventory/inventory_commands.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/skin_composition.h"
#include "tests/images/picture_fixture.h"
#include "tests/inventory/inventory_fixture.h"
#include "tests/inventory/wire/inventory_wire_fixture.h"

namespace tavrin::test {
namespace {

using sign16 = std::array<uint8_t, 16>;

sign16 sign_of(const std::vector<uint8_t>& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  sign16 out{};
  std::memcpy(out.data(), s.bytes, 16);
  return out;
}

// Stores the content and adds its item to the folder.
int64_t add_item(uint8_t type, const std::vector<uint8_t>& content, const char* name, int64_t folder,
                 const uint8_t* wear_data = nullptr) {
  const sign16 sign = sign_of(content);
  inventory_transaction transaction;
  store_inventory_container(type, sign.data(), content.data(), uint32_t(content.size()));
  const int64_t key = add_inventory_item(type, sign.data(), name, 0, folder, wear_data, 0, -1, 0);
  EXPECT_EQ(transaction.commit(), 0);
  return key;
}

std::vector<uint8_t> bytes_of(const shape_record& shape) {
  std::vector<uint8_t> out(sizeof shape);
  std::memcpy(out.data(), &shape, sizeof shape);
  return out;
}

sign16 tail_signature(const std::vector<uint8_t>& event, size_t at) {
  sign16 out{};
  if (event.size() >= at + 16) std::memcpy(out.data(), event.data() + at, 16);
  return out;
}

TEST_F(InventoryOverTheWire, WornObjectSkinAndShapeReachTheServerWithTheirContainers) {
  start();
  const uint16_t own_id = meet();
  ASSERT_NE(own_id, 0);

  // An object of weight 100 whose two items are pictures the server lacks.
  const std::vector<uint8_t> picture_a = upload_blob(photo_like(8, 8, 1), 0x01, 3, 0);
  const std::vector<uint8_t> picture_b = upload_blob(photo_like(8, 8, 2), 0x01, 3, 0);
  std::vector<uint8_t> object =
      object_content({}, {{item_texture, sign_of(picture_a)}, {item_texture, sign_of(picture_b)}});
  put_u16le(object.data() + object_header_weight, 100);
  add_item(item_texture, picture_a, "item a", objects_folder);
  add_item(item_texture, picture_b, "item b", objects_folder);
  const int64_t object_key = add_item(item_object, object, "hat", objects_folder);
  const sign16 object_sign = sign_of(object);

  // A skin layer of the chest, tinted, and a shape of scale 1.25.
  uint8_t wear_data[20] = {0, 1, 1, 0};
  put_f32le(wear_data + texture_wear::contrast, 1.0f);
  put_f32le(wear_data + texture_wear::brightness, 0.0f);
  wear_data[texture_wear::tint] = 200;
  wear_data[texture_wear::tint + 1] = 150;
  wear_data[texture_wear::tint + 2] = 100;
  const int64_t texture_key =
      add_item(item_texture, upload_blob(photo_like(32, 32, 3), 0x01, 3, 0), "skin", textures_folder, wear_data);
  shape_record tall;
  init_shape_record(tall);
  tall.scale = 1.25f;
  const int64_t shape_key = add_item(item_shape, bytes_of(tall), "tall", shapes_folder);

  // Wear, as the inventory window's command does; it starts both senders.
  inventory_clipboard clipboard;
  const command_result result =
      apply_inventory_command(command_wear, {object_key, texture_key, shape_key}, clipboard, "");
  EXPECT_TRUE(result.skin_changed);
  EXPECT_TRUE(result.shape_changed);
  EXPECT_EQ(worn_objects().count, 1);
  join_appearance_senders();
  const uint32_t skins_sent = io_.count_of(REQUEST_TYPE_SET_SKIN);
  ASSERT_GE(skins_sent, 1u);
  ASSERT_EQ(io_.count_of(REQUEST_TYPE_SET_SHAPE), 1u);
  const std::array<sign16, skin_part_count> skin = skin_texture_signatures();
  shape_record own_shape;
  assemble_worn_shape(own_shape);
  const sign16 shape_sign = sign_of(bytes_of(own_shape));
  shape_record plain;
  init_shape_record(plain);
  EXPECT_NE(shape_sign, sign_of(bytes_of(plain))) << "the worn shape is merged in";
  EXPECT_EQ(read_worn_shape(), bytes_of(own_shape));

  // The user's channel 6 answers the server until the other user has heard
  // the attachment, the shape and the chest's skin.
  std::vector<uint8_t> attachment, new_shape, chest;
  auto hear = [&] {
    for (std::vector<uint8_t> job = other_.receive(2, 20); !job.empty(); job = other_.receive(2, 20)) {
      if (job.size() < 10 || get_u16le(job.data() + 4) != own_id) continue;
      const uint32_t type = get_u32le(job.data());
      if (type == EVENT_TYPE_NEW_ATTACHMENT) attachment = job;
      if (type == EVENT_TYPE_NEW_SHAPE) new_shape = job;
      if (type == EVENT_TYPE_NEW_SKIN && get_u32le(job.data() + 6) == 1 && tail_signature(job, 10) == skin[1])
        chest = job;
    }
    return !attachment.empty() && !new_shape.empty() && !chest.empty() && attach_queue_length() == 0;
  };
  ASSERT_TRUE(pump_until(hear)) << server_.trace_of_this_start();

  EXPECT_EQ(attachment.size(), 26u);
  uint32_t slot = worn_slot_count;
  for (uint32_t i = 0; i < worn_slot_count; ++i)
    if (worn_objects().slots[i].used) slot = i;
  EXPECT_EQ(get_u32le(attachment.data() + 6), slot);
  EXPECT_EQ(tail_signature(attachment, 10), object_sign);
  EXPECT_GE(io_.count_of(REQUEST_TYPE_PUT_CONTAINER), 3u) << "the object and its two pictures";
  EXPECT_EQ(new_shape.size(), 22u);
  EXPECT_EQ(tail_signature(new_shape, 6), shape_sign);
  EXPECT_EQ(handled(EVENT_TYPE_SHAPE_UNKNOWN), 1u) << "the server asked for the shape once";
  EXPECT_GE(handled(EVENT_TYPE_SKIN_UNKNOWN), 1u) << "and for the composed skin";
}

}  // namespace
}  // namespace tavrin::test

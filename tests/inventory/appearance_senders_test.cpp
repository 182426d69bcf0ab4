// The skin composition (changed parts only, the layer order, the drawing
// formula against plain loops) and the two sender threads on the fake
// clock: bursts give one composition, a busy sender is waited for, the
// dressing steps end in one ALL_CLOTHES_SENT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "avatars/shape_defaults.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "images/container_picture.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/skin_composition.h"
#include "protocol/jobs_appearance.h"
#include "scene/shape_merge.h"
#include "tests/inventory/wearing_fixture.h"

namespace tavrin {
namespace {

using test::WearingTest;
using sign16 = std::array<uint8_t, 16>;

rgba_image random_picture(uint32_t side, uint32_t seed) {
  std::mt19937 random(seed);
  rgba_image picture;
  picture.width = picture.height = side;
  picture.pixels.resize(size_t(side) * side * 4);
  for (uint8_t& byte : picture.pixels) byte = uint8_t(random());
  return picture;
}

rgba_image plain(uint32_t side, std::array<uint8_t, 4> colour) {
  rgba_image picture;
  picture.width = picture.height = side;
  for (size_t i = 0; i < size_t(side) * side; ++i) picture.pixels.insert(picture.pixels.end(), colour.begin(), colour.end());
  return picture;
}

// Sets the part and three wear fields, each at its own byte offset with the floats in
// little-endian order; the rest keeps its defaults.
skin_layer layer_of(uint8_t part, float contrast, float brightness, std::array<uint8_t, 3> tint) {
  skin_layer layer;
  layer.part = part;
  put_f32le(layer.wear_data.data() + texture_wear::contrast, contrast);
  put_f32le(layer.wear_data.data() + texture_wear::brightness, brightness);
  std::memcpy(layer.wear_data.data() + texture_wear::tint, tint.data(), 3);
  return layer;
}

// The formula written out pixel by pixel over the same resized pictures.
void reference_draw(rgba_image& canvas, rgba_image picture, const skin_layer& layer, uint32_t max_side) {
  // Both pictures become squares of the larger side, capped by the part's limit: a 1500 picture on
  // part 0 is drawn at 1024, a 700 one on part 3 at 512.
  const uint32_t size = std::min(std::max(canvas.width, picture.width), max_side);
  // The real resize serves the reference too, so the comparison checks the chosen size and the
  // blending, not the scaling.
  ASSERT_EQ(resize_picture(canvas, size, size), 0);
  ASSERT_EQ(resize_picture(picture, size, size), 0);
  const float contrast = get_f32le(layer.wear_data.data() + texture_wear::contrast);
  const float brightness = get_f32le(layer.wear_data.data() + texture_wear::brightness);
  for (size_t p = 0; p < size_t(size) * size; ++p) {
    uint8_t* in = &picture.pixels[p * 4];
    uint8_t* out = &canvas.pixels[p * 4];
    const int a = in[3];
    for (int c = 0; c < 3; ++c) {
      // Contrast, then brightness, then tint: 200 with 0.8, 0.1 and a tint of 255 is 160 + 25.5 =
      // 185.5, cut to 185. The clamp must come before the cast, since a value such as 10 * 1.7 -
      // 51 = -34 does not fit a byte.
      double v = (in[c] * double(contrast) + 255.0 * brightness) * layer.wear_data[texture_wear::tint + c] / 255;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      in[c] = uint8_t(v);
      // The + 1 makes the shift by 8 exact at both ends: a = 255 gives in[c] and a = 0 leaves
      // out[c]. In between, a = 128 with in 185 and out 100 gives (23808 + 12827) >> 8 = 143. The
      // canvas alpha is not touched.
      out[c] = uint8_t((a * (in[c] + 1) + (255 - a) * (out[c] + 1)) >> 8);
    }
  }
}

TEST(SkinComposition, EachLayerIsDrawnByTheFormulaOverTheResizedPictures) {
  struct row {
    uint32_t part, picture_side;
    float contrast, brightness;
    std::array<uint8_t, 3> tint;
  };
  const row rows[] = {
      {4, 300, 0.8f, 0.1f, {255, 255, 255}},   // smaller picture: enlarged to the canvas
      {1, 700, 1.0f, 0.0f, {200, 100, 50}},    // larger: the canvas grows to 700
      {0, 1500, 1.7f, -0.2f, {255, 0, 128}},   // beyond the part's 1024
      {3, 700, 0.5f, 0.5f, {10, 255, 255}},    // beyond the part's 512
  };
  uint32_t seed = 1;
  for (const row& r : rows) {
    rgba_image canvas = plain(skin_canvas_start_side, skin_part_base_colour(r.part));
    rgba_image expected = canvas;
    const rgba_image picture = random_picture(r.picture_side, seed++);
    const skin_layer layer = layer_of(uint8_t(r.part), r.contrast, r.brightness, r.tint);
    rgba_image drawn = picture;
    ASSERT_EQ(draw_skin_layer(canvas, drawn, layer, r.part), 0);
    reference_draw(expected, picture, layer, skin_part_max_side[r.part]);
    EXPECT_EQ(canvas.width, expected.width) << r.part;
    EXPECT_TRUE(canvas.pixels == expected.pixels) << "part " << r.part;
  }
}

// A single colour must come through the enlargement with each byte unchanged, so rounding may not
// drift on the way. The shrink to 3 x 1 checks that width and height are handled apart.
TEST(SkinComposition, ResizingGrowsByAQuarterAndShrinksInOneStep) {
  rgba_image picture = plain(512, {1, 2, 3, 4});
  ASSERT_EQ(resize_picture(picture, 1024, 1024), 0);
  EXPECT_EQ(picture.width, 1024u);
  EXPECT_EQ(picture.pixels, plain(1024, {1, 2, 3, 4}).pixels);
  ASSERT_EQ(resize_picture(picture, 3, 1), 0);
  EXPECT_EQ(picture.width, 3u);
  EXPECT_EQ(picture.height, 1u);
}

// The result is a mask with one bit for each part, so 0x3F is all six. The second call gives 0 and
// leaves the composition alone, because nothing worn has changed in between.
TEST_F(WearingTest, WithoutWornTexturesSixPlainTexturesAreMadeOnce) {
  EXPECT_EQ(compose_skin_textures(), 0x3Fu);
  const skin_composition composition = read_skin_composition();
  for (uint32_t part = 0; part < skin_part_count; ++part) {
    std::vector<uint8_t> content;
    inventory_transaction transaction;
    ASSERT_TRUE(read_inventory_container(item_texture, composition[part].texture.data(), content));
    transaction.commit();
    rgba_image picture;
    ASSERT_EQ(unpack_container_blob(content.data(), content.size(), picture), 0);
    EXPECT_EQ(picture.width, skin_canvas_start_side);
    const std::array<uint8_t, 4> colour = skin_part_base_colour(part);
    size_t off = 0;
    // A byte may be off by 1 after composing and unpacking. Counting gives one message for a part
    // instead of one for each wrong byte.
    for (size_t i = 0; i < picture.pixels.size(); ++i)
      if (std::abs(int(picture.pixels[i]) - int(colour[i % 4])) > 1) ++off;
    EXPECT_EQ(off, 0u) << part;
  }
  EXPECT_EQ(compose_skin_textures(), 0u);
  EXPECT_EQ(read_skin_composition(), composition);
}

// The third and fourth arguments of add_worn_texture are the part and the layer, and the signature
// is 60000 plus the second. Texture 3 is on part 1 and comes first in spite of its layer 9; 4
// follows with part 2, layer 0. Textures 2 and 1 tie on part 2, layer 5, so the tree decides,
// where 2, added later, stands before 1.
TEST_F(WearingTest, LayersFollowPartThenLayerThenTreeOrder) {
  int64_t folder;
  {
    inventory_transaction transaction;
    folder = add_inventory_item(item_folder, test::test_sign(0).data(), "skin", 0, textures_folder, nullptr, 0, -1, 0);
    commit_or_fail(transaction, "test");
  }
  // Each new row becomes the first child: the tree order is the reverse
  // of the adding order.
  add_worn_texture(folder, 1, 2, 5, 4, 3);
  add_worn_texture(folder, 2, 2, 5, 4, 5);
  add_worn_texture(folder, 3, 1, 9, 4, 7);
  add_worn_texture(textures_folder, 4, 2, 0, 4, 9);
  std::vector<skin_layer> layers;
  {
    inventory_transaction transaction;
    layers = collect_skin_layers();
    transaction.commit();
  }
  sort_skin_layers(layers);
  std::vector<sign16> order;
  for (const skin_layer& layer : layers) order.push_back(layer.signature);
  EXPECT_EQ(order, (std::vector<sign16>{test::test_sign(60003), test::test_sign(60004), test::test_sign(60002),
                                        test::test_sign(60001)}));
}

// The sender runs on the test's own thread, so its work is done when the call returns. The first
// run, with true, sends all six parts; the second, with false, adds just the part whose tint
// changed, hence seven jobs.
TEST_F(WearingTest, ATintChangeOnPartFourRecomposesItAloneAndSendsOneSkin) {
  add_worn_texture(textures_folder, 1, 0, 0, 64, 3);
  const int64_t on_four = add_worn_texture(textures_folder, 2, 4, 1, 64, 5);
  skin_sender_thread(true);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_SET_SKIN).size(), 6u);
  const skin_composition before = read_skin_composition();

  set_texture_tint(on_four, {255, 128, 0});
  set_skin_send_delay(0);
  // Forgets the first run's events, so that the single event below belongs to the second.
  client_.events.clear();
  skin_sender_thread(false);
  const auto skins = jobs_of(REQUEST_TYPE_SET_SKIN);
  ASSERT_EQ(skins.size(), 7u);
  EXPECT_EQ(get_u32le(skins.back().data() + request_set_skin::slot), 4u);
  const skin_composition after = read_skin_composition();
  for (uint32_t part = 0; part < skin_part_count; ++part)
    EXPECT_EQ(after[part] == before[part], part != 4) << part;
  EXPECT_EQ(std::memcmp(skins.back().data() + request_set_skin::signature, after[4].texture.data(), 16), 0);
  ASSERT_EQ(client_.events.size(), 1u);
  EXPECT_EQ(client_.events[0].first, 7);
  EXPECT_EQ(get_u32le(client_.events[0].second.data()), 4u);
  // The composed textures went into the client cache.
  EXPECT_NE(std::find(client_.cached.begin(), client_.cached.end(), std::make_pair(uint8_t(1), after[4].texture)),
            client_.cached.end());
}

TEST_F(WearingTest, TwentyTextureChangesWithinTheDelayGiveOneComposition) {
  const int64_t layer = add_worn_texture(textures_folder, 1, 0, 0, 16, 3);
  skin_sender_thread(true);
  const size_t first_skins = jobs_of(REQUEST_TYPE_SET_SKIN).size();

  shut_gate();
  set_texture_tint(layer, {0, 0, 0});
  set_skin_send_delay(8000);
  std::thread waiting(skin_sender_thread, false);
  // The first sender must already be asleep here. Otherwise a later thread could become the
  // waiting one, and its join would hang at the shut gate.
  wait_for_sleeps(1);
  std::vector<std::thread> later;
  for (uint8_t i = 1; i < 20; ++i) {
    set_texture_tint(layer, {i, i, i});
    set_skin_send_delay(8000);
    later.emplace_back(skin_sender_thread, false);
  }
  for (std::thread& thread : later) thread.join();  // each ends at once: one already waits
  EXPECT_EQ(jobs_of(REQUEST_TYPE_SET_SKIN).size(), first_skins);
  open_gate();
  waiting.join();
  // One job more, though twenty tints were set: the layer lies on part 0 alone, so one composition
  // changes one skin.
  EXPECT_EQ(jobs_of(REQUEST_TYPE_SET_SKIN).size(), first_skins + 1);
  // It waited for the whole delay from the last change.
  EXPECT_GE(client_.sleeps, 80u);
}

TEST_F(WearingTest, ASecondShapeSenderWaitsForTheFirstAndSendsTheMergedShape) {
  // An older stored shape (10180 bytes) that changes joint 3's x scale.
  shape_record item;
  init_shape_record(item);
  item.joints[3].m[0] = 1.5f;
  std::vector<uint8_t> stored(old_shape_record_size);
  // The old layout is put together by hand: the kind in the first 4 bytes, the joints after it,
  // and zeros in whatever remains.
  std::memcpy(stored.data(), &item.shape_kind, 4);
  std::memcpy(stored.data() + 4, item.joints, sizeof item.joints);
  const sign16 sign = test::test_sign(777);
  uint8_t worn[20] = {1};
  {
    inventory_transaction transaction;
    store_inventory_container(item_shape, sign.data(), stored.data(), uint32_t(stored.size()));
    add_inventory_item(item_shape, sign.data(), "tall", 0, shapes_folder, worn, 0, -1, 0);
    commit_or_fail(transaction, "test");
  }
  // The expected shape goes through the same convert and merge calls on a fresh record. Its
  // signature covers the whole struct, so a single differing byte would show.
  shape_record expected;
  init_shape_record(expected);
  shape_record converted;
  ASSERT_TRUE(convert_shape_record(stored.data(), stored.size(), converted));
  merge_shape_record(expected, converted);
  signature expected_sign{};
  compute_signature(&expected, sizeof expected, expected_sign);

  // The test holds the lock in place of that sender. The second can then only sleep, and a sleep
  // without a job shows that it is waiting.
  take_upload_lock(shape_upload_lock);  // a first sender is busy
  shut_gate();
  std::thread second(shape_sender_thread);
  wait_for_sleeps(1);
  EXPECT_TRUE(jobs_of(REQUEST_TYPE_SET_SHAPE).empty());
  // The lock is given back before the gate opens, so the sleeper finds it free when it wakes.
  give_upload_lock(shape_upload_lock);
  open_gate();
  second.join();
  auto shapes = jobs_of(REQUEST_TYPE_SET_SHAPE);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(std::memcmp(shapes[0].data() + request_set_shape::signature, expected_sign.bytes, 16), 0);
  sign16 s{};
  std::memcpy(s.data(), expected_sign.bytes, 16);
  EXPECT_NE(std::find(client_.cached.begin(), client_.cached.end(), std::make_pair(uint8_t(9), s)),
            client_.cached.end());

  // The same shape again: applied, not sent again.
  shape_sender_thread();
  EXPECT_EQ(jobs_of(REQUEST_TYPE_SET_SHAPE).size(), 1u);
  EXPECT_EQ(std::count_if(client_.events.begin(), client_.events.end(), [](const auto& e) { return e.first == 10; }),
            2);
}

// Steps 3 and 2 are marked by hand, so the two senders account for 0 and 1. Marking 3 twice counts
// once; step 2 completes the set and sends the job.
TEST_F(WearingTest, AllClothesSentGoesOnceWhenTheFourStepsAreDone) {
  start_shape_sender();
  start_skin_sender(true);
  join_appearance_senders();
  EXPECT_TRUE(jobs_of(REQUEST_TYPE_ALL_CLOTHES_SENT).empty());
  mark_clothes_step_done(3);
  mark_clothes_step_done(3);
  EXPECT_TRUE(jobs_of(REQUEST_TYPE_ALL_CLOTHES_SENT).empty());
  mark_clothes_step_done(2);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_ALL_CLOTHES_SENT).size(), 1u);
  // Once the job has gone, another skin run and a fresh marking of all four steps must not send a
  // second one.
  start_skin_sender(true);
  join_appearance_senders();
  for (uint32_t step = 0; step < 4; ++step) mark_clothes_step_done(step);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_ALL_CLOTHES_SENT).size(), 1u);
  EXPECT_EQ(jobs_of(REQUEST_TYPE_ALL_CLOTHES_SENT)[0].size(), 4u);
}

}  // namespace
}  // namespace tavrin

// The skin texture loader against a real client cache: slot places and
// levels, scaling of lower levels, empty and white answers, the loader's
// own thread, and the scaled pictures beside ImageMagick's.
#include "client/core/skin_texture_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "client/core/client_events.h"
#include "tests/client/core/object_cache_fixture.h"
#include "tests/images/picture_fixture.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

rgba_image solid(uint32_t side, uint8_t r, uint8_t g, uint8_t b) {
  rgba_image image;
  image.width = image.height = side;
  for (uint32_t i = 0; i < side * side; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

// Rows follow each other from the top, 4 bytes a pixel. x and y must lie inside the image, and the
// pointer is good only as long as the image is.
const uint8_t* pixel(const rgba_image& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t(y) * image.width + x) * 4;
}

class SkinLoader : public ObjectCache {
 protected:
  // Packs the picture as a container of the given level and caches it in a transaction of its own.
  // Callers pass a picture whose side is 2 to the power of the level, such as 64 for level 6.
  void store(const signature16& s, const rgba_image& picture, uint8_t level) {
    bytes blob = upload_blob(picture, 0x01, level, 0);
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
    ASSERT_TRUE(cache_container_blob(cached_picture_kind, s.data(), blob.data(), uint32_t(blob.size())));
    ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  }
  // The signature goes into the first entry whatever the slot is, and the kind keeps its default,
  // which asks for a single slot. Avatar 12 comes back as the session of the answering event.
  skin_request one_slot(uint32_t slot, const signature16& s, uint32_t reduction) {
    skin_request r;
    r.avatar = 12;
    r.slot = slot;
    r.signatures[0] = s;
    r.reduction = reduction;
    return r;
  }
  // Allows a difference of 2 in each colour channel and does not look at alpha.
  void expect_colour(const rgba_image& image, uint32_t x, uint32_t y, std::array<uint8_t, 3> rgb) {
    const uint8_t* p = pixel(image, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], rgb[size_t(c)], 2) << x << "," << y << " channel " << c;
  }
};

// Slot k's colour: a different solid colour for each slot.
std::array<uint8_t, 3> colour_of(uint32_t k) { return {uint8_t(40 * k + 10), uint8_t(200 - 30 * k), uint8_t(k * 17)}; }

// Every slot is cached at exactly the level this reduction asks for, so the test is about placing
// and not about scaling. A different colour per slot shows up any two that are swapped.
TEST_F(SkinLoader, AWholeSkinAtReductionTwoPlacesEachSlotAtItsPlaceAndLevel) {
  skin_request request;
  request.kind = skin_request_kind::whole_skin;
  request.avatar = 5;
  request.reduction = 2;
  for (uint32_t k = 0; k < skin_slot_count; ++k) {
    request.signatures[k] = sign(uint8_t(20 + k));
    // Reduction 2 halves the side twice, which is two levels down: a slot 512 wide at level 9 is
    // taken at level 7, 128 wide.
    const uint32_t level = skin_slots[k].level - 2;
    std::array<uint8_t, 3> c = colour_of(k);
    store(request.signatures[k], solid(1u << level, c[0], c[1], c[2]), uint8_t(level));
  }
  // The event queue is shared, so it is emptied first; what is taken after the request is then its
  // answer alone. The request is treated on this thread, so no waiting is needed.
  take_client_events();
  treat_skin_request(request);
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_skin_atlas);
  EXPECT_EQ(events[0].session, 5);
  skin_atlas_answer answer = read_skin_atlas_event(events[0].data);
  EXPECT_EQ(answer.reduction, 2u);
  ASSERT_EQ(answer.atlas.width, 512u);
  ASSERT_EQ(answer.atlas.height, 512u);
  // Slot 0 at (0, 0), 256 wide; slot 5 at (128, 384), 128 wide.
  for (uint32_t k = 0; k < skin_slot_count; ++k) {
    SCOPED_TRACE(k);
    // Places and sizes are given for the unreduced skin; a shift by 2 turns them into atlas
    // pixels. The first and last pixel of each slot are then checked, which catches a wrong offset
    // as well as a wrong size.
    const uint32_t x = skin_slots[k].x >> 2, y = skin_slots[k].y >> 2, side = skin_slots[k].size >> 2;
    expect_colour(answer.atlas, x, y, colour_of(k));
    expect_colour(answer.atlas, x + side - 1, y + side - 1, colour_of(k));
  }
  // Slot 5 begins at x 128, so both of these points lie just left of it, where the atlas must keep
  // its white ground.
  expect_colour(answer.atlas, 0, 384, {255, 255, 255});  // outside every slot
  expect_colour(answer.atlas, 127, 511, {255, 255, 255});
}

// The cache holds the picture only 64 wide, while slot 3 without reduction is 512 wide, so the
// loader has to enlarge it eight times.
TEST_F(SkinLoader, OneSlotIsScaledUpFromTheOnlyCachedLevel) {
  store(sign(30), photo_like(64, 64, 3), 6);
  take_client_events();
  treat_skin_request(one_slot(3, sign(30), 0));
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_skin_slot);
  EXPECT_EQ(events[0].session, 12);
  skin_slot_answer answer = read_skin_slot_event(events[0].data);
  EXPECT_EQ(answer.slot, 3u);
  EXPECT_EQ(answer.signature, sign(30));
  EXPECT_EQ(answer.picture.width, 512u);
  EXPECT_EQ(answer.picture.height, 512u);
}

// A single slot with sign(0) brings no event. With an uncached signature it brings an event whose
// picture has no size, so the receiver still learns the outcome. A whole skin answers with an
// atlas in any case, white where there is no texture.
TEST_F(SkinLoader, ZeroUncachedAndMissingTexturesGiveNoEventAnEmptyPictureAndWhite) {
  take_client_events();
  treat_skin_request(one_slot(0, sign(0), 0));
  EXPECT_TRUE(take_client_events().empty());
  treat_skin_request(one_slot(1, sign(31), 1));
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  skin_slot_answer empty = read_skin_slot_event(events[0].data);
  EXPECT_EQ(empty.picture.width, 0u);
  EXPECT_TRUE(empty.picture.pixels.empty());
  EXPECT_EQ(empty.reduction, 1u);

  skin_request whole;
  whole.kind = skin_request_kind::whole_skin;
  // Three halvings make the atlas 256 wide, against 512 at reduction 2.
  whole.reduction = 3;
  whole.signatures[2] = sign(31);  // not cached
  treat_skin_request(whole);
  events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  rgba_image atlas = read_skin_atlas_event(events[0].data).atlas;
  ASSERT_EQ(atlas.width, 256u);
  EXPECT_TRUE(std::all_of(atlas.pixels.begin(), atlas.pixels.end(), [](uint8_t b) { return b == 0xFF; }));
}

// One bad texture must not cost the whole answer: the failure goes to the trace, and the atlas is
// still sent. The picture is black, so any part of it that was drawn would break the all-white
// check.
TEST_F(SkinLoader, ATextureThatCannotBeUnpackedLeavesItsSlotWhite) {
  bytes blob = upload_blob(solid(128, 0, 0, 0), 0x01, 7, 0);
  blob.resize(container_blob_header_size + 20);  // the PNG cut short
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  ASSERT_TRUE(write_cached_container(cached_picture_kind, sign(40).data(), 0, blob.data(), uint32_t(blob.size())));
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  skin_request whole;
  whole.kind = skin_request_kind::whole_skin;
  whole.reduction = 2;
  whole.signatures[5] = sign(40);
  take_client_events();
  // The trace is gathered around this one request, so the message found belongs to it.
  start_trace();
  treat_skin_request(whole);
  EXPECT_NE(stop_trace().find("cannot be unpacked or scaled"), std::string::npos);
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  rgba_image atlas = read_skin_atlas_event(events[0].data).atlas;
  EXPECT_TRUE(std::all_of(atlas.pixels.begin(), atlas.pixels.end(), [](uint8_t b) { return b == 0xFF; }));
}

// The texture is cached before the request is queued, since the loader's thread may read it at
// once.
TEST_F(SkinLoader, TheLoaderThreadAnswersRequestsPutOnItsQueue) {
  store(sign(50), solid(128, 9, 99, 199), 7);
  reset_skin_texture_loader();
  EXPECT_TRUE(skin_loader_waiting());
  take_client_events();
  put_skin_request(one_slot(4, sign(50), 2));
  std::vector<client_event> events;
  // The answer comes from another thread, so it is polled every millisecond. The loop ends with
  // the first event and gives up after 120000 rounds, at least two minutes.
  for (int i = 0; i < 120000 && events.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    events = take_client_events();
  }
  ASSERT_EQ(events.size(), 1u);
  skin_slot_answer answer = read_skin_slot_event(events[0].data);
  EXPECT_EQ(answer.picture.width, 128u);
  expect_colour(answer.picture, 64, 64, {9, 99, 199});
  // A reset drops answers nobody took.
  push_client_event({client_event_skin_atlas, 1, {}});
  // An event of another kind, which the reset has to leave in the queue while it drops the atlas
  // answer.
  push_client_event({client_event_people_list, 1, {}});
  reset_skin_texture_loader();
  events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, client_event_people_list);
}

// PPM files for ImageMagick.
void write_ppm(const std::string& path, const rgba_image& image) {
  // The format has no alpha, so three of every four bytes are written. Binary mode keeps the pixel
  // bytes unchanged.
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (size_t i = 0; i < image.pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&image.pixels[i]), 3);
}

rgba_image read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  rgba_image image;
  uint32_t maximum = 0;
  in >> magic >> image.width >> image.height >> maximum;
  // Exactly one whitespace byte parts the header from the pixels. Skipping more would swallow
  // pixel bytes that happen to have a whitespace value.
  in.get();
  for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
    char rgb[3];
    in.read(rgb, 3);
    image.pixels.insert(image.pixels.end(), {uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]), 255});
  }
  return image;
}

// The same 64-pixel source is scaled to 512 and to 128, the sides of slot 4 at reductions 0 and 2.
TEST_F(SkinLoader, ScaledSlotsMatchImageMagicksResize) {
  rgba_image source = photo_like(64, 64, 11);
  store(sign(60), source, 6);
  for (uint32_t reduction : {0u, 2u}) {
    SCOPED_TRACE(reduction);
    const uint32_t side = skin_slots[4].size >> reduction;
    rgba_image ours = load_skin_slot_picture(sign(60).data(), skin_slots[4].level - reduction);
    ASSERT_EQ(ours.width, side);
    // The picture as the cache holds it (PNG, lossless), resized by ImageMagick.
    const std::string in = path("slot.ppm"), out = path("slot_resized.ppm");
    write_ppm(in, source);
    // The "!" makes ImageMagick take the size exactly instead of keeping the proportions.
    const std::string command =
        "convert " + in + " -resize " + std::to_string(side) + "x" + std::to_string(side) + "! " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    rgba_image theirs = read_ppm(out);
    // The sizes are settled before the loop below, which reads both pictures with one index.
    ASSERT_EQ(theirs.width, side);
    ASSERT_EQ(theirs.height, side);
    double total = 0;
    int worst = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
      // Every fourth byte is alpha, which read_ppm fills in itself.
      if (i % 4 == 3) continue;
      int d = std::abs(int(ours.pixels[i]) - int(theirs.pixels[i]));
      total += d;
      worst = std::max(worst, d);
    }
    const double mean = total / (double(side) * side * 3);
    // The mean catches a shift over the whole picture, the worst value a fault in a few pixels.
    EXPECT_LT(mean, 3.0) << "worst " << worst;
    EXPECT_LT(worst, 24);
    std::printf("slot resize %u: mean %.2f worst %d\n", side, mean, worst);
  }
}

// A whole skin at reduction 2 from six photographs cached at level 6 only:
// each slot is scaled up to its place in the atlas. ImageMagick makes the
// same atlas (white, each photograph resized to its slot and laid on its
// place); the two agree within the golden tolerance, and the atlas matches
// its reviewed picture.
TEST_F(SkinLoader, AWholeSkinAtlasMatchesImageMagicksResizeOfItsSlots) {
  skin_request request;
  request.kind = skin_request_kind::whole_skin;
  request.avatar = 7;
  request.reduction = 2;
  // The command grows by one group per slot. The parentheses, escaped for the shell, confine each
  // -resize to its own photograph, so the white canvas keeps its size; -geometry then gives the
  // place where -composite lays it.
  std::string command = "convert -size 512x512 xc:white";
  for (uint32_t k = 0; k < skin_slot_count; ++k) {
    request.signatures[k] = sign(uint8_t(70 + k));
    const rgba_image photo = photo_like(64, 64, 20 + k);
    store(request.signatures[k], photo, 6);
    const std::string slot = path(("atlas_slot" + std::to_string(k) + ".ppm").c_str());
    write_ppm(slot, photo);
    const std::string side = std::to_string(skin_slots[k].size >> 2);
    command += " \\( " + slot + " -resize " + side + "x" + side + "! \\) -geometry +" +
               std::to_string(skin_slots[k].x >> 2) + "+" + std::to_string(skin_slots[k].y >> 2) + " -composite";
  }
  const std::string theirs_path = path("atlas_imagemagick.ppm");
  // Keeps the output at one byte per channel, which read_ppm takes for granted.
  command += " -depth 8 " + theirs_path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  take_client_events();
  treat_skin_request(request);
  std::vector<client_event> events = take_client_events();
  ASSERT_EQ(events.size(), 1u);
  // The kind is checked first, because the data is about to be read as an atlas.
  ASSERT_EQ(events[0].kind, client_event_skin_atlas);
  const rgba_image ours = read_skin_atlas_event(events[0].data).atlas;
  const rgba_image theirs = read_ppm(theirs_path);
  ASSERT_EQ(ours.width, 512u);
  ASSERT_EQ(ours.height, 512u);
  ASSERT_EQ(theirs.width, 512u);
  ASSERT_EQ(theirs.height, 512u);

  const golden_tolerance tolerance;
  size_t differing = 0;
  // Counts into differing the pixels that are off by more than the channel tolerance; the limit
  // below is a share of the 512 * 512 = 262144 pixels.
  difference_picture(ours, theirs, tolerance.channel, differing);
  EXPECT_LE(double(differing), tolerance.fraction * 512 * 512) << differing << " pixels differ from ImageMagick's";
  // Built from the source folder, so the golden picture is found whatever the working folder is.
  const std::filesystem::path goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/client/core/goldens";
  EXPECT_TRUE(matches_golden(ours, goldens / "skin_atlas_reduction_2.png", tolerance));
}

}  // namespace
}  // namespace tavrin

/*
 * Follows a chat picture from its 16-byte signature to what a conversation shows. A lookup asks
 * the picture source for the container; if it has none, a request goes out, and the picture
 * appears after its arrival is reported. Found pictures are shrunk, the frame for the given moment
 * is chosen, and the line's height follows. A timer then notifies the conversation when a frame is
 * due. The fixture stands in for the source and the note receiver, so lookups, requests and notes
 * end up in its members.
 */
#include "chat/picture_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "chat/chat_render.h"
#include "chat/chat_store.h"
#include "chat/conversation_layout.h"
#include "chat/conversation_timer.h"
#include "chat/text/chat_text.h"
#include "client/core/dialog_notes.h"
#include "foundation/bytes.h"
#include "images/container_blob.h"
#include "images/texture_preparation.h"
#include "tests/scene/resources/gif_fixtures.h"

namespace tavrin {
namespace {

picture_signature signature_of(uint8_t n) {
  picture_signature signature;
  signature.fill(n);
  return signature;
}

// Packs a plain picture with the same image_to_texture the program has, so the lookup must undo a
// real container.
std::vector<uint8_t> picture_container(uint32_t width, uint32_t height) {
  rgba_image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height * 4, 0xC0);
  std::optional<std::vector<uint8_t>> no_source;
  std::vector<uint8_t> packed;
  image_to_texture(image, no_source, packed, true, 0);
  return packed;
}

// A picture container whose payload is a picture file of width x height.
std::vector<uint8_t> file_container(const std::vector<uint8_t>& file, uint16_t width, uint16_t height) {
  std::vector<uint8_t> blob(container_blob_header_size, 0);
  blob[blob_format_and_class] = blob_picture_format;
  // The size is the caller's claim and is not read from the file, which lets a test put a 4 x 4
  // file under a 2 x 2 header.
  put_u16le(&blob[blob_width], width);
  put_u16le(&blob[blob_height], height);
  blob[blob_full_level] = 8;
  blob[blob_encoded] = 1;
  blob.insert(blob.end(), file.begin(), file.end());
  return blob;
}

std::u16string picture_marker(const picture_signature& signature) {
  std::u16string marker(1, char16_t(marker_picture));
  // Each unit holds two signature bytes, the lower one first, so 16 bytes become 8 units and the
  // marker is 9 units long.
  for (size_t k = 0; k < 16; k += 2) marker += char16_t(signature[k] | (signature[k + 1] << 8));
  return marker;
}

struct ChatPictures : ::testing::Test {
  std::map<picture_signature, std::vector<uint8_t>> cached;
  std::vector<picture_signature> requests;
  std::vector<std::pair<int32_t, int32_t>> notes;

  void SetUp() override {
    // The pictures outlive a single test, so each test starts and ends by clearing them.
    clear_chat_pictures();
    set_chat_picture_source({[this](const picture_signature& signature) -> std::optional<std::vector<uint8_t>> {
                               auto at = cached.find(signature);
                               if (at == cached.end()) return std::nullopt;
                               return at->second;
                             },
                             [this](const picture_signature& signature) { requests.push_back(signature); }});
    set_dialog_note_probe([this](int32_t id, int32_t value) { notes.emplace_back(id, value); });
  }
  void TearDown() override {
    // The callbacks capture this fixture and must be replaced before it is destroyed, or a later
    // lookup or note would call into a dead object.
    set_chat_picture_source({});
    clear_chat_pictures();
    set_dialog_note_probe({});
    disarm_conversation_timer();
  }
};

TEST_F(ChatPictures, TheRequestJobNamesTheTagKindLevelAndSignature) {
  std::array<uint8_t, 23> job = picture_request_job(signature_of(0xAB));
  // The job is 23 bytes: a little-endian 32-bit number, three single bytes, and the signature
  // unchanged from offset 7.
  EXPECT_EQ(get_u32le(job.data()), 6002200u);
  EXPECT_EQ(job[4], 12);
  EXPECT_EQ(job[5], 1);
  EXPECT_EQ(job[6], 8);
  for (size_t i = 7; i < 23; ++i) EXPECT_EQ(job[i], 0xAB) << i;
}

TEST_F(ChatPictures, PicturesAreShrunkToFit200UnitsKeepingTheirProportions) {
  struct fit_case {
    int32_t width, height, shown_width, shown_height;
  };
  // The longer side is brought down to 200 and the other follows, so 400 x 100 is halved. Smaller
  // pictures are not enlarged. For 1000 x 1 the height would be a fifth of a unit and is kept at
  // 1, so the picture does not vanish.
  const fit_case cases[] = {{100, 50, 100, 50}, {200, 200, 200, 200}, {400, 100, 200, 50},
                            {100, 400, 50, 200}, {1000, 1, 200, 1}};
  for (const fit_case& c : cases) {
    std::array<int32_t, 2> size = fitted_picture_size(c.width, c.height);
    EXPECT_EQ(size[0], c.shown_width) << c.width << "x" << c.height;
    EXPECT_EQ(size[1], c.shown_height) << c.width << "x" << c.height;
  }
}

TEST_F(ChatPictures, AnUncachedPictureIsAskedForOnceAndShownWhenItArrives) {
  picture_signature key = signature_of(7);
  EXPECT_FALSE(chat_picture_for(key, 1).has_value());
  // The second lookup finds the request still pending and must not send another.
  EXPECT_FALSE(chat_picture_for(key, 1).has_value());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], key);

  // The container has to be in the source before the arrival is reported, because the report
  // carries only the signature.
  cached[key] = picture_container(300, 150);
  picture_container_arrived(key.data());
  std::optional<chat_picture> shown = chat_picture_for(key, 2);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->width, 200);
  EXPECT_EQ(shown->height, 100);
  // Width and height are in units, but the pixels are made for scale 2: 300 x 150 shrinks to 200 x
  // 100 units, which is 400 x 200 pixels of 4 bytes.
  EXPECT_EQ(shown->pixels.size(), size_t(400 * 200 * 4));
  EXPECT_EQ(requests.size(), 1u);

  // A cached picture needs no request; an arrival nobody waits for is ignored.
  cached[signature_of(8)] = picture_container(20, 30);
  EXPECT_TRUE(chat_picture_for(signature_of(8), 1).has_value());
  picture_container_arrived(signature_of(9).data());
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(ChatPictures, ALoadedPictureMakesItsSubLineAsHighAsItselfAndAMissingOneTakesNoRoom) {
  chat_store store;
  chat_line line;
  line.formatted = picture_marker(signature_of(3));
  store.lines.push_back(line);
  conversation_layout layout = layout_for_chat_size(4, 400, 300);
  measure_chat_line(store, 0, layout);
  EXPECT_EQ(store.lines[0].height, layout.line_step);
  cached[signature_of(3)] = picture_container(60, 90);
  picture_container_arrived(signature_of(3).data());
  // The height is stored in the line, so an arrival changes it only when the line is measured
  // again. The 90 replaces the line step and is not added to it.
  measure_chat_line(store, 0, layout);
  EXPECT_EQ(store.lines[0].height, 90);
}

TEST_F(ChatPictures, TheFrameOfAMomentFollowsTheCumulativeDurations) {
  struct moment_case {
    std::vector<int32_t> durations;
    uint32_t elapsed;
    int32_t frame;
    uint32_t remaining;
  };
  const moment_case cases[] = {
      {{50, 100}, 0, 0, 50},   {{50, 100}, 49, 0, 1},  {{50, 100}, 50, 1, 100},
      {{50, 100}, 149, 1, 1},  {{50, 100}, 150, 0, 50}, {{50, 100}, 0xFFFFFFFFu, 0, 5},  // 4294967295 % 150 = 45
      {{70, 70, 70}, 145, 2, 65}, {{}, 500, 0, 0},      {{80}, 500, 0, 0},  // a still picture never changes
  };
  // The elapsed time is taken modulo the total, then the durations are summed until they pass it.
  // For three times 70, 145 lies past 140, so frame 2 has 210 - 145 = 65 ms left. A moment exactly
  // on a boundary belongs to the next frame. With no durations the total is 0 and must not be used
  // as a divisor; a remaining time of 0 means that no change is due.
  for (const moment_case& c : cases) {
    frame_choice choice = frame_at(c.durations, c.elapsed);
    EXPECT_EQ(choice.frame, c.frame) << c.elapsed;
    EXPECT_EQ(choice.remaining_ms, c.remaining) << c.elapsed;
  }
}

TEST_F(ChatPictures, AnAnimatedPictureShowsTheFrameOfTheMomentAndAStillOneNeverChanges) {
  // Two 4 x 4 frames: 50 ms of red, then 100 ms where black covers part.
  cached[signature_of(4)] = file_container(test::keep_picture, 4, 4);
  std::optional<chat_picture> first = chat_picture_for(signature_of(4), 1, 1050);   // 1050 % 150 = 0
  std::optional<chat_picture> second = chat_picture_for(signature_of(4), 1, 1100);  // 1100 % 150 = 50
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->frame_count, 2);
  EXPECT_EQ(first->frame, 0);
  // The next change is a point in time, not a duration: 1050 + 50 here, and 1100 + 100 for the
  // second frame.
  EXPECT_EQ(first->next_change_ms, 1100u);
  EXPECT_EQ(second->frame, 1);
  EXPECT_EQ(second->next_change_ms, 1200u);
  EXPECT_EQ(first->width, 4);
  EXPECT_NE(first->pixels, second->pixels);
  EXPECT_EQ(chat_picture_for(signature_of(4), 1, 1200)->pixels, first->pixels);

  // A PNG is a still picture.
  cached[signature_of(5)] = file_container(test::still_picture, 2, 2);
  std::optional<chat_picture> still = chat_picture_for(signature_of(5), 1, 1050);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->frame_count, 1);

  // Frames larger than the header's size are refused like a still picture
  // beyond its budget.
  cached[signature_of(6)] = file_container(test::keep_picture, 2, 2);
  EXPECT_FALSE(chat_picture_for(signature_of(6), 1, 0).has_value());
  // All three containers were in the source, so nothing is requested, not even for the refused
  // one.
  EXPECT_TRUE(requests.empty());
}

TEST_F(ChatPictures, TheAnimationTimerNotifiesTheConversationOnceItsDeadlinePassed) {
  render_timed_notify(1000);
  arm_conversation_timer(1000, 10);  // at least 50 ms
  render_timed_notify(1049);
  EXPECT_TRUE(notes.empty());
  // The 10 ms are raised to 50, so the deadline is 1050. It fires once; the call at 1100 stays
  // silent because nothing has armed the timer again.
  render_timed_notify(1050);
  render_timed_notify(1100);
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{1000, 400}}));
  arm_conversation_timer(0xFFFFFFF0u, 100);  // the clock wraps
  // The deadline 0xFFFFFFF0 + 100 wraps to 0x54. A plain comparison would take 0xFFFFFFFF as past
  // it, though 85 ms remain; 0x60 really is past it.
  render_timed_notify(0xFFFFFFFFu);
  render_timed_notify(0x60);
  EXPECT_EQ(notes.size(), 2u);
}

}  // namespace
}  // namespace tavrin

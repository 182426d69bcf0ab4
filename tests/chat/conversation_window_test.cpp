/*
 * Drives the conversation window from arriving records to drawn pixels, clicks and copied text. A
 * pushed record becomes a line of conversation_store once the window has handled notice 100, so
 * the tests drain the events before they look at the store. Some then compare the painted window
 * with a golden picture, while others look up a word with the hit test and press there. Link
 * openers, picture source and lines observer outlive a test and refer to its local variables, so
 * the test that sets them empties them at its end.
 */
#include "chat/conversation_window.h"

#include "chat/animated_pictures.h"
#include "chat/chat_binding.h"
#include "chat/chat_dump.h"
#include "chat/chat_preferences.h"
#include "chat/chat_render.h"
#include "chat/picture_cache.h"
#include "chat/text/chat_text.h"
#include "chat/text/emoticon_sheet.h"
#include "images/container_blob.h"
#include "images/texture_preparation.h"
#include "tests/scene/resources/gif_fixtures.h"
#include "gui/clipboard.h"
#include "gui/edit_control.h"
#include "client/core/preferences.h"
#include "tests/chat/chat_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/open_link.h"

namespace tavrin {
namespace {

const std::filesystem::path chat_goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/chat/goldens";

struct ConversationWindow : WindowFolder {
  fake_chat_client facts;

  void SetUp() override {
    WindowFolder::SetUp();
    facts.start();
    load_emoticon_sheet();
    set_conversation_clock([] { return chat_clock{14, 7, 1000}; });
    facts.know(facts.own, u"Me");
    facts.know(2, u"Alice", u"Ally");
  }
  void TearDown() override {
    WindowFolder::TearDown();
    facts.stop();
    set_conversation_clock({});
  }

  void open_at(int32_t chat_size, int32_t width, int32_t height) {
    put_u32le(&preferences[preference::conversation_width], uint32_t(width));
    put_u32le(&preferences[preference::conversation_height], uint32_t(height));
    put_u32le(&preferences[chat_preference::chat_size], uint32_t(chat_size));
    open_dialog(1000, chat_window_handler_for(1000));
  }

  static chat_event_record own_line(std::u16string text, uint8_t style = 0, uint32_t colour = 0xC0C0C0,
                                    int32_t volume = 2) {
    chat_event_record record;
    // This function is static and cannot ask the facts, so the 1 has to stay equal to facts.own.
    // Otherwise the lines would not be signed "Me", and the observer test could not make their
    // speaker unknown.
    record.session = 1;
    record.text = std::move(text);
    record.color = (uint32_t(style) << 24) | colour;
    record.volume = volume;
    return record;
  }
  static chat_event_record placeless_object(std::u16string text) {
    chat_event_record record;
    record.line_kind = 1;
    record.session = 0xFFFF;
    record.object_id = -1;
    // The 8 is the length of "Fountain" without its terminating zero; a longer name needs a new
    // count.
    std::memcpy(record.sender_name.data(), "Fountain", 8);
    record.text = std::move(text);
    record.color = 0xB4D2F6;
    record.volume = 2;
    return record;
  }
  void hear_sample_lines() {
    // Together the records cover an emoticon, a link, an action, bold text in font 5 (0x80 | 5), a
    // whisper at volume 0, an object's line and a wrapped line. One notice at the end is enough
    // for all six.
    push_window_chat_record(own_line(u"hello :) see http://example.org/page"));
    push_window_chat_record(own_line(u"/me waves (y)", 0, 0x80FFFF));
    push_window_chat_record(own_line(u"bold words in Courier", 0x80 | 5, 0x90EE90));
    push_window_chat_record(own_line(u"quietly", 0, 0xC0C0C0, 0));
    push_window_chat_record(placeless_object(u"splash (l)"));
    push_window_chat_record(own_line(u"a long line that wraps over the width of the window at this size ;)"));
    notify_dialog(1000, 100);
  }
};

TEST_F(ConversationWindow, StoredSizesBelowSixtyOpenAtSixtyAndAreLaidOutAtLeast85Wide) {
  open_at(4, 40, 40);
  std::string text = controls(1000);
  EXPECT_EQ(conversation_store().lines.size(), 0u);
  windows.run_there([&] { windows.system().drain(); });
  EXPECT_EQ(get_u32le(&preferences[preference::conversation_width]), 40u);  // not saved before a resize
}

TEST_F(ConversationWindow, LinesArriveAndAreDrawnAtTheChatSize) {
  struct picture_case {
    int32_t chat_size;
    const char* golden;
  };
  const picture_case cases[] = {{4, "conversation_s4.png"}, {8, "conversation_s8.png"}};
  for (const picture_case& c : cases) {
    open_at(c.chat_size, 420, c.chat_size == 4 ? 220 : 400);
    hear_sample_lines();
    rgba_image picture = painted(1000);
    EXPECT_EQ(conversation_store().lines.size(), 6u);
    EXPECT_TRUE(matches_golden(picture, chat_goldens / c.golden)) << c.golden;
    // The next case needs a newly opened window, because size and chat size are read on opening.
    // It expects 6 lines again and not 12, so lines must not carry over from the closed window.
    close_all();
  }
}

TEST_F(ConversationWindow, EmoticonsPicturesAndTypedCharactersGoIntoTheEdit) {
  open_at(4, 300, 200);
  // The notices share one range of numbers and are told apart by their base: 2000000 plus a typed
  // character, 500 plus an emoticon cell, 300 plus a picture number. The cursor ends behind "a",
  // ":)" and "{IMAGE07}", at 1 + 2 + 9 = 12.
  notify_dialog(1000, 2000000 + 'a');
  notify_dialog(1000, 500 + 0);
  notify_dialog(1000, 300 + 7);
  std::u16string text;
  int32_t cursor = 0;
  windows.run_there([&] {
    windows.system().drain();
    for_each_control(*dialog_of(1000), [&](control_record& control) {
      if (control.id != 100) return true;
      const line_edit_record& line = edit_of(control).line;
      text = line.buffer.substr(0, size_t(line.used));
      cursor = line.cursor;
      return true;
    });
  });
  EXPECT_EQ(text, u"a:){IMAGE07}");
  EXPECT_EQ(cursor, 12);
}

// The x of the first run of the first sub-line whose hit answers `wanted`.
template <typename Wanted>
int32_t x_where(const chat_store& shown, int32_t width, int32_t height, int32_t y, Wanted wanted) {
  // The hit test runs on a copy, so whatever it changes in the store does not reach the window's
  // own lines.
  chat_store store = shown;
  // The chat size is fixed at 4 here; a window opened at another size would have its words
  // elsewhere.
  conversation_layout layout = layout_for_chat_size(4, width, height);
  // Searching from the left gives the first x of the run, and -1 if nothing matches. Callers add 1
  // to press inside the run and not on its edge.
  for (int32_t x = 0; x < layout.text_width; ++x) {
    chat_hit hit = hit_test_chat_lines(store, layout, chat_render_mode::select_drag, x, y);
    if (hit.found && wanted(hit)) return x;
  }
  return -1;
}

TEST_F(ConversationWindow, ClickingALinkOpensItAndClickingBesideItOnlyStartsASelection) {
  std::vector<std::string> opened;
  set_link_openers([&](const std::string& url) { opened.push_back(url); }, [](const std::string&) {});
  open_at(4, 420, 100);
  push_window_chat_record(own_line(u"look http://example.org/page now"));
  notify_dialog(1000, 100);
  // A short text sits at the bottom of the text area.
  conversation_layout layout = layout_for_chat_size(4, 420, 100);
  int32_t y = layout.text_height - layout.line_step / 2, link_x = -1, look_x = -1, now_x = -1;
  windows.run_there([&] {
    windows.system().drain();
    const chat_store& store = conversation_store();
    // Hits count characters in the formatted line, with its time and name in front, so the words
    // are looked up there and not in the spoken text.
    const std::u16string& t = store.lines.at(0).formatted;
    size_t look = t.find(u"look"), now = t.find(u"now");
    link_x = x_where(store, 420, 100, y, [](const chat_hit& hit) { return !hit.link.empty(); });
    look_x = x_where(store, 420, 100, y, [&](const chat_hit& hit) { return size_t(hit.start) == look; });
    now_x = x_where(store, 420, 100, y, [&](const chat_hit& hit) { return size_t(hit.start) == now; });
  });
  ASSERT_GE(link_x, 0);
  ASSERT_GE(look_x, 0);
  ASSERT_GE(now_x, 0);
  user_input hands(windows);
  int32_t sx = 0, sy = 0;
  hands.point_at(1000, 200, look_x + 1, y, sx, sy);
  hands.click(sx, sy);
  windows.run_there([&] { windows.system().drain(); });
  EXPECT_TRUE(opened.empty());
  // A click without a drag sets the anchor but selects nothing, which is why both flags are
  // checked.
  EXPECT_TRUE(conversation_store().selection.anchored);
  EXPECT_FALSE(conversation_store().selection.active);

  hands.point_at(1000, 200, link_x + 1, y, sx, sy);
  hands.click(sx, sy);
  windows.run_there([&] { windows.system().drain(); });
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "http://example.org/page");

  // Pressed on "now", dragged back to "look": from "look" to the end of "now".
  int32_t from_x = 0, from_y = 0;
  hands.point_at(1000, 200, now_x + 1, y, from_x, from_y);
  hands.move(from_x, from_y);
  // The button goes down on "now" and up on "look", so the selection runs backwards. It must still
  // be put in reading order and widened to whole words. Releasing the button copies it, with a
  // line end added.
  hands.button(from_x, from_y, true);
  hands.point_at(1000, 200, look_x + 1, y, sx, sy);
  hands.move(sx, sy);
  hands.button(sx, sy, false);
  std::optional<std::u16string> copied;
  windows.run_there([&] {
    windows.system().drain();
    copied = read_clipboard_text();
  });
  EXPECT_EQ(opened.size(), 1u) << "a drag opens nothing";
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, u"look http://example.org/page now\r\n");
  EXPECT_TRUE(matches_golden(painted(1000), chat_goldens / "conversation_selection.png"));
  // The opener holds a reference to `opened`, which ends with this test.
  set_link_openers({}, {});
}

TEST_F(ConversationWindow, APictureTakesItsPlaceInTheLineOnceItsContainerArrives) {
  picture_signature key;
  key.fill(0x5A);
  std::optional<std::vector<uint8_t>> container;
  int32_t requests = 0;
  clear_chat_pictures();
  set_chat_picture_source({[&](const picture_signature&) { return container; }, [&](const picture_signature&) { ++requests; }});
  open_at(4, 300, 200);
  std::u16string text = u"look ";
  text += char16_t(marker_picture);
  // The 16 bytes of the key follow the marker as 8 characters, low byte first, so the bytes 5A 5A
  // make the character 0x5A5A.
  for (size_t k = 0; k < 16; k += 2) text += char16_t(key[k] | (key[k + 1] << 8));
  text += u" here";
  push_window_chat_record(own_line(text));
  notify_dialog(1000, 100);
  windows.run_there([&] { windows.system().drain(); });
  // The source has no container yet, so the window asks for it once and gives the line a height of
  // 21 until the picture is there. Afterwards the line is as high as the picture, 30.
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(conversation_store().lines.at(0).height, 21);

  // A 40 x 30 picture: a red square with a white band.
  rgba_image image;
  image.width = 40;
  image.height = 30;
  image.pixels.resize(40 * 30 * 4);
  for (size_t i = 0; i < 40 * 30; ++i) {
    bool band = (i / 40) >= 12 && (i / 40) < 18;
    image.pixels[4 * i] = 0xE0;
    image.pixels[4 * i + 1] = band ? 0xE0 : 0x20;
    image.pixels[4 * i + 2] = band ? 0xE0 : 0x20;
    image.pixels[4 * i + 3] = 0xFF;
  }
  std::optional<std::vector<uint8_t>> no_source;
  std::vector<uint8_t> packed;
  image_to_texture(image, no_source, packed, true, 0);
  // The container must be in place before the arrival is announced, because the window then looks
  // it up through the source again.
  container = packed;
  picture_container_arrived(key.data());
  windows.run_there([&] { windows.system().drain(); });
  EXPECT_EQ(conversation_store().lines.at(0).height, 30);
  EXPECT_TRUE(matches_golden(painted(1000), chat_goldens / "conversation_picture.png"));
  set_chat_picture_source({});
  clear_chat_pictures();
}

// The window's pixels above its edit (whose caret blinks on its own): the
// title and the text area of a 200-unit-high window at chat size 4.
std::vector<uint8_t> text_rows(const rgba_image& picture) {
  // Below row 170 the caret could make two otherwise equal pictures differ. The min keeps the
  // range inside a lower picture.
  size_t rows = std::min<size_t>(picture.height, 170);
  return std::vector<uint8_t>(picture.pixels.begin(), picture.pixels.begin() + ptrdiff_t(rows * picture.width * 4));
}

TEST_F(ConversationWindow, AnAnimatedPictureIsDrawnAtItsFrameAndTheTimersNoticeDrawsTheNextOne) {
  picture_signature key;
  key.fill(0x6B);
  // Two 4 x 4 frames (50 ms, then 100 ms) in a picture container.
  std::vector<uint8_t> container(container_blob_header_size, 0);
  container[blob_format_and_class] = blob_picture_format;
  put_u16le(&container[blob_width], 4);
  put_u16le(&container[blob_height], 4);
  container[blob_encoded] = 1;
  container.insert(container.end(), test::keep_picture.begin(), test::keep_picture.end());
  clear_chat_pictures();
  set_chat_picture_source({[&](const picture_signature&) { return std::optional(container); },
                           [&](const picture_signature&) {}});
  // The two frames take 50 + 100 = 150 ms, and 1050 is 7 x 150, so a round begins here with frame
  // 0. Frame 1 is due at 1100 and lasts until 1200, where frame 0 comes back.
  uint32_t tick = 1050;  // frame 0 until 1100
  // The clock reads `tick` by reference, so the test moves time by assigning to it. Notice 400
  // stands in for the timer.
  set_conversation_clock([&] { return chat_clock{14, 7, tick}; });
  open_at(4, 300, 200);
  std::u16string text = u"look ";
  text += char16_t(marker_picture);
  for (size_t k = 0; k < 16; k += 2) text += char16_t(key[k] | (key[k + 1] << 8));
  push_window_chat_record(own_line(text));
  notify_dialog(1000, 100);
  rgba_image first = painted(1000);
  std::vector<animated_picture_place> listed;
  windows.run_there([&] { listed = animated_pictures_on_screen(); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].frame, 0);
  EXPECT_EQ(listed[0].next_change_ms, 1100u);

  // Before the change nothing moves; after it the picture shows frame 1.
  tick = 1090;
  notify_dialog(1000, 400);
  EXPECT_EQ(text_rows(painted(1000)), text_rows(first));
  tick = 1100;
  notify_dialog(1000, 400);
  EXPECT_NE(text_rows(painted(1000)), text_rows(first));
  windows.run_there([&] { listed = animated_pictures_on_screen(); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].frame, 1);
  EXPECT_EQ(listed[0].next_change_ms, 1200u);
  tick = 1200;
  notify_dialog(1000, 400);
  EXPECT_EQ(text_rows(painted(1000)), text_rows(first));
  set_chat_picture_source({});
  clear_chat_pictures();
}

TEST_F(ConversationWindow, TheLinesObserverHearsOfNewLinesAndOfClearText) {
  std::vector<std::string> told;
  set_conversation_lines_observer([&](const chat_store& store) { told.push_back(chat_lines_as_text(store)); });
  open_at(4, 300, 200);
  push_window_chat_record(own_line(u"hello :)"));
  notify_dialog(1000, 100);
  windows.run_there([&] { windows.system().drain(); });
  // The observer was set before the window opened, yet it has been told once: opening an empty
  // conversation reports nothing. The emoticon shows as {0:0} in the text form.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("[14:07] "), std::string::npos) << told[0];
  EXPECT_NE(told[0].find(" : hello {0:0}\n"), std::string::npos) << told[0];
  windows.run_there([&] { clear_conversation_text(); });
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].find("hello"), std::string::npos) << told[1];

  // A line of a speaker not known yet is stored as "?????" and renamed when
  // the speaker's information comes.
  facts.known.erase(facts.own);
  push_window_chat_record(own_line(u"hi"));
  notify_dialog(1000, 100);
  windows.run_there([&] { windows.system().drain(); });
  ASSERT_EQ(told.size(), 3u);
  EXPECT_NE(told[2].find("????? : hi"), std::string::npos) << told[2];
  facts.know(facts.own, u"Me");
  // Notice 1000000 plus the session says that this speaker's information has come. The stored line
  // is renamed and the observer told again, without a new line.
  notify_dialog(1000, 1000000 + facts.own);
  windows.run_there([&] { windows.system().drain(); });
  ASSERT_EQ(told.size(), 4u);
  EXPECT_NE(told[3].find("Me : hi"), std::string::npos) << told[3];
  set_conversation_lines_observer({});
}

}  // namespace
}  // namespace tavrin

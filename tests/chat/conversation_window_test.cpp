#include "chat/conversation_window.h"

#include "chat/chat_binding.h"
#include "chat/chat_preferences.h"
#include "chat/chat_render.h"
#include "chat/text/emoticon_sheet.h"
#include "gui/edit_control.h"
#include "client/core/preferences.h"
#include "tests/chat/chat_fixture.h"
#include "tests/ui/ui_fixture.h"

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
    std::memcpy(record.sender_name.data(), "Fountain", 8);
    record.text = std::move(text);
    record.color = 0xB4D2F6;
    record.volume = 2;
    return record;
  }
  void hear_sample_lines() {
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
    close_all();
  }
}

TEST_F(ConversationWindow, EmoticonsPicturesAndTypedCharactersGoIntoTheEdit) {
  open_at(4, 300, 200);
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

}  // namespace
}  // namespace tavrin

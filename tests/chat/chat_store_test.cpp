#include "chat/chat_store.h"

#include "chat/anonymous_names.h"
#include "tests/chat/chat_fixture.h"

namespace tavrin {
namespace {

constexpr chat_clock noon{12, 5, 100000};

chat_event_record line_record(int32_t kind, uint16_t session, std::u16string text, int32_t volume = 2,
                              uint8_t style = 0) {
  chat_event_record record;
  record.line_kind = kind;
  record.session = session;
  record.text = std::move(text);
  record.volume = volume;
  record.color = (uint32_t(style) << 24) | 0x112233;
  return record;
}

chat_event_record named_record(int32_t kind, uint16_t session, const char* name, std::u16string text) {
  chat_event_record record = line_record(kind, session, std::move(text));
  std::memcpy(record.sender_name.data(), name, std::strlen(name));
  return record;
}

// An italic run opens with the character 2 followed by its flags. Bit 2 is forced on, so italic()
// gives 2, 2 and italic(6) gives 2, 6.
std::u16string italic(int flags = 2) { return {char16_t(2), char16_t(flags | 2)}; }
// The pair starts with a zero character, so expected texts are built as std::u16string, which
// keeps its length; a bare literal pointer would end there.
std::u16string emoticon(int cell) { return {char16_t(0), char16_t(cell)}; }

using ChatStore = chat_fixture;

TEST_F(ChatStore, LinesFormatAsSpeechActionsWhispersShoutsAndNotices) {
  know(2, u"Alice");
  know(3, u"Bob", u"Robert");
  know(4, u"Carol");
  block_avatar(key_of(4));
  struct format_case {
    const char* what;
    chat_event_record record;
    std::u16string expected;
  };
  const format_case cases[] = {
      {"speech with an emoticon", line_record(0, 2, u"hi :)"), u"[12:05] Alice : hi " + emoticon(0)},
      {"name and alias", line_record(0, 3, u"yo"), u"[12:05] Bob (Robert) : yo"},
      {"/me action", line_record(0, 2, u"/me waves"), italic() + u"[12:05] Alice waves"},
      {"colon action", line_record(0, 2, u":dances"), italic() + u"[12:05] Alice dances"},
      {"colon emoticon is no action", line_record(0, 2, u":) ok"), u"[12:05] Alice : " + emoticon(0) + u" ok"},
      {"/me without its blank", line_record(0, 2, u"/me"), u"[12:05] Alice : /me"},
      {"whisper", line_record(0, 2, u"psst", 0), italic() + u"[12:05] Alice whispers psst"},
      {"shout", line_record(0, 2, u"HEY", 3), italic() + u"[12:05] Alice shouts HEY"},
      {"bold italic shout keeps its flags", line_record(0, 2, u"HEY", 3, 0xC3),
       italic(6) + u"[12:05] Alice shouts HEY"},
      {"blocked speaker", line_record(0, 4, u"spam"), u"[12:05] Carol : [blocked]"},
      {"flood notice", line_record(3, 3, u""), u"[12:05] Administrator : Bob (Robert), no flooding !! [mute 10 secs]"},
      {"object line", named_record(1, 0xFFFF, "Door", u"open"), u"[12:05] Door : open"},
      {"attachment line", named_record(2, 2, "Hat", u"tip"), u"[12:05] Hat : tip"},
      {"link", line_record(0, 2, u"http://x.y/ :)"),
       std::u16string(u"[12:05] Alice : \x03\x0bhttp://x.y/ ") + emoticon(0)},
  };
  for (const format_case& c : cases) {
    chat_store store;
    store_chat_line(store, c.record, noon);
    ASSERT_EQ(store.lines.size(), 1u) << c.what;
    EXPECT_EQ(store.lines[0].formatted, c.expected) << c.what;
  }
  EXPECT_TRUE(requests.empty());
}

TEST_F(ChatStore, StyleBitsBecomeFontFlagsAndColour) {
  know(2, u"Alice");
  chat_store store;
  // 0xE5 is 0x80 + 0x40 + 0x20 + 5: the low part becomes font 5, the two top bits give flags 6,
  // and 0x20 shows up in neither. In the colour 0xFF takes the place of the style byte.
  store_chat_line(store, line_record(0, 2, u"x", 2, 0xE5), {9, 3, 7});
  const chat_line& line = store.lines[0];
  EXPECT_EQ(line.font, 5);
  EXPECT_EQ(line.flags, 6);
  EXPECT_EQ(line.color, 0xFF112233u);
  EXPECT_EQ(std::u16string_view(line.time_text.data(), 7), u"[09:03]");
  EXPECT_EQ(line.received_tick, 7u);
}

TEST_F(ChatStore, AnUnknownSpeakerIsAskedForAndNamedWhenItsInformationArrives) {
  chat_store store;
  store_chat_line(store, line_record(0, 7, u"one"), noon);
  store_chat_line(store, line_record(0, 2, u"other"), noon);
  store_chat_line(store, line_record(0, 7, u"two"), noon);
  EXPECT_EQ(store.lines[0].formatted, u"[12:05] ????? : one");
  // Requests are not merged: session 7 is asked for again with its second line because its
  // information has not come yet.
  EXPECT_EQ(requests, (std::vector<uint16_t>{7, 2, 7}));
  EXPECT_EQ(askers, std::vector<info_asker>(3, info_asker::conversation));
  EXPECT_FALSE(refresh_chat_lines(store, 7));

  know(7, u"Gina");
  EXPECT_TRUE(refresh_chat_lines(store, 7));
  EXPECT_EQ(store.lines[0].formatted, u"[12:05] Gina : one");
  EXPECT_EQ(store.lines[2].formatted, u"[12:05] Gina : two");
  EXPECT_EQ(store.lines[1].formatted, u"[12:05] ????? : other");
}

TEST_F(ChatStore, BlockingAndUnblockingReformatTheSpeakersLines) {
  know(2, u"Alice");
  chat_store store;
  store_chat_line(store, line_record(0, 2, u"hello"), noon);
  block_avatar(key_of(2));
  EXPECT_TRUE(refresh_chat_lines(store, 2));
  // Blocking replaces the formatted text alone. The spoken words stay in the store, which is how
  // unblocking can bring "hello" back.
  EXPECT_EQ(store.lines[0].formatted, u"[12:05] Alice : [blocked]");
  unblock_avatar(key_of(2));
  EXPECT_TRUE(refresh_chat_lines(store, 2));
  EXPECT_EQ(store.lines[0].formatted, u"[12:05] Alice : hello");
}

TEST_F(ChatStore, HiddenNamesSignOthersAnonymouslyButNotTheUser) {
  rights = hide_names_bit;
  know(12, u"Lea");
  know(14, u"Max");
  know(own, u"Me");
  chat_store store;
  store_chat_line(store, line_record(0, 12, u"a"), noon);
  store_chat_line(store, line_record(0, 14, u"b"), noon);
  store_chat_line(store, line_record(0, own, u"c"), noon);
  EXPECT_EQ(store.lines[0].formatted, u"[12:05] Another One : a");
  EXPECT_EQ(store.lines[1].formatted, u"[12:05] A Person : b");
  EXPECT_EQ(store.lines[2].formatted, u"[12:05] Me : c");
}

TEST_F(ChatStore, TheThousandAndFirstLineDropsTheOldestAndMovesTheSelection) {
  know(2, u"Alice");
  chat_store store;
  for (int i = 0; i < 1000; ++i) store_chat_line(store, line_record(0, 2, u"n" + std::u16string(1, char16_t(u'0' + i % 10))), noon);
  store.selection = {true, 5, 1, 7, 2};
  store_chat_line(store, line_record(0, 2, u"last"), noon);
  ASSERT_EQ(store.lines.size(), 1000u);
  EXPECT_EQ(store.lines[0].formatted, u"[12:05] Alice : n1");
  EXPECT_EQ(store.lines[999].formatted, u"[12:05] Alice : last");
  EXPECT_TRUE(store.selection.active);
  EXPECT_EQ(store.selection.first_line, 4);
  EXPECT_EQ(store.selection.last_line, 6);
  EXPECT_EQ(store.selection.first_char, 1);

  // A selection that starts in the dropped line has lost its beginning, so it is switched off
  // instead of being moved to line -1.
  store.selection = {true, 0, 0, 3, 0};
  store_chat_line(store, line_record(0, 2, u"again"), noon);
  EXPECT_FALSE(store.selection.active);
}

TEST_F(ChatStore, ClearTextKeepsOnlyWhatOthersSaidLatelyAfterTheOwnLine) {
  know(2, u"Alice");
  know(own, u"Me");
  struct clear_case {
    const char* what;
    std::vector<std::pair<uint16_t, uint32_t>> lines;  // session, tick
    uint32_t now;
    size_t kept;
  };
  // A line stays if it follows the last own line and came within the last 4 s. In the third row
  // the ages are 5500, 4500 and 500 ms, so one stays. In the first row the other line is just 1000
  // ms old but goes, because it precedes the own line.
  const clear_case cases[] = {
      {"right after the own line", {{2, 0}, {own, 1000}}, 1000, 0},
      {"others after the own line stay", {{2, 0}, {own, 1000}, {2, 3000}, {2, 4000}}, 4500, 2},
      {"others older than 4 s go", {{2, 0}, {2, 1000}, {2, 5000}}, 5500, 1},
      {"everything old", {{2, 0}, {2, 100}}, 9000, 0},
      {"empty store", {}, 100, 0},
  };
  for (const clear_case& c : cases) {
    chat_store store;
    for (auto [session, tick] : c.lines) store_chat_line(store, line_record(0, session, u"x"), {1, 1, tick});
    store.selection = {true, 0, 0, 0, 1};
    store.follow_end = false;
    clear_chat_text(store, c.now);
    EXPECT_EQ(store.lines.size(), c.kept) << c.what;
    EXPECT_FALSE(store.selection.active) << c.what;
    EXPECT_TRUE(store.follow_end) << c.what;
  }
}

}  // namespace
}  // namespace tavrin

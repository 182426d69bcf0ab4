/*
 * Covers selecting chat text with the mouse and copying it. A press stores an anchor run, a drag
 * stretches the selection from that run to the one under the pointer, and the position tests and
 * the copied text read the resulting range. The range is held as line indices into the store, so
 * it also has to follow when the oldest line is dropped.
 */
#include "chat/chat_selection.h"

#include <gtest/gtest.h>

#include "chat/text/chat_text.h"

namespace tavrin {
namespace {

chat_line line_of(std::u16string formatted) {
  chat_line line;
  line.formatted = std::move(formatted);
  return line;
}

TEST(ChatSelection, APressAnchorsAndADragSelectsWholeRunsBothWays) {
  struct drag_case {
    const char* what;
    int32_t line, start, length;  // the run dragged to
    int32_t first_line, first_char, last_line, last_char;
  };
  // The anchor is the run of line 5 at 10..14.
  const drag_case cases[] = {
      {"onto the anchor run", 5, 10, 4, 5, 10, 5, 14},
      {"forward on the same line", 5, 20, 3, 5, 10, 5, 23},
      {"forward onto a later line", 7, 0, 2, 5, 10, 7, 2},
      {"backward on the same line", 5, 2, 3, 5, 2, 5, 14},
      {"upward onto an earlier line", 3, 6, 4, 3, 6, 5, 14},
  };
  for (const drag_case& c : cases) {
    chat_selection selection;
    select_chat_run(selection, chat_select_step::press, 5, 10, 4);
    EXPECT_TRUE(selection.anchored);
    EXPECT_FALSE(selection.active) << "a press alone selects nothing";
    select_chat_run(selection, chat_select_step::drag, c.line, c.start, c.length);
    EXPECT_TRUE(selection.active) << c.what;
    EXPECT_EQ(selection.first_line, c.first_line) << c.what;
    EXPECT_EQ(selection.first_char, c.first_char) << c.what;
    EXPECT_EQ(selection.last_line, c.last_line) << c.what;
    EXPECT_EQ(selection.last_char, c.last_char) << c.what;
  }
}

// Without an anchor a drag acts as a press: it stores the run 4 to 4 + 3 = 7 and selects nothing
// yet.
TEST(ChatSelection, ADragWithoutAnAnchorAnchorsFirst) {
  chat_selection selection;
  select_chat_run(selection, chat_select_step::drag, 2, 4, 3);
  EXPECT_TRUE(selection.anchored);
  EXPECT_FALSE(selection.active);
  EXPECT_EQ(selection.anchor_char, 4);
  EXPECT_EQ(selection.anchor_end_char, 7);
}

TEST(ChatSelection, PositionsInsideRunFromTheFirstUpToTheLast) {
  chat_selection selection{true, 1, 4, 3, 2};
  EXPECT_FALSE(chat_position_selected(selection, 1, 3));
  EXPECT_TRUE(chat_position_selected(selection, 1, 4));
  EXPECT_TRUE(chat_position_selected(selection, 2, 0));
  EXPECT_TRUE(chat_position_selected(selection, 3, 1));
  EXPECT_FALSE(chat_position_selected(selection, 3, 2));
  EXPECT_EQ(next_selection_boundary(selection, 1, 0), 4u);
  // A line wholly inside the range has no edge, which is reported as SIZE_MAX.
  EXPECT_EQ(next_selection_boundary(selection, 2, 0), SIZE_MAX);
  EXPECT_EQ(next_selection_boundary(selection, 3, 0), 2u);
}

TEST(ChatSelection, TheCopiedTextShowsEmoticonCodesAndLinksAndEndsEachLineWithCrLf) {
  chat_store store;
  std::u16string first = u"ab ";
  first += char16_t(marker_emoticon);
  first += char16_t(0);  // cell 0: ":)"
  first += u" ";
  // The colour marker is followed by two parameter units. They must be skipped with it, or they
  // would turn up in the copied text.
  first += char16_t(marker_colour);
  first += u"\x00FF";
  first += char16_t(0);
  first += u"red";
  store.lines.push_back(line_of(first));
  std::u16string second = u"go ";
  second += char16_t(marker_link);
  second += char16_t(8);
  second += u"http://x";
  second += u" end";
  store.lines.push_back(line_of(second));
  store.lines.push_back(line_of(u"not selected"));

  // The start at 1 leaves out the "a", and the end four units short of the second line leaves out
  // " end".
  store.selection = {true, 0, 1, 1, int32_t(second.size()) - 4};
  EXPECT_EQ(selected_chat_text(store), u"b :) red\r\ngo http://x\r\n");
  store.selection = {};
  EXPECT_EQ(selected_chat_text(store), u"");
}

TEST(ChatSelection, TheOldestLineDroppedTakesTheAnchorWithIt) {
  chat_store store;
  for (int i = 0; i < int(chat_store_capacity); ++i) store.lines.push_back(line_of(u"x"));
  select_chat_run(store.selection, chat_select_step::press, 4, 0, 1);
  chat_event_record record;
  record.session = 0xFFFF;
  record.line_kind = 1;
  record.text = u"new";
  store_chat_line(store, record, chat_clock{});
  EXPECT_TRUE(store.selection.anchored);
  EXPECT_EQ(store.selection.anchor_line, 3);
  store.selection = {};
  select_chat_run(store.selection, chat_select_step::press, 0, 0, 1);
  store_chat_line(store, record, chat_clock{});
  EXPECT_FALSE(store.selection.anchored);
}

}  // namespace
}  // namespace tavrin

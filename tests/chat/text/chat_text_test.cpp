/*
 * Checks how typed chat text becomes its encoded form, and the emoticon table behind it. The
 * encoder replaces emoticon codes and links with short control sequences, lets whole markers
 * through and puts a question mark for broken ones, all within a fixed capacity. The picker order
 * is built from the same table and must be built before it is read.
 */
#include "chat/text/chat_text.h"

#include <gtest/gtest.h>

#include <string>

#include "chat/text/emoticon_table.h"

namespace tavrin {
namespace {

// The first unit is zero, so the string is made from single units; a plain literal would end
// there.
std::u16string emoticon(int cell) { return {char16_t(0), char16_t(cell)}; }
std::u16string link(std::u16string_view run) {
  std::u16string out{char16_t(3), char16_t(run.size())};
  out += run;
  return out;
}

struct encode_case {
  const char* what;
  std::u16string in;
  chat_links links;
  std::u16string expected;
};

TEST(ChatEncoder, CodesLinksAndMarkersBecomeTheirEncoding) {
  // The code :d needs something other than a letter after it, so :dog stays text, while :)
  // converts even before a letter. Rows are tried in table order, which is why (mdr) wins over its
  // own beginning (m.
  const encode_case cases[] = {
      {"smile before a letter", u":)a", chat_links::on, emoticon(0) + u"a"},
      {"nose smile", u"x:-)", chat_links::on, u"x" + emoticon(0)},
      {":d before a letter stays text", u":dog", chat_links::on, u":dog"},
      {":d at the end", u"hi :d", chat_links::on, u"hi " + emoticon(1)},
      {":d before a blank", u":d x", chat_links::on, emoticon(1) + u" x"},
      {":d before a digit", u":d1", chat_links::on, emoticon(1) + u"1"},
      {"first row wins: (mdr) and (m", u"(mdr)", chat_links::on, emoticon(197)},
      {"two codes", u";)(y)", chat_links::on, emoticon(4) + emoticon(18)},
      {"link up to the blank keeps its codes", u"see http://a.b/:)x y", chat_links::on,
       u"see " + link(u"http://a.b/:)x") + u" y"},
      {"https link to the end", u"https://x/(y)", chat_links::on, link(u"https://x/(y)")},
      {"server link", u"tavrin://host:13000/", chat_links::on, link(u"tavrin://host:13000/")},
      {"link ends at a control unit", u"http://a\x01\x05", chat_links::on, link(u"http://a") + u"\x01\x05"},
      {"without links the codes inside convert", u"http://a/:)", chat_links::off,
       u"http://a/" + emoticon(0)},
      {"a bare prefix is a link of its own", u"http://", chat_links::on, link(u"http://")},
      {"prefix cut by the end", u"http:/", chat_links::on, u"http:/"},
      {"whole font marker kept", std::u16string(u"a\x01\x03") + u"b", chat_links::on,
       std::u16string(u"a\x01\x03") + u"b"},
      {"colour marker kept", std::u16string(u"\x04\x12\x34z"), chat_links::on, std::u16string(u"\x04\x12\x34z")},
      {"cut colour marker", std::u16string(u"a\x04\x12"), chat_links::on, u"a?"},
      {"invalid marker ends the text", std::u16string(u"ab\x0c:)"), chat_links::on, u"ab?"},
      {"marker 31", std::u16string(u"\x1f"), chat_links::on, u"?"},
      {"picture marker whole", std::u16string(u"\x08" u"12345678!"), chat_links::on,
       std::u16string(u"\x08" u"12345678!")},
      {"picture marker cut", std::u16string(u"\x08" u"1234567"), chat_links::on, u"?"},
      {"empty", u"", chat_links::on, u""},
  };
  // A font marker carries one more unit, a colour marker two and a picture marker eight. If any of
  // them is missing, or the marker is unknown, one question mark is written and the rest is
  // dropped, so the smiley after \x0c is lost.
  for (const encode_case& c : cases) {
    EXPECT_EQ(encode_chat_text(c.in, c.links), c.expected) << c.what;
  }
}

TEST(ChatEncoder, TheResultNeverPassesItsCapacity) {
  std::u16string long_text(3000, u'a');
  EXPECT_EQ(encode_chat_text(long_text, chat_links::on).size(), chat_text_capacity);
  // A link that would cross the capacity is not cut in its middle.
  std::u16string text(chat_text_capacity - 4, u'a');
  // Four units are free and the blank takes one. The link needs 2 + 10 units, so it is left out
  // whole and the result ends with the blank.
  text += u" http://abc";
  std::u16string out = encode_chat_text(text, chat_links::on);
  EXPECT_EQ(out, std::u16string(chat_text_capacity - 4, u'a') + u" ");
}

TEST(Emoticons, TheTableAndThePickerOrder) {
  ASSERT_EQ(emoticon_codes().size(), 401u);
  EXPECT_EQ(emoticon_code_of_cell(0), u":)");
  EXPECT_EQ(emoticon_code_of_cell(1), u":d");
  EXPECT_EQ(emoticon_code_of_cell(83), u"8-)");
  EXPECT_EQ(emoticon_code_of_cell(415), u"$e5");
  // An unnamed cell and a negative one both give an empty code, not an error.
  EXPECT_EQ(emoticon_code_of_cell(30), u"");  // no row names cell 30
  EXPECT_EQ(emoticon_code_of_cell(-1), u"");

  build_emoticon_order();
  build_emoticon_order();  // built again, not appended
  const emoticon_order& order = emoticon_picker_order();
  // There are fewer entries than the 401 rows because a cell named by several codes is listed
  // once.
  ASSERT_EQ(order.count, 395u);
  // Group 0 starts with :) (cell 0), then :d and :> once (cell 1).
  EXPECT_EQ(order.cells[0], 0);
  EXPECT_EQ(order.cells[1], 1);
  EXPECT_EQ(order.cells[2], 3);
  int ones = 0;
  // Counts over the whole order, so a repeat far from the first entry would be found too.
  for (size_t i = 0; i < order.count; ++i) ones += order.cells[i] == 1;
  EXPECT_EQ(ones, 1);
  for (const emoticon_code& row : emoticon_codes()) {
    EXPECT_GE(row.cell, 0);
    EXPECT_LT(row.cell, 416);
    EXPECT_NE(row.group, 4);
    EXPECT_NE(row.group, 35);
  }
}

}  // namespace
}  // namespace tavrin

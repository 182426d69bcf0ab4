/*
 * Checks the plain text dump of stored chat lines: UTF-16 becomes UTF-8, and each marker unit with
 * its parameters is printed in braces as decimal numbers.
 */
#include "chat/chat_dump.h"

#include <gtest/gtest.h>

#include "chat/text/chat_text.h"

namespace tavrin {
namespace {

TEST(ChatDump, LinesAreWrittenAsUtf8WithTheirMarkersSpelledOut) {
  struct dump_case {
    std::u16string formatted;
    std::string text;
  };
  // The colour marker carries two units, so 0x1234 and 0x56 print as 4660,86. The last character
  // of the accent row is a surrogate pair in UTF-16 and must come out as one four-byte sequence,
  // not two of three bytes. An empty line still gives its newline.
  const dump_case cases[] = {
      {u"[12:00] Anna : hello", "[12:00] Anna : hello\n"},
      {u"[12:00] Anna : hi " + std::u16string{char16_t(marker_emoticon), 0}, "[12:00] Anna : hi {0:0}\n"},
      {std::u16string{char16_t(marker_style), 6} + u"x", "{2:6}x\n"},
      {std::u16string{char16_t(marker_colour), 0x1234, 0x56} + u"y", "{4:4660,86}y\n"},
      {u"caf\u00e9 \u20ac \U0001F600", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
      {std::u16string{char16_t(marker_picture), 1}, "{8:1}\n"},  // cut short: the marker alone
      {u"", "\n"},
  };
  for (const dump_case& c : cases) {
    chat_store store;
    chat_line line;
    line.formatted = c.formatted;
    store.lines.push_back(line);
    EXPECT_EQ(chat_lines_as_text(store), c.text) << c.text;
  }
  // Every line ends with a newline, the last one too.
  chat_store two;
  two.lines.resize(2);
  two.lines[0].formatted = u"one";
  two.lines[1].formatted = u"two";
  EXPECT_EQ(chat_lines_as_text(two), "one\ntwo\n");
}

}  // namespace
}  // namespace tavrin

/*
 * Checks the exporters' buffered text output by the exact bytes it leaves, in memory or in a file.
 * The cases open an export_text_file, put text in as single UTF-16 units or as UTF-8 pieces, close
 * it and compare the bytes. The close comes before the comparison because it passes on what the
 * buffer still holds. Failures are forced by write faults set on the open file's handle and come
 * back as negative codes.
 */
#include "meshio/export_text_file.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/meshio/export_fixture.h"
#include "tests/support/file_text.h"

namespace tavrin {
namespace {

std::string written(uint8_t encoding, std::u16string_view text) {
  export_text_file file;
  open_export_text_memory(file, encoding);
  for (char16_t ch : text) text_writer_put_char_crlf(ch, file);
  EXPECT_EQ(close_export_text_file(file), 0);
  return file.memory;
}

TEST(ExportTextFile, EncodesCharactersByTheEncoding) {
  // The text goes in one UTF-16 unit at a time, so U+1F600 arrives as two surrogates in separate
  // calls and must still come out as one four-byte UTF-8 sequence. In the 8-bit encoding U+00E9
  // fits one byte, while U+20AC does not and becomes a question mark. Expected bytes that hold
  // zeros are given with a length, since a plain literal would end at its first zero.
  const struct {
    uint8_t encoding;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {export_text_8bit, u"a\u00e9\u20ac", std::string("a\xe9?", 3)},
      {export_text_utf8, u"a\u00e9\u20ac", "a\xc3\xa9\xe2\x82\xac"},
      {export_text_utf8, u"\U0001F600", "\xf0\x9f\x98\x80"},
      {export_text_utf16le, u"A\u20ac", std::string("A\0\xac\x20", 4)},
      {export_text_utf16be, u"A\u20ac", std::string("\0A\x20\xac", 4)},
      {export_text_utf8, u"x\ny", "x\r\ny"},
      {export_text_utf16le, u"\n", std::string("\r\0\n\0", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.encoding, c.text), c.bytes) << int(c.encoding);
}

TEST(ExportTextFile, Utf8TextIsStoredAsItsCharacters) {
  export_text_file file;
  open_export_text_memory(file, export_text_8bit);
  export_text_write(file, "\xc3\xa9\xe2\x82\xac\n");
  close_export_text_file(file);
  EXPECT_EQ(file.memory, std::string("\xe9?\r\n"));
}

TEST(ExportTextFile, TheMarkIsWrittenAtOpenAndGoneAfterTheRewind) {
  export_folder folder;
  for (bool rewind : {false, true}) {
    const std::string path = folder.file(rewind ? "b.txt" : "a.txt");
    export_text_file file;
    ASSERT_EQ(open_export_text_file(file, path, export_text_utf8), 0);
    if (rewind) {
      // Rewinding right after the open drops the three bytes EF BB BF, so the text that follows
      // starts at offset 0.
      ASSERT_EQ(export_text_file_rewind(file), 0);
    }
    export_text_write(file, "v\n");
    ASSERT_EQ(close_export_text_file(file), 0);
    EXPECT_EQ(read_text(path), rewind ? "v\r\n" : "\xef\xbb\xbfv\r\n");
  }
}

TEST(ExportTextFile, LongTextCrossesTheBuffer) {
  export_folder folder;
  const std::string path = folder.file("long.txt");
  export_text_file file;
  ASSERT_EQ(open_export_text_file(file, path, export_text_8bit), 0);
  std::string expected;
  // Each round stores six bytes, 60000 in all, so bytes lost or repeated where one buffer ends and
  // the next begins would show in the comparison.
  for (int i = 0; i < 10000; ++i) {
    export_text_write(file, "line\n");
    expected += "line\r\n";
  }
  ASSERT_EQ(close_export_text_file(file), 0);
  EXPECT_EQ(read_text(path), expected);
}

// UTF-8 pieces of every kind (runs longer than the buffer, line feeds
// alone, in pairs and at a piece's ends, characters of two to four bytes)
// give the bytes of the same characters put one by one, and the buffer goes
// to the file at the same fills: a fault on the byte after the first full
// buffer leaves exactly that buffer in the file.
TEST(ExportTextFile, Utf8PiecesAreStoredAsTheirCharactersOneByOne) {
  std::vector<std::string> pieces = {"\n", "a\n\nb", std::string(40000, 'x'), "\n\xc3\xa9\xe2\x82\xac\n",
                                     "\xf0\x9f\x98\x80", "tail\n"};
  // These pieces take 12 to 18 stored bytes as i % 7 changes, which shifts where a buffer's end
  // falls within a piece.
  for (int i = 0; i < 3000; ++i) pieces.push_back(" 1.25 -0.5\n" + std::string(size_t(i % 7), 'y'));
  std::u16string characters;
  for (const std::string& piece : pieces) characters += utf8_to_utf16(piece);
  const std::string one_by_one = written(export_text_utf8, characters);
  {
    export_text_file file;
    open_export_text_memory(file, export_text_utf8);
    for (const std::string& piece : pieces) export_text_write(file, piece);
    ASSERT_EQ(close_export_text_file(file), 0);
    EXPECT_EQ(file.memory, one_by_one);
  }
  export_folder folder;
  const std::string path = folder.file("cut.txt");
  export_text_file file;
  ASSERT_EQ(open_export_text_file(file, path, export_text_utf8), 0);
  // Memory output carries no mark, so the file's mark has to go before offsets in the file equal
  // offsets in one_by_one.
  ASSERT_EQ(export_text_file_rewind(file), 0);
  const int64_t first_buffer = int64_t(export_text_buffer_size) - 3;  // written when fewer than 4 bytes are free
  set_file_write_fault(export_text_file_handle(file), first_buffer, 1, -ENOSPC);
  for (const std::string& piece : pieces) export_text_write(file, piece);
  EXPECT_EQ(close_export_text_file(file), -ENOSPC);
  EXPECT_EQ(read_text(path), one_by_one.substr(0, size_t(first_buffer)));
}

TEST(ExportTextFile, AFailedWriteSticksAndLaterWritesAreDropped) {
  export_folder folder;
  const std::string path = folder.file("full.txt");
  export_text_file file;
  ASSERT_EQ(open_export_text_file(file, path, export_text_8bit), 0);
  set_file_write_fault(export_text_file_handle(file), 0, 1 << 30, -ENOSPC);
  export_text_write(file, "lost\n");
  EXPECT_EQ(flush_export_text_file(file), -ENOSPC);
  // With the fault lifted the file would accept data again, so the codes below come from the error
  // kept in the file object.
  set_file_write_fault(export_text_file_handle(file), 0, 0, 0);
  EXPECT_EQ(export_text_write(file, "also lost\n"), -ENOSPC);
  EXPECT_EQ(flush_export_text_file(file), -ENOSPC);
  EXPECT_EQ(close_export_text_file(file), -ENOSPC);
  EXPECT_EQ(read_text(path), "");
}

TEST(ExportTextFile, AFileThatCannotBeCreatedGivesTheSystemCode) {
  export_text_file file;
  EXPECT_EQ(open_export_text_file(file, "/nonexistent-folder/x.obj", export_text_utf8), -ENOENT);
  // A name of 300 characters gives a plain -1, not the system's -ENAMETOOLONG.
  EXPECT_EQ(open_export_text_file(file, std::string(300, 'a'), export_text_utf8), -1);
}

}  // namespace
}  // namespace tavrin

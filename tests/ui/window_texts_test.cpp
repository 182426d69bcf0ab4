/*
 * Pins the wording that users see: the language table, refusal and download lines, tutorial pages
 * and window titles. The texts are looked up by row, code, page or window number, and the tests
 * also try numbers outside the known ones to fix what comes back then. Most lookups return UTF-16
 * and pass through ascii to be compared with plain literals. The current language is a global that
 * some tests switch, so the fixture sets it to English around each of its tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/language.h"
#include "ui/download_windows.h"
#include "ui/message_window.h"
#include "ui/notice_windows.h"
#include "ui/user_texts.h"
#include "ui/window_catalogue.h"

namespace tavrin {
namespace {

// Characters outside ASCII become '?', so an accent shows up in a failed comparison without
// breaking the output.
std::string ascii(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// The language is put back in TearDown as well, because a test may end in German and tests outside
// this fixture share the same global.
class EnglishTexts : public ::testing::Test {
 protected:
  void SetUp() override { language_index = language_english; }
  void TearDown() override { language_index = language_english; }
};

TEST_F(EnglishTexts, UserTextRowsHaveAllThreeLanguagesOrNone) {
  int32_t filled = 0;
  for (int32_t row = 0; row < user_text_rows; ++row) {
    const text_triple& t = user_text_row(row);
    if (row == 22) {  // German only
      EXPECT_TRUE(t.english.empty());
      EXPECT_FALSE(t.german.empty());
      // Skips the count too, so row 22 is not among the 35 filled rows expected below.
      continue;
    }
    // Each comparison is between two emptiness flags: a row passes when all three texts are there
    // or all three are missing, and fails when a translation was forgotten.
    EXPECT_EQ(t.french.empty(), t.english.empty()) << row;
    EXPECT_EQ(t.german.empty(), t.english.empty()) << row;
    filled += !t.english.empty();
  }
  EXPECT_EQ(filled, 35);
  EXPECT_EQ(ascii(user_text_row(48).english),
            "You asked for a cache defragmentation\nPlease wait 5-10 min\nTavrin will start when it's done");
  language_index = language_german;
  EXPECT_EQ(ascii(user_text(user_text_row(31))), "Deutsch");
}

TEST_F(EnglishTexts, ObjectRequestRefusalsNameTheirCodeAndElseSayError) {
  // The codes 0, 9 and 0xFFFFFFFF lie outside the named refusals and must fall back to "error"
  // instead of reading past a table.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "error"},
      {1, "too many objects, area is full"},
      {2, "insufficient access rights"},
      {5, "object was deleted"},
      {8, "more than 320.000 triangles !"},
      {9, "error"},
      {0xFFFFFFFF, "error"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(ascii(object_request_refusal_text(code)), text) << code;
}

TEST(DownloadTexts, ProgressAndBackupLinesFollowTheTransfer) {
  EXPECT_EQ(update_progress_text(37), "Progress (37 %)");
  EXPECT_EQ(update_progress_text(0), "Progress (0 %)");
  // A negative percentage stands for a failed transfer, while 0 is still progress.
  EXPECT_EQ(update_progress_text(-1), "error");
  // The share has one decimal and is padded to the width of 100.0, hence the blank before 33.3. A
  // total of 0 gives an empty text, as no share can be worked out.
  EXPECT_EQ(backup_share_text(1, 3), " 33.3 %");
  EXPECT_EQ(backup_share_text(3, 3), "100.0 %");
  EXPECT_EQ(backup_share_text(5, 0), "");
  // These lines are single-byte Latin-1, with \xe9 for an accented e. The plain e after it is
  // written \x65 because a hex escape takes in all hex digits that follow, and "\xe9e" would be
  // read as one number.
  const std::pair<uint32_t, const char*> statuses[] = {
      {0, "chargement tavrin_server_database.db en cours ..."},
      {1, "pas de fichier sur le serveur"},
      {2, "d\xe9j\xe0 fait"},
      {3, "error"},
      {4, "serveur occup\xe9 - r\xe9\x65ssayez plus tard"},
      {5, "error"},
      {100, "chargement tavrin_server_database.db termin\xe9 : OK"},
      {101, "crc error"},
  };
  for (auto [status, text] : statuses) EXPECT_EQ(backup_status_text(status), text) << status;
}

TEST_F(EnglishTexts, TutorialPagesShowTheirLinesAndNothingBeyondPageFive) {
  EXPECT_EQ(ascii(tutorial_lines(0)[0]), "Welcome on Tavrin, your new 3D World !");
  EXPECT_EQ(ascii(tutorial_lines(1)[2]), "then press the arrows on the keyboard.");
  EXPECT_EQ(ascii(tutorial_lines(2)[3]), "");  // the fourth line is German only
  EXPECT_EQ(ascii(tutorial_lines(5)[0]), "To see all the help : press the F1 key.");
  // Pages on either side of the valid range give empty lines, so a caller may still go through
  // them.
  for (int32_t page : {6, -1})
    for (std::u16string_view line : tutorial_lines(page)) EXPECT_TRUE(line.empty());
  language_index = language_german;
  EXPECT_FALSE(tutorial_lines(2)[3].empty());
}

// The blanks around the titles belong to the texts, so trimming them would change what the windows
// show.
TEST_F(EnglishTexts, CatalogueTitlesKeepTheirBlanks) {
  EXPECT_EQ(ascii(window_title(4).english), " Connect");
  EXPECT_EQ(ascii(window_title(4).french), " Connexion");
  EXPECT_EQ(ascii(window_title(47).english), "  Message");
  EXPECT_EQ(ascii(window_title(47).german), "  Nachricht ");
  EXPECT_EQ(ascii(window_title(135).english), " Profile");
  EXPECT_EQ(ascii(window_title(4501).english), " Edit Script");
  EXPECT_TRUE(window_title(19).english.empty());
  // The ids in this list lie between or beyond catalogued ones, so a plain range check would not
  // do. Window 19 above shows that an empty title does not mean an uncatalogued window.
  for (int32_t id : {20, 21, 25, 52, 129, 999}) EXPECT_FALSE(is_catalogued_window(id)) << id;
  for (int32_t id : {1, 19, 51, 130, 139, 1000, 2000, 4004, 4102, 4500}) EXPECT_TRUE(is_catalogued_window(id)) << id;
}

}  // namespace
}  // namespace tavrin

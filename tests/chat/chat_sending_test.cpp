/*
 * Checks the way from typed text to the bytes of a chat job. The key pressed proposes a volume, a
 * leading keyword may replace it and is then cut from the text, and the sender's position, colour
 * and style fill the job's header. Picture markers, insertion into the edit field and the window's
 * layout sizes are checked on their own.
 */
#include "chat/chat_sending.h"

#include "chat/conversation_layout.h"
#include "client/core/picture_drops.h"
#include "protocol/jobs_chat.h"
#include "tests/chat/chat_fixture.h"

namespace tavrin {
namespace {

// The text starts after a 24-byte header as little-endian UTF-16 units. A job no longer than its
// header gives an empty string.
std::u16string job_text(const std::vector<uint8_t>& job) {
  std::u16string out;
  for (size_t at = 24; at + 1 < job.size(); at += 2) out += char16_t(get_u16le(&job[at]));
  return out;
}

TEST(ChatSending, KeywordsChooseTheVolumeAndLeaveTheText) {
  struct keyword_case {
    std::u16string typed;
    int32_t key_volume;
    std::u16string sent;
    int32_t volume;
  };
  // A keyword may be shortened, but not too far: "/sh" works while "/s" is sent as plain text. A
  // match overrides the key, so ":wh" typed with volume 3 goes out with 0, and the spaces after it
  // are dropped too. A keyword alone still makes a job, with no text.
  const keyword_case cases[] = {
      {u"/shout hello there", 2, u"hello there", 3},
      {u"/sh hi", 2, u"hi", 3},
      {u"/s hi", 2, u"/s hi", 2},
      {u"/s hi", 0, u"/s hi", 0},
      {u":whispers", 2, u"", 0},
      {u":wh   quiet", 3, u"quiet", 0},
      {u"/chu x", 2, u"x", 0},
      {u"/flü x", 2, u"x", 0},
      {u"/cr x", 2, u"x", 3},
      {u"/ru x", 2, u"x", 3},
      {u"/shouts x", 2, u"/shouts x", 2},  // longer than the keyword
      {u"/Shout x", 2, u"/Shout x", 2},    // compared with case
      {u"/me waves", 2, u"/me waves", 2},
      {u"shout x", 2, u"shout x", 2},
      {u"/", 2, u"/", 2},
  };
  for (const keyword_case& c : cases) {
    std::vector<uint8_t> job = chat_line_job(c.typed, c.key_volume, {});
    EXPECT_EQ(job_text(job), c.sent) << std::string(c.typed.begin(), c.typed.end());
    EXPECT_EQ(int32_t(get_u32le(&job[20])), c.volume);
    EXPECT_EQ(job.size(), 24 + 2 * c.sent.size());
  }
}

TEST(ChatSending, TheJobCarriesPositionColourAndStyle) {
  chat_sender sender{{0x0A001234, 0x0B005678, 0x00000100}, {3, 2 | 4, 0x00332211}, marked_speaker_bit};
  std::vector<uint8_t> job = chat_line_job(u"hi", 2, sender);
  // The colour 0x00332211 is written from its low byte up, giving 11 22 33. The style byte packs
  // the font number with three flags: 0x03 | 0x20 | 0x40 | 0x80 = 0xE3.
  const std::vector<uint8_t> expected{
      0x24, 0xC7, 0x2D, 0x00,                          // 3000100
      0x34, 0x12, 0x00, 0x0A, 0x78, 0x56, 0x00, 0x0B,  // x, z
      0x00, 0x01, 0x00, 0x00,                          // up
      0x11, 0x22, 0x33,                                // R G B
      0x03 | 0x20 | 0x40 | 0x80,                       // font 3, marked, italic, bold
      0x02, 0x00, 0x00, 0x00,                          // volume
      'h', 0x00, 'i', 0x00};
  EXPECT_EQ(job, expected);
  sender.rights_and_powers = 0;
  sender.style = {31, 0, 0};
  // Font 31 fills all five low bits and must not reach the flags above them.
  EXPECT_EQ(chat_line_job(u"x", 0, sender)[19], 0x1F);
  // Text is cut at 512 units, so 600 typed characters give 24 + 1024 = 1048 bytes.
  EXPECT_EQ(chat_line_job(std::u16string(600, u'a'), 2, sender).size(), 24u + 2 * 512);
}

// Key code 13 is Enter. With names hidden, Ctrl falls back to normal speech, and a key that does
// not send gives -1.
TEST(ChatSending, EnterSpeaksShiftWhispersCtrlShoutsUnlessNamesAreHidden) {
  EXPECT_EQ(volume_of_key(13, false, false, false), 2);
  EXPECT_EQ(volume_of_key(13, true, false, false), 0);
  EXPECT_EQ(volume_of_key(13, false, true, false), 3);
  EXPECT_EQ(volume_of_key(13, false, true, true), 2);
  EXPECT_EQ(volume_of_key(65, false, false, false), -1);
}

TEST(ChatSending, PictureMarkersCarryTheSignatureWhileTheirSlotHoldsIt) {
  reset_picture_drops();
  std::array<uint8_t, 16> signature{};
  std::vector<std::array<uint8_t, 16>> sent;
  // Sending a picture can raise dialog notes, which this test ignores.
  set_dialog_note_probe([](int32_t, int32_t) {});
  for (uint8_t n = 1; n <= 7; ++n) {
    signature.fill(n);
    send_chat_picture(signature.data());
  }
  EXPECT_EQ(picture_marker_text(7), u"{IMAGE07}");
  std::u16string text = u"look {IMAGE07} and {IMAGE03}{IMAGE99}";
  code_picture_markers(text);
  // A coded picture is the unit 8 followed by the 16 signature bytes as eight units; with every
  // byte 7, each unit is 0x0707. {IMAGE99} names no held picture and stays as typed.
  std::u16string seven(1, char16_t(8));
  seven.append(8, char16_t(0x0707));
  std::u16string three(1, char16_t(8));
  three.append(8, char16_t(0x0303));
  EXPECT_EQ(text, u"look " + seven + u" and " + three + u"{IMAGE99}");

  // After eight more pictures the slot of picture 7 holds another one. Its marker must then stay
  // plain text and not carry the wrong signature.
  for (uint8_t n = 8; n <= 15; ++n) {
    signature.fill(n);
    send_chat_picture(signature.data());
  }
  text = u"{IMAGE07}";
  code_picture_markers(text);
  EXPECT_EQ(text, u"{IMAGE07}");
  set_dialog_note_probe({});
  reset_picture_drops();
}

// Positions count from 1, so 2 inserts before the second character. A position past the end is
// reached with spaces: 6 in "ab" adds three. The result may hold at most 511 units, and an
// insertion that would exceed this is refused whole, not cut.
TEST(ChatSending, InsertionsStayBelowTheEditCapacity) {
  EXPECT_EQ(insert_into_edit(u"ab", 2, u":)"), u"a:)b");
  EXPECT_EQ(insert_into_edit(u"ab", 1, u":)"), u":)ab");
  EXPECT_EQ(insert_into_edit(u"ab", 6, u"x"), u"ab   x");
  EXPECT_EQ(insert_into_edit(std::u16string(510, u'a'), 511, u"b"), std::u16string(510, u'a') + u"b");
  EXPECT_EQ(insert_into_edit(std::u16string(511, u'a'), 511, u"b"), std::nullopt);
  EXPECT_EQ(insert_into_edit(std::u16string(509, u'a'), 0, u"{IMAGE01}"), std::nullopt);
}

TEST(ConversationLayout, ChatSizesAndStoredSides) {
  struct layout_case {
    int32_t s, width, height;
    conversation_layout expected;
  };
  // The text area is what the bars leave: 300 - 49 = 251 wide and 400 - 55 - 57 = 288 high in the
  // second row. The first row asks for 60 by 60 and is raised to 85 by 62, the least that size 4
  // allows.
  const layout_case cases[] = {
      {4, 60, 60, {20, 18, 18, 16, 21, 21, 85, 62, 67, 21}},
      {11, 300, 400, {55, 49, 49, 44, 57, 57, 300, 400, 251, 288}},
      {6, 180, 300, {30, 27, 27, 24, 31, 31, 180, 300, 153, 239}},
  };
  for (const layout_case& c : cases) {
    conversation_layout got = layout_for_chat_size(c.s, c.width, c.height);
    EXPECT_EQ(got.title_height, c.expected.title_height) << c.s;
    EXPECT_EQ(got.scroll_width, c.expected.scroll_width) << c.s;
    EXPECT_EQ(got.font_height, c.expected.font_height) << c.s;
    EXPECT_EQ(got.line_step, c.expected.line_step) << c.s;
    EXPECT_EQ(got.width, c.expected.width) << c.s;
    EXPECT_EQ(got.height, c.expected.height) << c.s;
    EXPECT_EQ(got.text_width, c.expected.text_width) << c.s;
    EXPECT_EQ(got.text_height, c.expected.text_height) << c.s;
  }
  // Stored sides below 60 are raised to 60, and chat sizes are held between 4 and 11.
  EXPECT_EQ(stored_conversation_side(40), 60);
  EXPECT_EQ(stored_conversation_side(61), 61);
  EXPECT_EQ(clamp_chat_size(1), 4);
  EXPECT_EQ(clamp_chat_size(12), 11);
  EXPECT_EQ(clamp_chat_size(6), 6);
}

}  // namespace
}  // namespace tavrin

/*
 * Checks the people window from its parts up to its pixels: the text of a line, the range that
 * decides who is listed, and the painted result. The window tests store a size in the preferences,
 * open the dialog, push events and send a note, then examine the picture or the requests recorded
 * by the fake client. Note 100 follows new events and note 200 a changed range.
 */
#include "chat/people_window.h"

#include "chat/chat_binding.h"
#include "chat/chat_preferences.h"
#include "chat/text/emoticon_sheet.h"
#include "client/core/preferences.h"
#include "tests/chat/chat_fixture.h"
#include "tests/ui/ui_fixture.h"

namespace tavrin {
namespace {

const std::filesystem::path people_goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/chat/goldens";

TEST(PeopleTexts, NamesAndDistancesAsListed) {
  // Distances are whole centimetres shown as metres, with a leading blank and two decimals padded
  // with zero, so 7 becomes 0.07.
  EXPECT_EQ(distance_text(4999), u" 49.99");
  EXPECT_EQ(distance_text(5001), u" 50.01");
  EXPECT_EQ(distance_text(7), u" 0.07");
  EXPECT_EQ(person_line_name(12, u"Lea", false, false), u"Lea");
  // When the first flag is set, a substitute hides the real name, and it differs between these two
  // people. The blocked suffix is added to whichever name is shown.
  EXPECT_EQ(person_line_name(12, u"Lea", true, false), u"Another One");
  EXPECT_EQ(person_line_name(14, u"Max", false, true), u"Max [blocked]");
  EXPECT_EQ(person_line_name(14, u"Max", true, true), u"A Person [blocked]");
}

TEST(PeopleRange, TheLoginRangeTheWornSightAndTheRoleRightDecideHowFarTheListReaches) {
  struct range_case {
    people_range_facts facts;
    int32_t range;
  };
  // The worn sight counts only with bit 0x800 in the worn powers. It is turned into centimetres
  // and capped by the login range: 20.5 gives 2050, while 1000 would give 100000 and stays at
  // 25600. The value 1e12 must be limited before it becomes an int32_t, since converting a double
  // out of range is undefined. A role right of 0x800 overrides all of this with -1, which excludes
  // even people at distance 0.
  const range_case cases[] = {
      {{25600, 0, 0, 0}, 25600},                        // the start
      {{2147483647, 0, 0, 0}, 2147483647},              // granted by the login reply
      {{25600, 0, 0x800, 20.5}, 2050},                  // worn sight in metres
      {{25600, 0, 0x800, 1000}, 25600},                 // never beyond the login range
      {{2147483647, 0, 0x800, 1e12}, 2147483647},       // a huge sight stays in range
      {{25600, 0, 0x800, -3}, 0},                       // a negative sight lists only those at 0
      {{25600, 0, 0x10, 20}, 25600},                    // without the power the sight is not read
      {{2147483647, 0x800, 0, 0}, -1},                  // a role's right hides everybody
      {{25600, 0x800, 0x800, 20}, -1},
  };
  for (const range_case& c : cases) {
    EXPECT_EQ(people_listing_range(c.facts), c.range)
        << c.facts.login_range << " " << c.facts.role_rights << " " << c.facts.worn_powers << " "
        << c.facts.worn_sight_value;
  }
}

struct PeopleWindow : WindowFolder {
  fake_chat_client facts;

  void SetUp() override {
    WindowFolder::SetUp();
    facts.start();
    load_emoticon_sheet();
  }
  void TearDown() override {
    // The base tears down first, while the fake client is still running.
    WindowFolder::TearDown();
    facts.stop();
  }
  void open_at(int32_t width, int32_t height) {
    // The size has to be in the preferences before open_dialog, as it is passed in no other way.
    put_u32le(&preferences[chat_preference::people_width], uint32_t(width));
    put_u32le(&preferences[chat_preference::people_height], uint32_t(height));
    open_dialog(people_window_id, chat_window_handler_for(people_window_id));
  }
  void named(uint16_t session, std::u16string_view name, uint8_t key) {
    std::vector<uint8_t> data(2 + 104 + 16);
    put_u16le(data.data(), session);
    auto records = name_records(name);
    std::memcpy(data.data() + 2, records.data(), 104);
    std::fill(data.begin() + 106, data.end(), key);
    push_people_event(people_names, data);
  }
  void webcam(uint16_t session) {
    std::vector<uint8_t> data(3);
    put_u16le(data.data(), session);
    data[2] = 1;
    push_people_event(people_webcam, data);
  }
  void moved(uint16_t session, uint32_t centimetres_east) {
    // One centimetre is 2560 units, added to a base of 3 << 24. The OR equals a sum only while the
    // offset shares no bit with the base: 30000 cm gives 0x0493E000, which leaves both low bits of
    // the top byte free.
    std::array<uint32_t, 3> position{(3u << 24) | (centimetres_east * 10 << 8), 3u << 24, 0};
    // The own avatar's position travels as a different kind of event from everybody else's.
    push_people_event(session == facts.own ? people_own_position : people_moved, move_event(session, position));
  }
  // Session 5 gets no name, and 6 leaves only after being placed and named, so the sample also
  // holds a nameless and a departed person.
  void fill_sample() {
    moved(facts.own, 0);
    moved(2, 4999);
    moved(3, 5001);
    moved(4, 1200);
    moved(5, 30000);
    moved(6, 2500);
    named(2, u"Alice", 2);
    named(3, u"Bob", 3);
    named(4, u"Carol", 4);
    named(6, u"Dave", 6);
    webcam(2);
    webcam(3);
    // Blocking goes by key, not by session, so it reaches Carol through the key bytes in her name
    // event.
    block_avatar(key_of(4));
    std::vector<uint8_t> left(2);
    put_u16le(left.data(), 6);
    push_people_event(people_left, left);
    notify_dialog(people_window_id, 100);
  }
};

TEST_F(PeopleWindow, TheListShowsNamesDistancesWebcamsAndBlockedPeople) {
  open_at(240, 170);
  fill_sample();
  EXPECT_TRUE(matches_golden(painted(people_window_id), people_goldens / "people_window.png"));
  std::vector<uint16_t> order;
  for (const person_entry& entry : people_entries()) order.push_back(entry.session);
  // Session 6 stood at 25 m and would come second, but leaving moves it behind everybody.
  EXPECT_EQ(order, (std::vector<uint16_t>{4, 2, 3, 5, 6}));  // 5 (300 m) is kept but beyond the range
}

// The answer must come back to the list: a request for the conversation
// would leave the row nameless for good.
TEST_F(PeopleWindow, APersonWithoutANameIsAskedForByTheList) {
  open_at(240, 170);
  moved(facts.own, 0);
  moved(2, 1000);
  notify_dialog(people_window_id, 100);
  painted(people_window_id);
  EXPECT_EQ(facts.requests, (std::vector<uint16_t>{2}));
  EXPECT_EQ(facts.askers, (std::vector<info_asker>{info_asker::people_list}));
}

// The list rows (20 units under the 20-unit title) that show anything.
int32_t rows_showing_something(const rgba_image& picture, int32_t rows) {
  int32_t showing = 0;
  for (int32_t row = 0; row < rows; ++row) {
    bool something = false;
    // A row counts once a single pixel's first channel differs from the background value 0x3E. The
    // last 20 columns are skipped, so nothing drawn there can make an empty row count, and rows
    // below the picture count as empty.
    for (uint32_t y = uint32_t(20 + 20 * row); y < uint32_t(40 + 20 * row) && y < picture.height; ++y)
      for (uint32_t x = 0; x + 20 < picture.width; ++x)
        something = something || picture.pixels[(size_t(y) * picture.width + x) * 4] != 0x3E;
    showing += something ? 1 : 0;
  }
  return showing;
}

TEST_F(PeopleWindow, TheListReachesAsFarAsTheLoginReplyAndTheWornSightAllow) {
  struct reach_case {
    int32_t login_range;
    uint32_t worn_powers;
    double sight;
    int32_t rows;
  };
  // Listed: 12 m, 49.99 m, 50.01 m, 300 m, and one who left (beyond any
  // limited range).
  const reach_case cases[] = {{25600, 0, 0, 3}, {2147483647, 0, 0, 5}, {25600, 0x800, 20, 1}, {25600, 0x800, 50.01, 3}};
  open_at(240, 170);
  fill_sample();
  // A sight of 20 reaches 2000 cm and leaves only the person at 12 m. A sight of 50.01 must
  // include the one at exactly 5001 cm, so the limit is inclusive and the conversion may not lose
  // the last centimetre.
  for (const reach_case& c : cases) {
    facts.range = {c.login_range, 0, c.worn_powers, c.sight};
    // The people are not pushed again: the open window has to apply the new range to the entries
    // it already has.
    notify_dialog(people_window_id, 200);
    EXPECT_EQ(rows_showing_something(painted(people_window_id), 7), c.rows) << c.login_range << " " << c.sight;
  }
}

TEST_F(PeopleWindow, AWideWindowIsLaidOut256WideAndHiddenPeopleAreNotListed) {
  open_at(400, 100);
  std::string text = controls(people_window_id);
  // The height of 80 is the window's 100 less the 20-unit title.
  EXPECT_NE(text.find("window 200 0,0,238,80"), std::string::npos) << text;
  facts.rights = people_hidden_bit;
  fill_sample();
  rgba_image picture = painted(people_window_id);
  // Only the dark background below the title.
  for (uint32_t y = 30; y < picture.height; ++y) {
    size_t at = (size_t(y) * picture.width + 10) * 4;
    ASSERT_EQ(picture.pixels[at], 0x3E) << y;
  }
}

}  // namespace
}  // namespace tavrin

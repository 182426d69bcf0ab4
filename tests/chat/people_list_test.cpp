/*
 * Drives the people list through queued events and reads back the order, distance, name, webcam
 * state and departure countdown of its entries. Events that a test pushes itself take effect once
 * apply_people_events drains the queue, so such tests apply before they look; after place they
 * read at once. Sessions identify people in the list, while blocking goes by the avatar key.
 */
#include "chat/people_list.h"

#include "tests/chat/chat_fixture.h"

namespace tavrin {
namespace {

// Two little-endian bytes are the whole payload of a people_left event here, and the start of a
// webcam event, to which the caller appends the flag byte.
std::vector<uint8_t> session_only(uint16_t session) {
  std::vector<uint8_t> data(2);
  put_u16le(data.data(), session);
  return data;
}

std::vector<uint16_t> listed_sessions() {
  std::vector<uint16_t> out;
  for (const person_entry& entry : people_entries()) out.push_back(entry.session);
  return out;
}

using PeopleList = chat_fixture;

TEST_F(PeopleList, EntriesSortByDistanceAndKeepTheOrderOfEqualOnes) {
  place(own, at_metres(5, 5, 0, 0));
  place(7, at_metres(5, 5, 30, 0));
  place(3, at_metres(5, 5, 10, 0));
  place(9, at_metres(5, 5, 0, 10));
  place(4, at_metres(5, 5, 10, 0));
  // In order of arrival the distances are 30, 10, 10 and 10 m for 7, 3, 9 and 4. The three equal
  // ones must stay as 3, 9, 4, which an unstable sort would not guarantee.
  EXPECT_EQ(listed_sessions(), (std::vector<uint16_t>{3, 9, 4, 7}));
  EXPECT_EQ(people_entries()[0].distance, 1000);
  EXPECT_EQ(people_entries()[0].name, u"???");
  // The limit is inclusive, so the three people at exactly 1000 cm count, while -1 lies below even
  // distance 0.
  EXPECT_EQ(count_people_within(1000), 3);
  EXPECT_EQ(count_people_within(-1), 0);

  // The own avatar walks east: distances follow.
  place(own, at_metres(5, 5, 30, 0));
  EXPECT_EQ(listed_sessions().front(), 7);
  EXPECT_EQ(people_entries()[0].distance, 0);
}

TEST_F(PeopleList, LeftPeopleStaySixtySecondsAtTheEnd) {
  place(own, at_metres(5, 5, 0, 0));
  place(2, at_metres(5, 5, 1, 0));
  place(3, at_metres(5, 5, 2, 0));
  push_people_event(people_left, session_only(2));
  push_people_event(people_left, session_only(99));  // not listed: ignored
  people_changes changes = apply_people_events(25600);
  EXPECT_TRUE(changes.cleanup);
  EXPECT_EQ(listed_sessions(), (std::vector<uint16_t>{3, 2}));
  EXPECT_EQ(people_entries()[1].distance, gone_distance);
  EXPECT_EQ(people_entries()[1].countdown, 60);
  // From 60, the first 59 calls return true because somebody is still counting down. The sixtieth
  // returns false and removes session 2.
  for (int second = 1; second < 60; ++second) ASSERT_TRUE(count_down_gone_people()) << second;
  EXPECT_FALSE(count_down_gone_people());
  EXPECT_EQ(listed_sessions(), (std::vector<uint16_t>{3}));
}

TEST_F(PeopleList, NamesWebcamsAndPositionsOfSessions) {
  place(own, at_metres(5, 5, 0, 0));
  // The payload is a 2-byte session, 104 bytes of name records and a 16-byte key, which puts the
  // key at offset 106.
  std::vector<uint8_t> names(2 + 104 + 16);
  put_u16le(names.data(), 6);
  auto records = name_records(u"Zoe", u"Z");
  std::memcpy(names.data() + 2, records.data(), 104);
  names[106] = 0xAB;
  push_people_event(people_names, names);
  std::vector<uint8_t> webcam = session_only(6);
  webcam.push_back(1);
  push_people_event(people_webcam, webcam);
  apply_people_events(25600);
  ASSERT_EQ(people_entries().size(), 1u);
  person_entry entry = people_entries()[0];
  EXPECT_EQ(entry.name, u"Zoe (Z)");
  EXPECT_TRUE(entry.has_name);
  EXPECT_EQ(entry.key[0], 0xAB);
  EXPECT_TRUE(entry.webcam);
  EXPECT_EQ(entry.distance, gone_distance);  // no move yet

  place(6, at_metres(5, 5, 3, 4));
  std::array<uint32_t, 3> position{};
  EXPECT_EQ(position_of_session(6, own, position), 0);
  EXPECT_EQ(position, at_metres(5, 5, 3, 4));
  EXPECT_EQ(position_of_session(own, own, position), 0);
  EXPECT_EQ(position, at_metres(5, 5, 0, 0));
  // A failed lookup clears the output, so the position left by the call before cannot be taken for
  // an answer.
  EXPECT_EQ(position_of_session(8, own, position), -1);
  EXPECT_EQ(position, (std::array<uint32_t, 3>{}));
  // 3 m and 4 m along the two axes give 5 m, or 500 cm.
  EXPECT_EQ(people_entries()[0].distance, 500);
}

TEST_F(PeopleList, TheTableHoldsAtMost2048People) {
  // Sessions 2 to 2050 are 2049 different people, one more than fit.
  for (uint16_t session = 2; session < 2 + 2049; ++session) {
    push_people_event(people_moved, move_event(session, at_metres(1, 1, 0, 0)));
  }
  apply_people_events(25600);
  EXPECT_EQ(people_entries().size(), people_capacity);
}

TEST_F(PeopleList, OnlyTheFirstEventAfterADrainWakesTheWindow) {
  notes.clear();
  for (int i = 0; i < 1025; ++i) push_people_event(people_moved, move_event(2, at_metres(1, 1, 0, 0)));
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{5, 100}, {5, 100}}));
  apply_people_events(25600);
  push_people_event(people_moved, move_event(2, at_metres(1, 1, 0, 0)));
  EXPECT_EQ(notes.size(), 3u);
}

TEST_F(PeopleList, TheBlockListHoldsEachKeyOnce) {
  EXPECT_FALSE(is_avatar_blocked(key_of(1)));
  block_avatar(key_of(1));
  block_avatar(key_of(1));
  block_avatar(key_of(2));
  EXPECT_TRUE(is_avatar_blocked(key_of(1)));
  // One unblock must be enough although the key was blocked twice; a stored duplicate would keep
  // it blocked.
  unblock_avatar(key_of(1));
  EXPECT_FALSE(is_avatar_blocked(key_of(1)));
  EXPECT_TRUE(is_avatar_blocked(key_of(2)));
  unblock_avatar(key_of(2));
  unblock_avatar(key_of(2));
  EXPECT_FALSE(is_avatar_blocked(key_of(2)));
}

}  // namespace
}  // namespace tavrin

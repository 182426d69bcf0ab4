/*
 * Checks which received chat records are heard and how the accepted ones reach the conversation
 * window. Speakers are placed through the people list, while objects bring their position in the
 * record. Records pushed to the intake are filtered when it is flushed; what passes waits in the
 * window queue until it is taken into a chat store or drained.
 */
#include "chat/chat_queue.h"

#include "tests/chat/chat_fixture.h"

namespace tavrin {
namespace {

chat_event_record spoken(int32_t kind, uint16_t session, int32_t volume) {
  chat_event_record record;
  record.line_kind = kind;
  record.session = session;
  record.volume = volume;
  record.text = u"words";
  return record;
}

// Session 0xFFFF stands for no avatar here, so the distance has to come from the position written
// into the record itself.
chat_event_record from_object(int32_t object_id, const std::array<uint32_t, 3>& position, int32_t volume) {
  chat_event_record record = spoken(1, 0xFFFF, volume);
  record.object_id = object_id;
  for (int i = 0; i < 3; ++i) put_u32le(record.position.data() + 4 * i, position[size_t(i)]);
  return record;
}

using ChatAccept = chat_fixture;

// The placements sit just inside and outside the ranges: volume 0 reaches 9 m but not 19 m, volume
// 1 reaches 19 m but not 21 m, volume 2 reaches 49 m but not 51 m, and volume 3 still carries from
// the next area.
TEST_F(ChatAccept, LinesAreHeardWithinTheRangeOfTheirVolume) {
  place(own, at_metres(10, 10, 0, 0));
  place(2, at_metres(10, 10, 19, 0));   // 19 m
  place(3, at_metres(10, 10, 21, 0));   // 21 m
  place(4, at_metres(10, 10, 0, 9));    // 9 m
  place(5, at_metres(11, 10, 0, 0));    // one area east: 65.536 m
  place(6, at_metres(10, 10, 49, 0));   // 49 m
  place(7, at_metres(10, 10, 51, 0));   // 51 m
  struct accept_case {
    const char* what;
    chat_event_record record;
    uint32_t rights;
    bool heard;
  };
  // The far object is 40 m away on both axes, about 56.6 m in a straight line, so it fails at
  // volume 2 although neither axis alone exceeds 50 m. The own line passes even with volume 7,
  // which drops anyone else's.
  const accept_case cases[] = {
      {"normal at 49 m", spoken(0, 6, 2), 0, true},
      {"normal at 51 m", spoken(0, 7, 2), 0, false},
      {"shout at 51 m", spoken(0, 7, 3), 0, true},
      {"whisper at 9 m", spoken(0, 4, 0), 0, true},
      {"whisper at 19 m", spoken(0, 2, 0), 0, false},
      {"volume 1 at 19 m", spoken(0, 2, 1), 0, true},
      {"volume 1 at 21 m", spoken(0, 3, 1), 0, false},
      {"shout from the next area", spoken(0, 5, 3), 0, true},
      {"normal from the next area", spoken(0, 5, 2), 0, false},
      {"volume 7 is dropped", spoken(0, 2, 7), 0, false},
      {"negative volume is dropped", spoken(0, 2, -1), 0, false},
      {"unlisted session", spoken(0, 9, 3), 0, false},
      {"own line, any volume", spoken(0, own, 7), 0, true},
      {"own attachment", spoken(2, own, 2), 0, true},
      {"flood notice of a near flooder", spoken(3, 2, 2), 0, true},
      {"object without place", from_object(-1, at_metres(200, 200, 0, 0), 2), 0, true},
      {"near object", from_object(5, at_metres(10, 10, 5, 5), 2), 0, true},
      {"far object", from_object(5, at_metres(10, 10, 40, 40), 2), 0, false},
      {"far object shouting", from_object(5, at_metres(10, 10, 40, 40), 3), 0, true},
      {"deaf: near person", spoken(0, 2, 2), deaf_bit, false},
      {"deaf: own words", spoken(0, own, 2), deaf_bit, true},
      {"deaf: own attachment", spoken(2, own, 2), deaf_bit, true},
      {"deaf: placeless object", from_object(-1, {}, 2), deaf_bit, true},
      {"deaf: near object", from_object(5, at_metres(10, 10, 1, 1), 2), deaf_bit, false},
  };
  for (const accept_case& c : cases) {
    // The fixture's callback reads this member, so setting it is enough to change the rights seen
    // by the next call.
    rights = c.rights;
    EXPECT_EQ(accept_chat_record(c.record), c.heard) << c.what;
  }
}

TEST_F(ChatAccept, TheFrameStepHandsReceivedLinesToTheWindowOnce) {
  know(2, u"Alice");
  place(own, at_metres(1, 1, 0, 0));
  place(2, at_metres(1, 1, 1, 0));
  // A flush with nothing to hand over must not notify the window.
  flush_chat_intake();
  EXPECT_TRUE(notes.empty() || notes.back().first != conversation_window_id);

  push_chat_event(spoken(0, 2, 2));
  // The volume of 9 is invalid, so this record must vanish between the intake and the store.
  push_chat_event(spoken(0, 2, 9));
  chat_event_record refresh;
  refresh.kind = 1;
  refresh.info_session = 2;
  push_chat_event(refresh);
  notes.clear();
  flush_chat_intake();
  // Three records went in, but the window is told once for the whole batch, and the next flush
  // adds nothing.
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{conversation_window_id, 100}}));
  flush_chat_intake();
  EXPECT_EQ(notes.size(), 1u);

  chat_store store;
  // The clock passed here supplies the [08:00] stamp; the record itself brings no time.
  EXPECT_TRUE(take_window_chat_records(store, {8, 0, 1}));
  ASSERT_EQ(store.lines.size(), 1u);
  EXPECT_EQ(store.lines[0].formatted, u"[08:00] Alice : words");
  chat_event_record left;
  // The refresh record made no line, and -1 shows that it is not left waiting either.
  EXPECT_EQ(take_window_chat_event(left), -1);
}

TEST_F(ChatAccept, DrainingDropsWhatWaited) {
  // This goes straight into the window queue, past the hearing test, so only the drain can explain
  // an empty result.
  push_window_chat_record(spoken(0, own, 2));
  drain_chat_queue();
  chat_store store;
  EXPECT_FALSE(take_window_chat_records(store, {}));
  EXPECT_TRUE(store.lines.empty());
}

}  // namespace
}  // namespace tavrin

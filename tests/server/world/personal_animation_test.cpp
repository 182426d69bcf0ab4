/*
 * Tests a player's animation through its whole life: asking a partner for consent, playing alone
 * or together, stopping, and ending by timer. Mostly tables drive the tests; a row gives the
 * starting state, the action and the jobs that must leave, in order. The fixture turns sent jobs
 * into short text lines through events(), which also empties the fake output, so a test calls it
 * once to drop the set-up traffic and again to see an effect. Time is passed to
 * expire_personal_timers or set in io.now, so nothing waits. Appearance records and the move relay
 * are shared state, reset around the tests.
 */
#include "server/world/personal_animation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/bytes.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/world/avatar_appearance.h"
#include "server/world/containers.h"
#include "server/world/move_relay.h"
#include "server/world/personal_animation_requests.h"
#include "tests/server/core/trace_capture.h"
#include "tests/server/world/world_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// Sessions 1, 2 and 3 stand together (each is nearby the two others);
// session 4 is logged in but out of sight. Animations are named by a
// letter: A plays 5 s, B 2 s, L and M loop, X is not stored, H is stored
// above level 0 only, '-' is null.
constexpr uint32_t asker = 1, partner = 2, viewer = 3, far_away = 4;

struct stored_animation {
  char name;
  uint32_t duration;
  uint8_t loop;
};
constexpr stored_animation animations[] = {{'A', 5000, 0}, {'B', 2000, 0}, {'L', 1000, 1},
                                           {'M', 4000, 1}};

// Builds the 16-byte key for a letter. '-' leaves all bytes zero, the null animation; any other
// letter goes into the first byte, where name_of finds it again when an event is decoded.
void signature(uint8_t out[16], char name) {
  std::memset(out, 0, 16);
  if (name == '-') return;
  out[0] = uint8_t(name);
  out[15] = 0xA5;
}

class PersonalAnimation : public test::WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    clear_move_relay();
    for (uint32_t s = 1; s <= 5; ++s) {
      log_in(s, uint8_t(0x10 + s));
      // Each slot gets its own non-zero generation, 3072 for slot 1 up to 7168 for slot 5, so an
      // id is not just the slot number and a job that carried the bare slot would show up in
      // slot_of.
      session_generation(s).store(uint16_t(1024 * (s + 2)));
      reset_avatar_appearance_record(s, 0);
    }
    for (uint32_t s : {asker, partner, viewer}) {
      uint8_t place[16] = {};  // x: 0, 1 and 3 relay units (1024 mm) apart
      // The multiplication binds before the shift, so x is 0, 1024 or 3072 moved up by 8 bits. The
      // uneven gaps fix the order of receivers: seen from slot 1, slot 2 is 1 unit away and slot 3
      // is 3.
      put_u32le(place, (s == asker ? 0u : s == partner ? 1u : 3u) * 1024u << 8);
      enter_move_relay(s, place);
    }
    server_transaction transaction;
    for (const stored_animation& a : animations) {
      uint8_t content[14] = {};  // a format-2 header
      put_u32le(content, 2);
      put_u32le(content + 4, a.duration);
      content[13] = a.loop;
      uint8_t sig[16];
      signature(sig, a.name);
      // Level 0 is where the server looks for length and loop flag; 'H' below goes to level 1
      // only, to reach the path where that lookup finds nothing.
      store_container(animation_container_kind, sig, 0, sizeof content, content);
    }
    uint8_t higher_only[16];
    signature(higher_only, 'H');
    const uint8_t content[14] = {2};
    store_container(animation_container_kind, higher_only, 1, sizeof content, content);
  }
  void TearDown() override {
    clear_move_relay();
    // Generations and appearance records live outside the fixture, so what SetUp gave slots 1 to 5
    // is taken back here, or the next test would start with it.
    for (uint32_t s = 1; s <= 5; ++s) {
      session_generation(s).store(0);
      reset_avatar_appearance_record(s, 0);
    }
    WorldDatabaseTest::TearDown();
  }

 public:
  // The helpers from here on are public because the lambdas in flow_cases call them from outside
  // the class.
  uint32_t now() const { return io.now; }
  // Sends the 39-byte request through the dispatcher: type at 0, animation a at 4, the consent
  // flag at 20, animation b at 21 and the partner's session id at 37. The result is the handler's,
  // where -1 refuses the session.
  int32_t set(uint32_t slot, char a, bool consent, char b, uint32_t with = partner) {
    uint8_t job[39] = {};
    put_u32le(job, REQUEST_TYPE_SET_PERSONAL_ANIMATION);
    signature(job + 4, a);
    job[20] = consent ? 1 : 0;
    signature(job + 21, b);
    put_u16le(job + 37, session_id(with));
    return test::dispatched_result(slot, job, sizeof job);
  }
  // Calls the handler directly on channel 6. The id in the job names the asker whose question is
  // answered; the granter is known from its slot.
  int32_t grant(uint32_t granter, uint32_t from = asker) {
    uint8_t job[6];
    put_u32le(job, REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED);
    put_u16le(job + 4, session_id(from));
    return treat_request_authorization_personal_animation_granted(6, granter, job);
  }
  // Returns a copy made while the session lock is held, so a test can compare fields afterwards
  // without holding it.
  static personal_animation record(uint32_t slot) {
    section_guard guard(session_lock());
    return appearance_of(slot).personal;
  }

  static std::string slot_of(uint16_t id) {
    for (uint32_t s = 0; s < 64; ++s)
      if (session_id(s) == id) return std::to_string(s);
    return "?";
  }
  static char name_of(const uint8_t* sig) {
    static const uint8_t null[16] = {};
    return std::memcmp(sig, null, 16) == 0 ? '-' : char(sig[0]);
  }
  // What was sent since the last call, one line per job:
  // "<to> start|stop|load <animation>@<whose slot>", "<to> menu <0|1>",
  // "<to> ask <animation_b> from <slot>", "<to> unknown <a missing><b missing>".
  std::vector<std::string> events() {
    // Indexed by the mode byte at offset 22 of a start/stop event: 0 load, 1 start, 2 stop. The
    // remainder taken below keeps an unexpected byte inside the array.
    static const char* const modes[] = {"load", "start", "stop"};
    std::vector<std::string> out;
    for (const test::sent_job& j : io.sent) {
      const uint8_t* e = j.job.data();
      char line[80];
      switch (get_u32le(e)) {
        case EVENT_TYPE_START_STOP_ANIMATION:
          EXPECT_EQ(j.channel, 2);
          std::snprintf(line, sizeof line, "%u %s %c@%s", j.session, modes[e[22] % 3],
                        name_of(e + 6), slot_of(get_u16le(e + 4)).c_str());
          break;
        case EVENT_TYPE_SHOW_STOP_MENU:
          EXPECT_EQ(j.channel, 2);
          std::snprintf(line, sizeof line, "%u menu %u", j.session, e[4]);
          break;
        case EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION:
          EXPECT_EQ(j.channel, 6);
          std::snprintf(line, sizeof line, "%u ask %c from %s", j.session, name_of(e + 4),
                        slot_of(get_u16le(e + 20)).c_str());
          break;
        case EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN:
          EXPECT_EQ(j.channel, 6);
          std::snprintf(line, sizeof line, "%u unknown %u%u", j.session, e[39], e[40]);
          break;
        default:
          std::snprintf(line, sizeof line, "%u job %u", j.session, get_u32le(e));
      }
      out.push_back(line);
    }
    // Emptying the output makes the next call report only what was sent after this one.
    io.sent.clear();
    return out;
  }
  // Lets one test run many table rows: records and sent jobs are cleared, while logins, relay
  // places, stored animations and io.now stay as they are.
  void start_afresh() {
    for (uint32_t s = 1; s <= 5; ++s) reset_avatar_appearance_record(s, 0);
    io.sent.clear();
  }
};

using lines = std::vector<std::string>;

// What a start or stop of one party sends: to itself, to the two others
// (nearest first: 2 stands nearer to 1 than 3 does), then its stop menu.
lines played(const std::string& what, const std::string& animation_of) {
  // The slot is the last character, as '1' in "A@1", so this works for one-digit slots. The loop
  // below lists receivers by number, which equals nearest first for slots 1 and 2 but would not
  // for slot 3, whose nearest is 2.
  const char self = animation_of.back();
  lines out{std::string(1, self) + " " + what + " " + animation_of};
  for (char to : {'1', '2', '3'})
    if (to != self) out.push_back(std::string(1, to) + " " + what + " " + animation_of);
  out.push_back(std::string(1, self) + " menu " + (what == "start" ? "1" : "0"));
  return out;
}
lines operator+(lines a, const lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A row of the flow table. Jobs sent by `before` are thrown away; those sent by `act` must equal
// `sent` exactly, order included. The two states are read after `act`.
struct flow_case {
  const char* name;
  std::function<void(PersonalAnimation&)> before, act;
  lines sent;
  uint32_t asker_state, partner_state;
};

const flow_case flow_cases[] = {
    {"alone: plays a at once", [](PersonalAnimation&) {},
     [](PersonalAnimation& t) { EXPECT_EQ(t.set(asker, 'A', false, '-'), 0); },
     played("start", "A@1"), personal_alone, personal_none},
    {"consent asked: the partner is asked, the others load both", [](PersonalAnimation&) {},
     [](PersonalAnimation& t) { t.set(asker, 'A', true, 'B'); },
     {"2 ask B from 1", "2 load A@1", "3 load A@1", "2 load B@1", "3 load B@1"}, personal_asking,
     personal_none},
    {"consent asked for one animation: loaded once", [](PersonalAnimation&) {},
     [](PersonalAnimation& t) { t.set(asker, 'A', true, 'A'); },
     {"2 ask A from 1", "2 load A@1", "3 load A@1"}, personal_asking, personal_none},
    {"an unanswered question is withdrawn after 60 s",
     [](PersonalAnimation& t) { t.set(asker, 'A', true, 'B'); },
     [](PersonalAnimation& t) {
       // One millisecond before the deadline nothing may happen; at the deadline itself the
       // question is withdrawn. The null animation in the second ask job is what tells the partner
       // so.
       expire_personal_timers(t.now() + personal_question_ms - 1);
       EXPECT_TRUE(t.events().empty());
       expire_personal_timers(t.now() + personal_question_ms);
     },
     {"1 menu 0", "2 ask - from 1"}, personal_none, personal_none},
    {"consent granted: the asker plays a, the partner b",
     [](PersonalAnimation& t) { t.set(asker, 'A', true, 'B'); },
     [](PersonalAnimation& t) {
       EXPECT_EQ(t.grant(partner), 0);
       // The link goes both ways: the partner's record must name the asker, so that a stop by
       // either one can find the other.
       EXPECT_EQ(PersonalAnimation::record(partner).partner, session_id(asker));
     },
     played("start", "A@1") + played("start", "B@2"), personal_together, personal_partner},
    {"consent from a session that was not asked is ignored",
     [](PersonalAnimation& t) { t.set(asker, 'A', true, 'B'); },
     [](PersonalAnimation& t) { EXPECT_EQ(t.grant(viewer), 0); }, {}, personal_asking,
     personal_none},
    {"consent after the question was withdrawn is ignored",
     [](PersonalAnimation& t) {
       t.set(asker, 'A', true, 'B');
       // A null animation withdraws the open question, so the consent in `act` arrives with
       // nothing left to answer and must neither start anything nor send a job.
       t.set(asker, '-', false, '-');
     },
     [](PersonalAnimation& t) { t.grant(partner); }, {}, personal_none, personal_none},
    {"consent to an asker that plays alone is ignored",
     [](PersonalAnimation& t) { t.set(asker, 'A', false, 'B'); },
     [](PersonalAnimation& t) { t.grant(partner); }, {}, personal_alone, personal_none},
    {"a null animation_a only stops",
     [](PersonalAnimation& t) { t.set(asker, 'A', false, '-'); },
     [](PersonalAnimation& t) { t.set(asker, '-', true, 'B'); }, played("stop", "A@1"),
     personal_none, personal_none},
    {"a new animation stops the one before",
     [](PersonalAnimation& t) { t.set(asker, 'A', false, '-'); },
     [](PersonalAnimation& t) { t.set(asker, 'B', false, '-'); },
     played("stop", "A@1") + played("start", "B@1"), personal_alone, personal_none},
    {"a stop hides the menu of whoever still asks the slot; their question stays",
     [](PersonalAnimation& t) {
       t.set(asker, 'A', false, '-');
       // Slot 4 asks slot 1, which is itself playing alone. Stopping slot 1 must reach slot 4
       // through this open question, although slot 4 is out of sight.
       t.set(far_away, 'B', true, 'A', asker);
     },
     [](PersonalAnimation&) {
       stop_personal_animation(asker, false);
       EXPECT_EQ(PersonalAnimation::record(far_away).state, personal_asking);
     },
     lines{"4 menu 0"} + played("stop", "A@1"), personal_none, personal_none},
};

TEST_F(PersonalAnimation, StartConsentAndStop) {
  for (const flow_case& c : flow_cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    c.before(*this);
    // Drops the jobs of `before`, so that the comparison below sees those of `act` alone.
    events();
    c.act(*this);
    EXPECT_EQ(events(), c.sent);
    EXPECT_EQ(record(asker).state, c.asker_state);
    EXPECT_EQ(record(partner).state, c.partner_state);
  }
}

// A row of the stop table. `quiet` holds back the jobs about the stopping slot itself, as when it
// leaves; the other party still gets its withdrawn question or its stop.
struct stop_case {
  const char* name;
  uint32_t state;  // of the slot that stops: 1..3 the asker, 4 the partner
  bool quiet;
  lines sent;
};

const stop_case stop_cases[] = {
    {"alone, leaving", personal_alone, true, {}},
    {"alone", personal_alone, false, played("stop", "A@1")},
    {"asking, leaving: the question is withdrawn", personal_asking, true, {"2 ask - from 1"}},
    {"asking", personal_asking, false, {"1 menu 0", "2 ask - from 1"}},
    {"together, leaving: the partner stops", personal_together, true, played("stop", "B@2")},
    {"together", personal_together, false, played("stop", "A@1") + played("stop", "B@2")},
    {"partner, leaving: the asker stops", personal_partner, true, played("stop", "A@1")},
    {"partner", personal_partner, false, played("stop", "B@2") + played("stop", "A@1")},
};

TEST_F(PersonalAnimation, StopFromEachState) {
  for (const stop_case& c : stop_cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    set(asker, 'A', c.state != personal_alone, 'B');
    // Relies on the order of the state values: together and partner are the two highest, and both
    // are reached only through the partner's consent.
    if (c.state >= personal_together) grant(partner);
    events();
    stop_personal_animation(c.state == personal_partner ? partner : asker, c.quiet);
    EXPECT_EQ(events(), c.sent);
    // Both records must be empty whichever side stopped; a leftover partner id or deadline would
    // tie the slot to a session that no longer plays with it.
    for (uint32_t s : {asker, partner}) {
      const personal_animation p = record(s);
      uint8_t zero[16] = {};
      EXPECT_EQ(p.state, personal_none);
      EXPECT_EQ(p.partner, 0);
      EXPECT_EQ(p.timer_on, 0);
      EXPECT_EQ(p.deadline, 0u);
      EXPECT_EQ(std::memcmp(p.animation_a, zero, 16), 0);
      EXPECT_EQ(std::memcmp(p.animation_b, zero, 16), 0);
    }
  }
}

// A row of the timer table. A looping animation has no end of its own, so its length does not
// count: 'A' with looping 'M' ends after 5000 + 3000 = 8000 ms, and 'B' with 'A' takes the longer
// 5000 and also gives 8000.
struct timer_case {
  const char* name;
  char a, b;
  uint32_t ends_after;  // ms after the consent; 0: never
};

const timer_case timer_cases[] = {
    {"two looping animations never end", 'L', 'M', 0},
    {"a loops: b's length and 3 s", 'L', 'B', 5000},
    {"b loops: a's length and 3 s", 'A', 'M', 8000},
    {"neither loops: the longer and 3 s", 'B', 'A', 8000},
};

TEST_F(PersonalAnimation, TimerOfAnimationsPlayedTogether) {
  for (const timer_case& c : timer_cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    set(asker, c.a, true, c.b);
    grant(partner);
    const personal_animation p = record(asker);
    EXPECT_EQ(p.timer_on, c.ends_after != 0);
    // For a pair that ends, the last millisecond before the deadline; for a looping pair, a time
    // about eleven days ahead, by which a wrongly set timer would have fired.
    const uint32_t last = c.ends_after ? c.ends_after - 1 : 1000000000u;
    expire_personal_timers(io.now + last);
    EXPECT_EQ(record(asker).state, personal_together);
    if (c.ends_after == 0) continue;
    EXPECT_EQ(p.deadline, io.now + c.ends_after);
    EXPECT_EQ(personal_next_deadline(), io.now + c.ends_after);
    events();
    expire_personal_timers(io.now + c.ends_after);
    EXPECT_EQ(events(), played("stop", std::string(1, c.a) + "@1") +
                            played("stop", std::string(1, c.b) + "@2"));
    EXPECT_EQ(record(partner).state, personal_none);
  }
}

TEST_F(PersonalAnimation, TimerSummaryOverSeveralSessions) {
  io.now = 1000;
  set(asker, 'A', false, '-');           // ends at 9000
  set(far_away, 'B', true, 'A', partner);  // withdrawn at 61000
  set(5, 'B', false, '-');               // 6000, but its connection goes
  EXPECT_TRUE(personal_timer_armed());
  EXPECT_EQ(personal_next_deadline(), 6000u);
  // Slot 5 keeps its record and its deadline of 6000, but without a connection it must no longer
  // count in the summary.
  io.active[5] = false;

  io.now = 10000;
  set(viewer, 'L', false, '-');  // no timer; the asker's deadline has passed
  EXPECT_TRUE(personal_timer_armed());
  // The asker's deadline of 9000 lies behind the clock. The summary answers with the present time,
  // 10000, and not with a moment already past.
  EXPECT_EQ(personal_next_deadline(), 10000u);

  expire_personal_timers(10000);
  EXPECT_EQ(record(asker).state, personal_none);
  EXPECT_EQ(record(far_away).state, personal_asking);
  EXPECT_EQ(record(5).state, personal_alone);  // not a valid session
  // The asker's timer is done and slot 5 is left out, so the question of slot 4 is next: 1000 +
  // 60000.
  EXPECT_EQ(personal_next_deadline(), 61000u);

  expire_personal_timers(60999);
  EXPECT_EQ(record(far_away).state, personal_asking);
  expire_personal_timers(61000);
  EXPECT_EQ(record(far_away).state, personal_none);
  EXPECT_FALSE(personal_timer_armed());
  EXPECT_EQ(record(viewer).state, personal_alone);
}

TEST_F(PersonalAnimation, QuestionTimerAcrossTheTickWrap) {
  io.now = 0xFFFFF000u;
  set(asker, 'A', true, 'B');
  const uint32_t deadline = 0xFFFFF000u + personal_question_ms;  // wraps to 55904
  EXPECT_EQ(personal_next_deadline(), deadline);
  // These are 4095, 4096 and 59999 ms after the question. A plain comparison would already expire
  // it at the first, since 0xFFFFFFFF is a larger number than the wrapped deadline 55904.
  for (uint32_t now : {0xFFFFFFFFu, 0u, deadline - 1}) {
    expire_personal_timers(now);
    EXPECT_EQ(record(asker).state, personal_asking) << now;
  }
  events();
  expire_personal_timers(deadline);
  EXPECT_EQ(events(), (lines{"1 menu 0", "2 ask - from 1"}));
}

struct unknown_case {
  char a, b;
  const char* answer;  // the unknown event, or nullptr when it starts
};

TEST_F(PersonalAnimation, RequestChecksBothAnimations) {
  const unknown_case cases[] = {
      {'X', 'B', "1 unknown 10"}, {'A', 'X', "1 unknown 01"}, {'X', 'X', "1 unknown 11"},
      {'-', 'X', "1 unknown 01"}, {'B', '-', nullptr}, {'H', '-', nullptr},
  };
  for (const unknown_case& c : cases) {
    SCOPED_TRACE(std::string(1, c.a) + c.b);
    start_afresh();
    set(asker, 'M', false, '-');
    events();
    // Cleared so that the check after the request proves the activity bit is set by this request,
    // even when an animation turns out to be unknown.
    session_of(asker).set_u32(session_activity_mask, 0);
    EXPECT_EQ(set(asker, c.a, true, c.b, far_away), 0);
    EXPECT_EQ(session_of(asker).u32(session_activity_mask), activity_personal_animation);
    const lines sent = events();
    if (c.answer) {
      // The previous animation plays on.
      EXPECT_EQ(sent, lines{c.answer});
      EXPECT_EQ(record(asker).state, personal_alone);
    } else {
      EXPECT_EQ(record(asker).state, personal_asking);
      EXPECT_EQ(record(asker).partner, session_id(far_away));
    }
  }
}

TEST_F(PersonalAnimation, UnknownAnswerRepeatsTheRequest) {
  uint8_t job[39];
  // Since 13 is odd, the bytes copied into the answer all differ from one another, so a shifted
  // copy would fail the comparison. They match no stored animation, so both missing flags are set
  // after the 35 repeated bytes.
  for (uint32_t i = 0; i < sizeof job; ++i) job[i] = uint8_t(i * 13 + 1);
  put_u32le(job, REQUEST_TYPE_SET_PERSONAL_ANIMATION);
  ASSERT_EQ(treat_request_set_personal_animation(6, asker, job), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  const std::vector<uint8_t>& e = io.sent[0].job;
  ASSERT_EQ(e.size(), 41u);
  EXPECT_EQ(get_u32le(e.data()), uint32_t(EVENT_TYPE_PERSONAL_ANIMATION_UNKNOWN));
  EXPECT_EQ(std::memcmp(e.data() + 4, job + 4, 35), 0);
  EXPECT_EQ(e[39], 1);
  EXPECT_EQ(e[40], 1);
}

TEST_F(PersonalAnimation, AcceptedAnimationsAreTouched) {
  uint8_t a[16];
  signature(a, 'A');
  const int64_t before = head_of(animation_container_kind, a).stamp;
  // The clock moves on a day so that a renewed stamp is clearly greater than the one written when
  // the animation was stored.
  test::fake_filetime += test::one_day;
  set(asker, 'A', false, '-');
  EXPECT_GT(head_of(animation_container_kind, a).stamp, before);
  // Stored above level 0 only: accepted, nothing to touch, and it plays
  // for no time at all.
  {
    test::trace_capture trace;
    EXPECT_EQ(set(asker, 'H', false, '-'), 0);
    EXPECT_NE(trace.text().find("not stored at level 0"), std::string::npos) << trace.text();
  }
  EXPECT_EQ(record(asker).state, personal_alone);
}

TEST_F(PersonalAnimation, InvalidSessions) {
  reset_session_state(9);
  EXPECT_EQ(set(9, 'A', false, '-'), -1);
  EXPECT_EQ(session_of(9).u32(session_activity_mask), 0u);
  // Consent from a slot that is not logged in is ignored with 0, whereas the set request above
  // gives -1. Neither may send a job.
  EXPECT_EQ(grant(9), 0);
  EXPECT_TRUE(io.sent.empty());
}

}  // namespace
}  // namespace tavrin

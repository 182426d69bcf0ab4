// The voice mixer over sessions placed in the move relay: who hears whom at
// which gain, the detail lists, volumes and bans, the session's end, the
// refusal of malformed packets, and the voice workers' output beside the
// ticking thread's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>

#include "server/core/ban_flags.h"
#include "server/core/server_hooks.h"
#include "server/services/avatar_requests.h"
#include "server/voice/voice_neighbours.h"
#include "tests/support/dispatched_job.h"
#include "tests/support/session_end.h"
#include "voice_fixture.h"

namespace tavrin::test {
namespace {

using detail_list = std::vector<std::pair<uint16_t, int16_t>>;

TEST(VoiceGain, FallsLinearlyFromUnityAtZeroToNothingAtFiftyMetres) {
  struct row {
    float metres;
    int32_t volume;
    int32_t gain;
  };
  // The gain is 65536 * (1 - metres / 50) * volume / 100 with the fraction cut off: 10 m at 100
  // gives 52428.8, so 52428, and 25 m at 50 gives 65536 * 0.5 * 0.5 = 16384. At 49.99 m a gain of
  // 13 remains.
  const row rows[] = {{0, 100, 65536}, {10, 100, 52428}, {25, 50, 16384}, {49.99f, 100, 13}, {50, 100, 0}, {10, 0, 0}};
  for (const row& r : rows) EXPECT_EQ(voice_gain(r.metres, r.volume), r.gain) << r.metres << " m " << r.volume;
}

TEST_F(VoiceMixTest, TwoSessionsTenMetresApartHearEachOtherButNotThemselves) {
  place(1, {0});
  place(2, {10});
  speak(1);
  speak(2);
  mix_voice();
  std::map<uint32_t, received_voice> got = take_received();
  ASSERT_EQ(got.size(), 2u);
  for (auto [listener, speaker] : {std::pair{1u, 2u}, std::pair{2u, 1u}}) {
    ASSERT_EQ(got[listener].streams.size(), 1u) << listener;
    ASSERT_EQ(got[listener].details.size(), 1u) << listener;
    // One entry, naming the other session, shows that a speaker is not listed to itself. The level
    // is that of the first frame, as both have sent one packet.
    EXPECT_EQ(entries(got[listener].details[0]), (detail_list{{session_id(speaker), level_of_frame(0)}}));
    const std::vector<uint8_t>& stream = got[listener].streams[0];
    EXPECT_EQ(get_u32le(stream.data() + 4), 0u) << "the first frame of the listener's stream";
    EXPECT_EQ(stream.size(), 12u + get_u32le(stream.data() + 8));
    voice_listener* l = find_voice_listener(listener);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->speakers.size(), 1u);
    EXPECT_EQ(l->speakers[0].speaker, speaker);
    // 10 m at volume 100 gives 52428, the value of the table test above.
    EXPECT_EQ(voice_gain(l->speakers[0].distance, l->speakers[0].volume), 52428);
  }
}

TEST_F(VoiceMixTest, WhoIsListedByDistanceSeatsAndAllowances) {
  struct row {
    const char* what;
    avatar_at speaker, listener;
    bool listed;
    float distance;
  };
  constexpr uint32_t vehicle = 7;
  constexpr uint8_t never_resolved = 0x02;
  // Seats are in millimetres, so 0 and 3000 in one vehicle are 3 m apart although the avatars
  // stand 400 m apart. For an unresolved seat 114 m are taken off the distance: 160 - 114 = 46 is
  // within 50, while 170 - 114 = 56 is not.
  const row rows[] = {
      {"50.0 m: listed with gain 0", {0}, {50}, true, 50},
      {"one vehicle: the seats' distance, not the places'", {0, vehicle, 0}, {400, vehicle, 3000}, true, 3},
      {"an unresolved seat adds 114 m", {0, 9, 0, never_resolved}, {160}, true, 46},
      {"beyond the allowance", {0, 9, 0, never_resolved}, {170}, false, 0},
      {"60 m", {0}, {60}, false, 0},
  };
  for (const row& r : rows) {
    place(1, r.speaker);
    place(2, r.listener);
    speak(1);
    mix_voice();
    std::map<uint32_t, received_voice> got = take_received();
    EXPECT_EQ(got.count(1), 0u) << r.what << ": the speaker hears nobody";
    if (r.listed) {
      ASSERT_EQ(got[2].details.size(), 1u) << r.what;
      EXPECT_EQ(entries(got[2].details[0]), (detail_list{{session_id(1), level_of_frame(0)}})) << r.what;
      EXPECT_EQ(got[2].streams.size(), 1u) << r.what;
      EXPECT_NEAR(find_voice_listener(2)->speakers[0].distance, r.distance, 0.01) << r.what;
    } else {
      EXPECT_EQ(got.count(2), 0u) << r.what;
    }
    // A speaker's first packet looks for neighbours, and the next search comes only at the 17th.
    // Emptying the tables makes the next row's packet a first one again, restarting the numbering
    // keeps its level that of frame 0, and ending the relays drops the carriers.
    reset_voice_tables();
    sequence_.clear();
    end_session_relays();
  }
}

TEST_F(VoiceMixTest, AnAdministratorWithTokenOneHearsAroundItsViewPosition) {
  place(1, {0});
  place(2, {500});
  session_of(2).set_u8(session_admin_flags + admin_token_hears_view, 1);
  // The camera holds millimetres shifted left by 8 and is written under the session lock, as the
  // fixture does for the seats.
  auto view_at = [](float metres) {
    section_guard guard(session_lock());
    relay_record(2).camera[0] = uint32_t(metres * 1000.0f) << 8;
  };
  view_at(160);  // within 114 + 50 m of the speaker: a neighbour at 0 m
  speak(1);
  // The listener exists after speak alone: the arriving packet makes the entry, before a mix has
  // run.
  ASSERT_NE(find_voice_listener(2), nullptr);
  EXPECT_EQ(find_voice_listener(2)->speakers[0].distance, 0.0f);
  view_at(100);  // the mix keeps it within 114 m
  mix_voice();
  std::map<uint32_t, received_voice> got = take_received();
  EXPECT_EQ(got[2].details.size(), 1u);
  // 120 m would still pass the 164 m used when looking for neighbours, but not the mixer's 114 m.
  // The second packet does not refresh the neighbours, so it is the mix that removes the entry and
  // sends nothing.
  view_at(120);
  speak(1);
  mix_voice();
  EXPECT_TRUE(find_voice_listener(2)->speakers.empty());
  EXPECT_EQ(take_received().count(2), 0u);
}

TEST_F(VoiceMixTest, AListenerAtVoiceVolumeZeroGetsOnlyTheDetail) {
  place(1, {0});
  place(2, {10});
  session_of(2).set_u32(session_voice_volume, 0);
  for (int tick = 0; tick < 3; ++tick) {
    speak(1);
    mix_voice();
  }
  std::map<uint32_t, received_voice> got = take_received();
  EXPECT_TRUE(got[2].streams.empty());
  // One detail per tick, although the listener's own volume of 0 stops the stream.
  EXPECT_EQ(got[2].details.size(), 3u);
}

TEST_F(VoiceMixTest, OnlyTheFirstBroadcasterVolumeOfATickMutesAndTheMutedSpeakerStaysListed) {
  place(1, {0});
  place(2, {10});
  speak(1);
  mix_voice();
  // Throws away the first tick's jobs, so the counts below cover the two muted ticks.
  take_received();
  // The job is 10 bytes: the type, the speaker's 16-bit session id at 4 and the volume at 6.
  auto set_volume = [](uint32_t volume) {
    uint8_t job[10];
    put_u32le(job, REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME);
    put_u16le(job + 4, session_id(1));
    put_u32le(job + 6, volume);
    EXPECT_EQ(treat_request_set_voice_broadcaster_volume(2, 2, job), 0);
  };
  // Both calls come before the next mix. The first one counts and the second is dropped, not kept
  // for later, so the volume is still 0 on the second tick.
  set_volume(0);
  set_volume(100);
  for (int tick = 0; tick < 2; ++tick) {
    speak(1);
    mix_voice();
    EXPECT_EQ(find_voice_listener(2)->speakers[0].volume, 0) << tick;
  }
  std::map<uint32_t, received_voice> got = take_received();
  ASSERT_EQ(got[2].details.size(), 2u);
  EXPECT_EQ(entries(got[2].details[1]).size(), 1u) << "muted, still listed";
  // A muted speaker does not end the stream: the listener still gets one stream job per tick.
  EXPECT_EQ(got[2].streams.size(), 2u);
  // A volume above 100 counts as 100.
  set_volume(250);
  speak(1);
  mix_voice();
  EXPECT_EQ(find_voice_listener(2)->speakers[0].volume, 100);
}

TEST_F(VoiceMixTest, BanBitsSilenceTheSpeakerOrDeafenTheListener) {
  struct row {
    const char* what;
    uint32_t speaker_bans, listener_bans;
    size_t listed;  // of the two speakers; 0: the listener receives nothing
  };
  const row rows[] = {{"no bans", 0, 0, 2},
                      {"bit 2: the speaker is not heard nor listed", ban_withholds_own, 0, 1},
                      {"bit 4: the listener hears nothing", 0, ban_withholds_others, 0}};
  for (const row& r : rows) {
    place(1, {0});
    place(2, {10});
    place(3, {20});
    write_ban_flags(1, r.speaker_bans);
    write_ban_flags(2, r.listener_bans);
    speak(1);
    speak(3);
    mix_voice();
    std::map<uint32_t, received_voice> got = take_received();
    if (r.listed == 0) {
      EXPECT_EQ(got.count(2), 0u) << r.what;
    } else {
      ASSERT_EQ(got[2].details.size(), 1u) << r.what;
      detail_list list = entries(got[2].details[0]);
      EXPECT_EQ(list.size(), r.listed) << r.what;
      // Entries are read from the last, so with both speakers the list runs 3, 1 and ends with
      // session 1. With speaker 1 withheld the sum is 1 + 2 = 3, the one left.
      EXPECT_EQ(list.back().first, session_id(1 + 2 * (r.listed == 1))) << r.what;
    }
    // The ban flags are not part of the voice tables, so the resets below would leave them set.
    write_ban_flags(1, 0);
    write_ban_flags(2, 0);
    reset_voice_tables();
    sequence_.clear();
    end_session_relays();
  }
}

TEST_F(VoiceMixTest, DistancesRefreshEverySixteenthPacketAndTheStartFlagMarksTheSession) {
  place(1, {0});
  uint32_t seq = 0;
  std::vector<uint8_t> job = voice_job(seq++, packets_[0], 1);
  ASSERT_EQ(dispatched_result(1, job), 0);
  EXPECT_NE(session_of(1).u32(session_activity_mask) & activity_started_talking, 0u);
  // Session 2 arrives after the first packet, whose search found nobody. Packets 2 to 16 make no
  // new search, so it stays unknown until the packet with sequence 16, the 17th.
  place(2, {10});
  for (; seq < 16; ++seq) {
    ASSERT_EQ(dispatched_result(1, voice_job(seq, packets_[seq])), 0);
    EXPECT_EQ(find_voice_listener(2), nullptr) << "packet " << seq + 1;
  }
  ASSERT_EQ(dispatched_result(1, voice_job(seq, packets_[seq])), 0);
  ASSERT_NE(find_voice_listener(2), nullptr) << "packet 17 refreshes";
}

TEST_F(VoiceMixTest, AClosedSessionLeavesNoRingListenerOrEntry) {
  place(1, {0});
  place(2, {10});
  place(3, {20});
  for (uint32_t s : {1u, 2u, 3u}) speak(s);
  mix_voice();
  take_received();
  // Runs the step by its name from the session-released hooks instead of calling the function, so
  // the test also fails if the voice release is not registered there.
  run_session_end_step(core_hooks().on_session_released, "release_voice_session", 2);
  EXPECT_EQ(speaker_ring(2), nullptr);
  EXPECT_EQ(find_voice_listener(2), nullptr);
  for (auto& l : voice_listeners())
    for (const voice_speaker_entry& e : l->speakers) EXPECT_NE(e.speaker, 2u) << "listener " << l->session;
  speak(1);
  speak(3);
  mix_voice();
  std::map<uint32_t, received_voice> got = take_received();
  EXPECT_EQ(got.count(2), 0u);
  // Sessions 1 and 3 are 20 m apart and go on hearing each other, so the release took away nothing
  // of theirs.
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(VoiceMixTest, MalformedPacketsAndSessionsThatAreNotLoggedInAreRefused) {
  place(1, {0});
  // Sets the job's size and the length it claims separately, so the two can disagree. A job under
  // 16 bytes ends before the length field is complete, so none is written.
  auto with_length = [&](uint32_t size, uint32_t length) {
    std::vector<uint8_t> job(size, 0);
    put_u32le(job.data(), REQUEST_TYPE_VOICE_DATA);
    if (size >= 16) put_u32le(job.data() + 12, length);
    return job;
  };
  struct row {
    const char* what;
    std::vector<uint8_t> job;
    int32_t result;
  };
  // 117 bytes is exactly 16 + 101, so that row can fail only for a length above 100. The fourth
  // row has 55 bytes and claims 40, one more than follow its head. A length of 0 is accepted.
  const row rows[] = {
      {"12 bytes", with_length(12, 0), -1},
      {"15 bytes", with_length(15, 0), -1},
      {"length 101", with_length(117, 101), -1},
      {"16 + length - 1", with_length(16 + 39, 40), -1},
      {"16 + length", voice_job(0, packets_[0]), 0},
      {"an empty packet", with_length(16, 0), 0},
  };
  for (const row& r : rows) EXPECT_EQ(dispatched_result(1, r.job), r.result) << r.what;
  EXPECT_EQ(dispatched_result(5, voice_job(0, packets_[0])), -1) << "not logged in";
  session_of(1).set_u8(session_admin_flags + admin_token_voice_ignored, 1);
  EXPECT_EQ(dispatched_result(1, voice_job(1, packets_[1])), 0);
  // The two accepted rows of the table, the full packet and the empty one, make the count 2. The
  // ignored packet is answered with 0 all the same.
  EXPECT_EQ(speaker_ring(1)->packets, 2u) << "an ignored session's packet does not count";
}

// put_job from the voice workers at once; the connections the fixture's
// transport holds active stay so.
class locked_server_io : public fake_server_io {
 public:
  explicit locked_server_io(const fake_server_io& from) { std::copy_n(from.active, session_count, active); }
  void put_job(channel_number channel, connection_number connection, const uint8_t* job,
               uint32_t size) override {
    // The base class appends to its list of sent jobs, so calls from several workers must take
    // turns.
    std::lock_guard<std::mutex> hold(mutex_);
    fake_server_io::put_job(channel, connection, job, size);
  }

 private:
  std::mutex mutex_;
};

// The frames each entry reads, as each speaker's own ring would give them
// read one entry after the other (listeners in table order, entries from the
// last): a twin ring per speaker gets the same packets, one a speaker sends
// two or three times per tick (its readers fall behind and skip frames), one
// whose packet arrives a tick late, after the one behind it, while its
// readers are still a frame behind both, and listeners who start hearing
// midway.
TEST_F(VoiceMixTest, EveryEntryReadsTheFramesOfItsSpeakersOwnRingInTableOrder) {
  constexpr uint32_t speakers = 3, listeners = 6, ticks = 140;
  locked_server_io locked(io);  // the workers put jobs at once
  auto read_in_table_order = [&] {
    // Nine sessions at 3 to 27 m, all within hearing of each other, so the first packets make the
    // listeners without help.
    for (uint32_t s = 1; s <= speakers + listeners; ++s) place(s, {float(s * 3)});
    std::map<uint32_t, voice_jitter_buffer> twins;
    for (uint32_t s = 1; s <= speakers; ++s) voice_jitter_init(twins[s]);
    // Keyed by listener and speaker, as listeners of one ring read at their own positions.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> twin_cursors;
    // A packet the decoder refuses (a code-3 frame without its count byte)
    // is concealed and read as silence, as a lost one is.
    const std::vector<uint8_t> refused_packet = {0xff};
    // Gives the same packet to the server and to the twin ring, so any difference afterwards comes
    // from how they are read.
    auto send = [&](uint32_t speaker, uint32_t seq, bool refused = false) {
      const std::vector<uint8_t>& packet = refused ? refused_packet : packets_[seq % packets_.size()];
      std::vector<uint8_t> job = voice_job(seq, packet);
      ASSERT_EQ(treat_request_voice_data(0, speaker, uint32_t(job.size()), job.data()), 0);
      voice_jitter_put(twins[speaker], seq, uint32_t(packet.size()), packet.data());
    };
    uint32_t skipped_reads = 0, lost = 0, refused = 0, fast_seq = 0, slow_seq = 0, held = 0;
    for (uint32_t tick = 0; tick < ticks; ++tick) {
      // A reader takes one frame per tick while this speaker sends two or three, so the ring runs
      // ahead and its readers must skip.
      for (uint32_t n = tick % 5 == 0 ? 3 : 2; n > 0; --n) send(1, fast_seq++);
      // The spare packet leaves one frame in hand, which gives a late packet time to arrive. On
      // tick 3 packet 4 is held and 5 is sent; on tick 4 packet 4 comes in just as the readers
      // reach it.
      if (tick == 0) send(2, slow_seq++);  // its readers start a frame behind
      if (tick % 7 == 3) {
        held = slow_seq++;  // arrives a tick late, after the one behind it
        send(2, slow_seq++);
      } else {
        if (tick % 7 == 4) send(2, held);
        send(2, slow_seq++);
      }
      // The sequence is the tick number, so a tick without a packet leaves a gap that the ring
      // must treat as lost. Where both conditions meet, as on tick 60, the packet is lost and not
      // refused.
      if (tick % 11 != 5) send(3, tick, tick % 13 == 8);
      if (tick % 11 == 5) ++lost;
      if (tick % 11 != 5 && tick % 13 == 8) ++refused;
      if (tick == 40 || tick == 90) {
        // Tick 40 gives slot 10 and tick 90 gives slot 11, as 90 / 40 is 2. The entry starts at
        // cursor 0, far behind a ring that has been running for a while.
        const uint32_t slot = speakers + listeners + tick / 40;
        place(slot, {float(slot * 3)});
        voice_listener& late = voice_listener_made(slot);
        if (late.speakers.empty()) late.speakers.push_back({1, 0, 5.0f, 100});
      }
      // Worked out before mix_voice, while the listeners and their entries still stand as the
      // mixer will find them.
      std::map<uint32_t, detail_list> expected;
      for (auto& listener : voice_listeners()) {
        detail_list& list = expected[listener->session];
        // From the last entry to the first, the mixer's own order. Entries share a speaker's ring
        // and decoder, so reading in another order could give other frames.
        for (size_t i = listener->speakers.size(); i-- > 0;) {
          const voice_speaker_entry& e = listener->speakers[i];
          uint32_t& cursor = twin_cursors[{listener->session, e.speaker}];
          // The position a read starts from: the reader's cursor, or the oldest frame in the ring
          // if the cursor has fallen behind it. A plain read ends at from + 1, so from + 2 means a
          // frame was passed over.
          const uint32_t from = std::max(cursor, twins[e.speaker].tail_seq);
          const int16_t* pcm = voice_jitter_take(twins[e.speaker], cursor);
          if (cursor == from + 2) ++skipped_reads;
          if (!pcm) continue;
          // Starting at 0 means a frame without a positive sample reports level 0, not a negative
          // one.
          int16_t level = 0;
          for (uint32_t k = 0; k < voice_frame_samples; ++k) level = std::max(level, pcm[k]);
          list.push_back({session_id(e.speaker), level});
        }
      }
      mix_voice();
      // The workers may still be sending and moving cursors after mix_voice returns, so neither
      // can be compared before this.
      wait_for_voice_work();
      std::map<uint32_t, received_voice> got = take_received(locked);
      for (auto& [listener, list] : expected) {
        if (list.empty()) {
          EXPECT_TRUE(got[listener].details.empty()) << "tick " << tick << " listener " << listener;
          continue;
        }
        ASSERT_EQ(got[listener].details.size(), 1u) << "tick " << tick << " listener " << listener;
        EXPECT_EQ(entries(got[listener].details[0]), list) << "tick " << tick << " listener " << listener;
      }
      for (auto& listener : voice_listeners())
        for (const voice_speaker_entry& e : listener->speakers)
          EXPECT_EQ(e.cursor, (twin_cursors[{listener->session, e.speaker}])) << "tick " << tick;
    }
    // Without these the test could pass though no frame was skipped, lost or refused, and so prove
    // nothing about those cases.
    EXPECT_GT(skipped_reads, 0u) << "some reader fell behind and skipped a frame";
    EXPECT_GT(lost, 0u);
    EXPECT_GT(refused, 0u);
    // The twins belong to the test, so reset_voice_tables does not reach their decoders.
    for (auto& [speaker, twin] : twins) release_voice_decoder(twin);
  };
  for (uint32_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    set_voice_worker_count(workers);
    reset_voice_tables();
    read_in_table_order();
  }
  // The local transport is about to go out of scope, so the fixture's own is put back first.
  set_server_io(&io);
}

// The mixer reads every session's place and ban flags once at a tick's
// start. Against it, the mix of each tick as the per-entry queries give it
// (voice_distance_between, hears_around_view and read_ban_flags asked for
// each entry as the mixer reaches it), over twin rings and twin encoders:
// avatars on foot, on one carrier and on a carrier whose seats are never
// resolved, administrators hearing around a view position, every place, view
// and ban moving between ticks, entries crossing 50 m both ways, speakers
// and listeners ending between ticks and their slots coming back. The
// ticking thread alone, then 1, 2 and 4 workers decoding, planning and
// coding while it goes on.
TEST_F(VoiceMixTest, PlacesAndBansReadOnceATickMixAsPerEntryQueriesDo) {
  locked_server_io locked(io);  // the workers put jobs at once
  auto mix_against_per_entry_queries = [&] {
    constexpr uint32_t first = 1, sessions = 14, speakers = 6, ticks = 90;
    constexpr uint32_t carrier = 7, never_resolved_carrier = 9;
    constexpr uint8_t never_resolved = 0x02;
    // A fixed seed, so each worker count meets the same places, bans and endings, and a failure
    // can be repeated.
    std::mt19937 random(108);
    auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
    auto move_all = [&] {
      for (uint32_t s = first; s < first + sessions; ++s) {
        // Places run from 0 to 129.9 m in steps of 0.1 m, so pairs cross the 50 m limit in both
        // directions.
        avatar_at a{float(pick(1300)) * 0.1f};
        if (pick(5) == 0) a.carrier = carrier, a.seat_x = int16_t(pick(120000)) - 60000;
        if (pick(7) == 0) a.carrier = never_resolved_carrier, a.carrier_flags = never_resolved;
        // One session in six gets -1, 0 or 1, the values around the test for a volume above zero.
        // It must be written after place, which sets the volume to 100.
        const int32_t volume = pick(6) == 0 ? int32_t(pick(3)) - 1 : 100;
        place(s, a);
        session_of(s).set_u32(session_voice_volume, uint32_t(volume));
        session_of(s).set_u8(session_admin_flags + admin_token_hears_view, pick(4) == 0);
        {
          section_guard guard(session_lock());
          relay_record(s).camera[0] = uint32_t(float(pick(3000)) * 100.0f) << 8;
        }
        // The value is 0, 2 or 4: a session is withheld from others or deaf, but not both at once.
        write_ban_flags(s, pick(4) == 0 ? (pick(2) + 1) * 2 : 0);
      }
    };
    std::map<uint32_t, voice_jitter_buffer> twins;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> twin_cursors;
    // An Opus encoder carries state from frame to frame, so the bytes match only if a listener's
    // twin codes the same frames in the same order as the mixer's encoder.
    std::map<uint32_t, opus_encoder_state*> twin_encoders;
    std::map<uint32_t, uint32_t> twin_sequences;
    for (uint32_t s = first; s < first + speakers; ++s) voice_jitter_init(twins[s]);
    // A session ends: its ring, its listener and the entries naming it go;
    // the slot speaks or listens again as a new session would.
    auto end_session = [&](uint32_t s) {
      release_voice_session(s);
      if (twins.count(s)) {
        release_voice_decoder(twins[s]);
        voice_jitter_init(twins[s]);
      }
      std::erase_if(twin_cursors, [&](const auto& c) { return c.first.first == s || c.first.second == s; });
      if (twin_encoders.count(s)) release_voice_encoder(twin_encoders[s]);
      twin_encoders.erase(s);
      twin_sequences.erase(s);
    };
    uint32_t removed = 0, withheld = 0, deaf = 0, viewed = 0, came_back = 0;
    std::set<uint32_t> ended;
    move_all();
    for (uint32_t tick = 0; tick < ticks; ++tick) {
      for (uint32_t s = first; s < first + speakers; ++s) {
        // Taken before speak, which moves the number on; the twin ring must get the packet under
        // the same one.
        const uint32_t seq = sequence_[s];
        speak(s);
        const std::vector<uint8_t>& packet = packets_[seq % packets_.size()];
        voice_jitter_put(twins[s], seq, uint32_t(packet.size()), packet.data());
      }
      // Sessions 1 to 9 end on ticks 6, 16 and so on up to 86, which covers the six speakers and
      // three that only listen. It comes after the packets, so a speaker's newest packet goes with
      // its ring.
      if (tick % 10 == 6) {
        const uint32_t s = first + (tick / 10) % sessions;
        end_session(s);
        EXPECT_EQ(find_voice_listener(s), nullptr);
        EXPECT_EQ(speaker_ring(s), nullptr);
        ended.insert(s);
      }
      // Places and bans change after the packets made or refreshed entries and before the mix, so
      // an entry can be out of range by the time the mixer reaches it.
      if (tick % 3 == 0) move_all();
      // The tick as the per-entry queries give it.
      std::map<uint32_t, std::vector<std::vector<uint8_t>>> expected;
      std::vector<std::pair<uint32_t, std::vector<uint32_t>>> expected_entries;
      for (auto& listener : voice_listeners()) {
        const uint32_t l = listener->session;
        came_back += ended.erase(l);
        if (!twin_encoders.count(l)) {
          create_opus_encoder(twin_encoders[l], int32_t(voice_sample_rate), 1, false);
          set_opus_bitrate(twin_encoders[l], voice_bitrate);
        }
        std::vector<uint32_t> kept;
        int16_t mix[voice_frame_samples] = {};
        detail_list list;
        for (size_t i = listener->speakers.size(); i-- > 0;) {
          const voice_speaker_entry& e = listener->speakers[i];
          const bool near = voice_distance_between(l, e.speaker) <= voice_radius;
          if (!near && !hears_around_view(l, e.speaker)) {
            ++removed;
            twin_cursors.erase({l, e.speaker});  // a new entry reads from the ring's oldest frame
            continue;
          }
          // Counts entries out of range by distance and kept only because of the view position.
          viewed += !near;
          // The loop runs backwards, so inserting at the front restores table order for the
          // comparison at the end of the tick.
          kept.insert(kept.begin(), e.speaker);
          // The frame is taken before the speaker's ban is looked at, so a withheld speaker's
          // frames are used up and the cursor keeps pace.
          const int16_t* pcm = voice_jitter_take(twins[e.speaker], twin_cursors[{l, e.speaker}]);
          if (!pcm) continue;
          if (read_ban_flags(e.speaker) & ban_withholds_own) {
            ++withheld;
            continue;
          }
          const int32_t gain = voice_gain(e.distance, e.volume);
          // A sample of 1000 at gain 52428 adds 1000 * 52428 >> 16 = 799. The sum is clamped after
          // each speaker and not once at the end, so a loud mix depends on the order of the
          // entries.
          for (uint32_t k = 0; k < voice_frame_samples; ++k)
            mix[k] = int16_t(std::clamp(int32_t(mix[k]) + ((int32_t(pcm[k]) * gain) >> 16), -32768, 32767));
          // A full list does not stop the mixing: later speakers are heard without being listed.
          if (list.size() < voice_detail_max)
            list.push_back({session_id(e.speaker), *std::max_element(pcm, pcm + voice_frame_samples)});
        }
        expected_entries.push_back({l, kept});
        // The check comes after the frames were read and the entries sorted out, so a deaf
        // listener's cursors still advance. Its encoder and stream number do not.
        if (read_ban_flags(l) & ban_withholds_others) {
          deaf += !list.empty();
          continue;
        }
        if (list.empty()) continue;
        // The cast makes a stored -1 count as below zero; read as unsigned it would be a huge
        // volume. Without a stream the encoder is not fed either.
        if (int32_t(session_of(l).u32(session_voice_volume)) > 0) {
          uint8_t packet[voice_packet_max];
          int32_t n = encode_opus_frame(twin_encoders[l], voice_frame_bytes, mix, int32_t(voice_packet_max), packet);
          if (n > 0) {
            std::vector<uint8_t> job(12 + uint32_t(n));
            put_u32le(job.data(), EVENT_TYPE_VOICE_DATA);
            // Counts coded packets and not ticks, so a silent or deaf stretch leaves no gap in the
            // listener's stream numbers.
            put_u32le(job.data() + 4, twin_sequences[l]++);
            put_u32le(job.data() + 8, uint32_t(n));
            std::copy_n(packet, n, job.begin() + 12);
            // The stream goes in before the detail, and the comparison below is by order, so the
            // mixer must send them that way round.
            expected[l].push_back(job);
          }
        }
        std::vector<uint8_t> detail(8 + 4 * list.size());
        put_u32le(detail.data(), EVENT_TYPE_VOICE_DATA_DETAIL);
        put_u32le(detail.data() + 4, uint32_t(list.size()));
        for (size_t i = 0; i < list.size(); ++i) {
          put_u16le(detail.data() + 8 + 4 * i, list[i].first);
          put_u16le(detail.data() + 10 + 4 * i, uint16_t(list[i].second));
        }
        expected[l].push_back(detail);
      }
      mix_voice();
      wait_for_voice_work();
      std::map<uint32_t, std::vector<std::vector<uint8_t>>> got;
      for (const sent_job& s : locked.sent)
        if (s.channel == 0) got[s.session].push_back(s.job);
      locked.sent.clear();
      EXPECT_TRUE(got == expected) << "tick " << tick;
      for (auto& [l, kept] : expected_entries) {
        voice_listener* listener = find_voice_listener(l);
        ASSERT_NE(listener, nullptr);
        std::vector<uint32_t> left;
        for (const voice_speaker_entry& e : listener->speakers) left.push_back(e.speaker);
        EXPECT_EQ(left, kept) << "tick " << tick << " listener " << l;
      }
    }
    // Random moves might miss a case. These make sure that removal, both bans, the view position
    // and returning slots did occur.
    EXPECT_GT(removed, 0u);
    EXPECT_GT(withheld, 0u);
    EXPECT_GT(deaf, 0u);
    EXPECT_GT(viewed, 0u);
    EXPECT_GT(came_back, 2u) << "ended slots listen again";
    for (auto& [s, twin] : twins) release_voice_decoder(twin);
    for (auto& [l, encoder] : twin_encoders) release_voice_encoder(encoder);
    for (uint32_t s = first; s < first + sessions; ++s) write_ban_flags(s, 0);
  };
  for (uint32_t workers : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    set_voice_worker_count(workers);
    reset_voice_tables();
    // Restarts the speakers' numbering, so the run for each worker count sends the same packets
    // from sequence 0.
    sequence_.clear();
    mix_against_per_entry_queries();
  }
  set_server_io(&io);
}

TEST_F(VoiceMixTest, TheWorkersSendEachListenerTheBytesOfTheSingleThreadOrder) {
  constexpr uint32_t speakers = 4, listeners = 300, ticks = 12;
  locked_server_io locked(io);
  for (uint32_t s = 1; s <= speakers + listeners; ++s) {
    // The local transport copied the active flags before the sessions were placed, and place marks
    // slots from 64 on only in the fixture's transport, so they are set here too.
    locked.active[s] = true;
    place(s, {float(s % 40)});
  }
  auto run = [&](uint32_t workers) {
    set_voice_worker_count(workers);
    reset_voice_tables();
    sequence_.clear();
    locked.sent.clear();
    for (uint32_t tick = 0; tick < ticks; ++tick) {
      for (uint32_t s = 1; s <= speakers; ++s) speak(s);
      // Fills in by hand the entries that are not there yet, so each of the 300 listeners has all
      // four speakers whatever the search on arrival found. The search for an existing entry keeps
      // a speaker from being mixed twice.
      for (uint32_t l = speakers + 1; l <= speakers + listeners; ++l)
        for (uint32_t s = 1; s <= speakers; ++s) {
          voice_listener& listener = voice_listener_made(l);
          bool has = false;
          for (const voice_speaker_entry& e : listener.speakers) has |= e.speaker == s;
          if (!has) listener.speakers.push_back({s, 0, voice_distance_between(l, s), 100});
        }
      mix_voice();
    }
    // The ticks above run on without a wait, so one may start while workers still code an earlier
    // one. This is the single wait before the jobs are read.
    wait_for_voice_work();
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> by_session;
    // Workers may send to different sessions in any order. Grouping by session leaves the order
    // within one session, which has to match the single thread's.
    for (const sent_job& j : locked.sent) by_session[j.session].push_back(j.job);
    return by_session;
  };
  auto single = run(0);
  auto pooled = run(4);
  EXPECT_EQ(single.size(), speakers + listeners);
  // One stream and one detail on each of the 12 ticks make 24 jobs.
  EXPECT_EQ(single[speakers + listeners].size(), 2 * ticks);
  EXPECT_TRUE(single == pooled);
  set_server_io(&io);
}

}  // namespace
}  // namespace tavrin::test

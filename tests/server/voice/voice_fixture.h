// tests/server/voice/voice_fixture.h: the voice mixer over a fresh server
// database with a fake server_io: avatars placed in the move relay metres
// east of the origin (seated when asked), real voice packets of a 440 Hz
// tone, the jobs each session received, and the mixer's tables emptied
// after each test. The voice workers are off (the ticking thread codes).
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "audio/opus_codec.h"
#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/session_places.h"
#include "server/core/sessions.h"
#include "server/voice/voice_mix.h"
#include "server/voice/voice_requests.h"
#include "server/voice/voice_tables.h"
#include "server/voice/voice_workers.h"
#include "server/world/relay_records.h"
#include "tests/audio/voice_packets.h"
#include "tests/server/world/world_fixture.h"

namespace tavrin::test {

struct avatar_at {
  float metres = 0;
  uint32_t carrier = 0;
  int16_t seat_x = 0;
  uint8_t carrier_flags = 0;
};

// A job as the session received it, split: a mixed stream or a detail.
struct received_voice {
  std::vector<std::vector<uint8_t>> streams;  // EVENT_TYPE_VOICE_DATA jobs
  std::vector<std::vector<uint8_t>> details;  // EVENT_TYPE_VOICE_DATA_DETAIL jobs
};

class VoiceMixTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    set_voice_worker_count(0);
    packets_ = voice_packets(40);
  }
  void TearDown() override {
    reset_voice_tables();
    set_voice_worker_count(default_voice_worker_count());
    WorldDatabaseTest::TearDown();
    for (uint32_t s = 64; s < session_count; ++s)
      if (session_of(s).login_state() != login_new) reset_session_state(s);
  }

  // The slot logs in, hears at 100 % and enters the relay at its place.
  void place(uint32_t slot, const avatar_at& a) {
    if (slot >= 64) io.active[slot] = true;
    session_of(slot).set_login_state(login_done);
    session_of(slot).set_u32(session_voice_volume, 100);
    uint8_t at[16] = {};
    put_u32le(at, uint32_t(a.metres * 1000.0f) << 8);
    start_session_relay(slot, at);
    section_guard guard(session_lock());
    uint8_t* move = relay_record(slot).move;
    put_u16le(move + move_seat_x, uint16_t(a.seat_x));
    put_u32le(move + move_carrier_id, a.carrier);
    move[move_carrier_flags] = a.carrier_flags;
  }

  static std::vector<uint8_t> voice_job(uint32_t seq, const std::vector<uint8_t>& packet, uint8_t start = 0) {
    std::vector<uint8_t> job(voice_request_head + packet.size(), 0);
    put_u32le(job.data(), REQUEST_TYPE_VOICE_DATA);
    put_u32le(job.data() + request_voice_data::sequence, seq);
    job[request_voice_data::start_flag] = start;
    put_u32le(job.data() + 12, uint32_t(packet.size()));
    std::copy(packet.begin(), packet.end(), job.begin() + voice_request_head);
    return job;
  }

  // The speaker's next packet (its own numbering).
  void speak(uint32_t slot) {
    uint32_t& seq = sequence_[slot];
    std::vector<uint8_t> job = voice_job(seq, packets_[seq % packets_.size()]);
    ++seq;
    ASSERT_EQ(treat_request_voice_data(0, slot, uint32_t(job.size()), job.data()), 0);
  }

  // The voice jobs each session received through `from` since the last
  // call.
  std::map<uint32_t, received_voice> take_received(fake_server_io& from) {
    std::map<uint32_t, received_voice> out;
    for (const sent_job& s : from.sent) {
      if (s.channel != 0) continue;  // the relay's own notices
      uint32_t type = get_u32le(s.job.data());
      if (type == EVENT_TYPE_VOICE_DATA) out[s.session].streams.push_back(s.job);
      if (type == EVENT_TYPE_VOICE_DATA_DETAIL) out[s.session].details.push_back(s.job);
    }
    from.sent.clear();
    return out;
  }
  std::map<uint32_t, received_voice> take_received() { return take_received(io); }

  // The detail entries {session id, level} of a detail job.
  static std::vector<std::pair<uint16_t, int16_t>> entries(const std::vector<uint8_t>& detail) {
    std::vector<std::pair<uint16_t, int16_t>> out;
    uint32_t count = get_u32le(detail.data() + 4);
    EXPECT_EQ(detail.size(), 8u + 4u * count);
    for (uint32_t i = 0; i < count; ++i)
      out.push_back({get_u16le(detail.data() + 8 + 4 * i), int16_t(get_u16le(detail.data() + 10 + 4 * i))});
    return out;
  }

  // The level the mixer reports for a speaker's n-th frame: the largest
  // sample of the packets decoded in order by a fresh decoder.
  int16_t level_of_frame(uint32_t n) {
    opus_decoder_state* decoder = nullptr;
    create_opus_decoder(decoder, int32_t(voice_sample_rate), 1);
    int16_t pcm[voice_frame_samples] = {};
    for (uint32_t i = 0; i <= n; ++i)
      decode_opus_frame(decoder, int32_t(packets_[i].size()), packets_[i].data(), voice_frame_bytes, pcm);
    destroy_opus_decoder(decoder);
    int16_t level = 0;
    for (int16_t s : pcm) level = std::max(level, s);
    return level;
  }

  std::vector<std::vector<uint8_t>> packets_;
  std::map<uint32_t, uint32_t> sequence_;
};

}  // namespace tavrin::test

// Voice over the real transport: a server process and three scripted
// clients. A's voice module (this process, SDL's disk driver recording a
// 440 Hz tone from a raw file) talks through A's connection; B stands 10 m
// from A and C 60 m. B hears the tone at about 0.8 of its level and sees A
// in the details; C hears nothing, A does not hear itself, and a malformed
// voice job drops C alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "audio/opus_codec.h"
#include "audio/voice/talk_control.h"
#include "audio/voice/voice_module.h"
#include "audio/voice/voice_send.h"
#include "audio/voice/voice_state.h"
#include "client/core/preferences.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "platform/audio.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/world_client.h"

namespace tavrin {
namespace {

constexpr double tone_hz = 440.0;
constexpr double tone_amplitude = 8000.0;

uint32_t x_of(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

std::vector<uint8_t> move_request(uint32_t x) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

// The voice module's road to the server: A's own connection.
class client_road : public transport_io {
 public:
  explicit client_road(test::loopback_client& client) : client_(client) {}
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&, uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number channel, connection_number, const uint8_t* job, uint32_t size) override {
    client_.send(uint8_t(to_index(channel)), std::vector<uint8_t>(job, job + size));
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override { return 0; }

 private:
  test::loopback_client& client_;
};

// What one client received on channel 0.
struct heard {
  std::map<uint32_t, std::vector<uint8_t>> stream;  // by sequence number
  std::vector<std::vector<uint8_t>> details;
  std::map<uint32_t, uint16_t> movers;  // x of a move entry -> mover id
  size_t frames_at_mark = 0;
};

void drain(test::world_client& client, heard& h) {
  std::vector<uint8_t> job;
  while (client.poll(0, job)) {
    if (job.size() < 4) continue;
    uint32_t type = get_u32le(job.data());
    if (type == EVENT_TYPE_VOICE_DATA && job.size() >= 12)
      h.stream[get_u32le(job.data() + 4)] = std::vector<uint8_t>(job.begin() + 12, job.end());
    if (type == EVENT_TYPE_VOICE_DATA_DETAIL) h.details.push_back(job);
    if (type == EVENT_TYPE_AVATAR_MOVED)
      for (size_t at = 4; at + 38 <= job.size(); at += 38) h.movers[get_u32le(job.data() + at + 2)] = get_u16le(job.data() + at);
  }
}

// The stream decoded in order, a lost frame concealed.
std::vector<int16_t> decoded(const heard& h) {
  std::vector<int16_t> pcm;
  if (h.stream.empty()) return pcm;
  opus_decoder_state* decoder = nullptr;
  create_opus_decoder(decoder, 8000, 1);
  for (uint32_t seq = 0; seq <= h.stream.rbegin()->first; ++seq) {
    auto it = h.stream.find(seq);
    int16_t frame[320] = {};
    if (it == h.stream.end())
      decode_opus_frame(decoder, 0, nullptr, 640, frame);
    else
      decode_opus_frame(decoder, int32_t(it->second.size()), it->second.data(), 640, frame);
    pcm.insert(pcm.end(), frame, frame + 320);
  }
  destroy_opus_decoder(decoder);
  return pcm;
}

// The 440 Hz part of a window fitted by least squares: its amplitude and
// the ratio of its energy to what is left (dB).
struct tone_fit {
  double amplitude = 0, snr_db = 0;
};
tone_fit fit_tone(const int16_t* x, size_t n) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t i = 0; i < n; ++i) {
    double w = 2 * M_PI * tone_hz * double(i) / 8000.0, s = std::sin(w), c = std::cos(w);
    ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
  }
  double det = ss * cc - sc * sc;
  double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double fitted = 0, rest = 0;
  for (size_t i = 0; i < n; ++i) {
    double w = 2 * M_PI * tone_hz * double(i) / 8000.0, f = a * std::sin(w) + b * std::cos(w);
    fitted += f * f;
    rest += (x[i] - f) * (x[i] - f);
  }
  return {std::sqrt(a * a + b * b), 10 * std::log10(fitted / std::max(rest, 1.0))};
}

class VoiceOverTheWire : public WorldOverTheWire {
 protected:
  void TearDown() override {
    release_client_voice();
    set_client_io(nullptr);
    set_server_connection(-1, server_place{});
    stop_audio_subsystem();
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILEIN");
    WorldOverTheWire::TearDown();
  }
  void prepare_microphone() {
    const std::string tone = (folder_ / "tone.raw").string();
    std::ofstream out(tone, std::ios::binary);
    for (uint32_t i = 0; i < 8000 * 10; ++i) {
      uint8_t b[2];
      put_u16le(b, uint16_t(int16_t(std::lround(tone_amplitude * std::sin(2 * M_PI * tone_hz * i / 8000.0)))));
      out.write(reinterpret_cast<const char*>(b), 2);
    }
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", tone.c_str(), 1);
    preferences = preferences_start_values();
    preferences[preference::talk_mode] = 0;
  }

  std::unique_ptr<test::client_account> third_account_ = test::make_client_account(1024);
  test::world_client a_, b_, c_;
};

TEST_F(VoiceOverTheWire, BHearsATenMetresAwayCHearsNothingAndAMalformedJobDropsOnlyC) {
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  log_in(c_, *third_account_);
  const uint32_t a_x = x_of(first_x, 1000), b_x = x_of(first_x, 11000), c_x = x_of(first_x, 61000);
  a_.send(0, move_request(a_x));
  b_.send(0, move_request(b_x));
  c_.send(0, move_request(c_x));
  for (test::world_client* listener : {&a_, &b_, &c_}) {
    std::vector<uint8_t> volume(8, 0);
    put_u32le(volume.data(), REQUEST_TYPE_VOICE_VOLUME);
    put_u32le(volume.data() + 4, 100);
    listener->send(2, volume);
  }
  heard at_a, at_b, at_c;
  // B learns where A is (and A's session id) from the move relay.
  for (wait_deadline d; d.open() && !at_b.movers.count(a_x);) {
    drain(b_, at_b);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(at_b.movers.count(a_x)) << server_.trace_of_this_start();

  prepare_microphone();
  client_road road(a_);
  set_client_io(&road);
  set_server_connection(a_.connection(), server_place{});
  init_voice();
  update_microphone_at(1, 0);
  constexpr uint32_t frames = 130, drop_c_at = 90;
  auto next_tick = std::chrono::steady_clock::now();
  for (uint32_t frame = 0; frame < frames;) {
    if (std::chrono::steady_clock::now() >= next_tick) {
      uint32_t before = voice_state().frame_counter;
      send_voice_frame_at(0);
      frame += voice_state().frame_counter - before;
      next_tick += std::chrono::milliseconds(40);
      if (frame == drop_c_at && at_b.frames_at_mark == 0) {
        std::vector<uint8_t> bad(16 + 101, 0);
        put_u32le(bad.data(), REQUEST_TYPE_VOICE_DATA);
        put_u32le(bad.data() + 12, 101);
        c_.send(0, bad);
        at_b.frames_at_mark = at_b.stream.size() + 1;
      }
    }
    drain(a_, at_a);
    drain(b_, at_b);
    drain(c_, at_c);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (wait_deadline d; d.open() && at_b.stream.size() < frames - 5;) {
    drain(b_, at_b);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  EXPECT_TRUE(at_a.stream.empty()) << "A does not hear itself";
  EXPECT_TRUE(at_a.details.empty());
  EXPECT_TRUE(at_c.stream.empty()) << "C is 60 m away";
  EXPECT_TRUE(at_c.details.empty());
  // C's session ends: B hears it leave on channel 3.
  ASSERT_TRUE(at_b.movers.count(c_x));
  std::vector<uint8_t> gone = b_.receive_type(3, EVENT_TYPE_AVATAR_DISCONNECTED);
  ASSERT_EQ(gone.size(), 6u) << server_.trace_of_this_start();
  EXPECT_EQ(get_u16le(gone.data() + 4), at_b.movers[c_x]);
  EXPECT_GT(at_b.stream.size(), at_b.frames_at_mark + 20) << "B hears on after C's drop";

  // B's details name A with the level of its frames.
  ASSERT_FALSE(at_b.details.empty());
  const std::vector<uint8_t>& last = at_b.details.back();
  ASSERT_EQ(get_u32le(last.data() + 4), 1u);
  EXPECT_EQ(get_u16le(last.data() + 8), at_b.movers[a_x]);
  int16_t level = int16_t(get_u16le(last.data() + 10));
  EXPECT_GT(level, 0.6 * tone_amplitude);
  EXPECT_LT(level, 1.4 * tone_amplitude);

  // The tone at about 0.8 (gain 52428 / 65536) after both codings.
  std::vector<int16_t> pcm = decoded(at_b);
  ASSERT_GE(pcm.size(), 60u * 320);
  tone_fit fit = fit_tone(pcm.data() + pcm.size() - 40 * 320, 40 * 320);
  EXPECT_NEAR(fit.amplitude / tone_amplitude, 0.8, 0.15) << "SNR " << fit.snr_db;
  EXPECT_GT(fit.snr_db, 10.0) << "amplitude " << fit.amplitude;
}

}  // namespace
}  // namespace tavrin

// libFuzzer target: any sequence of voice jobs from eight sessions, mix
// ticks, broadcaster volumes and session ends, through the voice mixer's own
// code over libopus. The world around it is a line: session s stands at the
// metres its byte in the input gives; a session's bans and administrator
// tokens come from the input too. After every step no listener holds an
// entry for a session that ended, and every job sent is a well-formed
// stream or detail job.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/sessions.h"
#include "server/services/avatar_requests.h"
#include "server/voice/voice_mix.h"
#include "server/voice/voice_neighbours.h"
#include "server/voice/voice_places.h"
#include "server/voice/voice_requests.h"
#include "server/voice/voice_tables.h"
#include "server/voice/voice_workers.h"
#include "transport/job_types.h"

namespace {

constexpr uint32_t sessions = 8;
float metres[sessions];
bool open_session[sessions];
// Room for a single volume change. It is set by the input and cleared when the mixer takes the
// change, so one change is handed over once.
bool volume_pending = false;
tavrin::voice_broadcaster_volume pending_change;
tavrin::session_state states[sessions];
std::atomic<uint16_t> generations[sessions];

// Aborting makes libFuzzer stop and keep the input that broke the rule.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// The jobs the mixer sends, checked as they come.
class checking_io : public tavrin::transport_io {
 public:
  tavrin::get_job_result get_job(tavrin::channel_number, tavrin::connection_number&, std::vector<uint8_t>&,
                                 uint32_t) override {
    return tavrin::job_time_out;
  }
  void put_job(tavrin::channel_number channel, tavrin::connection_number to, const uint8_t* job,
               uint32_t size) override {
    check(tavrin::to_index(channel) == 0, "channel 0");
    // The range test comes first, so open_session is not read past its end when the slot is out of
    // range.
    check(tavrin::to_index(to) < sessions && open_session[tavrin::to_index(to)], "to an open session");
    check(size >= 8, "a head");
    uint32_t type = tavrin::get_u32le(job);
    if (type == tavrin::EVENT_TYPE_VOICE_DATA) {
      uint32_t n = tavrin::get_u32le(job + 8);
      // A stream job is a 12-byte head and 1 to 100 bytes of packet, with the packet's length at
      // byte 8.
      check(n >= 1 && n <= 100 && size == 12 + n, "a stream job");
    } else {
      check(type == tavrin::EVENT_TYPE_VOICE_DATA_DETAIL, "a detail job");
      uint32_t count = tavrin::get_u32le(job + 4);
      // A detail job has 8 bytes of head and 4 per entry, so three entries make 20 bytes.
      check(count >= 1 && count <= 100 && size == 8 + 4 * count, "a detail's size");
    }
  }
  void disconnect_session(tavrin::connection_number, bool) override {}
  void request_output_room(tavrin::channel_number, tavrin::connection_number) override {}
  void close_connection_after_output(tavrin::connection_number, uint32_t) override {}
  void begin_job_batch(tavrin::channel_number) override {}
  void end_job_batch(tavrin::channel_number) override {}
  bool is_connection_active(tavrin::connection_number) override { return true; }
  uint32_t used_connection_count() override { return sessions; }
  uint32_t tick_count() override { return 0; }
};

checking_io io;

}  // namespace

// The world as the mixer sees it, from the fuzzer's input.
namespace tavrin {
[[noreturn]] void program_error(const char* what) {
  std::fprintf(stderr, "program error: %s\n", what);
  std::abort();
}
// The remainder keeps the index within the eight states for whatever slot is asked.
session_state& session_of(uint32_t slot) { return states[slot % sessions]; }
std::atomic<uint16_t>& session_generation(uint32_t slot) { return generations[slot % sessions]; }
bool is_session_valid(int32_t session) { return session >= 0 && uint32_t(session) < sessions && open_session[session]; }
bool take_voice_broadcaster_volume(voice_broadcaster_volume& out) {
  if (!volume_pending) return false;
  out = pending_change;
  volume_pending = false;
  return true;
}
transport_io& server_io() { return io; }
bool has_admin_token(uint32_t session, uint32_t entry) { return session_of(session).admin_flag(entry); }
float voice_distance_between(uint32_t a, uint32_t b) {
  float d = metres[a % sessions] - metres[b % sessions];
  return d < 0 ? -d : d;
}
bool hears_around_view(uint32_t, uint32_t) { return false; }
voice_places::voice_places() = default;
// Nothing needs to be copied: metres is written only before an input's first step, so a distance
// asked later equals one taken at the tick's start.
void voice_places::take(const std::vector<uint32_t>&) {}
float voice_places::distance_between(uint32_t a, uint32_t b) const { return voice_distance_between(a, b); }
bool voice_places::hears_around_view(uint32_t a, uint32_t b) const { return tavrin::hears_around_view(a, b); }
// Returns neighbours in slot order, not by distance, and stops at max. The session itself and
// ended sessions are left out.
std::vector<voice_neighbour> find_voice_neighbours(uint32_t session, float radius, uint32_t max) {
  std::vector<voice_neighbour> out;
  for (uint32_t o = 0; o < sessions && out.size() < max; ++o) {
    if (o == session || !open_session[o]) continue;
    float v = voice_distance_between(session, o);
    if (v <= radius) out.push_back({o, v});
  }
  return out;
}
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavrin;
  // Without workers the calling thread does the mixing, so a run depends on the input and not on
  // thread timing.
  set_voice_worker_count(0);
  size_t at = 0;
  // Gives 0 once the input is used up, so a job whose length runs past the end is filled with
  // zeros and the step can finish.
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  for (uint32_t s = 0; s < sessions; ++s) {
    open_session[s] = true;
    // Half-metre steps from 0 to 127.5 m, which puts pairs on both sides of the mixer's 50 m
    // limit.
    metres[s] = float(next()) * 0.5f;
    uint8_t flags = next();
    // The states outlive one input, so they are wiped from byte 4 on before the values of this
    // input go in.
    std::fill_n(states[s].at(4), session_state_size - 4, uint8_t(0));
    states[s].set_login_state(login_done);
    // Sign-extended from one byte, so volumes run from -128 to 127 and include negative ones.
    states[s].set_u32(session_voice_volume, uint32_t(int32_t(int8_t(next()))));
    // One input byte serves two purposes: the bits worth 2 and 4 are the ban flags, and the lowest
    // bit is the administrator token below.
    states[s].set_u32(session_ban_flags, flags & 6u);
    states[s].set_u8(session_admin_flags + admin_token_voice_ignored, flags & 1u);
  }
  while (at < size) {
    uint8_t op = next();
    uint32_t s = next() % sessions;
    switch (op % 4) {
      case 0: {
        // Lengths run from 0 to 255, so jobs come both shorter than a head and longer than the
        // largest packet. A job under 4 bytes has no room for its type and goes in without one.
        uint32_t length = next();
        std::vector<uint8_t> job(length);
        for (uint8_t& b : job) b = next();
        if (job.size() >= 4) put_u32le(job.data(), REQUEST_TYPE_VOICE_DATA);
        int32_t r = treat_request_voice_data(0, s, uint32_t(job.size()), job.data());
        check(r == 0 || r == -1, "0 or -1");
        break;
      }
      case 1:
        mix_voice();
        break;
      case 2:
        release_voice_session(s);
        open_session[s] = false;
        // Checked straight after the release and before the slot can reopen: the ended session may
        // neither remain as a listener nor be named as a speaker in another's list.
        for (auto& l : voice_listeners()) {
          check(l->session != s, "no listener for an ended session");
          for (const voice_speaker_entry& e : l->speakers) check(e.speaker != s, "no entry for it");
        }
        break;
      case 3:
        // While a change is waiting it stays as it is, and the step reads no further input. The
        // last value goes up to 765, far beyond 100.
        if (!volume_pending) pending_change = {next() % sessions, s, uint32_t(next()) * 3};
        volume_pending = true;
        break;
    }
    // The slot reopens after the step has run, so the step that names an ended session still meets
    // it closed.
    if (!open_session[s] && op % 4 != 2) {
      open_session[s] = true;  // a new session in the slot
      states[s].set_login_state(login_done);
    }
  }
  // Empties the mixer's tables so that rings and listeners do not carry over into the next input.
  reset_voice_tables();
  return 0;
}

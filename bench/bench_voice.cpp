// Voice on the server in one run, each beside its reference, with the
// ratios printed at the end.
//
// The rings: one iteration is one second of voice for a crowd: 1024 rings,
// each fed its 25 packets (40 ms, 8000 Hz mono, coded by our encoder at the
// voice settings) and read by 10 cursors after every packet, as the server's
// mix reads them (the frame inside the ring, no copy). The reference
// decodes the same packets once each with opus_decode on 1024 decoders.
// The two also run alternated tick by tick in one run (thread CPU time),
// the ratio that holds still on a loaded machine. Targets: at most 1.1 x
// the bare decodes' time; a ring with its decoder at most 40 KiB.
//
// The crowd: 100 speakers and N listeners (every session listens), each
// listener hearing 10 of the speakers within 50 m; one iteration is one
// tick of mix_voice, called directly, with a transport that counts the
// bytes sent, the ticking thread coding every mix itself. The reference
// codes the same number of 320-sample frames with bare opus_encode at the
// same settings (8000 Hz mono, VOIP, complexity 10, signal auto, 8192
// bit/s). Printed: listeners per core (40 ms of audio per listener within
// 40 ms of one core), the ratio of CPU per listener to the bare encode
// (target at most 1.1, so at least 200 listeners per core where a bare
// encode takes 189 us), the ticking thread's own share of a tick at 1024
// listeners with 1, 2 and 4 voice workers (p99 over 2000 ticks, or
// TAVRIN_VOICE_BENCH_TICKS; target at most 2 ms), bytes per listener per
// second, and the memory of one voice session (target at most 100 KiB).
// The share rows alone: --benchmark_filter=none (no benchmark matches; the
// rows after the benchmarks still run); TAVRIN_VOICE_BENCH_WORKERS (a list
// of counts such as "1" or "1,4") runs those worker counts only.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/run_time_reporter.h"
#include "audio/opus_codec.h"
#include "audio/voice_jitter_buffer.h"
#include "foundation/bytes.h"
#include "protocol/jobs_moves.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/voice/voice_mix.h"
#include "server/voice/voice_tables.h"
#include "server/voice/voice_workers.h"
#include "server/world/relay_records.h"

namespace {

using namespace tavrin;

constexpr int ring_count = 1024;
constexpr int readers_per_ring = 10;
constexpr uint32_t packets_per_second = 25;
constexpr uint32_t packet_count = 250;  // ten seconds, used in turn

// A voice-like signal: two tones whose pitch drifts, with a little noise.
std::vector<std::vector<uint8_t>> voice_packets() {
  opus_encoder_state* encoder = nullptr;
  create_opus_encoder(encoder, int32_t(voice_sample_rate), 1, false);
  set_opus_bitrate(encoder, 8192);
  std::vector<std::vector<uint8_t>> packets;
  uint32_t noise = 1;
  for (uint32_t p = 0; p < packet_count; ++p) {
    int16_t pcm[voice_frame_samples];
    for (uint32_t i = 0; i < voice_frame_samples; ++i) {
      double t = double(p * voice_frame_samples + i) / voice_sample_rate;
      double pitch = 180.0 + 40.0 * std::sin(t * 3.0);
      noise = noise * 1664525u + 1013904223u;
      pcm[i] = int16_t(6000.0 * std::sin(2 * M_PI * pitch * t) + 2000.0 * std::sin(2 * M_PI * 3 * pitch * t) +
                       double(int32_t(noise >> 16) - 32768) / 64.0);
    }
    uint8_t packet[voice_packet_max];
    int32_t length = encode_opus_frame(encoder, voice_frame_bytes, pcm, int32_t(voice_packet_max), packet);
    packets.emplace_back(packet, packet + (length > 0 ? length : 0));
  }
  release_voice_encoder(encoder);
  return packets;
}

const std::vector<std::vector<uint8_t>>& packets() {
  static const std::vector<std::vector<uint8_t>> made = voice_packets();
  return made;
}

// The rings under test, each made with its decoder before the clock starts,
// as the reference's decoders are, and the cursors of their readers.
struct ring_crowd {
  std::vector<std::unique_ptr<voice_jitter_buffer>> rings;
  std::vector<uint32_t> cursors;
  ring_crowd() : rings(ring_count), cursors(ring_count * readers_per_ring, 0) {
    for (auto& ring : rings) ring = std::make_unique<voice_jitter_buffer>();
    for (auto& ring : rings) voice_jitter_init(*ring);
  }
  ~ring_crowd() {
    for (auto& ring : rings) release_voice_decoder(*ring);
  }
};

// One 40 ms tick of the rings: each gets its packet and is read by its
// readers.
void ring_tick(ring_crowd& crowd, uint32_t seq) {
  const std::vector<uint8_t>& packet = packets()[seq % packet_count];
  for (int r = 0; r < ring_count; ++r) {
    voice_jitter_put(*crowd.rings[r], seq, uint32_t(packet.size()), packet.data());
    for (int c = 0; c < readers_per_ring; ++c) {
      const int16_t* frame = voice_jitter_take(*crowd.rings[r], crowd.cursors[r * readers_per_ring + c]);
      benchmark::DoNotOptimize(frame);
    }
  }
}

struct bare_decoders {
  std::vector<OpusDecoder*> decoders;
  bare_decoders() : decoders(ring_count) {
    for (auto& decoder : decoders) decoder = opus_decoder_create(int32_t(voice_sample_rate), 1, nullptr);
  }
  ~bare_decoders() {
    for (auto& decoder : decoders) opus_decoder_destroy(decoder);
  }
};

// The same tick decoded bare, one opus_decode per stream into one frame.
void bare_tick(bare_decoders& bare, uint32_t seq) {
  const std::vector<uint8_t>& packet = packets()[seq % packet_count];
  int16_t pcm[voice_frame_samples];
  int decoded = 0;
  for (OpusDecoder* decoder : bare.decoders)
    decoded += opus_decode(decoder, packet.data(), int32_t(packet.size()), pcm, int(voice_frame_samples), 0);
  benchmark::DoNotOptimize(pcm[0]);
  benchmark::DoNotOptimize(decoded);
}

void rings_with_readers(benchmark::State& state) {
  ring_crowd crowd;
  uint32_t seq = 0;
  for (auto _ : state)
    for (uint32_t tick = 0; tick < packets_per_second; ++tick) ring_tick(crowd, seq++);
}

void bare_decode(benchmark::State& state) {
  bare_decoders bare;
  uint32_t seq = 0;
  for (auto _ : state)
    for (uint32_t tick = 0; tick < packets_per_second; ++tick) bare_tick(bare, seq++);
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Both sides alternated tick by tick in one run, each tick timed on the
// thread's own CPU clock. Run one after the other, the two sides meet
// whatever load the shared machine has at the time, and their ratio swings
// with it; alternated, a burst of load falls on both alike.
double alternated_ring_seconds = 0;
double alternated_bare_seconds = 0;

void rings_and_bare_alternated(benchmark::State& state) {
  ring_crowd crowd;
  bare_decoders bare;
  uint32_t seq = 0;
  double ring_seconds = 0, bare_seconds = 0;
  for (auto _ : state) {
    for (uint32_t tick = 0; tick < packets_per_second; ++tick, ++seq) {
      const double start = thread_cpu_seconds();
      ring_tick(crowd, seq);
      const double middle = thread_cpu_seconds();
      bare_tick(bare, seq);
      ring_seconds += middle - start;
      bare_seconds += thread_cpu_seconds() - middle;
    }
  }
  const double seconds_of_voice = double(state.iterations());
  state.counters["ring_ms"] = ring_seconds / seconds_of_voice * 1e3;
  state.counters["bare_ms"] = bare_seconds / seconds_of_voice * 1e3;
  alternated_ring_seconds = ring_seconds;
  alternated_bare_seconds = bare_seconds;
}

// ---- The crowd ----

constexpr uint32_t crowd_speakers = 100;
constexpr uint32_t heard_per_listener = 10;
constexpr uint32_t bench_listeners = 200;
constexpr uint32_t crowd_sessions = 1024;

class counting_io : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&, uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number, connection_number, const uint8_t*, uint32_t size) override {
    bytes.fetch_add(size, std::memory_order_relaxed);
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return crowd_sessions; }
  uint32_t tick_count() override { return 0; }
  std::atomic<uint64_t> bytes{0};
};

counting_io crowd_io;

// Sessions 0..listeners-1 listen, 0..99 also speak; every avatar stands
// within 40 m of the others (x = slot mod 40 metres).
void build_crowd(uint32_t listeners) {
  reset_voice_tables();
  set_server_io(&crowd_io);
  for (uint32_t s = 0; s < crowd_sessions; ++s) {
    put_u32le(relay_record(s).move + move_x, (s % 40 * 1000) << 8);
    session_of(s).set_u32(session_voice_volume, 100);
  }
  for (uint32_t l = 0; l < listeners; ++l) {
    voice_listener& listener = voice_listener_made(l);
    for (uint32_t k = 0; listener.speakers.size() < heard_per_listener; ++k) {
      uint32_t speaker = (l * 7 + k * 10 + k / 10) % crowd_speakers;
      if (speaker == l) continue;
      float metres = std::fabs(float(speaker % 40) - float(l % 40));
      listener.speakers.push_back({speaker, 0, metres, 100});
    }
  }
}

uint32_t crowd_seq = 0;

void speakers_talk() {
  const std::vector<uint8_t>& packet = packets()[crowd_seq % packet_count];
  for (uint32_t s = 0; s < crowd_speakers; ++s)
    voice_jitter_put(speaker_ring_made(s).ring, crowd_seq, uint32_t(packet.size()), packet.data());
  ++crowd_seq;
}

double bytes_per_listener_second = 0;

void crowd_mix(benchmark::State& state) {
  set_voice_worker_count(0);
  build_crowd(bench_listeners);
  crowd_io.bytes = 0;
  uint64_t ticks = 0;
  for (auto _ : state) {
    speakers_talk();
    mix_voice();
    ++ticks;
  }
  bytes_per_listener_second = double(crowd_io.bytes.load()) / double(bench_listeners) / (double(ticks) * 0.040);
  reset_voice_tables();
}

// The speakers' frames as PCM, the reference's input.
const std::vector<std::vector<int16_t>>& crowd_frames() {
  static const std::vector<std::vector<int16_t>> made = [] {
    std::vector<std::vector<int16_t>> frames;
    OpusDecoder* decoder = opus_decoder_create(int32_t(voice_sample_rate), 1, nullptr);
    for (const std::vector<uint8_t>& packet : packets()) {
      std::vector<int16_t> pcm(voice_frame_samples);
      if (opus_decode(decoder, packet.data(), int32_t(packet.size()), pcm.data(), int(voice_frame_samples), 0) < 0)
        std::fill(pcm.begin(), pcm.end(), int16_t(0));
      frames.push_back(pcm);
    }
    opus_decoder_destroy(decoder);
    return frames;
  }();
  return made;
}

void bare_encode(benchmark::State& state) {
  std::vector<OpusEncoder*> encoders(bench_listeners);
  for (auto& encoder : encoders) {
    encoder = opus_encoder_create(int32_t(voice_sample_rate), 1, OPUS_APPLICATION_VOIP, nullptr);
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_AUTO));
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(8192));
  }
  uint32_t seq = 0;
  uint8_t packet[voice_packet_max];
  int32_t total = 0;
  for (auto _ : state) {
    const std::vector<int16_t>& frame = crowd_frames()[seq++ % packet_count];
    for (OpusEncoder* encoder : encoders)
      total += opus_encode(encoder, frame.data(), int(voice_frame_samples), packet, int32_t(voice_packet_max));
    benchmark::DoNotOptimize(total);
  }
  for (auto& encoder : encoders) opus_encoder_destroy(encoder);
}

// The ticking thread's own share of each tick (reading the places, listing
// the listeners and the hand-over, whose refreshing with the takes' planning
// and decoding it waits for), the workers' coding of the previous tick waited for first:
// the wall time of mix_voice, which counts any time the thread is preempted
// by the shared machine, and the thread's own CPU time in it.
struct tick_share {
  double median_ms = 0, p99_ms = 0;
  double cpu_median_ms = 0, cpu_p99_ms = 0;
};

double median_of(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }
double p99_of(const std::vector<double>& sorted) {
  return sorted[std::min<size_t>(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
}

tick_share tick_shares(uint32_t workers, uint32_t listeners, uint32_t ticks) {
  set_voice_worker_count(workers);
  build_crowd(listeners);
  std::vector<double> shares, cpu_shares;
  for (uint32_t t = 0; t < ticks; ++t) {
    speakers_talk();
    wait_for_voice_work();
    auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    mix_voice();
    cpu_shares.push_back((thread_cpu_seconds() - cpu_start) * 1e3);
    shares.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  wait_for_voice_work();
  reset_voice_tables();
  std::sort(shares.begin(), shares.end());
  std::sort(cpu_shares.begin(), cpu_shares.end());
  return {median_of(shares), p99_of(shares), median_of(cpu_shares), p99_of(cpu_shares)};
}

}  // namespace

int main(int argc, char** argv) {
  packets();
  crowd_frames();
  benchmark::RegisterBenchmark("voice_ring/1024_rings_10_readers", rings_with_readers)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("voice_ring/bare_opus_decode", bare_decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
  benchmark::RegisterBenchmark("voice_ring/rings_and_bare_alternated", rings_and_bare_alternated)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(4.0);
  benchmark::RegisterBenchmark("voice_crowd/200_listeners_mix_tick", crowd_mix)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("voice_crowd/bare_opus_encode_200_frames", bare_encode)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("voice_ring/1024_rings_10_readers/min_time:2.000");
  const double reference = reporter.seconds("voice_ring/bare_opus_decode/min_time:2.000");
  const double ring_bytes = double(sizeof(voice_jitter_buffer) + size_t(opus_decoder_get_size(1)));
  std::printf("\nRatio (time rings and readers / bare opus_decode; target at most 1.1):");
  if (reference > 0 && ours > 0) std::printf(" %.3f", ours / reference);
  if (alternated_ring_seconds > 0 && alternated_bare_seconds > 0)
    std::printf("\nRatio alternated tick by tick (thread CPU time; target at most 1.1): %.3f",
                alternated_ring_seconds / alternated_bare_seconds);
  std::printf("\nMemory per ring with its decoder: %.1f KiB (target at most 40)\n", ring_bytes / 1024.0);

  const double tick = reporter.seconds("voice_crowd/200_listeners_mix_tick/min_time:2.000");
  const double encodes = reporter.seconds("voice_crowd/bare_opus_encode_200_frames/min_time:2.000");
  if (tick > 0 && encodes > 0) {
    const double per_listener = tick / bench_listeners;
    std::printf("\nCrowd: %.1f us per listener per tick, bare opus_encode %.1f us per frame", per_listener * 1e6,
                encodes / bench_listeners * 1e6);
    std::printf("\nRatio (CPU per listener / bare opus_encode; target at most 1.1): %.3f", tick / encodes);
    std::printf("\nListeners per core: %.0f (target at least 200)", 0.040 / per_listener);
    std::printf("\nBytes per listener per second: %.0f\n", bytes_per_listener_second);
  }
  const char* ticks_text = std::getenv("TAVRIN_VOICE_BENCH_TICKS");
  const uint32_t ticks = ticks_text ? uint32_t(std::atoi(ticks_text)) : 2000;
  std::vector<uint32_t> worker_counts = {1, 2, 4};
  if (const char* counts_text = std::getenv("TAVRIN_VOICE_BENCH_WORKERS")) {
    worker_counts.clear();
    for (const char* at = counts_text; *at;) {
      char* end = nullptr;
      const unsigned long count = std::strtoul(at, &end, 10);
      if (end == at) break;
      if (count > 0) worker_counts.push_back(uint32_t(count));
      at = *end == ',' ? end + 1 : end;
    }
  }
  for (uint32_t workers : worker_counts) {
    tick_share share = tick_shares(workers, crowd_sessions, ticks);
    std::printf("Ticking thread's share of a tick at 1024 listeners, %u worker(s): p99 %.3f ms (target at most 2), "
                "median %.3f ms, over %u ticks; its CPU time p99 %.3f ms, median %.3f ms\n",
                workers, share.p99_ms, share.median_ms, ticks, share.cpu_p99_ms, share.cpu_median_ms);
  }
  const double session_bytes = double(sizeof(voice_speaker_ring) + size_t(opus_decoder_get_size(1)) +
                                      size_t(opus_encoder_get_size(1)) + sizeof(voice_listener) +
                                      voice_detail_max * sizeof(voice_speaker_entry));
  std::printf("Memory per voice session (ring, decoder, listener, encoder, 100 entries): %.1f KiB "
              "(target at most 100)\n",
              session_bytes / 1024.0);
  return 0;
}

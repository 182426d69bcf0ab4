// Voice receive rings beside the bare decoder, in one run, with the ratio
// printed at the end.
//
// One iteration is one second of voice for a crowd: 1024 rings, each fed
// its 25 packets (40 ms, 8000 Hz mono, coded by our encoder at the voice
// settings) and read by 10 cursors after every packet. The reference decodes
// the same packets once each with opus_decode on 1024 decoders. The ring
// decodes every frame once however many readers it has, so its time should
// stay close to the reference's.
//
// Targets: at most 1.1 x the bare decodes' time; a ring with its decoder at
// most 40 KiB.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/run_time_reporter.h"
#include "audio/opus_codec.h"
#include "audio/voice_jitter_buffer.h"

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

void rings_with_readers(benchmark::State& state) {
  std::vector<std::unique_ptr<voice_jitter_buffer>> rings(ring_count);
  for (auto& ring : rings) ring = std::make_unique<voice_jitter_buffer>();
  std::vector<uint32_t> cursors(ring_count * readers_per_ring, 0);
  uint32_t seq = 0;
  int16_t pcm[voice_frame_samples];
  for (auto _ : state) {
    for (uint32_t tick = 0; tick < packets_per_second; ++tick, ++seq) {
      const std::vector<uint8_t>& packet = packets()[seq % packet_count];
      for (int r = 0; r < ring_count; ++r) {
        voice_jitter_put(*rings[r], seq, uint32_t(packet.size()), packet.data());
        for (int c = 0; c < readers_per_ring; ++c) voice_jitter_read(*rings[r], cursors[r * readers_per_ring + c], pcm);
      }
    }
    benchmark::DoNotOptimize(pcm[0]);
  }
  for (auto& ring : rings) release_voice_decoder(*ring);
}

void bare_decode(benchmark::State& state) {
  std::vector<OpusDecoder*> decoders(ring_count);
  for (auto& decoder : decoders) decoder = opus_decoder_create(int32_t(voice_sample_rate), 1, nullptr);
  uint32_t seq = 0;
  int16_t pcm[voice_frame_samples];
  int decoded = 0;
  for (auto _ : state) {
    for (uint32_t tick = 0; tick < packets_per_second; ++tick, ++seq) {
      const std::vector<uint8_t>& packet = packets()[seq % packet_count];
      for (int r = 0; r < ring_count; ++r)
        decoded += opus_decode(decoders[r], packet.data(), int32_t(packet.size()), pcm, int(voice_frame_samples), 0);
    }
    benchmark::DoNotOptimize(pcm[0]);
    benchmark::DoNotOptimize(decoded);
  }
  for (auto& decoder : decoders) opus_decoder_destroy(decoder);
}

}  // namespace

int main(int argc, char** argv) {
  packets();
  benchmark::RegisterBenchmark("voice_ring/1024_rings_10_readers", rings_with_readers)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("voice_ring/bare_opus_decode", bare_decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("voice_ring/1024_rings_10_readers/min_time:2.000");
  const double reference = reporter.seconds("voice_ring/bare_opus_decode/min_time:2.000");
  const double ring_bytes = double(sizeof(voice_jitter_buffer) + size_t(opus_decoder_get_size(1)));
  std::printf("\nRatio (time rings and readers / bare opus_decode; target at most 1.1):");
  if (reference > 0 && ours > 0) std::printf(" %.3f", ours / reference);
  std::printf("\nMemory per ring with its decoder: %.1f KiB (target at most 40)\n", ring_bytes / 1024.0);
  return 0;
}

// The positional mixer and the object-sound decoder against their
// references, in one run with the ratio printed:
//   mix/ours    update_3d_sounds mixing 64 looping sources into 20 ms
//               (two 10 ms chunks) of stereo
//   mix/sdl     SDL_MixAudioFormat adding the same 64 sources, each as
//               stereo 16-bit with its volume, into the same 20 ms
//   decode/ours decode_object_sound of a 90 s sound
//   decode/opus the bare opus_decode loop over the same packets
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/object_sound.h"
#include "audio/positional/positional_sound.h"
#include "bench/run_time_reporter.h"
#include "client/core/preferences.h"
#include "scene/resources/resource_cache.h"

namespace tavrin {
namespace {

// Sources are told apart by index n from 0 to 63, from which the fixture derives the pitch, place,
// signature and attachment id.
constexpr int sources = 64;
constexpr uint32_t frames_per_mix = 882;   // 20 ms at 44100 Hz
constexpr uint32_t source_frames = 44100;  // one second, looping
// Position units in one metre, used by place_of to turn its distances into coordinates.
constexpr uint32_t metre = 256000;
// Listener's coordinate on all three axes. It lies far enough above zero that a source up to 65 m
// away (16,640,000 units) on the negative side doesn't wrap the unsigned value.
constexpr uint32_t origin = 0x20000000;

// A sine with a little seeded noise, so the same seed gives the same samples in every run. The
// peak is at most 12000 * 1.05 = 12600, which fits 16 bits without clipping.
std::vector<int16_t> tone(uint32_t frames, double hertz, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  std::vector<int16_t> pcm(frames);
  for (uint32_t i = 0; i < frames; ++i)
    pcm[i] = int16_t(12000 * (std::sin(2 * M_PI * hertz * i / 44100.0) + noise(random)));
  return pcm;
}

// Only the first byte varies; n + 1 keeps source 0 from getting an all-zero signature, and 64
// sources stay within one byte.
resource_signature signature_of(int n) {
  resource_signature s{};
  s[0] = uint8_t(n + 1);
  return s;
}

// Spreads the sources on a spiral in the horizontal plane, 0.7 radians and one metre further out
// for each n: source 0 is 2 m away at origin + 512000 on the first axis, source 63 is 65 m away.
// The offset is signed 64-bit, so negative sides work before the cast back.
sound_place place_of(int n) {
  const double angle = n * 0.7;
  const double distance = 2.0 + n;  // metres
  return {uint32_t(origin + int64_t(distance * std::cos(angle) * metre)),
          uint32_t(origin + int64_t(distance * std::sin(angle) * metre)), origin};
}

// ---- Mixing -------------------------------------------------------------

struct mixing_fixture {
  std::unique_ptr<resource_cache> cache;
  std::vector<std::vector<int16_t>> mono;
  std::vector<std::vector<int16_t>> stereo;  // the reference's sources
  std::vector<int> volumes;                  // SDL volumes 0..128
  // Clock in milliseconds, moved by hand and kept across benchmark runs, so the mixer sees time go
  // forward only.
  uint32_t now = 10000;
};

mixing_fixture* mixing = nullptr;

// Order matters: the cache and listener must be set before the sounds start, and the sounds
// attached before the first update. The dummy SDL driver is chosen first, since SDL reads that
// variable when its audio starts; no real device is then needed.
void start_mixing_fixture() {
  mixing = new mixing_fixture;
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  resource_request_hooks requests;
  // Requests go nowhere: the loop below delivers each record itself through complete_resource.
  requests.request = [](uint8_t, uint8_t, const uint8_t*, uint8_t) {};
  requests.cancel = [](uint8_t, uint8_t, const uint8_t*) {};
  mixing->cache = std::make_unique<resource_cache>(resource_gpu_hooks{}, requests);
  set_sound_record_source(mixing->cache.get());
  set_preference_u32(preference::master_volume, 100);
  set_preference_u32(preference::ambient_volume, 100);
  set_preference_u32(preference::played_volume, 100);
  set_preference_u32(preference::sound_max_distance, 1024);
  positional_sound_world world;
  world.listener = [] { return sound_place{origin, origin, origin}; };
  world.camera_orientation = [] { return std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}; };
  set_positional_sound_world(world);
  start_positional_sounds(mixing->now);
  for (int n = 0; n < sources; ++n) {
    mixing->mono.push_back(tone(source_frames, 110.0 + 20 * n, uint32_t(n)));
    // The signature must equal the one on the record completed below, as it is what ties the
    // source to its samples.
    attach_ambient_sound(100 + n, signature_of(n), 200, 255, place_of(n), 0, 0);
  }
  update_3d_sounds(mixing->now);  // asks for the records
  for (int n = 0; n < sources; ++n) {
    resource_record record;
    record.kind = record_sound_decoded;
    record.signature = signature_of(n);
    record.bytes.assign(reinterpret_cast<const uint8_t*>(mixing->mono[n].data()),
                        reinterpret_cast<const uint8_t*>(mixing->mono[n].data() + source_frames));
    mixing->cache->complete_resource(record);
    std::vector<int16_t> interleaved(2 * source_frames);
    // The same sample goes to left and right, since the reference mixes stereo and does no
    // panning.
    for (uint32_t i = 0; i < source_frames; ++i) interleaved[2 * i] = interleaved[2 * i + 1] = mixing->mono[n][i];
    mixing->stereo.push_back(std::move(interleaved));
    // Squared fall-off over 200 m, then halved, on SDL's scale of 128. Source 0 at 2 m: 0.99
    // squared * 64 = 62.7, so 62; source 63 at 65 m: 0.675 squared * 64 = 29.2, so 29.
    const double fall = 1.0 - (2.0 + n) / 200.0;
    mixing->volumes.push_back(int(128 * fall * fall * 0.5));
  }
  mixing->now += 200;
  update_3d_sounds(mixing->now);  // the first mix
}

void BM_mix_ours(benchmark::State& state) {
  for (auto _ : state) {
    // One step is 20 ms, the same stretch of sound as the reference's 882 frames.
    mixing->now += 20;
    update_3d_sounds(mixing->now);
  }
  // If sources had dropped out, the time would cover less work than the reference's 64, so the run
  // is reported as an error.
  if (positional_sound_slots().size() != sources) state.SkipWithError("the sources are not all there");
}
BENCHMARK(BM_mix_ours)->Name("mix/ours");

void BM_mix_sdl(benchmark::State& state) {
  std::vector<int16_t> out(2 * frames_per_mix);
  uint32_t offset = 0;
  for (auto _ : state) {
    // SDL_MixAudioFormat adds to what the buffer holds, so it must start each mix silent.
    std::fill(out.begin(), out.end(), 0);
    for (int n = 0; n < sources; ++n)
      SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()),
                         reinterpret_cast<const Uint8*>(mixing->stereo[n].data() + 2 * offset), AUDIO_S16LSB,
                         4 * frames_per_mix, mixing->volumes[n]);
    // The offset counts stereo frames and wraps at 43218, which is 49 * 882: after 42336 it
    // returns to 0. At least 882 frames thus remain after it, and no read passes the source's end.
    offset = (offset + frames_per_mix) % (source_frames - frames_per_mix);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_mix_sdl)->Name("mix/sdl");

// ---- Decoding -------------------------------------------------------------

std::vector<uint8_t> ninety_second_sound() {
  const uint32_t frames = object_sound_max_frames;
  const std::vector<int16_t> pcm = tone(frames, 330.0, 7);
  std::vector<uint8_t> wav(44 + 2 * size_t(frames));
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = uint8_t(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    wav[at] = uint8_t(v);
    wav[at + 1] = uint8_t(v >> 8);
  };
  std::memcpy(wav.data(), "RIFF", 4);
  // The RIFF size leaves out the eight bytes of the tag and of the size itself.
  put32(4, uint32_t(wav.size() - 8));
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, 44100);
  // Bytes per second: 44100 samples of two bytes.
  put32(28, 88200);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(wav.data() + 36, "data", 4);
  put32(40, 2 * frames);
  std::memcpy(wav.data() + 44, pcm.data(), 2 * size_t(frames));
  std::string error;
  return import_wav_sound(error, wav.data(), wav.size());
}

// Points at a vector local to main, so it is valid only while main runs the benchmarks.
std::vector<uint8_t>* sound = nullptr;

void BM_decode_ours(benchmark::State& state) {
  // Kept outside the loop, as the reference's buffer is, so that its storage can be reused between
  // passes.
  std::vector<uint8_t> pcm;
  for (auto _ : state) {
    decode_object_sound(sound->data(), sound->size(), pcm);
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_decode_ours)->Name("decode/ours")->Unit(benchmark::kMillisecond);

void BM_decode_opus(benchmark::State& state) {
  // Bytes 4 to 7 hold the decoded size in bytes, low byte first; half of it is the number of
  // 16-bit samples.
  const uint32_t count = uint32_t((*sound)[4] | (*sound)[5] << 8 | (*sound)[6] << 16 | uint32_t((*sound)[7]) << 24);
  std::vector<int16_t> pcm(count / 2);
  for (auto _ : state) {
    int error = 0;
    // A decoder carries state from packet to packet, so each pass starts a fresh one; its creation
    // and destruction are part of the measured time.
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    // Packets begin after the eight-byte header, each behind a two-byte length, low byte first.
    size_t at = 8, written = 0;
    while (at + 2 <= sound->size()) {
      const int n = (*sound)[at] | (*sound)[at + 1] << 8;
      at += 2;
      const int samples = opus_decode(decoder, sound->data() + at, n, pcm.data() + written,
                                      int(pcm.size() - written), 0);
      written += size_t(samples);
      at += size_t(n);
    }
    opus_decoder_destroy(decoder);
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_decode_opus)->Name("decode/opus")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavrin::start_mixing_fixture();
  std::vector<uint8_t> sound = tavrin::ninety_second_sound();
  tavrin::sound = &sound;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double mix_ours = reporter.seconds("mix/ours"), mix_sdl = reporter.seconds("mix/sdl");
  const double decode_ours = reporter.seconds("decode/ours"), decode_opus = reporter.seconds("decode/opus");
  double load[3] = {};
  // A load of -1 in the last line means that the system gave no figure.
  if (getloadavg(load, 3) < 0) load[0] = -1;
  SDL_version linked;
  SDL_GetVersion(&linked);
  // A ratio of 0.00 means the reference has no time to divide by, not that ours was instant.
  std::printf("\nmicroseconds per 20 ms mix of %d sources: ours %.1f, SDL %d.%d.%d %.1f, ratio %.2f (target <= 1.5)\n",
              tavrin::sources, mix_ours * 1e6, linked.major, linked.minor, linked.patch, mix_sdl * 1e6,
              mix_sdl > 0 ? mix_ours / mix_sdl : 0.0);
  std::printf("milliseconds per 90 s decode: ours %.1f, opus_decode %s %.1f, ratio %.3f (target <= 1.05)\n",
              decode_ours * 1e3, opus_get_version_string(), decode_opus * 1e3,
              decode_opus > 0 ? decode_ours / decode_opus : 0.0);
  std::printf("load average %.2f\n", load[0]);
  // The sounds end first, then the record source is cleared, and only then is the cache destroyed,
  // so the sound code is never left pointing at a dead cache.
  tavrin::end_positional_sounds();
  tavrin::set_sound_record_source(nullptr);
  tavrin::mixing->cache.reset();
  benchmark::Shutdown();
  return 0;
}

// The object-sound format against files that Debian's sox makes at test
// time, and the decoder against damaged data.
#include "audio/object_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/opus_codec.h"
#include "platform/system_info.h"

namespace tavrin {
namespace {

// Has sox synthesise WAV files in a folder of the test's own, imports them as object sounds and
// decodes those again, comparing error texts, frame sizes and loudness with known values. A sound
// is two little-endian words, zero and the PCM byte count, followed by packets that each carry a
// two-byte length. The helpers read and patch these bytes directly, so the layout is checked apart
// from the importer. Damaged cases alter a copy of a good file or sound.
class ObjectSound : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run side by side out of each other's
    // files; the folder is cleared first in case an earlier process with the same id left one.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("tavrin_object_sound_" + std::to_string(process_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(std::system("command -v sox > /dev/null 2>&1"), 0) << "sox is a test package";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // A WAV file made by sox with `options` (rate, bits, channels, encoding)
  // from a synthesised tone of `frames` sample frames.
  std::vector<uint8_t> sox_wav(const std::string& name, const std::string& options, const std::string& frames,
                               const std::string& tone = "sine 440") {
    // The options stand twice because sox applies them per file: the first set gives the null
    // input its rate and channels, so that `synth` counts samples at that rate, and the second
    // sets the encoding of the output.
    const std::string command =
        "sox " + options + " -n " + options + " " + path(name) + " synth " + frames + "s " + tone + " vol 0.5 2> /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file_bytes(path(name));
  }

  static std::vector<uint8_t> file_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // The RMS amplitude sox's `stat` finds in 44.1 kHz mono 16-bit raw PCM.
  double sox_rms(const std::vector<int16_t>& pcm, const std::string& name) {
    {
      // The inner scope closes the stream, which flushes the samples to the file before sox opens
      // it.
      std::ofstream out(path(name), std::ios::binary);
      out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    }
    const std::string command =
        "sox -t raw -r 44100 -e signed -b 16 -c 1 " + path(name) + " -n stat 2> " + path(name + ".stat");
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path(name + ".stat"));
    std::string line;
    // The label is 18 characters long, so `substr(18)` leaves the number, and `stod` skips the
    // blanks before it.
    while (std::getline(in, line))
      if (line.rfind("RMS     amplitude:", 0) == 0) return std::stod(line.substr(18));
    ADD_FAILURE() << "no RMS line from sox stat";
    return 0;
  }

  std::filesystem::path folder_;
};

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The sample count of each frame of an object sound, each packet decoded on
// its own.
std::vector<int32_t> frame_samples(const std::vector<uint8_t>& sound) {
  std::vector<int32_t> samples;
  opus_decoder_state* decoder = nullptr;
  create_opus_decoder(decoder, 48000, 1);
  // 5760 samples are 120 ms at 48 kHz, the longest Opus packet; the 11520 passed below is the same
  // room in bytes.
  std::vector<int16_t> pcm(5760);
  for (size_t at = 8; at + 2 <= sound.size();) {
    const uint16_t n = uint16_t(sound[at] | sound[at + 1] << 8);
    at += 2;
    // A length past the end stops the walk, and the frames counted so far are returned.
    if (n > sound.size() - at) break;
    samples.push_back(decode_opus_frame(decoder, n, sound.data() + at, 11520, pcm.data()) / 2);
    at += n;
  }
  destroy_opus_decoder(decoder);
  return samples;
}

// Picks one channel by starting byte and stride: after a 44-byte WAV header, stereo left starts at
// 44 and right at 46, both with step 4, while mono has step 2.
std::vector<int16_t> as_samples(const std::vector<uint8_t>& bytes, size_t from, size_t step_bytes) {
  std::vector<int16_t> samples;
  for (size_t at = from; at + 2 <= bytes.size(); at += step_bytes) samples.push_back(int16_t(bytes[at] | bytes[at + 1] << 8));
  return samples;
}

// The best signal-to-noise ratio (dB) of `decoded` against `input` over the
// codec delays 0..1000 samples.
double best_snr(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded) {
  // Remains the result when no samples overlap, so an output that is far too short fails a lower
  // bound.
  double best = -1e9;
  for (size_t delay = 0; delay <= 1000; ++delay) {
    double signal = 0, noise = 0;
    for (size_t i = 1000; i + delay < decoded.size() && i < input.size(); ++i) {
      const double s = input[i], e = double(decoded[i + delay]) - s;
      signal += s * s;
      noise += e * e;
    }
    // An exact match has no noise and would divide by zero, so that delay is passed over.
    if (noise > 0) best = std::max(best, 10 * std::log10(signal / noise));
  }
  return best;
}

TEST_F(ObjectSound, WavFilesGiveTheirTextsOrFrames) {
  struct wav_case {
    const char* what;
    std::string options, frames;
    const char* error;                // empty: imported
    std::vector<int32_t> frames_out;  // samples of each frame
    uint32_t pcm_bytes;
  };
  std::vector<int32_t> ninety_s(1378, 2880);
  ninety_s.insert(ninety_s.end(), 3, 120);  // 3969000 = 1378 x 2880 + 3 x 120
  // Frames of 2880 samples are cut first, then frames of 120 from the rest, and less than 120 is
  // dropped: 3000 gives 2880 + 120, while 2999 leaves 119 over and keeps just the long frame.
  // `pcm_bytes` counts mono 16-bit output, so the stereo file also gives 3000 x 2 = 6000.
  const std::vector<wav_case> cases = {
      {"mono 16-bit", "-r 44100 -b 16 -c 1", "3000", "", {2880, 120}, 6000},
      {"stereo 16-bit", "-r 44100 -b 16 -c 2", "3000", "", {2880, 120}, 6000},
      {"22050 Hz", "-r 22050 -b 16 -c 1", "3000", "must be 44.1Khz", {}, 0},
      {"8-bit", "-r 44100 -b 8 -c 1", "3000", "must be 16bit", {}, 0},
      {"IMA ADPCM", "-r 44100 -e ima-adpcm -c 1", "3000", "must be .wav PCM", {}, 0},
      {"exactly one long frame", "-r 44100 -b 16 -c 1", "2880", "", {2880}, 5760},
      {"2999 frames drop 119", "-r 44100 -b 16 -c 1", "2999", "", {2880}, 5760},
      {"2879 frames", "-r 44100 -b 16 -c 1", "2879", "too short", {}, 0},
      {"91 s cut to 90 s", "-r 44100 -b 16 -c 1", "4013100", "", ninety_s, 2 * 3969000},
  };
  for (const wav_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> wav = sox_wav("in.wav", c.options, c.frames);
    // Starts with stale text, so the successful cases also show that the import clears it.
    std::string error = "old";
    const std::vector<uint8_t> sound = import_wav_sound(error, wav.data(), wav.size());
    EXPECT_EQ(error, c.error);
    if (*c.error != 0) {
      EXPECT_TRUE(sound.empty());
      continue;
    }
    ASSERT_GE(sound.size(), 8u);
    EXPECT_EQ(u32_at(sound, 0), 0u);
    EXPECT_EQ(u32_at(sound, 4), c.pcm_bytes);
    EXPECT_EQ(frame_samples(sound), c.frames_out);
  }
}

TEST_F(ObjectSound, DamagedWavFilesAreRefused) {
  const std::vector<uint8_t> wav = sox_wav("in.wav", "-r 44100 -b 16 -c 1", "3000");
  // Holds the header to 44 bytes, which the patches below rely on: channel count at 22, data size
  // at 40.
  ASSERT_EQ(wav.size(), 44u + 6000u);
  struct damage_case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<uint8_t> beyond = wav;
  put_u32(beyond, 40, 6002);
  std::vector<uint8_t> no_riff = wav;
  no_riff[0] = 'X';
  std::vector<uint8_t> three_channels = wav;
  three_channels[22] = 3;
  const std::vector<damage_case> cases = {
      {"43 bytes", std::vector<uint8_t>(wav.begin(), wav.begin() + 43), "bad format"},
      {"empty", {}, "bad format"},
      {"data size beyond the file", beyond, "file is cut"},
      {"file cut short", std::vector<uint8_t>(wav.begin(), wav.end() - 100), "file is cut"},
      {"no RIFF", no_riff, "must be .wav PCM"},
      {"three channels", three_channels, "must be .wav PCM"},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_TRUE(import_wav_sound(error, c.bytes.data(), c.bytes.size()).empty());
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(ObjectSound, DecodedSoundFollowsTheLeftChannel) {
  for (const char* options : {"-r 44100 -b 16 -c 1", "-r 44100 -b 16 -c 2"}) {
    SCOPED_TRACE(options);
    // The right channel of the stereo file is another tone, which the sound
    // must not carry.
    const std::vector<uint8_t> wav = sox_wav("in.wav", options, "44100", "sine 440 sine 3000");
    const size_t channels = wav[22];
    const std::vector<int16_t> left = as_samples(wav, 44, 2 * channels);
    std::string error;
    const std::vector<uint8_t> sound = import_wav_sound(error, wav.data(), wav.size());
    ASSERT_EQ(error, "");
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(decode_object_sound(sound.data(), sound.size(), pcm));
    EXPECT_EQ(pcm.size(), u32_at(sound, 4));
    const std::vector<int16_t> decoded = as_samples(pcm, 0, 2);
    // 15 dB is a signal about 32 times as strong in power as the noise.
    EXPECT_GT(best_snr(left, decoded), 15.0);
    const double in_rms = sox_rms(left, "left.raw"), out_rms = sox_rms(decoded, "decoded.raw");
    EXPECT_NEAR(out_rms, in_rms, in_rms * 0.1);
    if (channels == 2) {
      // Below 0 dB the difference outweighs the right channel itself, so at no delay tried does
      // the output resemble the second tone.
      EXPECT_LT(best_snr(as_samples(wav, 46, 4), decoded), 0.0);
    }
  }
}

// A good three-frame sound, then damaged copies.
TEST_F(ObjectSound, DamagedSoundsAreRefusedOrCut) {
  const std::vector<uint8_t> wav = sox_wav("in.wav", "-r 44100 -b 16 -c 1", "8640");
  std::string error;
  const std::vector<uint8_t> good = import_wav_sound(error, wav.data(), wav.size());
  ASSERT_EQ(u32_at(good, 4), 3u * 5760u);
  const size_t first_packet = uint16_t(good[8] | good[9] << 8);
  // The first packet's length is at 8 and its data starts at 10, so this is where the second
  // packet's length begins.
  const size_t second_at = 10 + first_packet;

  struct damage_case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
    size_t pcm_bytes;
  };
  std::vector<uint8_t> huge = good;
  put_u32(huge, 4, 0xFFFFFFFFu);
  std::vector<uint8_t> past_end = good;
  past_end[second_at] = 0xFF;
  past_end[second_at + 1] = 0xFF;
  std::vector<uint8_t> rejected = good;
  // A packet of one byte whose table of contents asks for code 3 with no
  // frame count: the decoder refuses it.
  rejected.resize(second_at);
  rejected.insert(rejected.end(), {1, 0, 0x03});
  std::vector<uint8_t> more_than_announced = good;
  // 5860 bytes have room for the first frame's 5760 but not for a second frame, so decoding ends
  // after one whole frame.
  put_u32(more_than_announced, 4, 5760 + 100);
  std::vector<uint8_t> odd_tail = good;
  odd_tail.push_back(7);
  // A bad header refuses the whole sound, whereas trouble at a later packet ends the decoding
  // there and keeps the frames before it, still as a success.
  const std::vector<damage_case> cases = {
      {"good", good, true, 3 * 5760},
      {"7 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7), false, 0},
      {"4 GiB announced", huge, false, 0},
      {"90 s and one sample announced", [&] {
         std::vector<uint8_t> b = good;
         put_u32(b, 4, object_sound_max_pcm_bytes + 2);
         return b;
       }(), false, 0},
      {"packet length past the end", past_end, true, 5760},
      {"packet the decoder refuses", rejected, true, 5760},
      {"more PCM than announced", more_than_announced, true, 5760},
      {"one byte after the last frame", odd_tail, true, 3 * 5760},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), true, 0},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three stale bytes, so a refused sound must also leave the output empty.
    std::vector<uint8_t> pcm(3, 1);
    EXPECT_EQ(decode_object_sound(c.bytes.data(), c.bytes.size(), pcm), c.accepted);
    EXPECT_EQ(pcm.size(), c.pcm_bytes);
  }
}

}  // namespace
}  // namespace tavrin

// The voice ring: the order, loss, lateness and duplicate rules, the
// catch-up of a lagging reader, far jumps and refused packets, as one table
// run over a fake decoder (whose frames name the packet they came from) and
// over libopus.
#include "audio/voice_jitter_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/audio/voice_packets.h"

namespace tavrin {
namespace {

// The fake decoder: a packet {lo, hi} decodes to 320 samples of that value,
// a concealment to 320 samples of `concealed`; a packet starting with 0xFF
// is refused.
constexpr int16_t concealed = 7777;
// Test values must not have 0xFF as their low byte: a value of 255 would be refused by the fake
// decoder instead of decoded.
constexpr uint8_t refused_byte = 0xFF;
// The decoder is reached through a plain function pointer without a context argument, so the
// counts are kept in globals; run() clears them for each case.
int32_t decode_calls = 0;
int32_t concealments = 0;

// Length 0 asks for a concealment, and the packet is not looked at then. bytes is the size of the
// output, hence bytes / 2 samples; the return value is the bytes written, or -1 for a refusal.
int32_t fake_decode(opus_decoder_state*, int32_t length, const uint8_t* packet, uint32_t bytes, int16_t* pcm) {
  ++decode_calls;
  if (length == 0) {
    ++concealments;
    std::fill_n(pcm, bytes / 2, concealed);
    return int32_t(bytes);
  }
  // The call was counted above, so a refused packet counts as a decoder call too.
  if (packet[0] == refused_byte) return -1;
  std::fill_n(pcm, bytes / 2, int16_t(packet[0] | packet[1] << 8));
  return int32_t(bytes);
}

// Counts the same way as the fake, so that one set of expected counts serves both decoders.
int32_t counting_decode(opus_decoder_state* decoder, int32_t length, const uint8_t* packet, uint32_t bytes,
                        int16_t* pcm) {
  ++decode_calls;
  if (length == 0) ++concealments;
  return decode_opus_frame(decoder, length, packet, bytes, pcm);
}

enum op_kind { put, put_refused, read };
// Cannot be mistaken for a decoded value: -1 would be the bytes FF FF, a packet the fake decoder
// refuses.
constexpr int32_t silence = -1;

struct op {
  op_kind kind;
  uint32_t seq_or_reader;  // put: the sequence number; read: the reader (0 or 1)
  int32_t value;           // put: the packet's value; read: the value expected, or silence
};

// The value follows from the number, so a read that expects 8 also proves that frame 8 was
// delivered and not a neighbour.
op put_frame(uint32_t seq) { return {put, seq, int32_t(seq % 1000)}; }
// A value unrelated to the number shows which of two packets with the same number was kept, or
// that a late one was ignored.
op put_value(uint32_t seq, int32_t value) { return {put, seq, value}; }
op read_a(int32_t expected) { return {read, 0, expected}; }
op read_b(int32_t expected) { return {read, 1, expected}; }

// Both ends are included: puts(0, 4) is five frames. last must stay below UINT32_MAX, or the loop
// would never end.
std::vector<op> puts(uint32_t first, uint32_t last) {
  std::vector<op> ops;
  for (uint32_t s = first; s <= last; ++s) ops.push_back(put_frame(s));
  return ops;
}

std::vector<op> operator+(std::vector<op> a, const std::vector<op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ring_case {
  std::string name;
  std::vector<op> ops;
  uint32_t start_cursor = 0;   // of both readers
  int32_t max_decodes = -1;    // when >= 0: the decoder calls of the last op at most
  int32_t decodes_after = -1;  // when >= 0: the decoder calls of the whole case
};

const std::vector<ring_case>& ring_cases() {
  // The decode counts follow from the frames passed. For 0 then 21, frame 0 is decoded, 1 to 20
  // are concealed and 21 is decoded: 22 calls. For 0 then 22 the ring restarts, which costs one
  // concealment plus the decode of 22: 2 calls. In the older-than-tail case, frames 0 to 24 leave
  // the tail at 5, so a packet 3 comes too late.
  static const std::vector<ring_case> cases = {
      {"an empty ring reads silence", {read_a(silence), read_a(silence)}, 0, -1, 0},
      {"5, 6 and 8: silence for 7, then 8",
       {put_frame(5), put_frame(6), put_frame(8), read_a(5), read_a(6), read_a(silence), read_a(8), read_a(silence)},
       5},
      {"7 before its turn plays normally",
       {put_frame(5), put_frame(6), put_frame(8), read_a(5), read_a(6), put_frame(7), read_a(7), read_a(8)},
       5},
      {"a late packet after concealment: stored, never decoded; a reader still on it gets the concealed frame",
       {put_frame(5), put_frame(6), put_frame(8), read_a(5), read_a(6), read_a(silence), put_frame(7), read_a(8),
        read_b(5), read_b(6), read_b(concealed), read_b(8)},
       5},
      {"a packet older than the tail is ignored",
       puts(0, 24) + std::vector<op>{put_value(3, 999), read_a(5), read_a(6)}},
      {"the same number twice keeps the first packet",
       {put_value(0, 11), put_value(0, 22), read_a(11), put_value(1, 33), read_a(33)}},
      {"a reader below the tail resumes at the tail", puts(0, 29) + std::vector<op>{read_a(10), read_a(11)}},
      {"the 21st frame without reads drops the oldest, decoding it first", puts(0, 19) + puts(20, 20), 0, 1, 1},
      {"a jump of 20 walks the ring", {put_frame(0), put_frame(21), read_a(21), read_a(silence)}, 21, -1, 22},
      {"a jump of 21 restarts the ring at the new number after one concealment",
       {put_frame(0), put_frame(22), read_a(22), read_a(silence)}, 0, -1, 2},
      {"the last number restarts the ring and holds nothing",
       {put_frame(0), put_frame(1), put_value(UINT32_MAX, 5), read_a(silence)}, 0, -1, 1},
      {"a refused packet is concealed and counts as lost",
       {put_frame(0), {put_refused, 1, 0}, put_frame(2), read_a(0), read_a(silence), read_a(2)}},
      {"two readers share one decode per frame",
       puts(0, 4) + std::vector<op>{read_a(0), read_b(0), read_a(1), read_b(1), read_b(2), read_a(2)}, 0, -1, 3},
  };
  return cases;
}

void expect_invariants(const voice_jitter_buffer& ring, const std::string& where) {
  EXPECT_LE(ring.tail_seq, ring.decoded_seq) << where;
  // These two order checks also ensure that the unsigned differences below do not wrap.
  EXPECT_LE(ring.decoded_seq, ring.head_seq) << where;
  EXPECT_LE(ring.head_seq - ring.tail_seq, voice_ring_slots) << where;
  // Slots follow from the distance in sequence numbers. With the tail in slot 5 and 20 frames
  // held, the head is in slot (5 + 20) % 20 = 5 again, so equal slots mean full as well as empty
  // and the sequence numbers must tell which.
  EXPECT_EQ(ring.head_slot, (ring.tail_slot + (ring.head_seq - ring.tail_seq)) % voice_ring_slots) << where;
  EXPECT_EQ(ring.decoded_slot, (ring.tail_slot + (ring.decoded_seq - ring.tail_seq)) % voice_ring_slots) << where;
}

class RingTable : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    real_ = GetParam();
    // The decoder pointer is shared by the whole process, so it is set before a case touches a
    // ring and put back in TearDown for the tests that expect libopus.
    voice_frame_decode = real_ ? counting_decode : fake_decode;
    decode_calls = concealments = 0;
    if (real_) packets_ = test::voice_packets(40);
  }
  void TearDown() override { voice_frame_decode = decode_opus_frame; }

  std::vector<uint8_t> packet_for(const op& o) const {
    // Refused by libopus too: in an Opus packet, two set low bits in the first byte announce a
    // frame count byte, which is missing here.
    if (o.kind == put_refused) return {refused_byte};
    // With libopus the value merely picks one of the 40 packets, 999 giving packet 39; the decoded
    // samples are not compared.
    if (real_) return packets_[size_t(o.value) % packets_.size()];
    // Low byte first, as fake_decode puts them together: 300 travels as 2C 01.
    return {uint8_t(o.value & 0xFF), uint8_t(o.value >> 8 & 0xFF)};
  }

  void run(const ring_case& c) {
    decode_calls = concealments = 0;
    voice_jitter_buffer ring;
    uint32_t cursors[2] = {c.start_cursor, c.start_cursor};
    int32_t before_last = 0;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const op& o = c.ops[i];
      const std::string where = c.name + ", step " + std::to_string(i);
      // Taken before every step, so after the loop it holds the count from before the last one,
      // which max_decodes is measured against.
      before_last = decode_calls;
      if (o.kind == read) {
        int16_t pcm[voice_frame_samples];
        bool got = voice_jitter_read(ring, cursors[o.seq_or_reader], pcm);
        EXPECT_EQ(got, o.value != silence) << where;
        if (!got) {
          // pcm is not cleared here, so the read itself has to write the silence when it returns
          // false.
          EXPECT_EQ(pcm[0], 0) << where;
        } else if (!real_) {
          EXPECT_EQ(pcm[0], o.value) << where;
        }
      } else {
        // The bytes are gone after this step, while the decode may come several steps later, so
        // the ring must keep its own copy.
        std::vector<uint8_t> bytes = packet_for(o);
        voice_jitter_put(ring, o.seq_or_reader, uint32_t(bytes.size()), bytes.data());
      }
      // Checked after each step, so a failure names the step that broke the ring and not a later
      // one.
      expect_invariants(ring, where);
    }
    if (c.max_decodes >= 0) {
      EXPECT_LE(decode_calls - before_last, c.max_decodes) << c.name;
    }
    if (c.decodes_after >= 0) {
      EXPECT_EQ(decode_calls, c.decodes_after) << c.name;
    }
    // Frees the decoder of this case's ring; the next case builds a new one.
    release_voice_decoder(ring);
    EXPECT_EQ(ring.initialised, 0);
  }

  bool real_ = false;
  std::vector<std::vector<uint8_t>> packets_;
};

TEST_P(RingTable, EdgeCases) {
  for (const ring_case& c : ring_cases()) run(c);
}

INSTANTIATE_TEST_SUITE_P(Decoders, RingTable, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "libopus" : "fake"; });

// A reader that lags by ten frames loses exactly one frame, when its cursor
// passes 64; one within two frames of the head loses none.
TEST(VoiceJitterRead, CatchUpDropsOneFrameAtAMultipleOf64) {
  voice_frame_decode = fake_decode;
  voice_jitter_buffer ring;
  uint32_t lagging = 0, close = 0;
  std::vector<int16_t> lagging_got, close_got;
  auto put_seq = [&](uint32_t s) {
    uint8_t packet[2] = {uint8_t(s & 0xFF), uint8_t(s >> 8)};
    voice_jitter_put(ring, s, 2, packet);
  };
  // Ten frames go in before the first read. From then on each round puts one and reads one, which
  // keeps the lagging reader's distance until the catch-up.
  for (uint32_t s = 0; s < 10; ++s) put_seq(s);
  for (uint32_t s = 10; s < 100; ++s) {
    put_seq(s);
    int16_t pcm[voice_frame_samples];
    if (voice_jitter_read(ring, lagging, pcm)) lagging_got.push_back(pcm[0]);
    // The close reader keeps one frame behind the head.
    while (close + 1 < ring.head_seq && voice_jitter_read(ring, close, pcm)) close_got.push_back(pcm[0]);
  }
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  voice_frame_decode = decode_opus_frame;
  release_voice_decoder(ring);
  ASSERT_EQ(lagging_got.size(), 90u);
  // Reads 0 to 62 give frames 0 to 62; read 63 gives 64, so frame 63 is the one lost, and the last
  // read, 89, gives 90.
  for (size_t i = 0; i < lagging_got.size(); ++i)
    EXPECT_EQ(lagging_got[i], int16_t(i < 63 ? i : i + 1)) << "read " << i;
  // The last put makes the head 100, and the close reader stops one short of the newest frame:
  // frames 0 to 98, 99 in all.
  ASSERT_EQ(close_got.size(), 99u);
  for (size_t i = 0; i < close_got.size(); ++i) EXPECT_EQ(close_got[i], int16_t(i));
}

// A full ring holds twenty decoded frames at once: a frame taken first
// still holds its own samples after the other nineteen are decoded, whatever
// slot the ring started in.
TEST(VoiceJitterTake, TwentyTakenFramesHoldTogether) {
  voice_frame_decode = fake_decode;
  for (uint32_t first : {0u, 7u, 19u}) {
    voice_jitter_buffer ring;
    // Exactly as many frames as slots; one more would push out the frame numbered first.
    for (uint32_t s = first; s < first + voice_ring_slots; ++s) {
      uint8_t packet[2] = {uint8_t(s & 0xFF), uint8_t(s >> 8)};
      voice_jitter_put(ring, s, 2, packet);
    }
    uint32_t cursor = first;
    std::vector<const int16_t*> frames;
    // The frames are kept as pointers and compared after the last take, so a decode that wrote
    // over an earlier frame would show.
    for (uint32_t i = 0; i < voice_ring_slots; ++i) frames.push_back(voice_jitter_take(ring, cursor));
    EXPECT_EQ(ring.decoded_seq, ring.head_seq);
    for (uint32_t i = 0; i < voice_ring_slots; ++i) {
      ASSERT_NE(frames[i], nullptr) << "first " << first << ", frame " << i;
      EXPECT_EQ(frames[i][0], int16_t(first + i)) << "first " << first << ", frame " << i;
      // The last sample is checked as well as the first, to catch frames that overlap in part.
      EXPECT_EQ(frames[i][voice_frame_samples - 1], int16_t(first + i)) << "first " << first << ", frame " << i;
    }
    release_voice_decoder(ring);
  }
  voice_frame_decode = decode_opus_frame;
}

TEST(VoiceJitterBuffer, AZeroedRecordReleasesWithoutADecoder) {
  voice_jitter_buffer ring;
  // Nothing was put, so there is no decoder to free; the release must accept that, and the ring
  // must still read as silence afterwards.
  release_voice_decoder(ring);
  EXPECT_EQ(ring.decoder, nullptr);
  uint32_t cursor = 0;
  int16_t pcm[voice_frame_samples];
  EXPECT_FALSE(voice_jitter_read(ring, cursor, pcm));
}

// A released ring starts again like a new one.
TEST(VoiceJitterBuffer, AReleasedRingStartsAgain) {
  std::vector<std::vector<uint8_t>> packets = test::voice_packets(3);
  voice_jitter_buffer ring;
  voice_jitter_put(ring, 500, uint32_t(packets[0].size()), packets[0].data());
  release_voice_decoder(ring);
  // Had the release kept the old position, number 0 would be older than the tail at 500 and be
  // ignored.
  voice_jitter_put(ring, 0, uint32_t(packets[1].size()), packets[1].data());
  // The first packet fixes the start of the ring at its own number, so it holds exactly frame 0,
  // with no gap counted from 500.
  EXPECT_EQ(ring.tail_seq, 0u);
  EXPECT_EQ(ring.head_seq, 1u);
  uint32_t cursor = 0;
  int16_t pcm[voice_frame_samples];
  EXPECT_TRUE(voice_jitter_read(ring, cursor, pcm));
  release_voice_decoder(ring);
}

}  // namespace
}  // namespace tavrin

/*
 * Checks the frame header, the net engine and its refusal traces. Most tests run without a thread:
 * the fixture injects datagrams into a test port, calls run_pass and reads the outcome from the
 * connection table, the recording stream and the trace lines. Time is the fixture's now_, or the
 * value handed to check_connection_timers, so time-outs are reached without waiting. A dropped
 * connection keeps its number until its release flag is set and another pass has run, and many
 * tests depend on that order. The last two use real loopback sockets and a running thread.
 */
#include "transport/net_thread.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/aes.h"
#include "tests/support/wait_ceiling.h"
#include "transport/address.h"
#include "transport/test_datagram_port.h"

namespace tavrin {
namespace {

// Seals with the header key in force at the time of the call, so a frame made before a key change
// no longer opens after it. The payload is passed to the seal as well because the checksum covers
// it. The channel is not checked, which lets tests build well-sealed frames with channel 8 or 255.
std::vector<uint8_t> make_frame(uint32_t id, uint32_t seq, uint32_t ack, uint8_t channel,
                                const std::string& payload = std::string()) {
  std::vector<uint8_t> frame(frame_header_size + payload.size());
  frame_header h{id, seq, ack, channel};
  seal_frame_header(h, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                    frame.data());
  std::copy(payload.begin(), payload.end(), frame.begin() + frame_header_size);
  return frame;
}

struct received_frame {
  uint32_t connection;
  frame_header header;
  std::string payload;
};

// Keeps its own copy of each frame handed over, for a look after the pass. It does not touch the
// connection's deadline, so an accepted connection stays at its first 3500 ms. With no stream set,
// the engine moves the deadline to connection_deadline_ms instead, which the timer tests rely on.
class recording_stream : public frame_stream {
 public:
  void queue_incoming_frame(uint32_t connection, const frame_header& header,
                            const uint8_t* payload, uint32_t length, uint32_t now) override {
    frames.push_back({connection, header, std::string(reinterpret_cast<const char*>(payload), length)});
    last_now = now;
  }
  uint32_t send_pending_frames(uint32_t) override { return 0xFFFFFFFFu; }
  std::vector<received_frame> frames;
  uint32_t last_now = 0;
};

const net_address peer = make_ipv4_mapped(192, 0, 2, 7);
// Bit 31 marks the side that opened the connection. The acceptor stores the id without it, here
// 0x123, and answers with that.
constexpr uint32_t opener = 0x80000123u;  // an opening side's id on the wire

class NetThread : public ::testing::Test {
 protected:
  // The engine refers to the table and the port, so both are declared before it and outlive it.
  // The stream, clock and trace are set in the body, when the members declared after the engine
  // exist too.
  NetThread() : engine_(table_, port_, ".") {
    engine_.set_stream(&stream_);
    engine_.set_clock([this] { return now_; });
    engine_.set_trace([this](const std::string& line) { traces_.push_back(line); });
  }

  // Delivers one datagram and runs a pass; returns the traces it caused.
  std::vector<std::string> deliver(const std::vector<uint8_t>& bytes, const net_address& from = peer,
                                   uint16_t port = 4000) {
    // Cleared first, so the result holds this pass's lines alone.
    traces_.clear();
    port_.inject(from, port, bytes);
    engine_.run_pass();
    return traces_;
  }

  uint32_t in_use() {
    uint32_t count = 0;
    // used_count() is the bound of the numbers in use and not their count: freeing one in the
    // middle leaves it unchanged. Hence the sum over in_use.
    for (uint32_t n = 0; n < table_.used_count(); ++n) count += table_.record(n).in_use;
    return count;
  }

  connection_table table_;
  test_datagram_port port_;
  net_engine engine_;
  recording_stream stream_;
  uint32_t now_ = 5000;
  std::vector<std::string> traces_;
};

TEST(FrameHeader, ChecksumCoversHeaderAndPayload) {
  std::vector<uint8_t> frame = make_frame(opener, 0x01020304, 0xA0B0C0D0, 6, "stream bytes");
  frame_header h;
  ASSERT_TRUE(open_frame_header(frame.data(), frame.size(), h));
  EXPECT_EQ(h.id, opener);
  EXPECT_EQ(h.seq, 0x01020304u);
  EXPECT_EQ(h.ack, 0xA0B0C0D0u);
  EXPECT_EQ(h.channel, 6);

  // Every bit of plain bytes 0..12 and of the payload is covered.
  for (size_t byte = 0; byte < 13; ++byte) {
    uint8_t plain[16];
    // The header is a single AES block, where a changed cipher byte would garble all 16 plain
    // bytes. To alter one plain byte the test decrypts, changes it and encrypts again. Bytes 0 to
    // 12 are id, seq and ack with 4 bytes each and the channel with one.
    decrypt_frame_header(plain, frame.data(), default_frame_header_key, 16);
    plain[byte] ^= 0x10;
    std::vector<uint8_t> altered = frame;
    aes_encrypt_block(altered.data(), plain, default_frame_header_key, 16);
    EXPECT_FALSE(open_frame_header(altered.data(), altered.size(), h)) << byte;
  }
  for (size_t byte = frame_header_size; byte < frame.size(); ++byte) {
    std::vector<uint8_t> altered = frame;
    altered[byte] ^= 0x01;
    EXPECT_FALSE(open_frame_header(altered.data(), altered.size(), h)) << byte;
  }
  std::vector<uint8_t> cut(frame.begin(), frame.end() - 1);
  EXPECT_FALSE(open_frame_header(cut.data(), cut.size(), h));
  EXPECT_FALSE(open_frame_header(frame.data(), 15, h));
}

TEST(FrameHeader, KeyComesFromASetting) {
  std::vector<uint8_t> frame = make_frame(opener, 0, 0, 0);
  frame_header h;
  // The key text must be exactly 32 hex digits. The longer samples have 31 digits, 32 characters
  // with a "g" among them, and 34 digits. A refused text leaves the old key in force.
  for (const char* bad : {"", "00", "381322e796c0316671f4a5d1952d1a7", "381322e796c0316671f4a5d1952d1a7g",
                          "381322e796c0316671f4a5d1952d1a72ff"})
    EXPECT_EQ(set_frame_header_key_text(bad), -1) << bad;
  ASSERT_TRUE(open_frame_header(frame.data(), frame.size(), h));  // unchanged

  ASSERT_EQ(set_frame_header_key_text("00112233445566778899AABBCCDDEEFF"), 0);
  EXPECT_FALSE(open_frame_header(frame.data(), frame.size(), h));
  std::vector<uint8_t> other = make_frame(opener, 0, 0, 0);
  EXPECT_TRUE(open_frame_header(other.data(), other.size(), h));
  uint8_t key[16];
  get_frame_header_key(key);
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[15], 0xFF);
  // The header key is shared by the whole process. Without this line, later tests in the same run
  // would work under the key set above.
  set_frame_header_key(default_frame_header_key);
  EXPECT_TRUE(open_frame_header(frame.data(), frame.size(), h));
}

TEST_F(NetThread, RefusesWhatDoesNotBelong) {
  std::vector<uint8_t> garbage(40, 0x55);
  struct row {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* trace;
  } rows[] = {
      {"15 bytes", std::vector<uint8_t>(15, 0), "net warning: ignore short incoming frame from 192.0.2.7:4000\n"},
      {"punch hole", std::vector<uint8_t>(punch_hole_datagram.begin(), punch_hole_datagram.end()),
       "net warning: ignore short incoming frame from 192.0.2.7:4000\n"},
      {"empty", {}, "net warning: ignore short incoming frame from 192.0.2.7:4000\n"},
      {"bad checksum", garbage, "net warning: ignore frame with bad checksum from 192.0.2.7\n"},
      {"from an acceptor", make_frame(0x123, 0, 0, 2),
       "net warning: ignore incoming frame of non-existant connection from 192.0.2.7:4000\n"},
      {"seq not 0", make_frame(opener, 5, 0, 2),
       "net warning: ignore incoming non-initial frame from 192.0.2.7:4000\n"},
      {"ack not 0", make_frame(opener, 0, 1, 2),
       "net warning: ignore incoming non-initial frame from 192.0.2.7:4000\n"},
      {"channel 8", make_frame(opener, 0, 0, 8),
       "net warning: ignore incoming frame from 192.0.2.7 because channel is out of range\n"},
      {"channel 255", make_frame(opener, 0, 0, 255),
       "net warning: ignore incoming frame from 192.0.2.7 because channel is out of range\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    now_ += refusal_window_ms;  // one line per address and minute: a fresh minute each
    std::vector<std::string> traces = deliver(r.bytes);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], r.trace);
    // A refused datagram must leave nothing behind: no record, and no frame handed to the stream.
    EXPECT_EQ(in_use(), 0u);
    EXPECT_TRUE(stream_.frames.empty());
  }
}

TEST_F(NetThread, InitialFrameOpensAConnectionOnAnyChannel) {
  for (uint8_t channel : {uint8_t(0), uint8_t(7)}) {
    // Adding the channel gives two ids, 0x80000123 and 0x8000012A. With equal ids the second frame
    // would belong to the first connection, since address and port are the same.
    uint32_t id = opener + channel;
    std::vector<std::string> traces = deliver(make_frame(id, 0, 0, channel, "first"));
    uint32_t number = channel == 0 ? 0 : 1;
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "           session=" + std::to_string(number) +
                             "              incoming connection from (192.0.2.7:4000)\n");
    ASSERT_TRUE(table_.is_active(number));
    const connection_record& r = table_.record(number);
    EXPECT_EQ(r.id, id & ~opener_id_bit);
    EXPECT_EQ(r.port, 4000);
    EXPECT_EQ(r.max_payload, ipv4_max_payload);
    EXPECT_EQ(r.deadline, now_ + 3500);
    ASSERT_EQ(stream_.frames.size(), number + 1);
    EXPECT_EQ(stream_.frames.back().connection, number);
    EXPECT_EQ(stream_.frames.back().payload, "first");
  }
  // Later frames of the connection go to it, whatever their offsets.
  deliver(make_frame(opener, 900, 77, 3, "more"));
  ASSERT_EQ(stream_.frames.size(), 3u);
  EXPECT_EQ(stream_.frames.back().connection, 0u);
  EXPECT_EQ(stream_.frames.back().header.seq, 900u);
  EXPECT_EQ(in_use(), 2u);
  // A known connection's frame with a bad channel reaches nobody.
  std::vector<std::string> traces = deliver(make_frame(opener, 0, 0, 8));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("because channel is out of range"), std::string::npos);
  EXPECT_EQ(stream_.frames.size(), 3u);
  // The same id from another port is another connection.
  deliver(make_frame(opener, 0, 0, 1), peer, 4001);
  EXPECT_EQ(in_use(), 3u);
}

TEST_F(NetThread, EndingConnectionRefusesUntilReleased) {
  deliver(make_frame(opener, 0, 0, 2, "x"));
  ASSERT_TRUE(table_.is_active(0));
  table_.drop(0);
  // Dropping wakes the readers of every channel, so that none sleeps on for a job of an ended
  // connection. The wait of 0 ms succeeds only if the signal is already set.
  for (uint32_t c = 0; c < channel_count; ++c) EXPECT_TRUE(table_.reader_signal(c).wait(0));
  std::vector<std::string> traces = deliver(make_frame(opener, 0, 0, 5));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "net warning: ignore incoming frame from disconnected session 0 channel 5\n");
  EXPECT_EQ(table_.used_count(), 1u);

  // Until release is set and a pass has run, the record still holds the peer's key, so the peer's
  // frames are refused as those of a disconnected session. The test sets the flag in place of the
  // readers.
  table_.record(0).release = true;
  engine_.run_pass();
  EXPECT_EQ(table_.used_count(), 0u);
  EXPECT_FALSE(table_.record(0).in_use);
  // The number and the peer's key are free again.
  deliver(make_frame(opener, 0, 0, 2, "again"));
  EXPECT_TRUE(table_.is_active(0));
}

TEST_F(NetThread, LimitsConnectionsPerAddressAndInTotal) {
  // The same id from ports 5000 to 5024 makes 25 separate connections, the most one address may
  // hold.
  for (uint16_t i = 0; i < max_connections_per_address; ++i)
    deliver(make_frame(opener, 0, 0, 0), peer, uint16_t(5000 + i));
  EXPECT_EQ(in_use(), 25u);
  std::vector<std::string> traces = deliver(make_frame(opener, 0, 0, 0), peer, 6000);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "net warning: ignore incoming frame from 192.0.2.7 that floods our connection\n");
  EXPECT_EQ(in_use(), 25u);

  // Fill the table from many addresses; the 1025th connection has no slot.
  for (uint32_t i = 25; i < max_connections; ++i)
    deliver(make_frame(opener, 0, 0, 0), make_ipv4_mapped(10, 0, uint8_t(i >> 8), uint8_t(i)), 7);
  EXPECT_EQ(in_use(), max_connections);
  EXPECT_EQ(table_.used_count(), max_connections);
  // Established connections are never taken for a newcomer.
  for (uint32_t n = 0; n < max_connections; ++n) table_.record(n).half_open = false;
  traces = deliver(make_frame(opener, 0, 0, 0), make_ipv4_mapped(10, 9, 9, 9), 7);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "net warning: ignore incoming frame from 10.9.9.9 because we're out of slots\n");
  EXPECT_EQ(table_.connect(make_ipv4_mapped(10, 9, 9, 9), 7, now_), -1);

  // A freed number in the middle is the next one taken.
  table_.drop(500);
  table_.record(500).release = true;
  engine_.run_pass();
  EXPECT_EQ(table_.used_count(), max_connections);
  deliver(make_frame(opener, 0, 0, 0), make_ipv4_mapped(10, 9, 9, 9), 7);
  EXPECT_TRUE(table_.record(500).in_use);
  EXPECT_EQ(table_.record(500).address, make_ipv4_mapped(10, 9, 9, 9));
}

TEST_F(NetThread, TimersDropSilentPeersAndSendKeepAlives) {
  int opened = table_.connect(make_ipv4_mapped(192, 0, 2, 9), 13000, now_);
  ASSERT_EQ(opened, 0);
  EXPECT_TRUE(table_.record(0).id & opener_id_bit);
  uint32_t start = now_;
  // The result is the time in ms until the next timer is due: 3500 at the start and 1 at start +
  // 3499. The drop happens at the deadline itself, not one step after it.
  EXPECT_EQ(engine_.check_connection_timers(start), 3500u);  // the deadline is next
  EXPECT_EQ(engine_.check_connection_timers(start + 3499), 1u);
  EXPECT_TRUE(table_.is_active(0));
  engine_.check_connection_timers(start + 3500);
  EXPECT_FALSE(table_.is_active(0));

  // An accepted connection that keeps hearing from its peer lives on; 25 s
  // without traffic to the peer makes an acknowledgement due on channel 0.
  engine_.set_stream(nullptr);
  deliver(make_frame(opener, 0, 0, 4), peer);
  // Number 1, because number 0 was dropped but never released.
  ASSERT_TRUE(table_.is_active(1));
  connection_record& r = table_.record(1);
  r.half_open = false;  // established: no stranger's limit
  EXPECT_EQ(r.deadline, now_ + connection_deadline_ms);
  // The times are passed in while now_ stands still, so each one counts from the moment this
  // connection was accepted.
  engine_.check_connection_timers(now_ + 24999);
  EXPECT_FALSE(r.channels[0].ack_pending);
  engine_.check_connection_timers(now_ + 25000);
  EXPECT_TRUE(r.channels[0].ack_pending);
  EXPECT_EQ(r.keepalive_time, now_ + 50000);
  // The window decays by halves to its floor after 10 s without data.
  r.window = 4 * r.min_window;
  r.rate_timer = now_ + 30000;
  engine_.check_connection_timers(now_ + 30000);
  EXPECT_EQ(r.window, 2 * r.min_window);
  EXPECT_EQ(r.rate_timer, now_ + 40000);
  engine_.check_connection_timers(now_ + 40000);
  EXPECT_EQ(r.window, r.min_window);
  EXPECT_EQ(r.rate_timer, now_ + 40000 + 86400000);
  EXPECT_TRUE(table_.is_active(1));
  engine_.check_connection_timers(now_ + connection_deadline_ms);
  EXPECT_FALSE(table_.is_active(1));
  // An armed close drops the connection at its time.
  deliver(make_frame(opener, 0, 0, 4), peer, 4100);
  connection_record& closing = table_.record(2);
  closing.close_time = now_ + 50;
  closing.close_armed = true;
  // The armed close at 50 ms is nearer than any other timer, so it decides the result.
  EXPECT_EQ(engine_.check_connection_timers(now_), 50u);
  engine_.check_connection_timers(now_ + 50);
  EXPECT_FALSE(table_.is_active(2));
}

TEST_F(NetThread, StrangersMustBeEstablishedWithinFifteenSeconds) {
  engine_.set_stream(nullptr);  // accepted frames keep their connection alive
  const uint32_t start = now_;
  deliver(make_frame(opener, 0, 0, 2), peer, 1);
  deliver(make_frame(opener, 0, 0, 2), peer, 2);
  int outgoing = table_.connect(make_ipv4_mapped(198, 51, 100, 1), 13000, now_);
  ASSERT_EQ(outgoing, 2);
  EXPECT_TRUE(table_.record(0).half_open);
  EXPECT_FALSE(table_.record(2).half_open);  // this side opened it
  // A connection opened from this side would otherwise end after its first 3500 ms without an
  // answer, long before the 15 s under test.
  table_.record(2).deadline = now_ + connection_deadline_ms;
  table_.record(1).half_open = false;  // a handler accepted one of its jobs

  // At 5 s the nearest event is the rate timer at 10 s, ahead of the half-open limit at 15 s.
  EXPECT_EQ(engine_.check_connection_timers(start + 5000), 5000u);  // the next rate timer
  traces_.clear();
  engine_.check_connection_timers(start + half_open_limit_ms - 1);
  EXPECT_TRUE(table_.is_active(0));
  engine_.check_connection_timers(start + half_open_limit_ms);
  EXPECT_FALSE(table_.is_active(0));
  EXPECT_TRUE(table_.record(0).no_linger) << "dropped without linger";
  EXPECT_TRUE(table_.is_active(1));
  EXPECT_TRUE(table_.is_active(2));
  EXPECT_EQ(traces_, std::vector<std::string>{
                         "net warning: con 0 : connection from 192.0.2.7:1 dropped: not established within 15 s\n"});
  // The others keep the usual time-outs.
  engine_.check_connection_timers(start + connection_deadline_ms - 1);
  EXPECT_TRUE(table_.is_active(1));
  EXPECT_TRUE(table_.is_active(2));
}

TEST_F(NetThread, NewcomerTakesTheSlotOfTheOldestHalfOpenConnection) {
  engine_.set_stream(nullptr);
  // Two established connections and one this side opened are the oldest;
  // then strangers, one per millisecond, fill the table.
  deliver(make_frame(opener, 0, 0, 2), peer, 1);
  deliver(make_frame(opener, 0, 0, 7), peer, 2);
  table_.record(0).half_open = false;
  table_.record(1).half_open = false;
  ASSERT_EQ(table_.connect(make_ipv4_mapped(198, 51, 100, 1), 13000, now_), 2);
  // Moving the clock by 1 ms per stranger gives each its own age, so number 3, the first one, is
  // clearly the oldest.
  for (uint32_t i = 3; i < max_connections; ++i) {
    ++now_;
    deliver(make_frame(opener, 0, 0, 0), make_ipv4_mapped(10, 0, uint8_t(i >> 8), uint8_t(i)), 7);
  }
  ASSERT_EQ(in_use(), max_connections);
  // Renews the deadlines of the three that must stay, so that none of them times out while the
  // test moves the clock.
  for (uint32_t n : {0u, 1u, 2u}) table_.record(n).deadline = now_ + connection_deadline_ms;

  // A newcomer: the oldest stranger (number 3) is dropped without linger and
  // the frame waits for its number; a resend of it takes nothing more.
  const net_address newcomer = make_ipv4_mapped(10, 9, 9, 9);
  std::vector<std::string> traces = deliver(make_frame(opener, 0, 0, 2, "login"), newcomer, 7);
  EXPECT_EQ(traces, std::vector<std::string>{
                        "net warning: con 3 : connection from 10.0.0.3:7 dropped to make room for a new connection\n"});
  EXPECT_FALSE(table_.is_active(3));
  EXPECT_TRUE(table_.record(3).no_linger);
  EXPECT_EQ(engine_.parked_frames(), 1u);
  // The resend matches the parked frame. Were it taken for another newcomer, a second frame would
  // be parked and number 4 dropped as well.
  deliver(make_frame(opener, 0, 0, 2, "login"), newcomer, 7);
  EXPECT_EQ(engine_.parked_frames(), 1u);
  EXPECT_TRUE(table_.is_active(4));

  // Once the readers have finished number 3, the next pass gives it to the
  // newcomer.
  table_.record(3).release = true;
  // The empty datagram is refused as too short; it is sent only to run a pass, which frees number
  // 3 and then hands it to the parked frame.
  traces = deliver({}, peer, 9);  // any pass
  ASSERT_TRUE(table_.is_active(3));
  EXPECT_EQ(table_.record(3).address, newcomer);
  EXPECT_TRUE(table_.record(3).half_open);
  EXPECT_EQ(engine_.parked_frames(), 0u);
  for (uint32_t n : {0u, 1u, 2u}) EXPECT_TRUE(table_.is_active(n)) << n;

  // A frame whose slot does not come free in time is given up.
  deliver(make_frame(opener, 0, 0, 2), make_ipv4_mapped(10, 9, 9, 10), 7);
  EXPECT_FALSE(table_.is_active(4));
  EXPECT_EQ(engine_.parked_frames(), 1u);
  // Number 4 was dropped for this newcomer but is never released here, so the parked frame reaches
  // the end of its life and is traced as refused.
  now_ += parked_frame_life_ms;
  traces_.clear();
  engine_.run_pass();
  EXPECT_EQ(engine_.parked_frames(), 0u);
  EXPECT_EQ(traces_, std::vector<std::string>{
                         "net warning: ignore incoming frame from 10.9.9.10 because we're out of slots\n"});

  // Once no stranger is left, a newcomer is refused at once.
  for (uint32_t n = 0; n < max_connections; ++n) table_.record(n).half_open = false;
  traces = deliver(make_frame(opener, 0, 0, 2), make_ipv4_mapped(10, 9, 9, 11), 7);
  EXPECT_EQ(traces, std::vector<std::string>{
                        "net warning: ignore incoming frame from 10.9.9.11 because we're out of slots\n"});
  EXPECT_EQ(engine_.parked_frames(), 0u);
}

TEST(RefusalTrace, OneLinePerAddressAndMinuteWithACount) {
  refusal_trace limiter;
  std::vector<std::string> lines;
  auto sink = [&](const std::string& line) { lines.push_back(line); };
  const net_address a = make_ipv4_mapped(192, 0, 2, 7), b = make_ipv4_mapped(192, 0, 2, 8);
  uint32_t t = 1000;
  // The first of the 100 refusals is written at once and the other 99 are counted. One ms before
  // the minute is over, the flush still writes nothing.
  for (int i = 0; i < 100; ++i) limiter.refuse(a, "line a\n", t + uint32_t(i), sink);
  limiter.refuse(b, "line b\n", t + 5, sink);
  limiter.flush(t + refusal_window_ms - 1, sink);
  EXPECT_EQ(lines, (std::vector<std::string>{"line a\n", "line b\n"}));

  // The minute ends: its count, which opens the next minute.
  lines.clear();
  limiter.flush(t + refusal_window_ms, sink);
  EXPECT_EQ(lines, std::vector<std::string>{"net warning: 99 more refusals from 192.0.2.7 in the last minute\n"});
  lines.clear();
  // The count line above took the place of this minute's first line, so none of these five is
  // written and the next count is 5, not 4.
  for (int i = 0; i < 5; ++i) limiter.refuse(a, "line a\n", t + refusal_window_ms + 10, sink);
  EXPECT_TRUE(lines.empty());
  limiter.flush(t + 2 * refusal_window_ms, sink);
  EXPECT_EQ(lines, std::vector<std::string>{"net warning: 5 more refusals from 192.0.2.7 in the last minute\n"});
  // A quiet minute forgets the address.
  limiter.flush(t + 3 * refusal_window_ms, sink);
  EXPECT_EQ(limiter.windows(), 0u);

  // Forged addresses beyond the kept windows share one line and one count.
  lines.clear();
  t += 4 * refusal_window_ms;
  // The addresses up to refusal_windows_kept get a window and a line each. Of the 50 beyond, the
  // first writes the shared line and the other 49 are counted.
  for (uint32_t i = 0; i < refusal_windows_kept + 50; ++i)
    limiter.refuse(make_ipv4_mapped(10, 1, uint8_t(i >> 8), uint8_t(i)), "x\n", t, sink);
  EXPECT_EQ(lines.size(), refusal_windows_kept + 1);
  lines.clear();
  limiter.flush(t + refusal_window_ms, sink);
  EXPECT_EQ(lines, std::vector<std::string>{"net warning: 49 more refusals from other addresses in the last minute\n"});
}

TEST_F(NetThread, HostileDatagramsNeverDisturbAConnection) {
  deliver(make_frame(opener, 0, 0, 2, "hello"));
  ASSERT_TRUE(table_.is_active(0));
  const connection_record& r = table_.record(0);
  const uint32_t deadline = r.deadline, id = r.id;
  std::vector<uint8_t> valid = make_frame(opener, 0, 0, 2, "hello");
  std::mt19937 random(1234);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes;
    // Odd rounds send random bytes of 0 to 1399 in length, even rounds the valid frame with one
    // byte changed. The XOR value lies between 1 and 255, so the byte really changes. Two rounds
    // in three use the peer's own address. The fixed seed makes a failure repeatable.
    if (i % 2) {
      bytes.resize(random() % 1400);  // longer than the receive buffer too
      for (uint8_t& b : bytes) b = uint8_t(random());
    } else {
      bytes = valid;
      bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
    }
    const net_address from = i % 3 ? peer : make_ipv4_mapped(198, 51, 100, uint8_t(random()));
    port_.inject(from, uint16_t(random()), bytes);
    // A pass takes 16 datagrams, so a pass after every 16 keeps the queue from growing.
    if (i % 16 == 15) engine_.run_pass();
  }
  engine_.run_pass();
  EXPECT_EQ(port_.pending(), 0u);
  EXPECT_EQ(in_use(), 1u);
  EXPECT_EQ(stream_.frames.size(), 1u);
  EXPECT_TRUE(table_.is_active(0));
  EXPECT_EQ(r.deadline, deadline);
  EXPECT_EQ(r.id, id);
  EXPECT_EQ(r.port, 4000);
}

TEST_F(NetThread, TakesSixteenDatagramsPerPass) {
  for (int i = 0; i < 20; ++i) port_.inject(peer, 1, {1, 2, 3});
  engine_.run_pass();
  // The first pass takes 16 of the 20 and leaves 4 for the next.
  EXPECT_EQ(port_.pending(), 4u);
  engine_.run_pass();
  EXPECT_EQ(port_.pending(), 0u);
}

TEST_F(NetThread, SendsPunchHolesAndFramesToThePeer) {
  engine_.request_punch_hole(make_ipv4_mapped(203, 0, 113, 5), 13001);
  engine_.request_punch_hole(make_ipv4_mapped(203, 0, 113, 5), 0);  // unusable: traced
  // Requests are only sent in the pass, so the failure set here still meets both of them. Each
  // failed send leaves one trace line.
  port_.fail_sends(socket_port_zero);
  traces_.clear();
  engine_.run_pass();
  EXPECT_EQ(traces_.size(), 2u);
  port_.fail_sends(0);
  engine_.request_punch_hole(make_ipv4_mapped(203, 0, 113, 5), 13001);
  engine_.run_pass();
  std::vector<test_datagram> sent = port_.take_sent();
  // One datagram and not three: the two requests that failed are not tried again.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::string(sent[0].bytes.begin(), sent[0].bytes.end()), "PUNCH-HOLE");
  EXPECT_EQ(sent[0].port, 13001);

  // A frame to an accepted connection carries the stored id (bit 31 clear).
  deliver(make_frame(opener, 0, 0, 3, "hi"));
  frame_header h{table_.record(0).wire_id(), 0, 2, 3};
  ASSERT_EQ(engine_.send_frame(0, h, reinterpret_cast<const uint8_t*>("ok"), 2), 0);
  // Sending a frame puts off the next keep-alive, since the peer has just heard from this side.
  EXPECT_EQ(table_.record(0).keepalive_time, now_ + keepalive_interval_ms);
  sent = port_.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, peer);
  frame_header back;
  ASSERT_TRUE(open_frame_header(sent[0].bytes.data(), sent[0].bytes.size(), back));
  EXPECT_EQ(back.id, opener & ~opener_id_bit);
  EXPECT_EQ(back.ack, 2u);
  // One byte over the limit is refused with -1 and not cut or split.
  std::vector<uint8_t> too_long(ipv4_max_payload + 1);
  EXPECT_EQ(engine_.send_frame(0, h, too_long.data(), uint32_t(too_long.size())), -1);
}

// Two engines on real loopback sockets: the opener's first frame creates the
// connection at the acceptor, and the acceptor's answer reaches the opener's
// own connection.
TEST(NetThreadLoopback, OpenerAndAcceptorMeet) {
  connection_table table_a, table_b;
  udp_datagram_port port_a, port_b;
  // Port 0 lets the system pick free ports; local_port() below tells the opener which one to call.
  ASSERT_EQ(port_a.open(0), 0);
  ASSERT_EQ(port_b.open(0), 0);
  net_engine a(table_a, port_a, "."), b(table_b, port_b, ".");
  recording_stream stream_a, stream_b;
  a.set_stream(&stream_a);
  b.set_stream(&stream_b);
  a.set_trace(nullptr);
  b.set_trace(nullptr);

  int to_b = table_a.connect(make_ipv4_mapped(127, 0, 0, 1), port_b.local_port(), a.now());
  ASSERT_EQ(to_b, 0);
  frame_header h{table_a.record(0).wire_id(), 0, 0, 3};
  ASSERT_EQ(a.send_frame(0, h, reinterpret_cast<const uint8_t*>("job"), 3), 0);
  // Run a pass first and wait only if nothing has come, since the datagram may already be there.
  // wait_deadline bounds the loop if it was lost, and the ASSERT after it reports that.
  for (wait_deadline d; d.open() && stream_b.frames.empty();) {
    b.run_pass();
    if (stream_b.frames.empty()) port_b.wait(100);
  }
  ASSERT_EQ(stream_b.frames.size(), 1u);
  EXPECT_EQ(stream_b.frames[0].payload, "job");
  ASSERT_TRUE(table_b.is_active(0));
  EXPECT_TRUE(table_b.record(0).local);
  EXPECT_GT(table_b.record(0).info.length, 0u);  // answers leave from where it came

  frame_header answer{table_b.record(0).wire_id(), 0, 3, 3};
  // An answer without payload, so a null pointer with length 0. The ack of 3 covers the three
  // bytes of "job".
  ASSERT_EQ(b.send_frame(0, answer, nullptr, 0), 0);
  for (wait_deadline d; d.open() && stream_a.frames.empty();) {
    a.run_pass();
    if (stream_a.frames.empty()) port_a.wait(100);
  }
  ASSERT_EQ(stream_a.frames.size(), 1u);
  EXPECT_EQ(stream_a.frames[0].connection, 0u);
  EXPECT_EQ(stream_a.frames[0].header.ack, 3u);
  // The answer was matched to the connection A had opened; a second record would mean it was taken
  // for a stranger's.
  EXPECT_EQ(table_a.used_count(), 1u);
}

// The thread itself: started, woken by an injected datagram, stopped.
TEST(NetThreadRunning, WakesOnDatagrams) {
  connection_table table;
  test_datagram_port port;
  net_engine engine(table, port, ".");
  engine.set_trace(nullptr);
  ASSERT_TRUE(engine.start());
  port.inject(peer, 4000, make_frame(opener, 0, 0, 1, "x"));
  // The frame comes in on channel 1, so that channel's signal is the one to wait for. The wait
  // ends after 50 ms at the latest and the table is looked at again.
  for (wait_deadline d; d.open() && !table.is_active(0);) table.reader_signal(1).wait(50);
  EXPECT_TRUE(table.is_active(0));
  // Stopped while table and port still exist, as the thread works on both.
  engine.stop();
}

}  // namespace
}  // namespace tavrin

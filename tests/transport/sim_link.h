// A simulated link between two transports in one process: no sockets, no
// threads, a fake clock. Each step runs one net pass on both sides and
// carries the datagrams of that pass to the other side, dropping,
// duplicating and delaying them as configured. Deterministic for a seed.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "transport/test_datagram_port.h"
#include "transport/transport.h"

namespace tavrin {

struct link_impairment {
  double drop = 0;       // share of datagrams lost
  double duplicate = 0;  // share sent twice
  double delay = 0;      // share held back 1..8 steps (so reordered)
  bool cut = false;      // nothing gets through at all
};

// A scratch folder removed at the end of the test.
class scratch_folder {
 public:
  scratch_folder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrin_transport_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(counter++) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

struct sim_endpoint {
  net_address address{};
  uint16_t udp_port = 0;
  test_datagram_port port;
  transport net;
};

class sim_link {
 public:
  // Addresses outside loopback and private networks, so the throughput
  // level may rise; `local` puts both ends on 127.0.0.x instead.
  explicit sim_link(uint32_t seed = 1, bool local = false) : random_(seed) {
    a_.address = local ? make_ipv4_mapped(127, 0, 0, 1) : make_ipv4_mapped(192, 0, 2, 1);
    b_.address = local ? make_ipv4_mapped(127, 0, 0, 2) : make_ipv4_mapped(198, 51, 100, 2);
    a_.udp_port = 50001;
    b_.udp_port = 13000;
  }

  void start(uint32_t linger_ms = 30000) {
    // TAVRIN_TEST_TRACE=<file> keeps the transport's trace lines of a run.
    if (const char* trace = std::getenv("TAVRIN_TEST_TRACE")) open_trace(trace, trace_size_limit, true, true, true);
    ASSERT_EQ(a_.net.init(0, true, options(a_, linger_ms)), 0);
    ASSERT_EQ(b_.net.init(13000, false, options(b_, linger_ms)), 0);
    // Connection ids come from the real clock; the link's seed fixes them,
    // so every run sends the same bytes.
    a_.net.table().seed_ids(uint32_t(random_()));
    b_.net.table().seed_ids(uint32_t(random_()));
  }

  // Opens a connection from a (client) to b (server); nothing is sent yet.
  connection_number connect() {
    int32_t k = a_.net.net_connect(b_.address, b_.udp_port);
    EXPECT_GE(k, 0);
    return connection_number(uint32_t(k));
  }

  // Makes the server's side of client connection k exist at once, and
  // starts every stream of both sides at `offset` (nothing may be in flight).
  connection_number pair_at_offset(connection_number k, uint32_t offset) {
    connection_record& client = a_.net.table().record(to_index(k));
    int number;
    {
      section_guard guard(b_.net.table().lock());
      number = int(b_.net.table().lowest_free());
      packet_info none{};
      EXPECT_TRUE(b_.net.table().create(uint32_t(number), a_.address, a_.udp_port,
                                        client.id ^ opener_id_bit, none, now_));
    }
    for (connection_record* r : {&client, &b_.net.table().record(uint32_t(number))}) {
      for (channel_record& c : r->channels) {
        c.una = c.published = c.written = offset;
        c.next = offset;
        c.read = c.received = c.wait = offset;
      }
    }
    return connection_number(uint32_t(number));
  }

  // One millisecond: a pass on each side, then the datagrams cross.
  void step() {
    ++steps;
    wait_a_ = a_.net.run_net_pass();
    wait_b_ = b_.net.run_net_pass();
    carry(a_, b_);
    carry(b_, a_);
    deliver_late();
    ++now_;
  }

  // Steps until `done` holds or `limit_ms` of simulated time pass; while
  // nothing is on the way, the clock jumps to the next deadline.
  template <class Done>
  bool run_until(Done done, uint32_t limit_ms) {
    uint32_t end = now_ + limit_ms;
    while (!done()) {
      if (int32_t(now_ - end) >= 0) return false;
      step();
      if (done()) return true;
      if (late_.empty() && a_.port.pending() == 0 && b_.port.pending() == 0) {
        uint32_t jump = std::min({wait_a_, wait_b_, end - now_});
        if (jump > 1) now_ += jump - 1;
      }
    }
    return true;
  }

  void advance(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) step();
  }
  void set_impairment(const link_impairment& i) { impairment_ = i; }
  // Counters of what crossed the link.
  uint64_t datagrams = 0, dropped = 0, steps = 0;

  sim_endpoint& a() { return a_; }
  sim_endpoint& b() { return b_; }
  uint32_t now() const { return now_; }
  void set_now(uint32_t now) { now_ = now; }
  std::mt19937& random() { return random_; }

 private:
  transport_options options(sim_endpoint& e, uint32_t linger_ms) {
    transport_options o;
    o.folder = folder_.path();
    o.port = &e.port;
    o.start_thread = false;
    o.linger_ms = linger_ms;
    o.clock = [this] { return now_; };
    o.system_clock = [this] { return uint64_t(now_) * 10000 + 1; };
    return o;
  }

  bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  void carry(sim_endpoint& from, sim_endpoint& to) {
    for (test_datagram& d : from.port.take_sent()) {
      ++datagrams;
      if (impairment_.cut || chance(impairment_.drop)) {
        ++dropped;
        continue;
      }
      int copies = chance(impairment_.duplicate) ? 2 : 1;
      for (int i = 0; i < copies; ++i) {
        if (chance(impairment_.delay)) {
          late_.push_back({now_ + 1 + uint32_t(random_() % 8), &to, from.address, from.udp_port, d.bytes});
        } else {
          to.port.inject(from.address, from.udp_port, d.bytes);
        }
      }
    }
  }

  void deliver_late() {
    for (auto it = late_.begin(); it != late_.end();) {
      if (int32_t(now_ - it->due) >= 0) {
        it->to->port.inject(it->from, it->from_port, std::move(it->bytes));
        it = late_.erase(it);
      } else {
        ++it;
      }
    }
  }

  struct late_datagram {
    uint32_t due;
    sim_endpoint* to;
    net_address from;
    uint16_t from_port;
    std::vector<uint8_t> bytes;
  };

  scratch_folder folder_;
  std::mt19937 random_;
  uint32_t now_ = 1000000;
  uint32_t wait_a_ = 0, wait_b_ = 0;
  link_impairment impairment_;
  std::deque<late_datagram> late_;
  sim_endpoint a_, b_;
};

// A job whose bytes are fixed by (stream, index): type, index, then bytes
// that are random, or repetitive (so they compress) for every third index.
inline std::vector<uint8_t> make_test_job(uint32_t stream, uint32_t index, uint32_t size) {
  std::vector<uint8_t> job(std::max<uint32_t>(size, 8));
  put_u32le(job.data(), stream * 1000000 + 17);
  put_u32le(job.data() + 4, index);
  std::mt19937 random(stream * 7919 + index);
  bool repetitive = index % 3 == 0;
  uint8_t fill = uint8_t(random());
  for (size_t i = 8; i < job.size(); ++i) job[i] = repetitive ? uint8_t(fill + (i / 64)) : uint8_t(random());
  return job;
}

}  // namespace tavrin

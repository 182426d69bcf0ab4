// The avatar move relay over the real transport on loopback: a server
// process on a fresh world and as many scripted clients as the machine
// holds (at most 1024, the server's connections), each on a transport of
// its own bound to a loopback address of its own (127.0.a.b: one address
// may hold at most 25 connections). Every client logs in as a new user,
// then walks over 3 x 3 areas reporting a move every 16 ms and
// acknowledging every move it hears. Printed: the clients that logged in
// and that heard others' moves, the server's channel-0 tick p99 (the
// server's own histogram, one trace line a second with the test setting
// channel0_tick_report) and the job bytes each client receives a second.
//
// Settings (environment): TAVRIN_LOOPBACK_CLIENTS (default: what the
// machine holds), TAVRIN_LOOPBACK_SECONDS (the measured time, default 10).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "platform/system_info.h"
#include "tests/server/services/loopback_login.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "transport/connection_table.h"
#include "transport/job_types.h"

using namespace tavrin;

namespace {

constexpr uint32_t tick_ms = 16;
constexpr uint32_t block_mm = 3 * 65536;  // 3 x 3 areas
constexpr uint32_t first_area = 100;
constexpr double step_mm = 1400.0 * tick_ms / 1000.0;
constexpr uint32_t driver_threads = 8;
constexpr uint32_t login_threads = 16;
// A client's share of the machine: its transport's records and buffers, a
// net thread, and its sockets, ring store and wake-up descriptors.
constexpr uint64_t bytes_per_client = 4ull << 20;
constexpr uint64_t descriptors_per_client = 6;

uint32_t setting(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  return uint32_t(std::strtoul(text, nullptr, 10));
}

uint64_t available_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return 0;
}

// The clients the machine holds: at most one per server connection, within
// the descriptors the process may open (raised to the hard limit) and the
// memory free now (a quarter kept for the server).
uint32_t machine_capacity() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NOFILE, &files);
  uint64_t by_files = files.rlim_cur > 128 ? (files.rlim_cur - 128) / descriptors_per_client : 0;
  uint64_t by_memory = available_memory_bytes() / 4 * 3 / bytes_per_client;
  return uint32_t(std::min<uint64_t>({max_connections, by_files, by_memory}));
}

uint32_t adler_of(const uint8_t* bytes, size_t size) {
  uint32_t value = adler32_start;
  adler32_update(value, bytes, size);
  return value;
}

// A walker's position in millimetres inside the 3 x 3 block.
struct walker {
  double x, y, heading;
  std::mt19937 random;

  explicit walker(uint32_t seed) : random(seed) {
    std::uniform_real_distribution<double> at(0, block_mm), turn(0, 6.283185);
    x = at(random);
    y = at(random);
    heading = turn(random);
  }
  // The next report: a step, or one time in 100 a jump of more than 250 units.
  void step() {
    if (random() % 100 == 0) {
      x += 300000 + random() % 100000;
    } else {
      heading += (double(random() % 1000) / 1000.0 - 0.5) * 0.2;
      x += step_mm * std::cos(heading);
      y += step_mm * std::sin(heading);
    }
    x = std::fmod(x + block_mm, block_mm);
    y = std::fmod(y + block_mm, block_mm);
  }
  static uint32_t coordinate(double mm) { return (uint32_t(mm) + first_area * 65536) << 8; }
  std::vector<uint8_t> job() const {
    std::vector<uint8_t> out(52, 0);
    put_u32le(out.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
    put_u32le(out.data() + 4, coordinate(x));
    put_u32le(out.data() + 8, coordinate(y));
    put_u16le(out.data() + 16, uint16_t(heading * 10430.378));
    put_u32le(out.data() + 40, coordinate(x) & 0xFFFC0000u);
    put_u32le(out.data() + 44, coordinate(y) & 0xFFFC0000u);
    return out;
  }
};

struct crowd_client {
  test::loopback_client link;
  walker walk;
  bool logged_in = false;
  uint64_t bytes = 0;   // job bytes received while measuring
  uint64_t moves = 0;   // move entries heard while measuring
  explicit crowd_client(uint32_t seed) : walk(seed) {}
};

// Client n's own loopback address: 127.0.a.b, b in 2..251.
uint32_t address_of(uint32_t n) {
  return (127u << 24) | ((n / 250) << 8) | (2 + n % 250);
}

// AVATAR_MOVE_ACK for the entries of one AVATAR_MOVED, 13 a request.
void acknowledge(test::loopback_client& link, const std::vector<uint8_t>& moved) {
  size_t entries = (moved.size() - 4) / 38;
  for (size_t first = 0; first < entries; first += 13) {
    size_t n = std::min<size_t>(13, entries - first);
    std::vector<uint8_t> ack(4 + 6 * n);
    put_u32le(ack.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = moved.data() + 4 + 38 * (first + i);
      put_u16le(ack.data() + 4 + 6 * i, get_u16le(e));
      put_u32le(ack.data() + 6 + 6 * i, adler_of(e, 38));
    }
    link.send(0, ack);
  }
}

// Takes every job waiting on the client's channels; moves are acknowledged.
void drain(crowd_client& c, bool measuring, std::vector<uint8_t>& job) {
  for (uint8_t channel = 0; channel < 8; ++channel)
    while (c.link.poll(channel, job)) {
      if (measuring) c.bytes += job.size();
      if (channel != 0 || job.size() < 4 || get_u32le(job.data()) != EVENT_TYPE_AVATAR_MOVED)
        continue;
      if (measuring) c.moves += (job.size() - 4) / 38;
      acknowledge(c.link, job);
    }
}

// Milliseconds since local midnight: of now, and of a trace line's stamp
// ("yy/mm/dd hh:mm:ss.mmm : "), -1 when the line has none.
int64_t local_ms_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000ll + ms;
}
int64_t stamp_ms(const std::string& line) {
  unsigned y, mo, d, h, mi, s, ms;
  if (std::sscanf(line.c_str(), "%u/%u/%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
    return -1;
  return ((h * 60 + mi) * 60 + s) * 1000ll + ms;
}

// The p99 figures of the server's one-second windows that lie wholly
// between the two times (milliseconds since local midnight); the line is
// written at the end of its window.
std::vector<uint32_t> tick_p99s(const std::string& trace, int64_t from_ms, int64_t to_ms) {
  const std::string mark = "info: channel-0 tick p99 ";
  std::vector<uint32_t> p99;
  for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
    size_t line_start = trace.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    int64_t written = stamp_ms(trace.substr(line_start, at - line_start));
    if (written < from_ms + 1000 || written > to_ms) continue;
    p99.push_back(uint32_t(std::strtoul(trace.c_str() + at + mark.size(), nullptr, 10)));
  }
  return p99;
}

class crowd_run {
 public:
  crowd_run()
      : folder_(std::filesystem::temp_directory_path() /
                ("tavrin_bench_loopback_" + std::to_string(process_id()))),
        server_(folder_) {}
  ~crowd_run() {
    stop_walking();
    clients_.clear();
    server_.stop();
    std::filesystem::remove_all(folder_);
  }

  // The server on a fresh world with the tick report on; false when it did
  // not start.
  bool start_server() {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = uint16_t(13000 + (process_id() * 17u) % 2900);
    prepare_server_folder(folder_, port_);
    std::ofstream(folder_ / "tavrin_server.ini", std::ios::app)
        << "[test]\r\nchannel0_tick_report=1\r\n";
    return server_.start() && server_.trace_shows("info: starting channel threads", 120);
  }

  // The accounts' keys, made on four threads (the machine may be shared).
  void make_accounts(uint32_t count) {
    accounts_.resize(count);
    std::atomic<uint32_t> next{0};
    std::vector<std::thread> makers;
    for (uint32_t t = 0; t < 4; ++t)
      makers.emplace_back([&] {
        for (uint32_t n = next++; n < count; n = next++) accounts_[n] = test::make_client_account(1024);
      });
    for (std::thread& t : makers) t.join();
  }

  // Every client connects from its address and logs in as a new user;
  // the clients that did.
  uint32_t log_in_all(uint32_t count) {
    for (uint32_t n = 0; n < count; ++n) clients_.push_back(std::make_unique<crowd_client>(n + 1));
    std::atomic<uint32_t> next{0}, done{0};
    std::vector<std::thread> loggers;
    for (uint32_t t = 0; t < login_threads; ++t)
      loggers.emplace_back([&] {
        for (uint32_t n = next++; n < count; n = next++) {
          std::filesystem::path own = folder_ / "clients" / std::to_string(n);
          std::filesystem::create_directories(own);
          crowd_client& c = *clients_[n];
          if (c.link.connect(own.string(), port_, 0, address_of(n)) != 0) continue;
          test::response_fields f;
          std::string name = "Walker" + std::to_string(n);
          f.name = std::u16string(name.begin(), name.end());
          f.port = port_;
          put_u32le(f.new_token, n + 1);
          f.token_number = 255;
          c.logged_in = !c.link.log_in(*accounts_[n], f, 30000).empty();
          if (c.logged_in) ++done;
        }
      });
    for (std::thread& t : loggers) t.join();
    return done;
  }

  // The driver threads: each reports a move for its clients every 16 ms
  // and drains what they received.
  void start_walking() {
    for (uint32_t t = 0; t < driver_threads; ++t)
      threads_.emplace_back([this, t] { drive(t); });
  }
  // The driver threads end; the clients' counts are then final.
  void stop_walking() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  void measure(bool on) { measuring_ = on; }
  const std::vector<std::unique_ptr<crowd_client>>& clients() const { return clients_; }
  server_process& server() { return server_; }

 private:
  void drive(uint32_t t) {
    std::vector<uint8_t> job;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      bool measuring = measuring_;
      for (size_t n = t; n < clients_.size(); n += driver_threads) {
        crowd_client& c = *clients_[n];
        if (!c.logged_in) continue;
        c.walk.step();
        c.link.send(0, c.walk.job());
        drain(c, measuring, job);
      }
      next += std::chrono::milliseconds(tick_ms);
      // Drains again while waiting, so that acknowledgements leave soon.
      while (std::chrono::steady_clock::now() < next && !stop_) {
        for (size_t n = t; n < clients_.size(); n += driver_threads)
          if (clients_[n]->logged_in) drain(*clients_[n], measuring, job);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(tick_ms))
        next = std::chrono::steady_clock::now();  // late: no catch-up burst
    }
  }

  std::filesystem::path folder_;
  server_process server_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<test::client_account>> accounts_;
  std::vector<std::unique_ptr<crowd_client>> clients_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false}, measuring_{false};
};

void BM_MoveRelayCrowdOnLoopback(benchmark::State& state) {
  uint32_t wanted = std::min<uint32_t>(setting("TAVRIN_LOOPBACK_CLIENTS", machine_capacity()),
                                       max_connections);
  uint32_t seconds = std::max<uint32_t>(1, setting("TAVRIN_LOOPBACK_SECONDS", 10));
  for (auto _ : state) {
    crowd_run run;
    if (!run.start_server()) {
      state.SkipWithError("the server did not start");
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    run.make_accounts(wanted);
    auto t1 = std::chrono::steady_clock::now();
    uint32_t logged_in = run.log_in_all(wanted);
    auto t2 = std::chrono::steady_clock::now();
    std::printf("clients: %u wanted, %u logged in (keys %.1f s, logins %.1f s)\n", wanted,
                logged_in, std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
    run.start_walking();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // every client heard of the others
    int64_t from_ms = local_ms_now();
    run.measure(true);
    auto m0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    run.measure(false);
    double measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
    int64_t to_ms = local_ms_now();
    run.stop_walking();
    std::vector<uint32_t> p99 = tick_p99s(run.server().trace_of_this_start(), from_ms, to_ms);
    std::sort(p99.begin(), p99.end());
    uint32_t reached = 0;
    uint64_t bytes = 0, moves = 0;
    for (const auto& c : run.clients()) {
      if (!c->logged_in) continue;
      reached += c->moves > 0;
      bytes += c->bytes;
      moves += c->moves;
    }
    double per_client = logged_in ? double(bytes) / logged_in / measured : 0;
    double moves_per_client = logged_in ? double(moves) / logged_in / measured : 0;
    uint32_t p99_median = p99.empty() ? 0 : p99[p99.size() / 2];
    uint32_t p99_worst = p99.empty() ? 0 : p99.back();
    std::printf(
        "clients reached: %u of %u logged in; server channel-0 tick p99: %u us "
        "(median of %zu one-second windows; worst window %u us); received per client: "
        "%.0f bytes/s, %.1f moves/s\n",
        reached, logged_in, p99_median, p99.size(), p99_worst, per_client, moves_per_client);
    state.counters["clients"] = wanted;
    state.counters["logged_in"] = logged_in;
    state.counters["reached"] = reached;
    state.counters["tick_p99_us"] = p99_median;
    state.counters["tick_p99_worst_us"] = p99_worst;
    state.counters["bytes_per_client_s"] = per_client;
  }
}
BENCHMARK(BM_MoveRelayCrowdOnLoopback)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

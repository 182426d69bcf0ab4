// bench_transport: our transport beside ENet, both over UDP on loopback, two
// endpoints in one process, each with its own threads.
//
//   Throughput  1 MiB jobs on our channel 7 / ENet reliable packets; MB/s
//               at the receiver. Random bytes (compression never pays, the
//               job goes raw after a failed try) and text-like bytes (words
//               of a small vocabulary, about a third after deflate). Ours
//               also with four sending threads on the one channel, whose
//               compression runs in parallel.
//   Rtt52       52-byte ping-pong on our channel 0 (unreliable) / ENet
//               unreliable packets
//   Rtt512      512-byte ping-pong on our channel 3 (reliable) / ENet
//               reliable packets
//
// Every benchmark measures the whole process's CPU time too (cpu_us_per_job)
// and its context switches per job, over all threads (switches_per_job).
// Peers on one machine never raise our throughput level (its meter only
// counts peers beyond the local network), so ours runs at level 11 (2 MiB/s
// budget) as built, and again at level 18 as a process that has measured a
// fast link would. The last lines print ours / ENet. Load on the machine
// (other builds) moves every figure: read ratios of one run only; each line
// gives the load average seen at the end of the two benchmarks it compares.
//
// Every case runs twice: as is, and "/busy", beside a competing load of one
// spinning process per core (started before the case's transports, killed
// after them), so that each hand-off between threads must win a processor
// from the load, as on a busy server.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace tavrin {
namespace {

constexpr uint32_t big_job = 1 << 20;

std::vector<uint8_t> random_payload(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  std::mt19937 random(seed);
  for (uint8_t& b : out) b = uint8_t(random());
  return out;
}

// Text-like bytes: words of a small vocabulary with spaces, punctuation and
// line breaks, the kind of data that chat, listings and scripts carry.
std::vector<uint8_t> text_payload(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the", "avatar", "walks", "into", "a", "domain", "where", "objects", "move", "and",
      "chat", "lines", "scroll", "past", "while", "servers", "exchange", "jobs", "over",
      "channels", "with", "textures", "meshes", "sounds", "of", "every", "area", "is",
      "loaded", "from", "its", "container", "when", "user", "enters", "world", "light",
      "water", "tree", "house", "door", "window", "table", "music", "plays", "softly"};
  std::vector<uint8_t> out;
  out.reserve(size);
  std::mt19937 random(seed);
  uint32_t in_line = 0;
  while (out.size() < size) {
    const char* w = words[random() % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + std::strlen(w));
    uint32_t r = random() % 16;
    out.push_back(r == 0 ? ',' : r == 1 ? '.' : ' ');
    if (++in_line == 12) {
      out.push_back('\n');
      in_line = 0;
    }
  }
  out.resize(size);
  return out;
}

enum class payload_kind { random, text };

std::vector<uint8_t> big_payload(payload_kind kind) {
  return kind == payload_kind::random ? random_payload(big_job, 1) : text_payload(big_job, 1);
}

std::map<std::string, double> results;  // benchmark name -> main figure
// Jobs of every run of every benchmark (the runs that find the iteration
// count included), printed at the end: the divisor for counts taken over
// the whole process from outside, such as perf stat's system calls.
double jobs_in_all = 0;

// Context switches of the whole process so far (every thread's): each is a
// thread that went to sleep or was put off a processor.
double context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_nvcsw + usage.ru_nivcsw);
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// One spinning process per core for the life of the object.
class competing_load {
 public:
  explicit competing_load(bool on) {
    if (!on) return;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile uint64_t x = i;
        for (;;) x = x * 6364136223846793005ull + 1442695040888963407ull;
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~competing_load() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> children_;
};

// The stretch the per-job figures cover: a body's timed loop, as Google
// Benchmark's own time is. Setting up a pair and ending it stay outside:
// ours waits until its connection is proven, which takes the peer's delayed
// acknowledgement (about a quarter of a second), and its echo helper ends
// after its last wait for a job; neither is a job.
struct loop_span {
  std::clock_t cpu_start = 0;
  double switches_start = 0;
  std::chrono::steady_clock::time_point wall_start;
  double seconds = 0, cpu = 0, switches = 0;
};
loop_span span;

void span_begins() {
  span.cpu_start = std::clock();
  span.switches_start = context_switches();
  span.wall_start = std::chrono::steady_clock::now();
}

void span_ends() {
  span.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - span.wall_start).count();
  span.cpu = double(std::clock() - span.cpu_start) / CLOCKS_PER_SEC;
  span.switches = context_switches() - span.switches_start;
}

// --------------------------------------------------------------------- ours

// A scratch folder for the ring stores, removed after the transports.
struct bench_folder {
  bench_folder() {
    static uint32_t counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("tavrin_bench_" + std::to_string(tick_count_ms()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path);
  }
  ~bench_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

class ours_pair {
 public:
  explicit ours_pair(uint32_t level) {
    transport_options options;
    options.folder = folder_.path.string();
    if (server.init(0, false, options) != 0 || client.init(0, true, options) != 0) std::abort();
    server.streams().set_throughput_level(level);
    client.streams().set_throughput_level(level);
    int32_t k = client.net_connect(make_ipv4_mapped(127, 0, 0, 1), server.local_port());
    if (k < 0) std::abort();
    to_server = connection_number(uint32_t(k));
    // The server learns of the connection from its first job.
    uint8_t hello[8] = {1};
    client.put_job(channel_number(2), to_server, hello, sizeof hello);
    std::vector<uint8_t> job;
    if (server.get_job(channel_number(2), to_client, job, 5000) != job_received) std::abort();
    // As after a login: the server's side is established, and the client has
    // acknowledged a job of the server's, which proves it receives at its
    // address. Until then a stranger's connection has its frames cut and
    // held back, which no logged-in user's traffic meets.
    server.mark_connection_established(to_client);
    server.put_job(channel_number(2), to_client, hello, sizeof hello);
    connection_number from;
    if (client.get_job(channel_number(2), from, job, 5000) != job_received) std::abort();
    for (int i = 0; i < 5000 && !server.is_connection_proven(to_client); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server.is_connection_proven(to_client)) std::abort();
  }
  ~ours_pair() { finish(); }
  // Stops the helper thread (before the locals it uses go away).
  void finish() {
    stop = true;
    if (helper.joinable()) helper.join();
  }
  bench_folder folder_;
  transport server, client;
  connection_number to_server{}, to_client{};
  std::thread helper;
  std::atomic<bool> stop{false};
};

// `senders` threads keep the client's channel-7 ring full; the server's
// reader checks every job.
void ours_throughput(benchmark::State& state, payload_kind kind, uint32_t senders) {
  ours_pair pair(uint32_t(state.range(0)));
  std::vector<uint8_t> payload = big_payload(kind);
  put_u32le(payload.data(), 7005006);
  // Room for one job of every sender, so that threads that looked at the
  // space together never overfill the ring.
  const uint32_t room = senders * (big_job + 64);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < senders; ++i)
    threads.emplace_back([&] {
      while (!pair.stop) {
        if (pair.client.get_output_space(channel_number(7), pair.to_server) >= room) {
          pair.client.put_job(channel_number(7), pair.to_server, payload);
        } else {
          pair.client.request_output_room(channel_number(7), pair.to_server);
          std::vector<uint8_t> none;
          connection_number k;
          // Several threads share the channel's wake-up: look again soon.
          pair.client.get_job(channel_number(7), k, none, senders > 1 ? 1 : 100);
        }
      }
    });
  std::vector<uint8_t> job;
  connection_number from;
  span_begins();
  for (auto _ : state) {
    if (pair.server.get_job(channel_number(7), from, job, 60000) != job_received || job != payload)
      state.SkipWithError("job lost or altered");
  }
  span_ends();
  pair.stop = true;
  for (std::thread& t : threads) t.join();
  pair.finish();
  state.SetBytesProcessed(int64_t(state.iterations()) * big_job);
}

void ours_ping_pong(benchmark::State& state, uint32_t channel, uint32_t size) {
  ours_pair pair(uint32_t(state.range(0)));
  pair.helper = std::thread([&] {
    std::vector<uint8_t> job;
    connection_number from;
    while (!pair.stop)
      if (pair.server.get_job(channel_number(channel), from, job, 50) == job_received)
        pair.server.put_job(channel_number(channel), from, job);
  });
  std::vector<uint8_t> ping = random_payload(size, 2), pong;
  put_u32le(ping.data(), channel * 1000000 + 100);
  connection_number from;
  span_begins();
  for (auto _ : state) {
    pair.client.put_job(channel_number(channel), pair.to_server, ping);
    // An unreliable ping may be lost; ask again after a second.
    while (pair.client.get_job(channel_number(channel), from, pong, 1000) != job_received)
      pair.client.put_job(channel_number(channel), pair.to_server, ping);
  }
  span_ends();
  pair.finish();
}

// --------------------------------------------------------------------- ENet

class enet_pair {
 public:
  enet_pair() {
    static bool started = enet_initialize() == 0;
    if (!started) std::abort();
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    server_ = enet_host_create(&address, 4, 2, 0, 0);
    if (!server_) std::abort();
    address.port = server_->address.port;
    client_ = enet_host_create(nullptr, 1, 2, 0, 0);
    peer_ = enet_host_connect(client_, &address, 2, 0);
    ENetEvent event;
    bool connected = false;
    for (int i = 0; i < 1000 && !(connected && server_peer_); ++i) {
      if (enet_host_service(client_, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
        connected = true;
      if (enet_host_service(server_, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
        server_peer_ = event.peer;
    }
    if (!connected || !server_peer_) std::abort();
  }
  ~enet_pair() {
    finish();
    enet_host_destroy(client_);
    enet_host_destroy(server_);
  }

  void finish() {
    stop = true;
    if (helper.joinable()) helper.join();
  }

  ENetHost* server_ = nullptr;
  ENetHost* client_ = nullptr;
  ENetPeer* peer_ = nullptr;
  ENetPeer* server_peer_ = nullptr;
  std::thread helper;
  std::atomic<bool> stop{false};
};

void enet_throughput(benchmark::State& state, payload_kind kind) {
  enet_pair pair;
  std::vector<uint8_t> payload = big_payload(kind);
  std::atomic<uint64_t> received{0};
  // The server's host belongs to the helper thread; the client's to this one.
  pair.helper = std::thread([&] {
    ENetEvent event;
    while (!pair.stop) {
      while (enet_host_service(pair.server_, &event, 1) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          if (event.packet->dataLength == big_job) received.fetch_add(1);
          enet_packet_destroy(event.packet);
        }
      }
    }
  });
  uint64_t sent = 0;
  ENetEvent event;
  span_begins();
  for (auto _ : state) {
    // Keep a few jobs queued ahead, as our sender keeps its ring full.
    while (sent < received.load() + 4) {
      enet_peer_send(pair.peer_, 0,
                     enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE));
      ++sent;
    }
    uint64_t target = received.load() + 1;
    while (received.load() < target) enet_host_service(pair.client_, &event, 1);
  }
  span_ends();
  pair.finish();
  state.SetBytesProcessed(int64_t(state.iterations()) * big_job);
}

void enet_ping_pong(benchmark::State& state, bool reliable, uint32_t size) {
  enet_pair pair;
  uint32_t flags = reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
  pair.helper = std::thread([&] {
    ENetEvent event;
    while (!pair.stop) {
      if (enet_host_service(pair.server_, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
        enet_peer_send(pair.server_peer_, 0,
                       enet_packet_create(event.packet->data, event.packet->dataLength, flags));
        enet_packet_destroy(event.packet);
        enet_host_flush(pair.server_);
      }
    }
  });
  std::vector<uint8_t> ping = random_payload(size, 2);
  ENetEvent event;
  span_begins();
  for (auto _ : state) {
    enet_peer_send(pair.peer_, 0, enet_packet_create(ping.data(), ping.size(), flags));
    enet_host_flush(pair.client_);
    bool answered = false;
    uint32_t waited = 0;
    while (!answered) {
      if (enet_host_service(pair.client_, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
        answered = true;
        enet_packet_destroy(event.packet);
      } else if (++waited == 1000) {
        enet_peer_send(pair.peer_, 0, enet_packet_create(ping.data(), ping.size(), flags));
        waited = 0;
      }
    }
  }
  span_ends();
  pair.finish();
}

// ------------------------------------------------------------- registration

// Wraps a body: CPU time of the whole process per job, and the main figure
// kept for the final comparison, both over the body's timed loop.
template <class Body>
void measured(benchmark::State& state, const std::string& name, Body body) {
  competing_load load(name.find("/busy") != std::string::npos);
  span = loop_span{};
  body(state);
  double jobs = double(state.iterations());
  jobs_in_all += jobs;
  if (jobs == 0 || span.seconds <= 0) return;
  state.counters["cpu_us_per_job"] = span.cpu / jobs * 1e6;
  state.counters["switches_per_job"] = span.switches / jobs;
  bool throughput = name.find("Throughput") != std::string::npos;
  double figure = throughput ? jobs * big_job / 1e6 / span.seconds : span.seconds / jobs * 1e6;
  state.counters[throughput ? "MB_per_s" : "rtt_us"] = figure;
  results[name] = figure;
  results[name + "/cpu"] = span.cpu / jobs * 1e6;
  results[name + "/load"] = load_average();
}

struct throughput_case {
  const char* name;
  payload_kind kind;
};
constexpr throughput_case throughput_cases[] = {{"Throughput1MiB", payload_kind::random},
                                                {"Throughput1MiBText", payload_kind::text}};

void register_all() {
  for (std::string busy : {"", "/busy"}) {
    for (int level : {11, 18}) {
      std::string suffix = "/level" + std::to_string(level) + busy;
      for (const throughput_case& t : throughput_cases) {
        std::string name = std::string(t.name) + "/ours" + suffix;
        payload_kind kind = t.kind;
        benchmark::RegisterBenchmark(name.c_str(), [name, kind](benchmark::State& s) {
          measured(s, name, [kind](benchmark::State& st) { ours_throughput(st, kind, 1); });
        })->Arg(level)->UseRealTime()->MinTime(level == 11 ? 3.0 : 1.0);
        if (level != 18) continue;
        std::string four = std::string(t.name) + "/ours4/level18" + busy;
        benchmark::RegisterBenchmark(four.c_str(), [four, kind](benchmark::State& s) {
          measured(s, four, [kind](benchmark::State& st) { ours_throughput(st, kind, 4); });
        })->Arg(level)->UseRealTime()->MinTime(1.0);
      }
      std::string rtt52 = "Rtt52/ours" + suffix, rtt512 = "Rtt512/ours" + suffix;
      benchmark::RegisterBenchmark(rtt52.c_str(), [rtt52](benchmark::State& s) {
        measured(s, rtt52, [](benchmark::State& st) { ours_ping_pong(st, 0, 52); });
      })->Arg(level)->UseRealTime();
      benchmark::RegisterBenchmark(rtt512.c_str(), [rtt512](benchmark::State& s) {
        measured(s, rtt512, [](benchmark::State& st) { ours_ping_pong(st, 3, 512); });
      })->Arg(level)->UseRealTime();
    }
    for (const throughput_case& t : throughput_cases) {
      std::string name = std::string(t.name) + "/enet" + busy;
      payload_kind kind = t.kind;
      benchmark::RegisterBenchmark(name.c_str(), [name, kind](benchmark::State& s) {
        measured(s, name, [kind](benchmark::State& st) { enet_throughput(st, kind); });
      })->UseRealTime();
    }
    std::string rtt52 = "Rtt52/enet" + busy, rtt512 = "Rtt512/enet" + busy;
    benchmark::RegisterBenchmark(rtt52.c_str(), [rtt52](benchmark::State& s) {
      measured(s, rtt52, [](benchmark::State& st) { enet_ping_pong(st, false, 52); });
    })->UseRealTime();
    benchmark::RegisterBenchmark(rtt512.c_str(), [rtt512](benchmark::State& s) {
      measured(s, rtt512, [](benchmark::State& st) { enet_ping_pong(st, true, 512); });
    })->UseRealTime();
  }
}

void print_ratios() {
  std::printf("\nours / ENet (throughput: higher is better; rtt and cpu: lower is better)\n");
  for (std::string busy : {"", "/busy"}) {
    for (const char* test : {"Throughput1MiB", "Throughput1MiBText", "Rtt52", "Rtt512"}) {
      std::string reference = std::string(test) + "/enet" + busy;
      if (!results.count(reference)) continue;
      for (const char* variant : {"ours/level11", "ours/level18", "ours4/level18"}) {
        std::string ours = std::string(test) + "/" + variant + busy;
        if (!results.count(ours)) continue;
        std::printf("%-19s %-19s figure %10.2f vs %10.2f  ratio %6.3f   cpu/job %9.1f us vs %9.1f us"
                    "  ratio %6.3f   load %5.1f / %5.1f\n",
                    test, (variant + busy).c_str(), results[ours], results[reference],
                    results[ours] / results[reference], results[ours + "/cpu"],
                    results[reference + "/cpu"], results[ours + "/cpu"] / results[reference + "/cpu"],
                    results[ours + "/load"], results[reference + "/load"]);
      }
    }
  }
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  // TAVRIN_BENCH_TRACE=<file> keeps the transports' trace lines of a run.
  if (const char* trace = std::getenv("TAVRIN_BENCH_TRACE"))
    tavrin::open_trace(trace, int64_t(1) << 30, true, true, true);
  tavrin::register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tavrin::print_ratios();
  std::printf("jobs run in all: %.0f\n", tavrin::jobs_in_all);
  return 0;
}

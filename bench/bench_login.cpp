// Logins per second between scripted clients and a server on loopback, and
// the processor time that one login costs each side: the server's three
// handlers (account lookup, challenge, account update and arrival) and the
// client's work (deciphering the challenge with its private key).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>

#include "app/server_assembly.h"
#include "foundation/trace.h"
#include <cstdlib>
#include <mutex>
#include "platform/system_info.h"
#include "server/core/dispatch.h"
#include "server/core/login_settings.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "tests/server/services/login_client.h"
#include "tests/server/services/loopback_login.h"
#include "transport/transport.h"

namespace {

using namespace tavrin;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A server database in a folder of its own for the whole run.
struct bench_database {
  std::filesystem::path folder;
  bench_database() {
    folder = std::filesystem::temp_directory_path() /
             ("tavrin_bench_login_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (open_server_database((folder / server_database_file).string()) != 0) std::abort();
    load_server_id();
    set_login_settings_file((folder / "none.ini").string());
  }
  ~bench_database() {
    close_server_database();
    std::filesystem::remove_all(folder);
  }
};

bench_database& database() {
  static bench_database db;
  return db;
}

const test::client_account& bench_account() {
  static std::unique_ptr<test::client_account> a = test::make_client_account(2048);
  return *a;
}

// Server side in process: the jobs go straight to the dispatcher, replies
// to a sink that keeps the last CHALLENGE.
class sink_io final : public transport_io {
 public:
  get_job_result get_job(channel_number, connection_number&, std::vector<uint8_t>&,
                         uint32_t) override {
    return job_time_out;
  }
  void put_job(channel_number, connection_number, const uint8_t* job, uint32_t size) override {
    if (size == 318) last_challenge.assign(job, job + size);
  }
  void disconnect_session(connection_number, bool) override { ++disconnects; }
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 4; }
  uint32_t tick_count() override { return 0; }
  std::vector<uint8_t> last_challenge;
  uint32_t disconnects = 0;
};

void BM_ServerSideOfOneLogin(benchmark::State& state) {
  database();
  const auto& a = bench_account();
  sink_io io;
  set_server_io(&io);
  test::response_fields f;
  uint8_t secret[32];
  // The account exists from the first login on; every later one is a
  // returning user (CLIENT_LOGIN, CHALLENGE, RESPONSE, PROCEED).
  double server_cpu = 0;
  static uint32_t n = 1;
  for (auto _ : state) {
    reset_session_state(1);
    auto login = test::client_login_job(a.sig);
    double t0 = thread_cpu_seconds();
    handle_server_job(2, 1, login);
    double t1 = thread_cpu_seconds();
    if (session_of(1).login_state() == login_key_needed) {
      handle_server_job(2, 1, test::public_key_job(a));
      t1 = thread_cpu_seconds();
    }
    state.PauseTiming();
    test::read_challenge_secret(a, io.last_challenge, secret);
    put_u32le(f.new_token, n++);
    f.token_number = 0;
    auto response = test::response_job(f);
    state.ResumeTiming();
    double t2 = thread_cpu_seconds();
    handle_server_job(2, 1, response);
    server_cpu += (t1 - t0) + (thread_cpu_seconds() - t2);
  }
  set_server_io(nullptr);
  state.counters["server_cpu_us"] = server_cpu / double(state.iterations()) * 1e6;
  state.counters["disconnects"] = io.disconnects;
}
BENCHMARK(BM_ServerSideOfOneLogin)->Unit(benchmark::kMicrosecond);

void BM_ClientSideOfOneLogin(benchmark::State& state) {
  database();
  const auto& a = bench_account();
  sink_io io;
  set_server_io(&io);
  reset_session_state(2);
  handle_server_job(2, 2, test::client_login_job(a.sig));
  if (session_of(2).login_state() == login_key_needed)
    handle_server_job(2, 2, test::public_key_job(a));
  set_server_io(nullptr);
  test::response_fields f;
  uint8_t secret[32];
  for (auto _ : state) {
    auto login = test::client_login_job(a.sig);
    benchmark::DoNotOptimize(login.data());
    test::read_challenge_secret(a, io.last_challenge, secret);
    auto response = test::response_job(f);
    benchmark::DoNotOptimize(response.data());
  }
  reset_session_state(2);
}
BENCHMARK(BM_ClientSideOfOneLogin)->Unit(benchmark::kMicrosecond);

void BM_LoopbackLoginsPerSecond(benchmark::State& state) {
  database();
  const auto& a = bench_account();
  test::loopback_server server;
  if (server.start(database().folder.string()) != 0) {
    state.SkipWithError("no loopback port");
    return;
  }
  test::response_fields f;
  static uint32_t n = 0x10000000;
  uint32_t failed = 0;
  double connect_s = 0, login_s = 0;
  // Clients keep their transports (and UDP ports) to the end of the run, so
  // that no new client takes the port of a closed one.
  std::vector<std::unique_ptr<test::loopback_client>> clients;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    clients.push_back(std::make_unique<test::loopback_client>());
    test::loopback_client& c = *clients.back();
    if (c.connect(database().folder.string(), server.port()) != 0) ++failed;
    auto t1 = std::chrono::steady_clock::now();
    put_u32le(f.new_token, n++);
    f.token_number = 0;
    if (c.log_in(a, f).empty()) ++failed;
    auto t2 = std::chrono::steady_clock::now();
    connect_s += std::chrono::duration<double>(t1 - t0).count();
    login_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["client_start_ms"] = connect_s / double(state.iterations()) * 1e3;
  state.counters["handshake_ms"] = login_s / double(state.iterations()) * 1e3;
  server.stop();
  clients.clear();
  state.counters["logins_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failed"] = failed;
}
BENCHMARK(BM_LoopbackLoginsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Eight clients at once, all of one account, 25 logins each: the aggregate
// rate shows how far the server keeps up when the round trips of several
// handshakes overlap.
void BM_LoopbackLoginsEightAtOnce(benchmark::State& state) {
  database();
  const auto& a = bench_account();
  constexpr int clients_at_once = 8, logins_each = 25;
  std::atomic<uint32_t> n{0x20000000}, failed{0};
  double rate = 0;
  for (auto _ : state) {
    test::loopback_server server;
    if (server.start(database().folder.string()) != 0) std::abort();
    std::vector<std::unique_ptr<test::loopback_client>> clients[clients_at_once];
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients_at_once; ++t)
      threads.emplace_back([&, t] {
        test::response_fields f;
        for (int i = 0; i < logins_each; ++i) {
          clients[t].push_back(std::make_unique<test::loopback_client>());
          test::loopback_client& c = *clients[t].back();
          if (c.connect(database().folder.string(), server.port()) != 0) ++failed;
          put_u32le(f.new_token, n++);
          f.token_number = 255;
          if (c.log_in(a, f).empty()) ++failed;
        }
      });
    for (std::thread& t : threads) t.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = clients_at_once * logins_each / seconds;
    server.stop();
  }
  state.counters["logins_per_s"] = rate;
  state.counters["failed"] = failed.load();
}
BENCHMARK(BM_LoopbackLoginsEightAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A scripted client whose transport runs on a UDP socket bound to a local
// address of its own (127.0.0.x), so that many clients on one machine are
// many peers to the server, as users are (one address may hold at most 25
// connections).
class bound_client {
 public:
  int32_t connect(const std::string& folder, uint8_t address_byte, uint16_t server_port) {
    if (port_.open(0, udp_families::ipv4_only, (127u << 24) | address_byte) != 0) return -1;
    transport_options options;
    options.folder = folder;
    options.port = &port_;
    if (t_.init(0, true, options) != 0) return -1;
    connection_ = t_.net_connect(make_ipv4_mapped(127, 0, 0, 1), server_port);
    return connection_ < 0 ? -1 : 0;
  }
  // CLIENT_LOGIN .. PROCEED; false when the login did not end in PROCEED.
  bool log_in(const test::client_account& a, const test::response_fields& f) {
    send(test::client_login_job(a.sig));
    std::vector<uint8_t> reply = receive();
    if (reply.size() == 4 && get_u32le(reply.data()) == 2000025) {
      send(test::public_key_job(a));
      reply = receive();
    }
    uint8_t secret[32];
    if (!test::read_challenge_secret(a, reply, secret)) return false;
    t_.set_connection_keys(connection_number(uint32_t(connection_)), secret);
    send(test::response_job(f));
    for (;;) {
      std::vector<uint8_t> next = receive();
      if (next.empty()) return false;
      if (get_u32le(next.data()) == 2000062) return true;
    }
  }

 private:
  void send(const std::vector<uint8_t>& job) {
    t_.put_job(channel_number{2}, connection_number(uint32_t(connection_)), job);
  }
  std::vector<uint8_t> receive() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < deadline) {
      connection_number c{};
      if (t_.get_job(channel_number{2}, c, job, 20) == job_received) return job;
    }
    return {};
  }
  udp_datagram_port port_;  // outlives the transport that uses it
  transport t_;
  int32_t connection_ = -1;
};

// Accounts of distinct users (1024-bit keys, made once).
const test::client_account& user_account(uint32_t n) {
  static std::vector<std::unique_ptr<test::client_account>> accounts;
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  while (accounts.size() <= n) accounts.push_back(test::make_client_account(1024));
  return *accounts[n];
}

// `count` users at once, each login from an address of its own, log in `rounds` times
// each (a new client every time, as after a restart of the server). Every
// user has logged in once before the clock starts, so all are returning
// users. The rate counts the timed logins.
void logins_at_once(benchmark::State& state, uint32_t count, uint32_t rounds) {
  database();
  for (uint32_t u = 0; u < count; ++u) user_account(u);
  std::atomic<uint32_t> failed{0};
  double rate = 0;
  for (auto _ : state) {
    test::loopback_server server;
    if (server.start(database().folder.string()) != 0) std::abort();
    std::unique_ptr<bound_client> clients[256];
    uint32_t logins[256] = {};
    auto log_in_once = [&](uint32_t u) {
      test::response_fields f;
      std::string name = "User" + std::to_string(u);
      f.name = std::u16string(name.begin(), name.end());
      static std::atomic<uint32_t> token{0x30000000u};
      put_u32le(f.new_token, token++);
      f.token_number = 255;
      // A user's machine runs one client: the one of the last login ends.
      clients[u].reset();
      clients[u] = std::make_unique<bound_client>();
      bound_client& c = *clients[u];
      // Each login from an address of its own: the connections that a
      // returning user's login ends stay until their last frame times out.
      uint32_t address = 2 + (u * (rounds + 1) + logins[u]++) % 250;
      // Every user's machine has its own folder for the ring store.
      std::filesystem::path folder = database().folder / ("user" + std::to_string(u));
      std::filesystem::create_directories(folder);
      if (c.connect(folder.string(), uint8_t(address), server.port()) != 0 ||
          !c.log_in(user_account(u), f))
        ++failed;
    };
    std::vector<std::thread> threads;
    for (uint32_t u = 0; u < count; ++u) threads.emplace_back([&, u] { log_in_once(u); });
    for (std::thread& t : threads) t.join();
    threads.clear();
    auto start = std::chrono::steady_clock::now();
    for (uint32_t u = 0; u < count; ++u)
      threads.emplace_back([&, u] {
        for (uint32_t i = 0; i < rounds; ++i) log_in_once(u);
      });
    for (std::thread& t : threads) t.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = count * rounds / seconds;
    server.stop();
  }
  state.counters["logins_per_s"] = rate;
  state.counters["failed"] = failed.load();
}

void BM_LoopbackLoginsOwnAddresses(benchmark::State& state) {
  logins_at_once(state, uint32_t(state.range(0)), uint32_t(state.range(1)));
}
// One user after another, eight and 64 at once.
BENCHMARK(BM_LoopbackLoginsOwnAddresses)
    ->Args({1, 64})
    ->Args({8, 8})
    ->Args({64, 2})
    ->ArgNames({"users", "rounds"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

// The server's rows and hooks are bound as the start-up binds them.
int main(int argc, char** argv) {
  tavrin::assemble_server();
  if (const char* t = std::getenv("TAVRIN_BENCH_TRACE")) tavrin::open_trace(t, 1 << 30, false, true, true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

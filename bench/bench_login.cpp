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
#include "platform/system_info.h"
#include "server/core/dispatch.h"
#include "server/core/login_settings.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "tests/server/core/login_client.h"
#include "tests/server/core/loopback_login.h"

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
class sink_io final : public server_io_interface {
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

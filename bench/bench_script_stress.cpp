// The script machine under stress, in a server process: a scripted client
// adds 1,000 scripts whose START loops for ever, 100 to an object, and quiet
// objects whose TOUCH handler deletes the object. Not a test: it prints
// four figures beside their bounds.
//   - the channel-6 event pass length p50, p99 and max (bound: 48 ms plus
//     the longest run), from the server's own report (the setting
//     channel6_pass_report, one trace line a second);
//   - the longest single run with the store of its ending (bound: 2 ms on
//     one core), by the processor time of the channel-6 thread; its time by
//     the clock is printed beside it (on a busy machine it includes the
//     waits for a processor), and so are the runs a second;
//   - the channel-0 tick p99 (the setting channel0_tick_report), under the
//     load and in a first phase with no scripts (bound: within 10 %);
//   - the p99 delay from a touch request to the quiet object's deletion
//     heard by the client (bound: 1 s; it covers the handler's run).
// Beside the longest run, a bystander thread of this process reads its own
// processor time in a loop through the loaded phase and prints the largest
// step between two reads: processor time charged to a thread that only
// reads the clock, i.e. what the machine under us takes from a running
// thread without saying so (a virtual machine's host). A run's figure can
// hold as much again.
// Beside them, the server's minor page faults in each phase, read from
// /proc: the whole process's and those of its busiest thread (under the
// loops, the channel-6 thread that runs them).
// Both report settings are read in every build, so the Release server of
// this build runs as it is.
//
// Settings (environment): TAVRIN_STRESS_SCRIPTS (default 1000),
// TAVRIN_STRESS_SECONDS (each measured phase, default 10),
// TAVRIN_STRESS_TOUCHES (quiet objects touched, default 40).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/world/area_quotas.h"
#include "server/world/containers.h"
#include "tests/server/services/loopback_login.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "transport/job_types.h"

using namespace tavrin;

namespace {

constexpr uint8_t area_x = 10, area_y = 10;
constexpr uint32_t domain_id = 1;
constexpr uint8_t source_kind = 4;
constexpr uint32_t ceiling_ms = 300000;
constexpr uint32_t scripts_per_object = 100;
constexpr char looping_source[] = "int g; event start() { while (true) { g++; } }";
constexpr char quiet_source[] = "event touch() { delete_object(); }";

uint32_t setting(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  return uint32_t(std::strtoul(text, nullptr, 10));
}

// Reads its own processor time in a loop until stopped and keeps the
// largest step between two reads, and how many steps exceeded 1 ms.
class bystander_clock_watch {
 public:
  bystander_clock_watch() : thread_([this] { watch(); }) {}
  ~bystander_clock_watch() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  uint64_t largest_step_us() const { return largest_; }
  uint64_t steps_over_1ms() const { return over_1ms_; }

 private:
  void watch() {
    uint64_t before = thread_cpu_us();
    while (!stop_.load(std::memory_order_relaxed)) {
      const uint64_t now = thread_cpu_us();
      const uint64_t step = now - before;
      largest_ = std::max(largest_, step);
      over_1ms_ += step > 1000;
      before = now;
    }
  }

  std::atomic<bool> stop_{false};
  uint64_t largest_ = 0, over_1ms_ = 0;
  std::thread thread_;
};

std::vector<uint8_t> utf16_bytes(const std::string& text) {
  std::vector<uint8_t> out(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) put_u16le(&out[2 * i], uint8_t(text[i]));
  return out;
}

std::vector<uint8_t> signature_of(const std::vector<uint8_t>& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  return std::vector<uint8_t>(s.bytes, s.bytes + 16);
}

std::vector<uint8_t> put_source_request(const std::vector<uint8_t>& source) {
  std::vector<uint8_t> job(5, 0);
  put_u32le(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[4] = source_kind;
  job.insert(job.end(), source.begin(), source.end());
  return job;
}

std::vector<uint8_t> create_object_request(uint16_t n) {
  std::vector<uint8_t> job(21, 0);
  put_u32le(job.data(), REQUEST_TYPE_CREATE_OBJECT);
  job[4] = area_x;
  job[5] = area_y;
  put_u16le(job.data() + 6, uint16_t(1000 + 600 * (n % 90)));
  put_u16le(job.data() + 8, uint16_t(2000 + 600 * (n / 90)));
  put_u16le(job.data() + 10, 3000);
  return job;
}

std::vector<uint8_t> add_item_request(uint32_t object_id, uint32_t n,
                                      const std::vector<uint8_t>& source_signature) {
  std::vector<uint8_t> job(8 + 69, 0);
  put_u32le(job.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
  put_u32le(job.data() + 4, object_id);
  job[8] = source_kind;
  std::snprintf(reinterpret_cast<char*>(job.data() + 9), 32, "s%u", n);
  std::memcpy(job.data() + 8 + 33, source_signature.data(), 16);
  return job;
}

std::vector<uint8_t> touch_request(uint32_t object_id) {
  std::vector<uint8_t> job(33, 0);
  put_u32le(job.data(), REQUEST_TYPE_EVENT_TOUCH);
  put_u32le(job.data() + 4, object_id);
  return job;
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

// The numbers `format` reads after `mark` on each report line written
// wholly inside the window (a line is written at the end of its one-second
// period).
std::vector<std::vector<uint32_t>> report_lines(const std::string& trace, const std::string& mark,
                                                const char* format, int64_t from_ms,
                                                int64_t to_ms) {
  std::vector<std::vector<uint32_t>> lines;
  for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
    size_t line_start = trace.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    int64_t written = stamp_ms(trace.substr(line_start, at - line_start));
    if (written < from_ms + 1000 || written > to_ms) continue;
    unsigned n[7] = {};
    int read = std::sscanf(trace.c_str() + at, format, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5],
                           &n[6]);
    if (read > 0) lines.emplace_back(n, n + read);
  }
  return lines;
}

uint32_t median(std::vector<uint32_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
uint32_t percentile(std::vector<uint32_t> v, uint32_t percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = (v.size() * percent + 99) / 100;
  return v[std::max<size_t>(rank, 1) - 1];
}

// The median of the one-second channel-0 p99 figures in the window.
uint32_t tick_p99_us(const std::string& trace, int64_t from_ms, int64_t to_ms) {
  std::vector<uint32_t> p99;
  for (const auto& line : report_lines(trace, "info: channel-0 tick p99 ",
                                          "info: channel-0 tick p99 %u us", from_ms, to_ms))
    if (!line.empty()) p99.push_back(line[0]);
  return median(p99);
}

// ---- the server's page faults, from /proc ----

struct task_figures {
  uint64_t minor_faults = 0;
  uint64_t cpu_ticks = 0;
};
// By thread id; the key "" holds the whole process.
using fault_snapshot = std::map<std::string, task_figures>;

// Minor faults (field 10) and user + system time (fields 14 and 15) of a
// /proc stat file; the fields are counted after the command name, which
// may hold spaces.
task_figures figures_of(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  std::getline(in, line);
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream rest(line.substr(name_end + 1));
  std::vector<std::string> fields;  // fields[0] is field 3, the state
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 13) return {};
  return {std::stoull(fields[7]), std::stoull(fields[11]) + std::stoull(fields[12])};
}

// The server process: this benchmark's one child, 0 when there is none.
uint32_t server_pid() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    uint32_t pid = 0;
    if (children >> pid) return pid;
  }
  return 0;
}

fault_snapshot take_fault_snapshot() {
  fault_snapshot snapshot;
  const uint32_t pid = server_pid();
  if (pid == 0) return snapshot;
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  snapshot[""] = figures_of(process / "stat");
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(process / "task", error))
    snapshot[task.path().filename().string()] = figures_of(task.path() / "stat");
  return snapshot;
}

struct phase_faults {
  uint64_t process = 0;
  uint64_t busiest_thread = 0;  // of the thread with the most processor time in the phase
};

phase_faults faults_between(const fault_snapshot& from, const fault_snapshot& to) {
  auto figures_at = [](const fault_snapshot& snapshot, const std::string& key) {
    auto found = snapshot.find(key);
    return found == snapshot.end() ? task_figures{} : found->second;
  };
  phase_faults faults;
  faults.process = figures_at(to, "").minor_faults - figures_at(from, "").minor_faults;
  uint64_t most_ticks = 0;
  for (const auto& [thread, now] : to) {
    if (thread.empty()) continue;
    const task_figures before = figures_at(from, thread);
    if (now.cpu_ticks - before.cpu_ticks < most_ticks) continue;
    most_ticks = now.cpu_ticks - before.cpu_ticks;
    faults.busiest_thread = now.minor_faults - before.minor_faults;
  }
  return faults;
}

class stress_run {
 public:
  stress_run()
      : folder_(std::filesystem::temp_directory_path() /
                ("tavrin_bench_script_stress_" + std::to_string(process_id()))),
        server_(folder_) {}
  ~stress_run() {
    server_.stop();
    std::filesystem::remove_all(folder_);
  }

  // A fresh world whose domain rents the area, the client a member of
  // it, both reports on; false when the server did not start.
  bool start_server() {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = uint16_t(13000 + (process_id() * 17u) % 2900);
    prepare_server_folder(folder_, port_);
    std::ofstream(folder_ / "tavrin_server.ini", std::ios::app)
        << "[test]\r\nchannel0_tick_report=1\r\nchannel6_pass_report=1\r\n";
    install_default_db_page_cipher();
    if (!server_.start() || !server_.trace_shows("info: starting channel threads", 120)) return false;
    server_.stop();
    if (!plant_domain()) return false;
    return server_.start() && server_.trace_shows("info: starting channel threads", 120);
  }

  // The client logged in and listening to the area.
  bool log_in() {
    if (client_.connect(folder_.string(), port_) != 0) return false;
    test::response_fields fields;
    fields.port = port_;
    fields.new_token[0] = 1;
    fields.token_number = 255;
    if (client_.log_in(*account_, fields, ceiling_ms).size() != 604) return false;
    std::vector<uint8_t> job(8 + 10, 0);
    put_u32le(job.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
    put_u32le(job.data() + 4, 1);
    job[8] = area_x;
    job[9] = area_y;
    client_.send(6, job);
    std::vector<uint8_t> entered = next_of(EVENT_TYPE_AREAS_ENTERED);
    return entered.size() >= 16;
  }

  // A new object in the area: its id, 0 when refused.
  uint32_t create_object() {
    client_.send(6, create_object_request(uint16_t(objects_++)));
    std::vector<uint8_t> fixed = next_of(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
    return fixed.size() >= 12 ? get_u32le(fixed.data() + 8) : 0;
  }

  std::vector<uint8_t> upload(const std::string& text) {
    const std::vector<uint8_t> bytes = utf16_bytes(text);
    client_.send(6, put_source_request(bytes));
    return signature_of(bytes);
  }

  // Adds `count` items of the source to the object; the ones that run.
  uint32_t add_scripts(uint32_t object_id, uint32_t count, const std::vector<uint8_t>& source) {
    for (uint32_t n = 0; n < count; ++n) client_.send(6, add_item_request(object_id, n, source));
    uint32_t running = 0;
    for (uint32_t n = 0; n < count; ++n) {
      std::vector<uint8_t> added = next_of(EVENT_TYPE_OBJECT_ITEM_ADDED, EVENT_TYPE_OBJECT_ERROR);
      if (added.empty()) break;
      if (get_u32le(added.data()) != EVENT_TYPE_OBJECT_ITEM_ADDED) continue;
      running += added.size() >= 88 && added[8 + entry_state] == 2;
    }
    return running;
  }

  // Touches the object and waits for its deletion: the delay in
  // microseconds, or UINT32_MAX when none was heard.
  uint32_t touch_delay_us(uint32_t object_id) {
    auto start = std::chrono::steady_clock::now();
    client_.send(2, touch_request(object_id));
    if (next_of(EVENT_TYPE_DELETE_OBJECTS).empty()) return UINT32_MAX;
    return uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
  }

  // Keeps the client's other channels drained for a while.
  void idle_for(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < until) {
      for (uint8_t channel = 0; channel < 8; ++channel)
        while (client_.poll(channel, job)) {
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  server_process& server() { return server_; }

 private:
  // The channel-6 job of that type (others passed over), or empty.
  std::vector<uint8_t> next_of(uint32_t type, uint32_t or_type = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ceiling_ms);
    std::vector<uint8_t> job;
    while (std::chrono::steady_clock::now() < until) {
      for (uint8_t channel = 0; channel < 8; ++channel)
        if (channel != 6)
          while (client_.poll(channel, job)) {
          }
      job = client_.receive(6, 50);
      if (job.size() >= 4 && (get_u32le(job.data()) == type || get_u32le(job.data()) == or_type))
        return job;
    }
    return {};
  }

  bool plant_domain() {
    if (open_server_database((folder_ / server_database_file).string()) != 0) return false;
    bool ok = true;
    {
      server_transaction transaction;
      uint8_t row[area_quota_size];
      ok = read_area_row(make_area(area_x, area_y), row);
      if (ok) {
        put_u32le(row + area_quota_domain_id, domain_id);
        // Land with room for the scripts' weight.
        row[area_quota_kind] = 1;
        put_u32le(row + area_quota_weight_limit, 60000);
        ok = db_update(server_tables[table_area_quotas], row, sizeof row, "area") == 0;
      }
      uint8_t domain[domain_row_size] = {};
      put_u32le(domain + domain_row_id, domain_id);
      put_u16le(domain + domain_name, u'S');
      ok = ok && db_insert(server_tables[table_domain5], domain, sizeof domain) == 0;
      uint8_t member[member_row_size] = {};
      put_u32le(member + member_domain_id, domain_id);
      std::memcpy(member + member_signature, account_->sig, 16);
      member[member_rank] = 4;  // a senior builder
      ok = ok && db_insert(server_tables[table_members2], member, sizeof member) == 0;
    }
    close_server_database();
    return ok;
  }

  std::filesystem::path folder_;
  server_process server_;
  uint16_t port_ = 0;
  uint32_t objects_ = 0;
  std::unique_ptr<test::client_account> account_ = test::make_client_account(1024);
  test::loopback_client client_;
};

void BM_ScriptStressInAServerProcess(benchmark::State& state) {
  const uint32_t scripts = setting("TAVRIN_STRESS_SCRIPTS", 1000);
  const uint32_t seconds = std::max<uint32_t>(2, setting("TAVRIN_STRESS_SECONDS", 10));
  const uint32_t touches = std::max<uint32_t>(1, setting("TAVRIN_STRESS_TOUCHES", 40));
  for (auto _ : state) {
    stress_run run;
    if (!run.start_server() || !run.log_in()) {
      state.SkipWithError(("the server did not start or log in:\n" +
                           run.server().trace_of_this_start()).c_str());
      return;
    }
    // Phase 1: no scripts.
    run.idle_for(std::chrono::seconds(2));
    int64_t idle_from = local_ms_now();
    const fault_snapshot idle_start = take_fault_snapshot();
    run.idle_for(std::chrono::seconds(seconds));
    int64_t idle_to = local_ms_now();
    const fault_snapshot idle_end = take_fault_snapshot();

    // The quiet objects, then the looping scripts.
    const std::vector<uint8_t> quiet = run.upload(quiet_source);
    const std::vector<uint8_t> looping = run.upload(looping_source);
    std::vector<uint32_t> quiet_objects;
    for (uint32_t n = 0; n < touches; ++n) {
      uint32_t id = run.create_object();
      if (id != 0 && run.add_scripts(id, 1, quiet) == 1) quiet_objects.push_back(id);
    }
    auto a0 = std::chrono::steady_clock::now();
    uint32_t looping_count = 0;
    for (uint32_t added = 0; added < scripts; added += scripts_per_object) {
      const uint32_t loop_object = run.create_object();
      if (loop_object != 0)
        looping_count +=
            run.add_scripts(loop_object, std::min(scripts_per_object, scripts - added), looping);
    }
    double adding = std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
    std::printf("scripts: %u of %u looping (added in %.1f s), %zu quiet objects\n", looping_count,
                scripts, adding, quiet_objects.size());

    // Phase 2: the loops run; the quiet objects are touched one at a time,
    // spread over the window.
    run.idle_for(std::chrono::seconds(2));
    int64_t load_from = local_ms_now();
    const fault_snapshot load_start_faults = take_fault_snapshot();
    auto load_start = std::chrono::steady_clock::now();
    bystander_clock_watch bystander;
    std::vector<uint32_t> delays;
    uint32_t unheard = 0;
    const auto gap = std::chrono::milliseconds(1000 * seconds / std::max<size_t>(1, quiet_objects.size()));
    for (size_t n = 0; n < quiet_objects.size(); ++n) {
      uint32_t delay = run.touch_delay_us(quiet_objects[n]);
      if (delay == UINT32_MAX)
        ++unheard;
      else
        delays.push_back(delay);
      auto next = load_start + gap * (n + 1);
      if (next > std::chrono::steady_clock::now())
        run.idle_for(std::chrono::duration_cast<std::chrono::milliseconds>(
            next - std::chrono::steady_clock::now()));
    }
    auto load_end = load_start + std::chrono::seconds(seconds);
    if (load_end > std::chrono::steady_clock::now())
      run.idle_for(std::chrono::duration_cast<std::chrono::milliseconds>(
          load_end - std::chrono::steady_clock::now()));
    int64_t load_to = local_ms_now();
    bystander.stop();
    const fault_snapshot load_end_faults = take_fault_snapshot();
    run.idle_for(std::chrono::milliseconds(1500));  // the last period's lines written

    const std::string trace = run.server().trace_of_this_start();
    const uint32_t idle_p99 = tick_p99_us(trace, idle_from, idle_to);
    const uint32_t load_p99 = tick_p99_us(trace, load_from, load_to);
    std::vector<uint32_t> p50s, p99s, longest_cpu_each_second;
    uint32_t pass_max = 0, longest_run = 0, longest_run_cpu = 0, passes = 0, runs = 0,
             run_seconds = 0;
    for (const auto& line : report_lines(trace, "info: channel-6 pass p50 ",
                                         "info: channel-6 pass p50 %u us, p99 %u us, max %u us, "
                                         "%u passes, longest run %u us, longest run cpu %u us, "
                                         "%u runs",
                                         load_from, load_to)) {
      if (line.size() < 7 || line[3] == 0) continue;
      p50s.push_back(line[0]);
      p99s.push_back(line[1]);
      pass_max = std::max(pass_max, line[2]);
      passes += line[3];
      longest_run = std::max(longest_run, line[4]);
      longest_run_cpu = std::max(longest_run_cpu, line[5]);
      longest_cpu_each_second.push_back(line[5]);
      runs += line[6];
      ++run_seconds;
    }
    const uint32_t pass_p50 = median(p50s);
    const uint32_t pass_p99 = p99s.empty() ? 0 : *std::max_element(p99s.begin(), p99s.end());
    const uint32_t touch_p99 = percentile(delays, 99);
    const double tick_ratio = idle_p99 ? double(load_p99) / idle_p99 : 0;

    std::printf("channel-6 pass: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %u passes "
                "(bound: 48 ms + longest run = %.2f ms) %s\n",
                p50s.empty() ? 0 : pass_p50 / 1000.0, pass_p99 / 1000.0, pass_max / 1000.0, passes,
                48 + longest_run / 1000.0, pass_max <= 48000 + longest_run ? "within" : "OVER");
    std::printf("longest run with its store: %.3f ms of processor time (bound: 2 ms on one core) "
                "%s; %.3f ms by the clock\n",
                longest_run_cpu / 1000.0, longest_run_cpu <= 2000 ? "within" : "OVER",
                longest_run / 1000.0);
    std::printf("longest run of each second: median %.3f ms, %zu of %zu seconds over 2 ms\n",
                median(longest_cpu_each_second) / 1000.0,
                size_t(std::count_if(longest_cpu_each_second.begin(), longest_cpu_each_second.end(),
                                     [](uint32_t us) { return us > 2000; })),
                longest_cpu_each_second.size());
    std::printf("a bystander reading its own processor time in the same phase: largest step %.3f ms, "
                "%llu steps over 1 ms\n",
                bystander.largest_step_us() / 1000.0, (unsigned long long)bystander.steps_over_1ms());
    std::printf("runs: %.0f a second over %u s\n", run_seconds ? double(runs) / run_seconds : 0.0,
                run_seconds);
    std::printf("channel-0 tick p99: %u us loaded, %u us idle, ratio %.2f (bound: 1.10) %s\n",
                load_p99, idle_p99, tick_ratio, tick_ratio <= 1.10 ? "within" : "OVER");
    std::printf("touch to handler run p99: %.1f ms over %zu touches, %u unheard (bound: 1000 ms) %s\n",
                touch_p99 / 1000.0, delays.size(), unheard,
                unheard == 0 && touch_p99 <= 1000000 ? "within" : "OVER");
    const phase_faults idle_faults = faults_between(idle_start, idle_end);
    const phase_faults adding_faults = faults_between(idle_end, load_start_faults);
    const phase_faults load_faults = faults_between(load_start_faults, load_end_faults);
    std::printf("server minor page faults (whole process / busiest thread): idle %llu / %llu, "
                "adding the scripts %llu / %llu, loaded %llu / %llu\n",
                (unsigned long long)idle_faults.process, (unsigned long long)idle_faults.busiest_thread,
                (unsigned long long)adding_faults.process,
                (unsigned long long)adding_faults.busiest_thread,
                (unsigned long long)load_faults.process, (unsigned long long)load_faults.busiest_thread);
    state.counters["scripts"] = looping_count;
    state.counters["pass_p50_us"] = pass_p50;
    state.counters["pass_p99_us"] = pass_p99;
    state.counters["pass_max_us"] = pass_max;
    state.counters["longest_run_us"] = longest_run;
    state.counters["longest_run_cpu_us"] = longest_run_cpu;
    state.counters["bystander_step_us"] = double(bystander.largest_step_us());
    state.counters["runs_per_s"] = run_seconds ? double(runs) / run_seconds : 0.0;
    state.counters["tick_p99_idle_us"] = idle_p99;
    state.counters["tick_p99_load_us"] = load_p99;
    state.counters["touch_p99_us"] = touch_p99;
    state.counters["faults_loaded"] = double(load_faults.process);
    state.counters["faults_loaded_busiest"] = double(load_faults.busiest_thread);
  }
}
BENCHMARK(BM_ScriptStressInAServerProcess)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

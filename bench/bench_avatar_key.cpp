// avatar_key's search: find_avatar_key over 100,000 generated accounts,
// for names of 3, 20 and 68 units and for one exact match, beside the
// plain scan that computes both edit distances of every account with the
// full matrix. Target: at most 10 ms a call. The one-call walk misses it,
// so the built-in spreads the walk over runs of avatar_key_rows_per_run
// accounts: the spread walk is timed whole, and each of its parts (one
// run's call) in wall time and in the thread's processor time, so that a
// part preempted on a busy machine does not read as a long one
// (p50/p99/max over every part of every iteration). Each call, whole walk
// or part, runs in a transaction of its own, as the server's event pass
// holds one: a transaction's block cache starts empty.
//
// Beside it, `say`: a placed object's line reaching 1024 sessions in range,
// beside the chat relay's fan-out of the same line from an avatar at the
// same place to the same 1024 sessions, both through a transport that only
// counts the jobs put.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "script/machine/avatar_lookup.h"
#include "script/machine/builtin_calls.h"
#include "script/machine/call_preparation.h"
#include "script/machine/machine.h"
#include "script/machine/server_builtins.h"
#include "server/core/avatar_name.h"
#include "protocol/jobs_moves.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_signature2.h"
#include "server/services/chat_relay.h"
#include "server/world/relay_links.h"
#include "server/world/relay_queries.h"
#include "server/world/relay_records.h"
#include "tests/server/core/fake_server_io.h"
#include "transport/job_types.h"

namespace {

using namespace tavrin;
using namespace tavrin::script;

constexpr uint32_t account_count = 100000;
constexpr uint32_t exact_account = 77777;

std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_avatar_key";

struct searched_name {
  const char* label;
  std::u16string text;
};
std::vector<searched_name> names;
// The seconds of each part of the spread walks, by name: wall and the
// thread's processor time.
struct part_times {
  uint32_t parts = 0;
  std::vector<double> wall, processor;
};
std::vector<part_times> spread_times(4);

std::u16string generated_name(std::mt19937& random, uint32_t length) {
  static const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyz\u00e9\u00e8";
  std::uniform_int_distribution<size_t> pick(0, 27);
  std::u16string out;
  for (uint32_t i = 0; i < length; i++) out.push_back(letters[pick(random)]);
  out[0] = char16_t(out[0] >= u'a' && out[0] <= u'z' ? out[0] - 32 : out[0]);
  return out;
}

void plant_accounts() {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) std::exit(1);
  std::mt19937 random(68);
  std::uniform_int_distribution<uint32_t> length(3, 20), day(1, 5000);
  std::u16string exact;
  server_transaction transaction;
  for (uint32_t n = 0; n < account_count; n++) {
    std::vector<uint8_t> row(account_record_size, 0);
    put_u32le(row.data() + account_signature, n + 1);
    row[account_signature + 15] = 0x5A;
    avatar_name_record name;
    const std::u16string text = generated_name(random, length(random));
    std::copy(text.begin(), text.end(), name.name.begin());
    name.write(row.data() + account_current_name);
    put_u32le(row.data() + account_server_day_last_login, day(random));
    insert_row(server_tables[table_signature2], row.data(), row.size());
    if (n == exact_account) exact = text;
  }
  names = {{"3_units", generated_name(random, 3)},
           {"20_units", generated_name(random, 20)},
           {"68_units", generated_name(random, 68)},
           {"exact", exact}};
}

// The full matrix of unit costs, every cell computed.
uint32_t full_matrix_distance(const char16_t* a, uint32_t n, const char16_t* b, uint32_t m) {
  std::vector<uint32_t> previous(m + 1), current(m + 1);
  for (uint32_t j = 0; j <= m; j++) previous[j] = j;
  for (uint32_t i = 1; i <= n; i++) {
    current[0] = i;
    for (uint32_t j = 1; j <= m; j++)
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
    std::swap(previous, current);
  }
  return previous[m];
}

uint32_t text_length(const char16_t* text, uint32_t room) {
  uint32_t n = 0;
  while (n < room && text[n] != 0) n++;
  return n;
}

// The same walk and scores as find_avatar_key, without any early stop.
void plain_scan(const std::u16string& name, uint8_t out[16]) {
  std::memset(out, 0, 16);
  const uint32_t length = uint32_t(name.size());
  std::u16string folded = name;
  fold_name(folded.data(), length);
  uint32_t best = length;
  std::vector<uint8_t> row(account_record_size, 0);
  put_u32le(row.data() + account_server_day_last_login, UINT32_MAX);
  std::memset(row.data() + account_signature, 0xFF, 16);
  while (find_row(server_tables[table_signature2], row.data(), row.size(), search_less, "day_number_last_login")) {
    avatar_name_text shown;
    format_avatar_name(avatar_name_record::read(row.data() + account_current_name), shown);
    const uint32_t shown_length = text_length(shown.data(), avatar_name_text_units);
    const uint32_t plain = full_matrix_distance(name.data(), length, shown.data(), shown_length);
    fold_name(shown.data(), avatar_name_text_units);
    const uint32_t score = plain + full_matrix_distance(folded.data(), length, shown.data(), shown_length);
    if (score > best) continue;
    std::memcpy(out, row.data() + account_signature, 16);
    best = score;
    if (score == 0) return;
  }
}

void ours(benchmark::State& state) {
  const searched_name& n = names[size_t(state.range(0))];
  state.SetLabel(n.label);
  uint8_t key[16];
  uint32_t visited = 0;
  for (auto _ : state) {
    server_transaction transaction;
    find_avatar_key(n.text.data(), uint32_t(n.text.size()), key, visited);
    benchmark::DoNotOptimize(key);
  }
}

double thread_processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every part of one spread walk, each in a transaction of its own as the
// event pass that runs it holds (its block cache starts empty); each part's
// wall and processor seconds, the transaction left out, added to `times`.
void spread_walk(const std::u16string& name, uint8_t key[16], part_times& times) {
  uint8_t scan[avatar_key_scan_size] = {};
  uint32_t visited = 0;
  times.parts = 0;
  for (bool ended = false; !ended;) {
    server_transaction transaction;
    const double processor_start = thread_processor_seconds();
    const auto start = std::chrono::steady_clock::now();
    ended = find_avatar_key_part(name.data(), uint32_t(name.size()), scan, avatar_key_rows_per_run, key, visited);
    const auto end = std::chrono::steady_clock::now();
    times.processor.push_back(thread_processor_seconds() - processor_start);
    times.wall.push_back(std::chrono::duration<double>(end - start).count());
    times.parts++;
  }
}

double quantile(std::vector<double> seconds, double q) {
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  return seconds[std::min(seconds.size() - 1, size_t(q * double(seconds.size() - 1) + 0.5))];
}

void spread(benchmark::State& state) {
  const searched_name& n = names[size_t(state.range(0))];
  state.SetLabel(n.label);
  uint8_t key[16];
  part_times& times = spread_times[size_t(state.range(0))];
  times = {};
  for (auto _ : state) {
    spread_walk(n.text, key, times);
    benchmark::DoNotOptimize(key);
  }
  state.counters["parts"] = times.parts;
  state.counters["part_cpu_p99_ms"] = quantile(times.processor, 0.99) * 1e3;
  state.counters["part_cpu_max_ms"] = quantile(times.processor, 1.0) * 1e3;
  state.counters["part_wall_max_ms"] = quantile(times.wall, 1.0) * 1e3;
}

void plain(benchmark::State& state) {
  const searched_name& n = names[size_t(state.range(0))];
  state.SetLabel(n.label);
  uint8_t key[16];
  for (auto _ : state) {
    server_transaction transaction;
    plain_scan(n.text, key);
    benchmark::DoNotOptimize(key);
  }
}

// --- say beside the chat relay's fan-out -----------------------------------

constexpr uint32_t say_sessions = session_count;
constexpr uint32_t say_object_id = 100;
constexpr uint32_t speaker_slot = 0;
constexpr uint8_t say_area_x = 10, say_area_y = 10;
constexpr uint32_t say_centre_mm = 30000;
const std::u16string said = u"Welcome to the square, everyone!";

// A transport that counts the jobs put and their bytes.
class counting_io : public test::fake_server_io {
 public:
  void put_job(channel_number, connection_number, const uint8_t*, uint32_t size) override {
    jobs++;
    bytes += size;
  }
  uint64_t jobs = 0, bytes = 0;
};
counting_io* say_io = nullptr;
double say_jobs_per_call[2] = {};

event_context say_event;
std::vector<uint8_t> say_state(64), say_params(2 + 2 * said.size());

uint32_t place_near_centre(uint8_t area, uint32_t offset_mm) {
  return uint32_t(area) << 24 | (say_centre_mm + offset_mm) << 8;
}

// The object at the middle of an area, every session logged in and relayed
// within 8 m of it, and the speaker's relay neighbours: every other session.
void plant_say_world() {
  say_io = new counting_io;
  for (uint32_t s = 0; s < session_count; s++) say_io->active[s] = true;
  say_io->used = session_count;
  uint8_t record[object_row_size] = {};
  record[object_x] = say_area_x;
  record[object_y] = say_area_y;
  record[object_exists] = 1;
  put_u32le(record + object_row_id, say_object_id);
  put_u16le(record + object_x_mm, uint16_t(say_centre_mm));
  put_u16le(record + object_y_mm, uint16_t(say_centre_mm));
  insert_row(server_tables[table_object4], record, sizeof record);
  for (uint32_t s = 0; s < session_count; s++) {
    session_state& session = session_of(s);
    session.set_login_state(login_done);
    put_u32le(session.at(session_signature), s + 1);
    const std::string name = "Visitor " + std::to_string(s);
    for (size_t i = 0; i < name.size(); i++) put_u16le(session.at(session_current_name) + 2 * i, uint8_t(name[i]));
    session_relay_record& r = relay_record(s);
    r.state = relay_in;
    put_u32le(r.move + move_x, place_near_centre(say_area_x, s % 32 * 250));
    put_u32le(r.move + move_y, place_near_centre(say_area_y, s / 32 * 250));
  }
  neighbour_set& speaker = relay_links().record(speaker_slot).neighbours;
  const session_relay_record& from = relay_record(speaker_slot);
  const avatar_place here{get_u32le(from.move + move_x), get_u32le(from.move + move_y), 0};
  for (uint32_t s = 0; s < session_count; s++) {
    if (s == speaker_slot) continue;
    const session_relay_record& r = relay_record(s);
    speaker.insert(s, coarse_place_distance(here, {get_u32le(r.move + move_x), get_u32le(r.move + move_y), 0}));
  }
  install_nearby_avatars_view();
  put_u16le(say_params.data(), uint16_t(said.size()));
  for (size_t i = 0; i < said.size(); i++) put_u16le(say_params.data() + 2 + 2 * i, said[i]);
  say_event.object_id = say_object_id;
}

void say_ours(benchmark::State& state) {
  machine m{{{}, {}, say_state, say_params}, say_event, server_builtins()};
  builtin_args args;
  args.slot = slot_of_opcode(P_SAY);
  args.address_count = 1;
  args.addresses[0] = uint32_t(segment_params) << 24;
  const builtin_body say = server_builtins().bodies[args.slot];
  say_io->jobs = 0;
  server_transaction transaction;
  for (auto _ : state) {
    m.slice_used = 0;
    benchmark::DoNotOptimize(say(m, args));
  }
  say_jobs_per_call[0] = double(say_io->jobs) / double(state.iterations());
}

// The same line said in public chat (volume 1: 20 m) by the avatar at the
// object's side; the clock moves past the flood window before each line.
void say_chat_relay(benchmark::State& state) {
  std::vector<uint8_t> job(chat_request_header + 2 * said.size(), 0);
  put_u32le(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  put_u32le(job.data() + request_send_public_chat_line::volume, 1);
  for (size_t i = 0; i < said.size(); i++) put_u16le(job.data() + chat_request_header + 2 * i, said[i]);
  say_io->jobs = 0;
  server_transaction transaction;
  for (auto _ : state) {
    say_io->now += 20000;
    benchmark::DoNotOptimize(
        treat_request_send_public_chat_line(3, speaker_slot, uint32_t(job.size()), job.data()));
  }
  say_jobs_per_call[1] = double(say_io->jobs) / double(state.iterations());
  take_script_chat_lines();
}

// Each line of a measured `say` must have reached every session.
bool say_reached_every_session() {
  for (const char* name : {"say/ours", "say/chat_relay"}) {
    const double jobs = say_jobs_per_call[std::string(name) == "say/ours" ? 0 : 1];
    if (jobs != 0 && jobs != double(say_sessions)) {
      std::printf("%s put %.1f jobs a call, not %u\n", name, jobs, say_sessions);
      return false;
    }
  }
  return true;
}

// Both scans must name the same account.
bool same_answers() {
  for (const searched_name& n : names) {
    uint8_t a[16], b[16];
    {
      server_transaction transaction;
      uint32_t visited = 0;
      find_avatar_key(n.text.data(), uint32_t(n.text.size()), a, visited);
      plain_scan(n.text, b);
    }
    uint8_t c[16];
    part_times times;
    spread_walk(n.text, c, times);
    if (std::memcmp(a, b, 16) != 0 || std::memcmp(a, c, 16) != 0) {
      std::printf("the scans differ for %s\n", n.label);
      return false;
    }
  }
  return true;
}

void print_ratios(const run_time_reporter& reporter) {
  std::printf("\n");
  for (size_t i = 0; i < names.size(); i++) {
    const std::string suffix = std::string(1, '/').append(std::to_string(i));
    const double o = reporter.seconds("avatar_key/ours" + suffix), p = reporter.seconds("avatar_key/plain" + suffix);
    if (o > 0 && p > 0)
      std::printf("avatar_key %-8s: ours %.2f ms, plain %.2f ms, ours/plain %.3f (target 10 ms a call)\n",
                  names[i].label, o * 1e3, p * 1e3, o / p);
    const double w = reporter.seconds("avatar_key/spread" + suffix);
    const part_times& t = spread_times[i];
    if (w > 0)
      std::printf("avatar_key %-8s: spread over %u runs of %u accounts, %.2f ms in all; a run's processor time "
                  "p50 %.2f p99 %.2f max %.2f ms, wall p50 %.2f p99 %.2f max %.2f ms (target 10 ms a call)\n",
                  names[i].label, t.parts, avatar_key_rows_per_run, w * 1e3, quantile(t.processor, 0.5) * 1e3,
                  quantile(t.processor, 0.99) * 1e3, quantile(t.processor, 1.0) * 1e3, quantile(t.wall, 0.5) * 1e3,
                  quantile(t.wall, 0.99) * 1e3, quantile(t.wall, 1.0) * 1e3);
  }
  const double o = reporter.seconds("say/ours"), r = reporter.seconds("say/chat_relay");
  if (o > 0 && r > 0)
    std::printf("say to %u sessions: ours %.3f ms (%.1f jobs a call), chat relay %.3f ms (%.1f jobs a call), "
                "ours/relay %.3f\n",
                say_sessions, o * 1e3, say_jobs_per_call[0], r * 1e3, say_jobs_per_call[1], o / r);
}

}  // namespace

BENCHMARK(ours)->Name("avatar_key/ours")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(spread)->Name("avatar_key/spread")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(plain)->Name("avatar_key/plain")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(say_ours)->Name("say/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(say_chat_relay)->Name("say/chat_relay")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  plant_accounts();
  {
    server_transaction transaction;
    plant_say_world();
  }
  run_time_reporter reporter;
  int status = same_answers() ? 0 : 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  if (!say_reached_every_session()) status = 1;
  benchmark::Shutdown();
  close_server_database();
  delete say_io;
  std::filesystem::remove_all(folder);
  return status;
}

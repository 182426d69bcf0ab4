// The services the built-in bodies share, each beside the reads it is made
// of done directly, on one world:
//   object:   find_object beside the OBJECT4 page-0 read;
//   item:     find_named_item (name check and lookup) beside the
//             OBJECT_ITEM2 read by (object, name);
//   may_act:  may_act_on_avatar beside the session scan, the object row,
//             the two area rows and the member row it reads;
//   in_range: sessions_in_range over 1024 sessions beside a loop over the
//             same relay records with the same distance;
//   line:     a line of a 10,000-line text item (index stored) beside the
//             reads of the index's first page (the line count), the index
//             page holding the line's offsets and the text page holding it.
// Prints ours/direct for each; the target is at most 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "platform/sync.h"
#include "platform/system_info.h"
#include "protocol/jobs_moves.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/text_lines.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_members2.h"
#include "server/world/containers.h"
#include "server/world/relay_queries.h"
#include "server/world/relay_records.h"
#include "tests/server/core/fake_server_io.h"

namespace {

using namespace tavrin;
using namespace tavrin::script;

constexpr uint32_t object_id = 100;
constexpr uint32_t item_count = 200;
constexpr uint32_t text_lines = 10000;
// Each timed iteration repeats its call 2,000 times, so the printed milliseconds stand for 2,000
// calls. The in_range pair is the exception: it makes one pass over the sessions per iteration.
constexpr int calls = 2000;
// The object and its member row carry a signature of sixteen 0x11 bytes, the avatar's session one
// of sixteen 0x22 bytes.
constexpr uint8_t owner_byte = 0x11;
constexpr uint8_t avatar_byte = 0x22;
// The slot sets the length of the session scan in may_act_direct: slots 0 to 700 are compared, 701
// in all.
constexpr uint32_t avatar_slot = 700;

// The process id keeps two runs at the same time apart, since plant_world and main both delete the
// whole folder.
std::string folder = "/tmp/tavrin_bench_" + std::to_string(process_id()) + "_script_builtins";
test::fake_server_io* io = nullptr;
uint8_t text_signature[16];
event_context script_event;
// bench_machine is built over these two blocks and item_ours writes its argument into param_block,
// so they must keep their size.
std::vector<uint8_t> state_block(64), param_block(64);

void put_area(uint8_t x, uint8_t y, uint32_t domain_id) {
  uint8_t row[area_quota_size] = {};
  row[area_quota_x] = x;
  row[area_quota_y] = y;
  row[area_quota_kind] = 1;
  put_u32le(row + area_quota_domain_id, domain_id);
  insert_row(server_tables[table_area_quotas], row, sizeof row);
}

// Prepares all the data before anything is timed. The inserts share one transaction, which ends
// when the function returns, so main can open its own afterwards. A database that can't be opened
// ends the program.
void plant_world() {
  install_default_db_page_cipher();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (open_server_database(folder + "/" + server_database_file) != 0) std::exit(1);
  io = new test::fake_server_io;
  for (uint32_t s = 0; s < session_count; s++) io->active[s] = true;
  io->used = session_count;
  server_transaction transaction;
  uint8_t record[object_row_size] = {};
  record[object_x] = 10;
  record[object_y] = 10;
  record[object_exists] = 1;
  put_u32le(record + object_row_id, object_id);
  std::memset(record + object_owner, owner_byte, 16);
  insert_row(server_tables[table_object4], record, sizeof record);
  for (uint32_t n = 0; n < item_count; n++) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, n + 1);
    row[item_type] = 4;
    // Names run from "item 0" to "item 199" while numbers start at 1, so "item 137" has number
    // 138. The bytes after the name stay zero, which the key built in item_direct relies on.
    std::snprintf(reinterpret_cast<char*>(row + item_name), 32, "item %u", n);
    insert_row(server_tables[table_object_item2], row, sizeof row);
  }
  put_area(10, 10, 7);
  put_area(12, 11, 8);
  // The object's owner becomes a member of domain 8, the domain of area (12, 11). may_act_direct
  // looks up this same row.
  uint8_t member[member_row_size] = {};
  put_u32le(member + member_domain_id, 8);
  std::memset(member + member_signature, owner_byte, 16);
  member[member_rank] = 3;
  insert_row(server_tables[table_members2], member, sizeof member);
  // Sessions: all relayed, spread over 300 m; one of them the avatar.
  for (uint32_t s = 0; s < session_count; s++) {
    session_of(s).set_login_state(login_done);
    std::memset(session_of(s).at(session_signature), 0, 16);
    // The number keeps the signatures distinct: slot 0 gets 1000, slot 1 gets 1001. The other
    // twelve bytes are zero, so none of them equals the avatar's key.
    put_u32le(session_of(s).at(session_signature), s + 1000);
    session_relay_record& r = relay_record(s);
    r.state = relay_in;
    // One metre is 256,000 units. The multipliers leave 119 and 29 modulo 300, both coprime to
    // 300, so each axis takes every whole metre from 0 to 299 and the positions repeat after 300
    // sessions. The offset can reach 76,544,000, more than 2^24, so it carries into the top byte.
    put_u32le(r.move + move_x, (12u << 24) + (s * 7919u % 300u) * 256000u);
    put_u32le(r.move + move_y, (11u << 24) + (s * 104729u % 300u) * 256000u);
  }
  // This must follow the loop, which writes a signature into every slot, 700 included.
  std::memset(session_of(avatar_slot).at(session_signature), avatar_byte, 16);
  // A text of 10,000 lines, its index stored.
  std::u16string text;
  for (uint32_t n = 0; n < text_lines; n++) text += u"line number " + std::u16string(1, char16_t(u'a' + n % 26)) + u"\n";
  std::vector<uint8_t> bytes(2 * text.size());
  for (size_t i = 0; i < text.size(); i++) put_u16le(bytes.data() + 2 * i, text[i]);
  std::memset(text_signature, 0x5A, 16);
  store_container(text_container_kind, text_signature, 0, uint32_t(bytes.size()), bytes.data());
  // The index is made here, after the text it describes is stored, so that line_ours times a read
  // and not the building of the index.
  ensure_line_index(text_signature, text_container_kind);
  script_event.object_id = object_id;
}

machine& bench_machine() {
  // Built on the first call and then shared by the object and item benchmarks, so its construction
  // is not part of each timed call.
  static machine m{{{}, {}, state_block, param_block}, script_event, machine_builtins()};
  return m;
}

void object_ours(benchmark::State& state) {
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  builtin_args args;
  builtin_call call{bench_machine(), args};
  for (auto _ : state)
    for (int i = 0; i < calls; i++) benchmark::DoNotOptimize(find_object(call, object_id, record, parts));
}
void object_direct(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < calls; i++) {
      // find_row takes its key from this buffer and writes the found row over it, so the key is
      // built afresh for every call.
      uint8_t record[object_row_size] = {};
      put_u32le(record + object_row_id, object_id);
      benchmark::DoNotOptimize(find_row(server_tables[table_object4], record, sizeof record, search_equal, "id"));
    }
}

// "item 137" as the machine holds a string: length word, then units.
std::vector<uint8_t> held_name() {
  const std::string name = "item 137";
  // Two bytes of length, then two per character: 8 characters give 18 bytes, starting 08 00 and
  // then 69 00 for "i". That fits in the 64 bytes of param_block.
  std::vector<uint8_t> held(2 + 2 * name.size());
  put_u16le(held.data(), uint16_t(name.size()));
  for (size_t i = 0; i < name.size(); i++) put_u16le(held.data() + 2 + 2 * i, uint8_t(name[i]));
  return held;
}

void item_ours(benchmark::State& state) {
  const std::vector<uint8_t> held = held_name();
  std::memcpy(param_block.data(), held.data(), held.size());
  builtin_args args;
  args.address_count = 1;
  // The segment goes in the top byte and the offset below it is 0, which is where the name was
  // copied in param_block.
  args.addresses[0] = segment_params << 24;
  builtin_call call{bench_machine(), args};
  uint8_t row[item_row_size];
  for (auto _ : state)
    for (int i = 0; i < calls; i++) benchmark::DoNotOptimize(find_named_item(call, 0, row, "bad", "missing"));
}
void item_direct(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < calls; i++) {
      uint8_t row[item_row_size] = {};
      put_u32le(row + item_object_id, object_id);
      // Only the 8 characters are copied; the zeroed row supplies the zero bytes after them, as in
      // the planted rows.
      std::memcpy(row + item_name, "item 137", 8);
      benchmark::DoNotOptimize(find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key2"));
    }
}

void may_act_ours(benchmark::State& state) {
  uint8_t key[16];
  std::memset(key, avatar_byte, 16);
  for (auto _ : state)
    for (int i = 0; i < calls; i++) benchmark::DoNotOptimize(may_act_on_avatar(script_event, key));
}
void may_act_direct(benchmark::State& state) {
  uint8_t key[16];
  std::memset(key, avatar_byte, 16);
  for (auto _ : state)
    for (int i = 0; i < calls; i++) {
      int32_t found = -1;
      // The scan stops at the first match. plant_world must have set the avatar's signature,
      // because a found of -1 would be used as a slot number just below.
      for (uint32_t s = 0; s < session_count && found < 0; s++)
        if (std::memcmp(session_of(s).at(session_signature), key, 16) == 0) found = int32_t(s);
      uint32_t position[3];
      get_avatar_position(uint32_t(found), position);
      uint8_t record[object_row_size] = {};
      put_u32le(record + object_row_id, object_id);
      find_row(server_tables[table_object4], record, sizeof record, search_equal, "id");
      // An area is packed with x in the low byte and y in the high one: 12 | 11 << 8 is 0x0B0C,
      // which the loop unpacks to x 12 and y 11.
      for (uint16_t area : {uint16_t(10 | 10 << 8), uint16_t(12 | 11 << 8)}) {
        uint8_t row[area_quota_size] = {};
        row[area_quota_x] = uint8_t(area);
        row[area_quota_y] = uint8_t(area >> 8);
        find_row(server_tables[table_area_quotas], row, sizeof row, search_equal, "area");
      }
      uint8_t member[member_row_size] = {};
      put_u32le(member + member_domain_id, 8);
      std::memset(member + member_signature, owner_byte, 16);
      benchmark::DoNotOptimize(find_row(server_tables[table_members2], member, sizeof member, search_equal, "primary"));
    }
}

// The middle of the planted spread: 150 m from its lower edge on both axes.
const uint32_t centre[3] = {(12u << 24) + 150u * 256000u, (11u << 24) + 150u * 256000u, 0};

void in_range_ours(benchmark::State& state) {
  // The limit of 2000 here and the 20.0 in in_range_direct express the same distance, so they must
  // change together.
  for (auto _ : state) benchmark::DoNotOptimize(sessions_in_range(centre, 0, 2000, session_count).size());
}
void in_range_direct(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint32_t> slots;
    for (uint32_t s = 0; s < session_count; s++) {
      // The lock is taken and released once per session, and this cost is part of the direct time;
      // moving it out of the loop would change the reference.
      section_guard guard(session_lock());
      const session_relay_record& r = relay_record(s);
      if (r.state != relay_in) continue;
      double d2 = 0;
      for (int k = 0; k < 3; k++) {
        // The values become double before the subtraction, because unsigned ones would wrap for a
        // session below the centre. The words are read at offsets 0, 4 and 8 of the move.
        const double d = (double(get_u32le(r.move + 4 * k)) - double(centre[k])) / 256000.0;
        d2 += d * d;
      }
      // With equal heights, a session 90 m off on both axes is 127.3 m away and is kept (13.3),
      // while one 100 m off on both is 141.4 m away and is left out (27.4).
      if (std::sqrt(d2) - 114.0 <= 20.0) slots.push_back(s);
    }
    benchmark::DoNotOptimize(slots.size());
  }
}

void line_ours(benchmark::State& state) {
  char16_t out[64];
  uint32_t count = 0;
  for (auto _ : state)
    for (int i = 0; i < calls; i++) read_text_line(text_signature, 7777, 64, out, count);
  benchmark::DoNotOptimize(count);
}
void line_direct(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < calls; i++) {
      std::vector<uint8_t> row(container_row_size, 0);
      // The fourth argument chooses the index (1) or the text (0) and the last one the page. The
      // key is set again before each search because the previous result has overwritten the row.
      set_container_page_key(row.data(), text_container_kind, text_signature, 1, 0);
      find_row(server_tables[table_container2], row.data(), row.size(), search_equal, "PRIMARY");
      set_container_page_key(row.data(), text_container_kind, text_signature, 1, 3);
      find_row(server_tables[table_container2], row.data(), row.size(), search_equal, "PRIMARY");
      set_container_page_key(row.data(), text_container_kind, text_signature, 0, 37);
      benchmark::DoNotOptimize(
          find_row(server_tables[table_container2], row.data(), row.size(), search_equal, "PRIMARY"));
    }
}

void print_ratios(const run_time_reporter& reporter) {
  std::printf("\n%-10s %12s %12s %12s %8s\n", "", "ours ms", "direct ms", "ours/direct", "target");
  for (const char* name : {"object", "item", "may_act", "in_range", "line"}) {
    const double ours = reporter.seconds(std::string(name) + "/ours");
    const double direct = reporter.seconds(std::string(name) + "/direct");
    // A time of 0 counts as not measured, as when a filter leaves out one half of a pair. Skipping
    // the row also avoids dividing by zero.
    if (ours == 0 || direct == 0) continue;
    std::printf("%-10s %12.3f %12.3f %12.2f %8.1f\n", name, ours * 1e3, direct * 1e3, ours / direct, 2.0);
  }
}

}  // namespace

// print_ratios finds the times by these names, so each pair must keep its "/ours" and "/direct"
// endings.
BENCHMARK(object_ours)->Name("object/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(object_direct)->Name("object/direct")->Unit(benchmark::kMillisecond);
BENCHMARK(item_ours)->Name("item/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(item_direct)->Name("item/direct")->Unit(benchmark::kMillisecond);
BENCHMARK(may_act_ours)->Name("may_act/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(may_act_direct)->Name("may_act/direct")->Unit(benchmark::kMillisecond);
BENCHMARK(in_range_ours)->Name("in_range/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(in_range_direct)->Name("in_range/direct")->Unit(benchmark::kMillisecond);
BENCHMARK(line_ours)->Name("line/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(line_direct)->Name("line/direct")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Planting waits until the arguments are accepted, so a mistyped option returns before any
  // folder is created.
  plant_world();
  run_time_reporter reporter;
  {
    // One transaction spans all the benchmarks, so opening and ending it is in none of the timed
    // calls. The braces end it before the database is closed.
    server_transaction transaction;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  print_ratios(reporter);
  benchmark::Shutdown();
  close_server_database();
  delete io;
  std::filesystem::remove_all(folder);
  return 0;
}

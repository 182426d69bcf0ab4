// The script machine against Lua 5.4 on the same small programs written in
// both languages, each leaving a checksum that must agree:
//   calls       1,000,000 calls of a two-argument function, and fib(27)
//               over an explicit stack in an int array
//   arithmetic  10^7 rounds of a 31-bit linear congruential step with & and
//               %, and a float accumulation
//   strings     itos(i) and "," appended to a string(1024) until it passes
//               900 units, then again, with mid and pos searches
//   arrays      an int[1000] filled from the generator, insertion sort,
//               then 10,000 binary searches
// Ours is compiled once and its START run is resumed at once in memory
// after every time-slice return (that cost counts), with every run-time
// check on; Lua's chunk is loaded once (luaL_loadbuffer) and each call
// timed (lua_pcall). Prints the ratio of our time to Lua's per program.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <string>

#include "bench/run_time_reporter.h"
#include "foundation/bytes.h"
#include "platform/file.h"
#include "script/machine/script_runner.h"

namespace {

// Both sources leave their result in a global named checksum. In our source it must be the first
// global declared, because ours_program::run reads it from the first four bytes of the globals.
struct program {
  const char* name;
  const char* ours;
  const char* lua;
};

// The index in this table is the benchmark argument k. The pairs must compute the same numbers:
// the mask 2147483647 keeps the low 31 bits, which a product has in common in 32-bit and 64-bit
// arithmetic, and x stays non-negative, so both languages agree on %. Adding 0.5 ten million times
// gives exactly 5,000,000 even in a 32-bit float. The binary searches visit the same elements,
// since Lua's bounds 1 and 1000 give middle 500 where ours, 0 and 999, give 499.
const program programs[] = {
    {"calls",
     "int checksum;\n"
     "int add(int a, int b) { return a + b; }\n"
     "int fib(int n) { int[64] stack = {all => 0}; int sp = 1; int r = 0; int k = 0; stack[0] = n;\n"
     "  while (sp > 0) { sp--; k = stack[sp]; if (k < 2) { r += k; } else { stack[sp] = k - 1; stack[sp + 1] = k - 2; sp += 2; } }\n"
     "  return r; }\n"
     "event start() { int i; int s = 0; for (i = 0; i < 1000000; i++) { s = add(s, i) & 1048575; } checksum = s + fib(27); }\n",
     "local function add(a, b) return a + b end\n"
     "local function fib(n) local stack = {n}; local sp = 1; local r = 0\n"
     "  while sp > 0 do local k = stack[sp]; sp = sp - 1\n"
     "    if k < 2 then r = r + k else stack[sp + 1] = k - 1; stack[sp + 2] = k - 2; sp = sp + 2 end end\n"
     "  return r end\n"
     "local s = 0; for i = 0, 999999 do s = add(s, i) & 1048575 end\n"
     "checksum = s + fib(27)\n"},
    {"arithmetic",
     "int checksum;\n"
     "event start() { int x = 12345; int i; int acc = 0; float f = 0.0;\n"
     "  for (i = 0; i < 10000000; i++) { x = (x * 1103515245 + 12345) & 2147483647; acc = (acc + x % 1000) & 1048575; f += 0.5; }\n"
     "  checksum = acc + ftoi(f); }\n",
     "local x = 12345; local acc = 0; local f = 0.0\n"
     "for i = 0, 9999999 do x = (x * 1103515245 + 12345) & 2147483647; acc = (acc + x % 1000) & 1048575; f = f + 0.5 end\n"
     "checksum = acc + math.floor(f)\n"},
    {"strings",
     "int checksum;\n"
     "event start() { string(1024) s = \"\"; int i; int hits = 0;\n"
     "  for (i = 0; i < 100000; i++) { s = s + itos(i) + \",\";\n"
     "    if (len(s) > 900) { hits += pos(s, \"99\") + len(mid(s, 10, 5)); s = \"\"; } }\n"
     "  checksum = hits + len(s); }\n",
     "local s = \"\"; local hits = 0\n"
     "for i = 0, 99999 do s = s .. tostring(i) .. \",\"\n"
     "  if #s > 900 then hits = hits + (string.find(s, \"99\", 1, true) or 0) + #string.sub(s, 10, 14); s = \"\" end end\n"
     "checksum = hits + #s\n"},
    {"arrays",
     "int checksum;\n"
     "event start() { int[1000] a = {all => 0}; int i; int j; int v; int x = 1; int found = 0; int lo; int hi; int m; int t;\n"
     "  for (i = 0; i < 1000; i++) { x = (x * 1103515245 + 12345) & 2147483647; a[i] = x % 100000; }\n"
     "  for (i = 1; i < 1000; i++) { v = a[i]; j = i - 1; while (j >= 0 && a[j] > v) { a[j + 1] = a[j]; j--; } a[j + 1] = v; }\n"
     "  for (i = 0; i < 10000; i++) { t = i * 7919 % 100000; lo = 0; hi = 999;\n"
     "    while (lo <= hi) { m = (lo + hi) / 2; if (a[m] == t) { found++; break; } if (a[m] < t) { lo = m + 1; } else { hi = m - 1; } } }\n"
     "  checksum = found + a[0] + a[999]; }\n",
     "local a = {}; local x = 1; local found = 0\n"
     "for i = 0, 999 do x = (x * 1103515245 + 12345) & 2147483647; a[i + 1] = x % 100000 end\n"
     "for i = 2, 1000 do local v = a[i]; local j = i - 1\n"
     "  while j >= 1 and a[j] > v do a[j + 1] = a[j]; j = j - 1 end a[j + 1] = v end\n"
     "for i = 0, 9999 do local t = i * 7919 % 100000; local lo = 1; local hi = 1000\n"
     "  while lo <= hi do local m = (lo + hi) // 2\n"
     "    if a[m] == t then found = found + 1; break end\n"
     "    if a[m] < t then lo = m + 1 else hi = m - 1 end end end\n"
     "checksum = found + a[1] + a[1000]\n"},
};

// Ours: the instance compiled once; each run starts START afresh.
struct ours_program {
  // Holds the compiled code and the globals between runs, so a run costs no compilation.
  tavrin::script::script_instance instance;
  // Runs event 0, the START handler, to its end and returns the checksum. A failed run ends the
  // process, since its time would stand for work that was not done.
  int32_t run() {
    // Globals outlive a run, so they are cleared to give each run the state of the first. The
    // clearing is part of the measured time.
    std::fill(instance.globals.begin(), instance.globals.end(), 0);
    const auto outcome = tavrin::script::run_event(instance, 0);
    if (outcome.result != tavrin::script::SUCCESS) {
      std::fprintf(stderr, "run failed: %d %s\n", outcome.result, outcome.error_text.c_str());
      std::exit(1);
    }
    return static_cast<int32_t>(tavrin::get_u32le(instance.globals.data()));
  }
};

// Loads program k on its first use and returns the same object afterwards. The check in main calls
// this for all programs before the benchmarks start, so compilation stays out of the timings.
ours_program& ours(int k) {
  static ours_program loaded[std::size(programs)];
  static bool ready[std::size(programs)] = {};
  if (!ready[k]) {
    std::u16string source = tavrin::utf8_to_utf16(programs[k].ours);
    source.push_back(0);
    const std::string fault = tavrin::script::load_script(source, loaded[k].instance);
    if (!fault.empty()) {
      std::fprintf(stderr, "%s refused: %s\n", programs[k].name, fault.c_str());
      std::exit(1);
    }
    // Reached only when the source was accepted; a refused one has already ended the process.
    ready[k] = true;
  }
  return loaded[k];
}

// L is null until the program is loaded. From then on slot 1 of its stack holds the compiled
// chunk, and a run must leave the stack as it found it.
struct lua_program {
  lua_State* L = nullptr;
  int64_t run() {
    // lua_pcall removes the function it calls, so a copy is pushed and the chunk stays in slot 1
    // for the next run.
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::fprintf(stderr, "lua failed: %s\n", lua_tostring(L, -1));
      std::exit(1);
    }
    lua_getglobal(L, "checksum");
    const int64_t v = lua_tointeger(L, -1);
    // Without this pop the stack would grow by one value per run.
    lua_pop(L, 1);
    return v;
  }
};

// Creates the Lua state for program k on first use, with the null L as the sign that it is still
// to be done.
lua_program& lua(int k) {
  static lua_program loaded[std::size(programs)];
  if (!loaded[k].L) {
    loaded[k].L = luaL_newstate();
    luaL_openlibs(loaded[k].L);
    // On success this leaves the compiled chunk on the empty stack, thus in slot 1, where run
    // looks for it. On failure the message is on top instead.
    if (luaL_loadbuffer(loaded[k].L, programs[k].lua, std::strlen(programs[k].lua), programs[k].name) != LUA_OK) {
      std::fprintf(stderr, "lua refused: %s\n", lua_tostring(loaded[k].L, -1));
      std::exit(1);
    }
  }
  return loaded[k];
}

// Times whole runs of the program chosen by the argument. The checksum is kept as a counter, so it
// can be compared with the one BM_Lua shows.
void BM_Ours(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  int32_t checksum = 0;
  for (auto _ : state) checksum = ours(k).run();
  state.SetLabel(programs[k].name);
  state.counters["checksum"] = checksum;
}
void BM_Lua(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  int64_t checksum = 0;
  for (auto _ : state) checksum = lua(k).run();
  state.SetLabel(programs[k].name);
  state.counters["checksum"] = static_cast<double>(checksum);
}
// DenseRange includes its upper end, hence the - 1. Four programs give the names BM_Ours/0 to
// BM_Ours/3, which main builds again to look up the times.
BENCHMARK(BM_Ours)->DenseRange(0, std::size(programs) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua)->DenseRange(0, std::size(programs) - 1)->Unit(benchmark::kMillisecond);

}  // namespace

// Compares the checksums before any timing, so that no ratio is printed for programs that do
// different work. This first pass also loads all programs in both machines.
int main(int argc, char** argv) {
  for (size_t k = 0; k < std::size(programs); k++) {
    const int32_t a = ours(static_cast<int>(k)).run();
    const int64_t b = lua(static_cast<int>(k)).run();
    // Our 32-bit value is widened for the comparison, so a Lua result outside the 32-bit range
    // counts as a difference.
    if (a != b) {
      std::fprintf(stderr, "%s: checksums differ, ours %d, Lua %lld\n", programs[k].name, a, static_cast<long long>(b));
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (size_t k = 0; k < std::size(programs); k++) {
    const double o = reporter.seconds("BM_Ours/" + std::to_string(k));
    const double l = reporter.seconds("BM_Lua/" + std::to_string(k));
    // A pair without two positive times gets no line, which also keeps the division valid. With 30
    // ms for ours and 15 ms for Lua the ratio is 2.00: ours took twice as long.
    if (o > 0 && l > 0) std::printf("%s: ours %.2f ms, Lua %.2f ms, ratio ours/Lua %.2f\n", programs[k].name, o * 1e3, l * 1e3, o / l);
  }
  benchmark::Shutdown();
  return 0;
}

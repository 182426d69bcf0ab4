// The script compiler's front end against Lua 5.4's parser and code
// generator (luaL_loadbuffer, no execution), on the same programs written
// in both languages: five generated scripts of 2,000 lines each (functions
// with locals, loops, ifs, switches, calls, string concatenation and
// aggregates), 10,000 lines per iteration, compiled into code images. Also
// the flow analysis of one body of 10,000 locals and 10,000 ifs (its code
// is too large for an image, so it ends in the image's memory error).
// Prints lines per second and, at the end, the time of each phase (reading
// and checking, code generation with the image) and the ratio of our time
// to Lua's.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/code_image.h"
#include "script/compiler/compiler.h"
#include "script/compiler/front_end.h"
#include "script/compiler/statement_code.h"

namespace {

// Five scripts of 2,000 lines make the 10,000 that main writes as fixed text in its report;
// changing either constant means changing that text.
constexpr int script_count = 5;
constexpr int lines_per_script = 2000;

// Returns 22 lines, as many as lua_function, so both corpora have the same shape. Function k calls
// function k - 1, which is already defined above it; function 0 has none before it and adds 1
// instead. The variant changes only the starting total.
std::string ours_function(int k, int variant) {
  const std::string name = "f" + std::to_string(k);
  const std::string previous = k > 0 ? "f" + std::to_string(k - 1) : "";
  std::string s;
  s += "int " + name + "(int a, string s) {\n";
  s += "  int i;\n";
  s += "  int total = " + std::to_string(variant) + ";\n";
  s += "  string(200) text = \"\";\n";
  s += "  int[4] values = {1, 2, 3, 4};\n";
  s += "  for (i = 0; i < 10; i++) {\n";
  s += "    if (i % 2 == 0) {\n";
  s += "      total += values[i % 4];\n";
  s += "    } else {\n";
  s += "      total -= 1;\n";
  s += "    }\n";
  s += "  }\n";
  s += "  switch (a) {\n";
  s += "    case 1: total = total * 2; break;\n";
  s += "    case 2: total = total + " + (previous.empty() ? std::string("1") : previous + "(a - 1, s)") + "; break;\n";
  s += "    default: break;\n";
  s += "  }\n";
  s += "  while (total > 100) { total = total / 2; }\n";
  s += "  text = s + itos(total) + \"!\";\n";
  s += "  say(text);\n";
  s += "  return total;\n";
  s += "}\n";
  return s;
}

std::string lua_function(int k, int variant) {
  const std::string name = "f" + std::to_string(k);
  const std::string previous = k > 0 ? "f" + std::to_string(k - 1) : "";
  std::string s;
  s += "function " + name + "(a, s)\n";
  s += "  local i\n";
  s += "  local total = " + std::to_string(variant) + "\n";
  s += "  local text = \"\"\n";
  s += "  local values = {1, 2, 3, 4}\n";
  // Lua's upper bound is inclusive, so 0 to 9 makes the same ten rounds as i < 10 in the other
  // language.
  s += "  for i = 0, 9 do\n";
  s += "    if i % 2 == 0 then\n";
  // Lua tables made from a list start at index 1, hence the + 1 on the index that runs from 0 to
  // 3.
  s += "      total = total + values[i % 4 + 1]\n";
  s += "    else\n";
  s += "      total = total - 1\n";
  s += "    end\n";
  s += "  end\n";
  s += "  if a == 1 then\n";
  s += "    total = total * 2\n";
  s += "  elseif a == 2 then\n";
  s += "    total = total + " + (previous.empty() ? std::string("1") : previous + "(a - 1, s)") + "\n";
  s += "  end\n";
  // The double slash keeps the division whole, like the integer division in the other script; a
  // single one would give a float.
  s += "  while total > 100 do total = total // 2 end\n";
  s += "  text = s .. tostring(total) .. \"!\"\n";
  s += "  print(text)\n";
  s += "  return total\n";
  s += "end\n";
  return s;
}

int count_lines(const std::string& s) {
  int lines = 0;
  // The comparison adds 1 for each newline, so a last line without one would not be counted.
  for (char c : s) lines += c == '\n';
  return lines;
}

// Functions until the script has about 2,000 lines, then an event.
template <class MakeFunction>
std::string generate(int variant, MakeFunction make, const std::string& tail) {
  std::string s;
  // The margin of 25 leaves room for one more function of 22 lines and the one-line tail. The loop
  // stops after 90 functions at 1,980 lines, the tail makes 1,981, and 19 empty lines bring the
  // script to exactly 2,000.
  for (int k = 0; count_lines(s) + 25 < lines_per_script; k++) s += make(k, variant);
  s += tail;
  while (count_lines(s) < lines_per_script) s += "\n";
  return s;
}

struct programs {
  std::vector<std::u16string> ours;
  std::vector<std::string> lua;
  int lines = 0;
  programs() {
    for (int v = 0; v < script_count; v++) {
      const std::string script = generate(v, ours_function, "event start() { say(itos(f0(2, \"x\"))); }\n");
      // Each char becomes one 16-bit unit, which is right because the generated text is plain
      // ASCII. A zero unit is then added as the end of the text.
      ours.emplace_back(script.begin(), script.end());
      ours.back().push_back(0);
      lua.push_back(generate(v, lua_function, "print(f0(2, \"x\"))\n"));
      // Only our scripts are counted, yet the total serves both benchmarks, since generate pads
      // either language to the same number of lines.
      lines += count_lines(script);
    }
  }
};

const programs& corpus() {
  static programs p;
  return p;
}

// Compiles the whole corpus once and throws each image away, so freeing it belongs to the measured
// time. A refused script aborts the run, because a compile that stops early would look fast.
void compile_all_ours() {
  for (const std::u16string& source : corpus().ours) {
    char line[tavrin::script::compile_error_line_size];
    std::unique_ptr<tavrin::script::compiled_script> image;
    if (tavrin::script::compile_script(source, line, nullptr, 0, nullptr, &image) != 0) {
      std::fprintf(stderr, "benchmark script refused: %s", line);
      std::abort();
    }
  }
}

void load_all_lua(lua_State* L) {
  for (const std::string& text : corpus().lua) {
    // Mode "t" accepts source text only. A successful load leaves the compiled chunk on the stack,
    // and a failed one leaves the message there.
    if (luaL_loadbufferx(L, text.data(), text.size(), "bench", "t") != LUA_OK) {
      std::fprintf(stderr, "lua refused: %s\n", lua_tostring(L, -1));
      std::abort();
    }
    // Without the pop the stack would grow by one chunk per script. The popped chunks become
    // garbage, which Lua collects during later loads in the same state.
    lua_pop(L, 1);
  }
}

void BM_Compile_Ours(benchmark::State& state) {
  for (auto _ : state) compile_all_ours();
  // kIsRate divides the total by the measured time: 100 iterations in half a second give 10,000 *
  // 100 / 0.5 = 2,000,000 lines per second.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(corpus().lines) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compile_Ours)->Unit(benchmark::kMillisecond);

void BM_Compile_Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  for (auto _ : state) load_all_lua(L);
  lua_close(L);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(corpus().lines) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compile_Lua)->Unit(benchmark::kMillisecond);

std::u16string flow_body() {
  std::string body = "void f(bool c) {\nint sum;\n";
  for (int i = 0; i < 10000; i++) body += "int v" + std::to_string(i) + ";\n";
  for (int i = 0; i < 10000; i++) {
    const std::string v = "v" + std::to_string(i);
    // Both branches assign the variable, so v0 and v9999 have a value on every path when the last
    // line reads them.
    body += "if (c) " + v + " = 1; else " + v + " = 2;\n";
  }
  body += "sum = v0 + v9999; }\n";
  std::u16string source(body.begin(), body.end());
  source.push_back(0);
  return source;
}

void BM_FlowOfTenThousandLocalsAndIfs(benchmark::State& state) {
  static const std::u16string source = flow_body();
  for (auto _ : state) {
    char line[tavrin::script::compile_error_line_size];
    std::unique_ptr<tavrin::script::compiled_script> image;
    // The expected result is a failure with this one message. Success, or any other error, means
    // the body no longer takes the intended path, so the run aborts.
    if (tavrin::script::compile_script(source, line, nullptr, 0, nullptr, &image) != -1 ||
        !std::strstr(line, "memory error")) {
      std::abort();
    }
  }
}
BENCHMARK(BM_FlowOfTenThousandLocalsAndIfs)->Unit(benchmark::kMillisecond);

template <class Work>
double best_seconds(Work work) {
  // The smallest of 15 rounds is kept, because interruptions by the system can only add time. The
  // starting value is larger than any real round.
  double best = 1e9;
  for (int round = 0; round < 15; round++) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The front end, then code generation and the image, timed apart.
void time_phases(double& front_end, double& code) {
  front_end = code = 0;
  for (const std::u16string& source : corpus().ours) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<tavrin::script::compile_context> cx = tavrin::script::read_script(source);
    const auto read = std::chrono::steady_clock::now();
    // The generator works on the context, so cx has to outlive it. Both are destroyed after the
    // last clock reading, so their release is in neither phase.
    tavrin::script::code_generator g(*cx);
    tavrin::script::generate_program(g);
    tavrin::script::place_constants(g, cx->end_of_text);
    tavrin::script::finish_code_image(g, cx->end_of_text);
    // One check covers both phases, since errors are recorded in the context rather than returned
    // by the steps above.
    if (!cx->compile_ok) std::abort();
    const auto done = std::chrono::steady_clock::now();
    front_end += std::chrono::duration<double>(read - start).count();
    code += std::chrono::duration<double>(done - read).count();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lua_State* L = luaL_newstate();
  // This measurement is apart from the benchmark table, so the ratio is printed whatever filter
  // was given.
  const double ours = best_seconds(compile_all_ours);
  const double lua = best_seconds([&] { load_all_lua(L); });
  lua_close(L);
  double best_front_end = 1e9, best_code = 1e9;
  for (int round = 0; round < 15; round++) {
    double front_end, code;
    time_phases(front_end, code);
    // Each phase keeps its own best round, so the two printed times may come from different rounds
    // and need not add up to the total above them.
    best_front_end = std::min(best_front_end, front_end);
    best_code = std::min(best_code, code);
  }
  std::printf("10,000 lines: ours %.2f ms, Lua %.2f ms, ratio ours/Lua %.2f\n", ours * 1e3, lua * 1e3, ours / lua);
  std::printf("phases: front end %.2f ms, code generation and image %.2f ms\n", best_front_end * 1e3,
              best_code * 1e3);
  return 0;
}

// The chat-filter wildcard match (foundation/wildcard_match.h) beside the
// recursive reference (tests/support/recursive_wildcard.h) in one run, then
// the time per match and ours/reference.
//
// pathological: "*a" x k + "b" against a run of n 'a'. The reference grows
// like n^k / k!, so it runs the small case (k = 4, n = 96) beside ours;
// ours also runs the chat-size case (k = 16, n = 1024) alone.
// chat: 4096 chat lines of 20..120 characters against 16 script patterns of
// the usual shapes ("*word*", "hello*", "/cmd ?*", exact lines).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/run_time_reporter.h"
#include "foundation/wildcard_match.h"
#include "tests/support/recursive_wildcard.h"

namespace {

using namespace tavrin;

// Four stars give "*a*a*a*ab". The final b never occurs in a text made only of 'a', so every match
// fails, and a matcher that backtracks has to try each way of placing the stars before it can say
// so.
std::u16string pathological_pattern(int stars) {
  std::u16string p;
  for (int i = 0; i < stars; ++i) p += u"*a";
  return p + u"b";
}

using matcher = bool (*)(std::u16string_view, std::u16string_view, char16_t, char16_t);

// Pattern and text are built before the timed loop, so an iteration holds one match call and
// nothing else. DoNotOptimize keeps the result in use, otherwise the call could be dropped.
void run_pathological(benchmark::State& state, matcher match, int stars, size_t n) {
  const std::u16string pattern = pathological_pattern(stars);
  const std::u16string text(n, u'a');
  for (auto _ : state) benchmark::DoNotOptimize(match(text, pattern, u'*', u'?'));
}

// This wrapper and the next share the matcher signature, so both sides are called through the same
// kind of function pointer and carry the same call cost.
bool ours(std::u16string_view t, std::u16string_view p, char16_t m, char16_t o) {
  return wildcard_match(t, p, m, o);
}
bool reference(std::u16string_view t, std::u16string_view p, char16_t m, char16_t o) {
  return test::recursive_wildcard(t, p, m, o);
}

struct chat_load {
  std::vector<std::u16string> lines, patterns;
};

// The static local is built on the first call and then shared, so both chat benchmarks match
// exactly the same lines and patterns.
const chat_load& chat() {
  static const chat_load load = [] {
    chat_load l;
    const char16_t* words[] = {u"hello", u"door", u"open", u"please", u"the", u"light",
                               u"on", u"off", u"music", u"dance", u"Hi", u"/cmd", u"sit"};
    // The fixed seed makes the lines the same on every run, since the standard defines the output
    // of mt19937.
    std::mt19937 rng(11);
    for (int i = 0; i < 4096; ++i) {
      std::u16string line;
      // The remainder is 0 to 100, so the length is 20 to 120.
      size_t length = 20 + rng() % 101;
      while (line.size() < length) {
        // 13 is the number of entries in words and must follow that array; a larger value would
        // index past its end.
        line += words[rng() % 13];
        line += u' ';
      }
      // The loop stops at or past the wanted length, so this only shortens the line, and the last
      // word may be cut in the middle.
      line.resize(length);
      l.lines.push_back(line);
    }
    l.patterns = {u"*door*",       u"hello*",      u"/cmd ?*",   u"*open*door*", u"Hi *",
                  u"*light on*",   u"*music",      u"sit",       u"*dance*",     u"* please",
                  u"*o?e?*",       u"the *",       u"*off*on*",  u"h?llo*",      u"*",
                  u"*the*light*"};
    return l;
  }();
  return load;
}

void run_chat(benchmark::State& state, matcher match) {
  const chat_load& l = chat();
  size_t matched = 0;
  for (auto _ : state)
    for (const auto& line : l.lines)
      for (const auto& pattern : l.patterns) matched += match(line, pattern, u'*', u'?');
  benchmark::DoNotOptimize(matched);
  // One iteration makes 4096 x 16 = 65536 matches; kIsRate divides the total by the measured time.
  state.counters["matches/s"] = benchmark::Counter(
      double(state.iterations()) * double(l.lines.size() * l.patterns.size()),
      benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("pathological_4x96/ours", run_pathological, ours, 4, 96);
  benchmark::RegisterBenchmark("pathological_4x96/reference", run_pathological, reference, 4, 96)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pathological_16x1024/ours", run_pathological, ours, 16, 1024);
  benchmark::RegisterBenchmark("chat/ours", run_chat, ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chat/reference", run_chat, reference)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmicroseconds per iteration (a chat iteration is 4096 lines x 16 patterns)\n");
  std::printf("%-22s %14s %14s %16s\n", "", "ours", "reference", "ours/reference");
  // Each name plus "/ours" or "/reference" must equal a name registered above, as the times are
  // looked up by that string.
  for (const char* name : {"pathological_4x96", "chat"}) {
    double o = reporter.seconds(std::string(name) + "/ours") * 1e6;
    double r = reporter.seconds(std::string(name) + "/reference") * 1e6;
    // The test on r avoids a division by zero when the reference has no time, and prints 0 as the
    // ratio.
    std::printf("%-22s %14.3f %14.3f %16.5f\n", name, o, r, r > 0 ? o / r : 0.0);
  }
  std::printf("%-22s %14.3f %14s\n", "pathological_16x1024",
              reporter.seconds("pathological_16x1024/ours") * 1e6, "(too slow)");
}

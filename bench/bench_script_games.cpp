// The game services of scripts, on one core:
//   numbers:  the slowest of 10,000 random draws of the numbers game
//             (found first, then measured);
//   sudoku:   a puzzle with as few clues as the maker reaches (sudoku(0));
//   chess:    a level-4 move from a middle-game position, with its nodes.
// The puzzles run inside one script instruction on the world thread: the
// target is at most 20 ms each. The chess move runs on its own thread and
// is printed with its node count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "bench/run_time_reporter.h"
#include "script/machine/chess_search.h"
#include "script/machine/numbers_game.h"
#include "script/machine/sudoku_puzzle.h"

namespace {

using namespace tavrin;

struct numbers_draw {
  int32_t numbers[6] = {};
  int32_t target = 0;
};

numbers_draw slowest_draw() {
  std::mt19937 random(10000);
  const int32_t pool[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 50, 75, 100};
  numbers_draw slowest;
  double longest = -1;
  for (int draw = 0; draw < 10000; draw++) {
    numbers_draw d;
    for (int32_t& n : d.numbers) n = pool[random() % 14];
    d.target = static_cast<int32_t>(100 + random() % 900);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(solve_numbers(d.numbers, d.target));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > longest) {
      longest = seconds;
      slowest = d;
    }
  }
  return slowest;
}

numbers_draw& worst() {
  static numbers_draw d = slowest_draw();
  return d;
}

void BM_numbers_worst_draw(benchmark::State& state) {
  const numbers_draw& d = worst();
  for (auto _ : state) benchmark::DoNotOptimize(solve_numbers(d.numbers, d.target));
}
BENCHMARK(BM_numbers_worst_draw)->Unit(benchmark::kMillisecond);

void BM_sudoku_no_clues(benchmark::State& state) {
  std::mt19937 random(81);
  auto below = [&random](uint32_t count) { return static_cast<uint32_t>(random() % count); };
  std::string grid, solution;
  for (auto _ : state) benchmark::DoNotOptimize(make_sudoku(0, below, grid, solution));
}
BENCHMARK(BM_sudoku_no_clues)->Unit(benchmark::kMillisecond);

std::unique_ptr<chess_board> middle_game() {
  auto b = std::make_unique<chess_board>();
  chess_change_text texts[32];
  setup_chess_board(*b, texts);
  for (const char* m : {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "f8c5", "c2c3", "g8f6", "d2d4", "e5d4", "c3d4",
                        "c5b4", "b1c3", "f6e4", "e1g1", "e4c3", "b2c3", "b4c3"}) {
    chess_move move;
    int32_t mtype = 0, info = 0;
    if (!parse_chess_move(m, move) || !play_chess_move(*b, move, mtype, info)) std::printf("move %s refused\n", m);
  }
  return b;
}

void BM_chess_level_4_middle_game(benchmark::State& state) {
  auto b = middle_game();
  chess_computed_move computed;
  for (auto _ : state) computed = compute_chess_move(*b, 4);
  state.counters["nodes"] = static_cast<double>(computed.nodes);
  state.SetLabel(computed.text);
}
BENCHMARK(BM_chess_level_4_middle_game)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const numbers_draw& d = worst();
  std::printf("slowest numbers draw: %d %d %d %d %d %d -> %d\n", d.numbers[0], d.numbers[1], d.numbers[2],
              d.numbers[3], d.numbers[4], d.numbers[5], d.target);
  for (const char* name : {"BM_numbers_worst_draw", "BM_sudoku_no_clues"}) {
    const double ms = reporter.seconds(name) * 1000;
    std::printf("%-24s %8.2f ms (target at most 20 ms: %s)\n", name, ms, ms <= 20 ? "met" : "missed");
  }
  return 0;
}

// script/machine/numbers_game.h: the numbers game. From six numbers and the
// four operations (no fractions, no value below 1) the value nearest to a
// target, and the shortest text of an expression that gives it.
//
// The search is exhaustive over five levels: level 0 holds the six
// numbers, each deeper level the numbers left after one more operation.
// Among equally near values the shortest text wins, among texts of equal
// length the first found. An expression whose text exceeds 32 characters
// is never a candidate.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

constexpr uint32_t numbers_text_room = 32;

struct numbers_result {
  int32_t nearest = 0;
  std::string text;  // empty when the arguments are out of range
};

// Every number 1..1000 and the target 1..10000, else the empty result.
numbers_result solve_numbers(const int32_t numbers[6], int32_t target);

}  // namespace tavrin

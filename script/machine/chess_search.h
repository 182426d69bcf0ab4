// script/machine/chess_search.h: the engine's move and the game status,
// from one full-width negamax over the board of chess_rules.h (no pruning,
// no move ordering), each move scored by a small evaluation when made.
//
// Threads: the search changes the board in place and puts every move back;
// its caller owns the board (a computation thread, or a copy).
#pragma once
#include <cstdint>
#include <string>

#include "script/machine/chess_rules.h"

namespace tavrin {

// Game status.
constexpr int32_t chess_going_on = 0;
constexpr int32_t chess_draw = 1;
constexpr int32_t chess_white_mated = 2;
constexpr int32_t chess_black_mated = 3;

// The value of the position for the side to move; at the root the best
// move is stored in the board. Counts the nodes visited into `nodes` when
// given.
int32_t chess_search(chess_board& board, uint64_t* nodes = nullptr);

struct chess_computed_move {
  std::string text;  // 4 characters, or empty for a game that is over
  int32_t score = 0;
  uint64_t nodes = 0;
};

// Searches `level` plies (2, 4, 6 or 8) from the position. A game whose
// status is not 0 gives an empty move.
chess_computed_move compute_chess_move(chess_board& board, int32_t level);

// 0 going on, 1 draw, 2 white is mated, 3 black is mated.
int32_t chess_game_status(const chess_board& board);

int32_t chess_approach_value(const chess_board& board, int side, uint8_t from, uint8_t to);
int32_t chess_draw_score(const chess_board& board, int side);
int32_t chess_mate_adjust(const chess_board& board, bool in_check, int32_t score);
int32_t chess_material_total(const chess_board& board);
int32_t chess_material_balance(const chess_board& board);
std::string chess_material_signature(const chess_board& board);
int32_t classify_chess_score(int32_t score, bool black_to_move);

}  // namespace tavrin

// script/machine/chess_games.h: the chess games that objects' scripts
// play, at most one per object, in one table under one lock, and the
// computation of the engine's moves on threads of their own.
//
// A game whose move is being computed on its own thread is not freed when
// it leaves the table: it is marked abandoned and the computing thread,
// which holds its own handle, frees it when it ends.
//
// At most `chess_search_limit()` computations run at once (the server's
// "chess_searches" setting); a further request answers 1 without starting
// one, and a later request starts it when a place is free.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "script/machine/chess_rules.h"

namespace tavrin {

struct chess_game {
  uint32_t object_id = 0;
  int32_t level = 0;
  char16_t computed_move[4] = {};
  bool ready = false;
  bool computing = false;
  bool abandoned = false;
  chess_board board{};
};

using chess_game_handle = std::shared_ptr<chess_game>;

// Appends a game to the table.
void add_chess_game(chess_game_handle game);

// Takes the object's game out of the table (an object's deletion runs it
// too); a game being computed is marked abandoned. False when the object
// has no game.
bool remove_chess_game(uint32_t object_id);

// The number of games in the table.
uint32_t chess_game_count();

// A new game for the object: the 32 starting change texts (224 characters).
std::u16string reset_chess_game(uint32_t object_id);

// -99 without a game, -1 while computing, else the game status.
int32_t get_chess_status(uint32_t object_id);

// -99 without a game; 1 while a computation starts or runs; 0 with the
// computed move (empty when the game was over). `level` is 2, 4, 6 or 8.
int32_t compute_chess_game_move(uint32_t object_id, int32_t level, std::u16string& move);

// -99 without a game; -1 while computing (nothing changed); 0 accepted,
// 1 refused. The message and the change texts (7 or 14 characters).
int32_t play_chess_game_move(uint32_t object_id, const char16_t move[4], std::u16string& message,
                             std::u16string& moves, int32_t& mtype, int32_t& info);

// How many computations may run at once (at least 1), and how many run.
void set_chess_search_limit(uint32_t limit);
uint32_t chess_search_limit();
uint32_t running_chess_searches();

}  // namespace tavrin

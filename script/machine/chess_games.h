// script/machine/chess_games.h: the chess games that objects' scripts
// play, at most one per object, in one table under one lock.
//
// A game whose move is being computed on its own thread is not freed when
// it leaves the table: it is marked abandoned and the computing thread,
// which holds its own handle, frees it when it ends.
#pragma once
#include <cstdint>
#include <memory>

namespace tavrin {

struct chess_game {
  uint32_t object_id = 0;
  int32_t level = 0;
  char16_t computed_move[4] = {};
  bool ready = false;
  bool computing = false;
  bool abandoned = false;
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

}  // namespace tavrin

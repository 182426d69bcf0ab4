#include "script/machine/chess_games.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavrin {
namespace {

chess_game_handle game_of(uint32_t object_id, bool computing = false) {
  auto game = std::make_shared<chess_game>();
  game->object_id = object_id;
  game->computing = computing;
  return game;
}

TEST(ChessGames, RemovalFindsOnlyTheObjectsGame) {
  EXPECT_FALSE(remove_chess_game(7));  // no game was ever made
  EXPECT_EQ(chess_game_count(), 0u);

  chess_game_handle idle = game_of(7);
  chess_game_handle computing = game_of(8, true);
  add_chess_game(idle);
  add_chess_game(computing);

  EXPECT_FALSE(remove_chess_game(9));
  EXPECT_EQ(chess_game_count(), 2u);
  // A game being computed leaves the table marked abandoned; its thread's
  // handle keeps it alive.
  EXPECT_TRUE(remove_chess_game(8));
  EXPECT_TRUE(computing->abandoned);
  EXPECT_FALSE(remove_chess_game(8));
  EXPECT_TRUE(remove_chess_game(7));
  EXPECT_FALSE(idle->abandoned);
  EXPECT_EQ(chess_game_count(), 0u);
}

}  // namespace
}  // namespace tavrin

// The engine's search and game status, and the games scripts play through
// the chess table: computations on their own threads, their states, and a
// game removed while its move is being computed.
#include "script/machine/chess_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "script/machine/chess_games.h"

namespace tavrin {
namespace {

// Checks the engine first on boards held by the test and then through games kept by object id. The
// boards come from played openings or from piece lists, and status and search calls must hand them
// back unchanged. For the games, compute_chess_game_move returns 1 when a search is started or
// still running and 0 once the move is there, so tests call it, wait for the searches and call it
// again. The table of games is shared by the tests, which is why the fixture waits and removes the
// ids it uses.
std::unique_ptr<chess_board> start_board() {
  auto b = std::make_unique<chess_board>();
  chess_change_text texts[32];
  setup_chess_board(*b, texts);
  return b;
}

// A failed assertion returns from this helper but not from the calling test, which then goes on
// with the board as far as it got.
void play_moves(chess_board& b, const std::vector<const char*>& moves) {
  for (const char* m : moves) {
    chess_move move;
    ASSERT_TRUE(parse_chess_move(m, move)) << m;
    int32_t mtype = 0, info = 0;
    ASSERT_TRUE(play_chess_move(b, move, mtype, info)) << m << " info " << info;
  }
}

// A board with only the pieces listed ("Ke1", "qd8": upper case white),
// black to move when `black` is set. Kings and towers count as moved.
std::unique_ptr<chess_board> board_of(const std::vector<const char*>& pieces, bool black) {
  auto b = start_board();
  // The cell is cleared through the piece's own square, so it must go before the piece record is
  // wiped.
  for (int id = 16; id < 48; id++) {
    b->cells[b->pieces[id].square] = 0;
    b->pieces[id] = chess_piece{};
  }
  // The position in this string plus one is the piece type: T is 1 and P is 6. A letter not listed
  // here would turn into type 0.
  const std::string letters = "THFQKP";
  int next[2] = {16, 32};
  for (const char* p : pieces) {
    const int side = std::islower(static_cast<unsigned char>(p[0])) ? 1 : 0;
    const uint8_t type = static_cast<uint8_t>(letters.find(static_cast<char>(std::toupper(p[0]))) + 1);
    uint8_t square = 0;
    EXPECT_TRUE(parse_chess_square(p + 1, square)) << p;
    // The kings keep their fixed ids, 20 and 36. Other pieces are numbered in the order listed and
    // skip that id: white gets 16 to 19, then 21.
    const uint8_t id = type == chess_king ? static_cast<uint8_t>(20 + 16 * side) : static_cast<uint8_t>(next[side]++);
    if (next[side] == 20 + 16 * side) next[side]++;
    b->pieces[id] = chess_piece{type, square, 1};
    b->cells[square] = id;
  }
  // An odd ply puts black to move.
  b->ply = black ? 1 : 0;
  return b;
}

TEST(ChessSearch, GameStatus) {
  struct row {
    const char* name;
    std::unique_ptr<chess_board> board;
    int32_t status;
  };
  // The boards are held by unique_ptr, so the rows can be moved but not copied, and the vector
  // cannot be filled from a braced list.
  std::vector<row> rows;
  rows.push_back({"start", start_board(), chess_going_on});
  auto fools_mate = start_board();
  play_moves(*fools_mate, {"f2f3", "e7e5", "g2g4", "d8h4"});
  rows.push_back({"white mated", std::move(fools_mate), chess_white_mated});
  auto black_mated = start_board();
  play_moves(*black_mated, {"e2e4", "g7g5", "d2d4", "f7f6", "d1h5"});
  rows.push_back({"black mated", std::move(black_mated), chess_black_mated});
  // The queen on b6 and the king on c7 cover a7, b7 and b8 but not a8 itself, so black is not in
  // check and has no move.
  rows.push_back({"stalemate", board_of({"ka8", "Qb6", "Kc7"}, true), chess_draw});
  rows.push_back({"bare kings", board_of({"Ke1", "ke8"}, false), chess_draw});
  rows.push_back({"king and fool", board_of({"Ke1", "Fc1", "ke8"}, false), chess_draw});
  rows.push_back({"king and horse", board_of({"Ke1", "kc6", "hb8"}, true), chess_draw});
  // A lone tower can still force mate, unlike the single fool or horse above.
  rows.push_back({"king and tower", board_of({"Ke1", "Ta1", "ke8"}, false), chess_going_on});
  for (row& r : rows) {
    const chess_board before = *r.board;
    EXPECT_EQ(chess_game_status(*r.board), r.status) << r.name;
    EXPECT_EQ(std::memcmp(&before, r.board.get(), sizeof before), 0) << r.name << " changed the board";
  }
}

// The score is seen from the side to move, so the same number changes meaning with the flag:
// 1000000 gives 3 for white and 2 for black, and -995000 for black gives 3 again. Values outside
// the bands, such as 649999 and 1200000, give 0.
TEST(ChessSearch, ScoreClasses) {
  struct row {
    int32_t score;
    bool black;
    int32_t status;
  };
  const row rows[] = {{649999, false, 0}, {-800000, false, 1}, {795000, true, 1},  {-1000000, false, 2},
                      {-995000, true, 3}, {1000000, false, 3}, {1000000, true, 2}, {1200000, false, 0}};
  for (const row& r : rows) EXPECT_EQ(classify_chess_score(r.score, r.black), r.status) << r.score;
}

TEST(ChessSearch, TheSearchLeavesTheBoardAndFindsTheMate) {
  // White mates at once with Qxf7 (the scholar's mate); four plies see it.
  auto b = start_board();
  play_moves(*b, {"e2e4", "e7e5", "f1c4", "b8c6", "d1h5", "g8f6"});
  const chess_board before = *b;
  const chess_computed_move computed = compute_chess_move(*b, 4);
  EXPECT_EQ(computed.text, "h5f7");
  EXPECT_GT(computed.score, 650000);
  EXPECT_GT(computed.nodes, 30u);
  // The search writes these four fields for its own use. They are put back by hand so that the
  // comparison covers the rest of the board.
  b->best = before.best;
  b->depth = before.depth;
  b->root = before.root;
  b->max_ply = before.max_ply;
  EXPECT_EQ(std::memcmp(&before, b.get(), sizeof before), 0);

  auto over = start_board();
  play_moves(*over, {"f2f3", "e7e5", "g2g4", "d8h4"});
  EXPECT_EQ(compute_chess_move(*over, 2).text, "");
}

// The move is played on the very board that was searched, so this also needs the search to have
// taken back its trial moves.
TEST(ChessSearch, ALevelFourMoveFromTheStartIsLegal) {
  auto b = start_board();
  const chess_computed_move computed = compute_chess_move(*b, 4);
  ASSERT_EQ(computed.text.size(), 4u);
  chess_move move;
  ASSERT_TRUE(parse_chess_move(computed.text.c_str(), move));
  int32_t mtype = 0, info = 0;
  EXPECT_TRUE(play_chess_move(*b, move, mtype, info)) << computed.text;
}

// --- games of objects --------------------------------------------------------------

void wait_for_searches() {
  // Polls every 10 ms for up to 60000 rounds, ten minutes, so a search that hangs fails the test
  // instead of blocking it for ever.
  for (int i = 0; i < 60000 && running_chess_searches() != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(running_chess_searches(), 0u);
}

struct chess_games_test : ::testing::Test {
  void TearDown() override {
    // Waiting comes first so that no search runs on into the next test. Removing an id that has no
    // game just returns false.
    wait_for_searches();
    for (uint32_t id : {901u, 902u, 903u}) remove_chess_game(id);
  }
};


TEST_F(chess_games_test, ResetComputeAndPlay) {
  std::u16string move, message, moves;
  int32_t mtype = 0, info = 0;
  EXPECT_EQ(get_chess_status(901), -99);
  EXPECT_EQ(compute_chess_game_move(901, 2, move), -99);
  EXPECT_EQ(play_chess_game_move(901, u"e2e4", message, moves, mtype, info), -99);

  const std::u16string texts = reset_chess_game(901);
  // 32 pieces with seven characters each.
  EXPECT_EQ(texts.size(), 224u);
  EXPECT_EQ(texts.substr(0, 21), u"A00WTa1A01WHb1A02WFc1");
  EXPECT_EQ(get_chess_status(901), 0);

  EXPECT_EQ(play_chess_game_move(901, u"e2e4", message, moves, mtype, info), 0);
  EXPECT_EQ(message, u"1. e2-e4  (WHITE P)");
  EXPECT_EQ(moves, u"M12WPe4");
  EXPECT_EQ(compute_chess_game_move(901, 2, move), 1);
  wait_for_searches();
  EXPECT_EQ(compute_chess_game_move(901, 2, move), 0);
  EXPECT_EQ(move.size(), 4u);
  std::u16string again;
  // A finished move is kept, so asking again returns it at once without another search. It is not
  // played either: black is still to move, which is why d2d4 is refused below.
  EXPECT_EQ(compute_chess_game_move(901, 2, again), 0);
  EXPECT_EQ(again, move);
  EXPECT_EQ(play_chess_game_move(901, u"d2d4", message, moves, mtype, info), 1);  // not black's piece
  EXPECT_EQ(message, u"INVALID_MOVE d2d4 NOT_YOUR_PIECE");
  EXPECT_EQ(moves, u"");
  EXPECT_EQ(compute_chess_game_move(901, 2, move), 1);  // the refused play dropped the move
  wait_for_searches();
}

TEST_F(chess_games_test, AComputingGameAnswersWithoutChange) {
  // The computing flag is set by hand and no thread is started, so the state cannot end halfway
  // through the checks.
  auto game = std::make_shared<chess_game>();
  game->object_id = 902;
  chess_change_text texts[32];
  setup_chess_board(game->board, texts);
  game->computing = true;
  add_chess_game(game);
  // The outputs start with odd values to show that the calls overwrite them even when they refuse.
  std::u16string move = u"x", message = u"x", moves = u"x";
  int32_t mtype = 5, info = 5;
  EXPECT_EQ(get_chess_status(902), -1);
  EXPECT_EQ(compute_chess_game_move(902, 4, move), 1);
  EXPECT_EQ(move, u"");
  EXPECT_EQ(play_chess_game_move(902, u"e2e4", message, moves, mtype, info), -1);
  EXPECT_EQ(message, u"");
  EXPECT_EQ(moves, u"");
  EXPECT_EQ(mtype, 0);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(game->board.ply, 0u);
  EXPECT_TRUE(remove_chess_game(902));
  EXPECT_TRUE(game->abandoned);
}

TEST_F(chess_games_test, AResetDuringAComputationStartsANewGame) {
  std::u16string move, message, moves;
  int32_t mtype = 0, info = 0;
  reset_chess_game(903);
  EXPECT_EQ(compute_chess_game_move(903, 4, move), 1);
  // Resetting puts a new game in the old one's place instead of waiting for the search. The count
  // stays at 1, and the next play is accepted rather than answered with -1.
  reset_chess_game(903);
  EXPECT_EQ(chess_game_count(), 1u);
  EXPECT_EQ(play_chess_game_move(903, u"d2d4", message, moves, mtype, info), 0);  // the new game is idle
  EXPECT_EQ(compute_chess_game_move(903, 2, move), 1);
  wait_for_searches();
  EXPECT_EQ(compute_chess_game_move(903, 2, move), 0);
  ASSERT_EQ(move.size(), 4u);
  // The second character is the rank the piece leaves. After one white move black's pieces are
  // still on ranks 7 and 8, so a result left over from the first search, a white move, would fail
  // here.
  EXPECT_TRUE(move[1] == u'7' || move[1] == u'8') << "a move of black";
}

TEST_F(chess_games_test, AFinishedGameGivesAnEmptyMove) {
  std::u16string move, message, moves;
  int32_t mtype = 0, info = 0;
  reset_chess_game(901);
  for (const char16_t* m : {u"f2f3", u"e7e5", u"g2g4", u"d8h4"})
    ASSERT_EQ(play_chess_game_move(901, m, message, moves, mtype, info), 0);
  EXPECT_EQ(get_chess_status(901), chess_white_mated);
  // A mated side still goes through the usual start and wait; callers learn that the game is over
  // from get_chess_status.
  EXPECT_EQ(compute_chess_game_move(901, 2, move), 1);
  wait_for_searches();
  EXPECT_EQ(compute_chess_game_move(901, 2, move), 0);
  EXPECT_EQ(move, u"");
}

}  // namespace
}  // namespace tavrin

// The game built-ins as scripts call them: chess (worn objects refused
// without ending the run, the levels, the texts), sudoku and the numbers
// game.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "script/machine/chess_games.h"
#include "server_builtins_fixture.h"

namespace tavrin::test {
namespace {

// The chess games in these tests belong to this one object id, and remove_chess_game takes the
// same id to drop the game again.
constexpr uint32_t placed = 501;
// The top bit is set here, unlike in the id above. Chess calls from this id give -9 or an empty
// text with an error line, and the script goes on.
constexpr uint32_t worn = 0x80000105u;

class GameBuiltinsTest : public ServerBuiltinsTest {
 protected:
  // A search started by a script can outlive the run that asked for it, so the game is removed
  // after the searches have ended. The wait gives up after 60000 steps of 10 ms, which is ten
  // minutes.
  void TearDown() override {
    for (int i = 0; i < 60000 && running_chess_searches() != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The next test must find no game for this object: the first row of ChessThroughScripts
    // expects status -99, which a leftover game would change.
    remove_chess_game(placed);
    ServerBuiltinsTest::TearDown();
  }
};

// The rows share one game and depend on their order. Status is -99 before the first reset and 0
// after it; e2e4 is accepted once, then refused with result 1 because the pawn has already moved.
// The reset text has 224 characters, so string(200) ends that run with E_STRING_TOO_LONG. Level 3
// also ends its run, so "after" is not said.
TEST_F(GameBuiltinsTest, ChessThroughScripts) {
  struct row_case {
    std::string source;
    uint32_t object;
    std::string outcome;
  };
  const std::string play = "string(50) m; string(14) v; int t; int i; ";
  const row_case rows[] = {
      {"event start() { say(itos(chess_status())); }", placed, "SUCCESS | said -99 | globals"},
      {"event start() { string(300) s = chess_reset(); say(itos(len(s))); say(left(s, 14)); }", placed,
       "SUCCESS | said 224 | said A00WTa1A01WHb1 | globals"},
      {"event start() { string(200) s = chess_reset(); }", placed, "E_STRING_TOO_LONG | globals"},
      {"event start() { say(itos(chess_status())); }", placed, "SUCCESS | said 0 | globals"},
      {play + "event start() { int r = chess_play(\"e2e4\", out m, out v, out t, out i); say(itos(r)); say(m); say(v); }",
       placed, "SUCCESS | said 0 | said 1. e2-e4  (WHITE P) | said M12WPe4 | globals"},
      {play + "event start() { int r = chess_play(\"e2e4\", out m, out v, out t, out i); say(itos(r)); say(m); "
              "say(itos(t)); say(itos(i)); }",
       placed, "SUCCESS | said 1 | said INVALID_MOVE e2e4 NO_PIECE_TAKEN | said 2 | said 6 | globals"},
      {"event start() { string(4) m; int r = chess_compute(3, out m); say(\"after\"); }", placed,
       "E_BAD_ARGUMENT | globals | error: level must be 2, 4, 6 or 8\n"},
      {"event start() { say(itos(chess_status())); say(\"goes on\"); }", worn,
       "SUCCESS | said -9 | said goes on | globals | error: not allowed for worn object\n"},
      {"event start() { string(300) s = chess_reset(); say(itos(len(s))); }", worn,
       "SUCCESS | said 0 | globals | error: not allowed for worn object\n"},
      {"event start() { string(4) m = \"abcd\"; int r = chess_compute(4, out m); say(itos(r)); say(itos(len(m))); }",
       worn, "SUCCESS | said -9 | said 0 | globals | error: not allowed for worn object\n"},
      {play + "event start() { int r = chess_play(\"e2e4\", out m, out v, out t, out i); say(itos(r)); "
              "say(itos(len(m))); say(itos(t)); }",
       worn, "SUCCESS | said -9 | said 0 | said 0 | globals | error: not allowed for worn object\n"},
  };
  for (const row_case& r : rows) EXPECT_EQ(run(r.source, r.object), r.outcome) << r.source;
}

// A first chess_compute starts a search and returns 1 without waiting for it. The same call in a
// later run returns 0 and fills in the four-character move.
TEST_F(GameBuiltinsTest, ChessComputeCollectsTheMoveInALaterRun) {
  run("event start() { string(300) s = chess_reset(); }", placed);
  EXPECT_EQ(run("event start() { string(4) m; say(itos(chess_compute(2, out m))); }", placed),
            "SUCCESS | said 1 | globals");
  // Without this wait the second call could come while the search is still running and have no
  // move to collect.
  for (int i = 0; i < 60000 && running_chess_searches() != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string collected =
      run("event start() { string(4) m; say(itos(chess_compute(2, out m))); say(itos(len(m))); }", placed);
  EXPECT_EQ(collected, "SUCCESS | said 0 | said 4 | globals");
}

TEST_F(GameBuiltinsTest, PuzzlesThroughScripts) {
  EXPECT_EQ(run("event start() { int n; string(32) s; compte_est_bon({1,2,3,4,5,6}, 7, out n, out s); "
                "say(itos(n)); say(s); }",
                placed),
            "SUCCESS | said 7 | said 4+3 | globals");
  // A 0 among the six numbers does not end the run. Both out values are overwritten, so the
  // earlier 5 and "x" come back as 0 and an empty text.
  EXPECT_EQ(run("event start() { int n = 5; string(32) s = \"x\"; compte_est_bon({0,2,3,4,5,6}, 7, out n, out s); "
                "say(itos(n)); say(itos(len(s))); }",
                placed),
            "SUCCESS | said 0 | said 0 | globals");
  // With 81 as the last argument the two grids are equal; with 0, in the next script, they differ
  // although both still have 81 characters.
  EXPECT_EQ(run("event start() { string(81) g; string(81) s; sudoku(out g, out s, 81); say(itos(len(g))); "
                "say(btos(g == s)); }",
                placed),
            "SUCCESS | said 81 | said true | globals");
  EXPECT_EQ(run("event start() { string(81) g; string(81) s; sudoku(out g, out s, 0); say(itos(len(g))); "
                "say(btos(g == s)); }",
                placed),
            "SUCCESS | said 81 | said false | globals");
}

}  // namespace
}  // namespace tavrin::test

// The rules of the chess board: the answers scripts get for the moves they
// propose, move counting from the start (perft) and, on positions of random
// games, the legal moves against a plain 8 x 8 generator written here.
#include "script/machine/chess_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
namespace {

// Plays moves on the engine's board and checks both the answers scripts would read and the set of
// moves the board accepts. The table tests go through play, which takes move text; the generation
// tests try square pairs with play_chess_move and revert them with take_back, so they depend on
// the board being restored exactly. For comparison, plain_play copies a small position instead of
// undoing moves. Both sides speak of squares as 8 x 8 indices from a8 to h1, and square_of turns
// these into the board's own numbers. Each test starts from a fresh board.
std::unique_ptr<chess_board> new_board() {
  auto b = std::make_unique<chess_board>();
  chess_change_text texts[32];
  setup_chess_board(*b, texts);
  return b;
}

// One answer in comparable form. The two change texts are joined, so castling reads
// "M04WKg1M07WTf1", the king's change followed by the tower's.
struct played {
  bool accepted;
  std::string message;
  std::string moves;
  int32_t mtype;
  int32_t info;
};

// mtype and info start at -1, so a call that leaves them unset shows up as a mismatch in the
// table.
played play(chess_board& b, const char* text) {
  std::string message;
  chess_change_text changes[2];
  int32_t mtype = -1, info = -1;
  const bool ok = play_chess_move_text(b, text, message, changes, mtype, info);
  return {ok, message, std::string(changes[0].text) + changes[1].text, mtype, info};
}

// A text holds a letter, a two-digit piece number, the colour, the piece letter and the square:
// A04WKe1 is white piece 4, the king, on e1. White has 0 to 15 and black 16 to 31, with the pawns
// in the upper half of each range. The square numbers step by 16 from row to row, starting at 68
// for a8, so h1 is 68 + 112 + 7 = 187.
TEST(ChessRules, StartingTexts) {
  chess_board b;
  chess_change_text texts[32];
  setup_chess_board(b, texts);
  EXPECT_STREQ(texts[0].text, "A00WTa1");
  EXPECT_STREQ(texts[4].text, "A04WKe1");
  EXPECT_STREQ(texts[12].text, "A12WPe2");
  EXPECT_STREQ(texts[20].text, "A20BKe8");
  EXPECT_STREQ(texts[31].text, "A31BPh7");
  EXPECT_EQ(b.depth, 4);
  EXPECT_EQ(chess_square_name(68), "a8");
  EXPECT_EQ(chess_square_name(68 + 16 * 7 + 7), "h1");
}

// A row is independent of the others, since its preceding moves are replayed on a new board.
struct rules_row {
  std::vector<const char*> before;  // accepted moves first
  const char* move;
  bool accepted;
  const char* message;
  const char* moves;
  int32_t mtype;
  int32_t info;
};

// The number in a message counts plies, not pairs of moves: d1h5 after two plies is "3.". Black's
// piece letters are in lower case. Text that cannot be read as a move, such as E2E4, is answered
// "INVALID MOVE" with a space, while readable but refused moves get the underscore form; scripts
// comparing strings depend on the difference.
TEST(ChessRules, AnswersToProposedMoves) {
  // The last four rows fix when GARDEZ is given. The mover must attack the other side's queen:
  // white's a2a3 is silent although white's own queen on g4 stands attacked. The line must also be
  // open: the bishop on g4 attacks a queen on f3, but a knight on f3 shields the queen on d1. In
  // the promotion row, piece 15 is the h pawn turned queen and 23 the black tower it took.
  const rules_row rows[] = {
      {{}, "e2e4", true, "1. e2-e4  (WHITE P)", "M12WPe4", chess_move_plain, chess_no_info},
      {{}, "e7e5", false, "INVALID_MOVE e7e5 NOT_YOUR_PIECE", "", chess_invalid_move, chess_not_your_piece},
      {{}, "e3e4", false, "INVALID_MOVE e3e4 NO_PIECE_TAKEN", "", chess_invalid_move, chess_no_piece_taken},
      {{}, "E2E4", false, "INVALID MOVE E2E4", "", chess_invalid_move, chess_no_info},
      {{}, "e2e5", false, "INVALID_MOVE e2e5", "", chess_invalid_move, chess_no_info},
      {{}, "a1a3", false, "INVALID_MOVE a1a3", "", chess_invalid_move, chess_no_info},
      {{}, "a1a2", false, "INVALID_FIGHT a1a2", "", chess_invalid_fight, chess_no_info},
      {{}, "e1e1", false, "INVALID_FIGHT e1e1", "", chess_invalid_fight, chess_no_info},
      // check, and a move that leaves the own king attacked
      {{"e2e4", "f7f6"}, "d1h5", true, "3. d1-h5+ (WHITE Q) CHECK", "M03WQh5", chess_move_plain, chess_check},
      {{"e2e4", "f7f6", "d1h5"}, "a7a6", false, "INVALID_MOVE a7a6 CHECK", "", chess_invalid_move, chess_check},
      // takings: "takes" and the DELETE text
      {{"e2e4", "d7d5"}, "e4d5", true, "3. e4xd5  (WHITE P takes p)", "M12WPd5D27BNd5", chess_fight, chess_no_info},
      // castling: success and refusals
      {{"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6"}, "e1g1", true, "7. e1-g1  (WHITE K) ROCHADE", "M04WKg1M07WTf1",
       chess_move_plain, chess_rochade},
      {{"e2e4", "e7e5", "g1f3", "b8c6"}, "e1g1", false, "INVALID_MOVE e1g1 TOWER_CANNOT_MOVE", "", chess_invalid_move,
       chess_tower_cannot_move},
      {{"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "e1e2", "a7a6", "e2e1", "a6a5"}, "e1g1", false,
       "INVALID_MOVE e1g1 KING_ALREADY_MOVED", "", chess_invalid_move, chess_king_already_moved},
      {{"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "h1g1", "a7a6", "g1h1", "a6a5"}, "e1g1", false,
       "INVALID_MOVE e1g1 TOWER_ALREADY_MOVED", "", chess_invalid_move, chess_tower_already_moved},
      {{"h2h4", "a7a6", "h1h3", "a6a5", "h3a3", "b7b6", "g2g3", "b6b5", "g1f3", "c7c6", "f1g2", "c6c5"}, "e1g1", false,
       "INVALID_MOVE e1g1 NO_TOWER_FOR_ROCHADE", "", chess_invalid_move, chess_no_tower_for_rochade},
      // the f1 square passed over is attacked by the bishop on a6
      {{"e2e4", "b7b6", "g1f3", "c8a6", "g2g3", "e7e6", "f1h3", "b8c6"}, "e1g1", false, "INVALID_MOVE e1g1 CHECK", "",
       chess_invalid_move, chess_check},
      {{"g2g4", "e7e5"}, "e1g2", false, "INVALID_MOVE e1g2", "", chess_invalid_move, chess_no_info},
      // en passant on the next ply only
      {{"e2e4", "a7a6", "e4e5", "d7d5"}, "e5d6", true, "5. e5-d6  (WHITE P) EN_PASSANT", "M12WPd6D27BNd5",
       chess_move_plain, chess_en_passant},
      {{"e2e4", "a7a6", "e4e5", "d7d5", "h2h3", "h7h6"}, "e5d6", false, "INVALID_MOVE e5d6", "", chess_invalid_move,
       chess_no_info},
      // promotion by taking: REPLACE then DELETE
      {{"h2h4", "g7g5", "h4g5", "h7h6", "g5h6", "f8g7", "h6g7", "a7a6"}, "g7h8", true,
       "9. g7xh8  (WHITE P takes t) PROMOTION", "R15WQh8D23BNh8", chess_fight, chess_promotion},
      // a queen attacked
      {{"e2e4", "d7d5", "d1g4"}, "c8d7", true, "4. c8-d7  (BLACK f) GARDEZ", "M18BFd7", chess_move_plain,
       chess_gardez},
      {{"e2e4", "d7d5", "d1g4", "h7h6"}, "a2a3", true, "5. a2-a3  (WHITE P)", "M08WPa3", chess_move_plain,
       chess_no_info},
      {{"d2d4", "d7d5", "g1f3"}, "c8g4", true, "4. c8-g4  (BLACK f)", "M18BFg4", chess_move_plain, chess_no_info},
      {{"e2e4", "d7d5", "d1f3"}, "c8g4", true, "4. c8-g4  (BLACK f) GARDEZ", "M18BFg4", chess_move_plain,
       chess_gardez},
  };
  for (const rules_row& r : rows) {
    auto b = new_board();
    // A preceding move that fails would leave the tested move on the wrong position, so it ends
    // the test at once.
    for (const char* m : r.before) ASSERT_TRUE(play(*b, m).accepted) << m << " before " << r.move;
    const chess_board before = *b;
    const played p = play(*b, r.move);
    EXPECT_EQ(p.accepted, r.accepted) << r.move;
    EXPECT_EQ(p.message, r.message) << r.move;
    EXPECT_EQ(p.moves, r.moves) << r.move;
    EXPECT_EQ(p.mtype, r.mtype) << r.move;
    EXPECT_EQ(p.info, r.info) << r.move;
    // A refused move must leave every byte as it was, including the history and the move log, not
    // just the pieces.
    if (!r.accepted) {
      EXPECT_EQ(std::memcmp(&before, b.get(), sizeof before), 0) << r.move << " changed the board";
    }
  }
}

// The starting position counts as the first occurrence. It returns after plies 4 and 8, so the
// eighth ply brings the third one and is the first to report it; the other positions on the way
// occur at most twice. The move is still accepted.
TEST(ChessRules, TheEighthKnightPlyRepeatsThePositionAThirdTime) {
  auto b = new_board();
  const char* moves[] = {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"};
  for (int i = 0; i < 8; i++) {
    const played p = play(*b, moves[i]);
    ASSERT_TRUE(p.accepted) << i;
    EXPECT_EQ(p.info, i == 7 ? chess_pat_repeat_3_times : chess_no_info) << i;
  }
}

// The cycle brings the knights home every four plies, so repetition is reported early on, yet play
// goes on until the ply limit. Moves alternate colours in step with i, which equals the ply for as
// long as moves are accepted.
TEST(ChessRules, PlyFiveHundredTenIsPlayedAndLaterMovesAreRefused) {
  auto b = new_board();
  const char* cycle[] = {"g1f3", "g8f6", "f3g1", "f6g8", "b1c3", "b8c6", "c3b1", "c6b8"};
  for (int i = 0; i < 600; i++) {
    // Taken before the move because a played move raises the ply; the branches below depend on the
    // old value.
    const uint32_t ply = b->ply;
    const chess_board before = *b;
    // Once the game is drawn white is to move for ever; a2a3 passes the test.
    const played p = play(*b, ply < chess_ply_limit ? cycle[i % 8] : "a2a3");
    // There are three phases. Below the limit, moves are accepted. The move that reaches it is
    // answered with a refusal but is on the board, so the ply has risen. After that nothing
    // changes, and the board is compared byte for byte.
    if (ply + 1 < chess_ply_limit) {
      ASSERT_TRUE(p.accepted) << i;
    } else if (ply + 1 == chess_ply_limit) {
      EXPECT_FALSE(p.accepted);
      EXPECT_EQ(p.info, chess_too_many_moves);
      EXPECT_EQ(b->ply, chess_ply_limit);  // played
    } else {
      EXPECT_FALSE(p.accepted);
      EXPECT_EQ(p.mtype, chess_invalid_move);
      EXPECT_EQ(p.info, chess_too_many_moves);
      ASSERT_EQ(std::memcmp(&before, b.get(), sizeof before), 0) << i;
    }
  }
  EXPECT_EQ(b->ply, chess_ply_limit);
}

// --- move generation -------------------------------------------------------------

uint8_t square_of(int index64) { return static_cast<uint8_t>(68 + 16 * (index64 / 8) + index64 % 8); }

// Needs at least one ply played. The ply is lowered first because the log entry of the last move
// sits at the index the board had before that move. Clearing the history and log entries leaves no
// trace of the move for repetition counting or for later comparisons.
void take_back(chess_board& b) {
  b.ply--;
  undo_chess_change(b, b.move_log[b.ply][0]);
  undo_chess_change(b, b.move_log[b.ply][1]);
  b.history[b.ply] = {};
  b.move_log[b.ply][0] = {};
  b.move_log[b.ply][1] = {};
}

// The legal moves by the rules, as pairs of 8 x 8 indices.
std::set<std::pair<int, int>> rules_moves(chess_board& b) {
  std::set<std::pair<int, int>> out;
  // The low bit of the ply gives the side to move, 0 for white, as in the other helpers.
  const int side = static_cast<int>(b.ply & 1);
  for (int from = 0; from < 64; from++) {
    const uint8_t id = b.cells[square_of(from)];
    // Piece ids start at 16, so smaller cell values hold no piece to move.
    if (id < 16 || chess_side_of(id) != side) continue;
    for (int to = 0; to < 64; to++) {
      int32_t mtype = 0, info = 0;
      // Legality is whatever the board accepts, so all 64 targets are tried. Keep the ply well
      // below the limit here: the move that reaches the limit is played but reported as refused,
      // and the loop would then go on without taking it back.
      if (!play_chess_move(b, chess_move{square_of(from), square_of(to)}, mtype, info)) continue;
      out.insert({from, to});
      take_back(b);
    }
  }
  return out;
}

// Counts the move sequences of the given length. At depth 1 the size of the move list is enough
// and nothing is played. The list is complete before the loop starts, so playing and taking back
// inside it does no harm. From the start, 20 moves with 20 replies each give 400 at depth 2.
uint64_t perft(chess_board& b, int depth) {
  if (depth == 0) return 1;
  uint64_t n = 0;
  for (const auto& [from, to] : rules_moves(b)) {
    if (depth == 1) {
      n++;
      continue;
    }
    int32_t mtype = 0, info = 0;
    play_chess_move(b, chess_move{square_of(from), square_of(to)}, mtype, info);
    n += perft(b, depth - 1);
    take_back(b);
  }
  return n;
}

TEST(ChessRules, PerftFromTheStart) {
  auto b = new_board();
  const uint64_t expected[] = {20, 400, 8902, 197281};
  // One board serves the four depths, which works because perft hands it back unchanged.
  for (int depth = 1; depth <= 4; depth++) EXPECT_EQ(perft(*b, depth), expected[depth - 1]) << depth;
}

// A plain 8 x 8 position: +type white, -type black; index = 8 x row + column
// with row 0 the eighth rank.
struct plain_position {
  // Piece codes: 1 tower, 2 knight, 3 bishop, 4 queen, 5 king, 6 pawn; 0 is an empty square.
  int8_t sq[64] = {};
  int side = 0;
  // Indexed by side, like the corners below. These flags stay set even if the piece returns to its
  // square, as castling requires.
  bool king_moved[2] = {};
  bool corner_touched[2][2] = {};  // a and h corner of each side's home row
  // The column of a pawn that advanced two squares on the previous ply, or -1; plain_play renews
  // it with each move.
  int en_passant_column = -1;
};

plain_position plain_start() {
  plain_position p;
  const int8_t back[8] = {1, 2, 3, 4, 5, 3, 2, 1};
  for (int c = 0; c < 8; c++) {
    p.sq[56 + c] = back[c];
    p.sq[48 + c] = 6;
    p.sq[c] = static_cast<int8_t>(-back[c]);
    p.sq[8 + c] = -6;
  }
  return p;
}

bool on_board(int r, int c) { return r >= 0 && r < 8 && c >= 0 && c < 8; }
// An empty square gives -1, which equals neither side, so "not my colour" covers both empty
// squares and enemy pieces.
int colour(int8_t v) { return v > 0 ? 0 : v < 0 ? 1 : -1; }

// Tells whether side `by` attacks a square by looking outward from it. The square itself is not
// read, so the test works for empty squares too, as castling needs.
bool plain_attacked(const plain_position& p, int index, int by) {
  const int r = index / 8, c = index % 8;
  const int sgn = by == 0 ? 1 : -1;
  auto is = [&](int rr, int cc, int type) { return on_board(rr, cc) && p.sq[rr * 8 + cc] == sgn * type; };
  // Rows count down towards the eighth rank, so a white pawn attacking row r stands on r + 1: a
  // pawn on d4, row 4, attacks e5 in row 3.
  const int pawn_row = by == 0 ? r + 1 : r - 1;  // white pawns attack upward
  if (is(pawn_row, c - 1, 6) || is(pawn_row, c + 1, 6)) return true;
  const int knight[8][2] = {{1, 2}, {2, 1}, {-1, 2}, {-2, 1}, {1, -2}, {2, -1}, {-1, -2}, {-2, -1}};
  for (auto& k : knight)
    if (is(r + k[0], c + k[1], 2)) return true;
  for (int dr = -1; dr <= 1; dr++)
    for (int dc = -1; dc <= 1; dc++) {
      if (!dr && !dc) continue;
      if (is(r + dr, c + dc, 5)) return true;
      // The first piece met on the ray decides: a queen attacks along any ray, a tower along
      // straight ones and a bishop along diagonals. Anything else blocks what is behind it.
      for (int k = 1;; k++) {
        const int rr = r + k * dr, cc = c + k * dc;
        if (!on_board(rr, cc)) break;
        const int8_t v = p.sq[rr * 8 + cc];
        if (!v) continue;
        const bool straight = dr == 0 || dc == 0;
        if (v == sgn * 4 || v == sgn * (straight ? 1 : 3)) return true;
        break;
      }
    }
  return false;
}

int plain_king(const plain_position& p, int side) {
  for (int i = 0; i < 64; i++)
    if (p.sq[i] == (side == 0 ? 5 : -5)) return i;
  return -1;
}

// Returns the position after a move and does not check that the move is legal; plain_moves relies
// on this to try moves that may expose the king. Conditions read the old position p while changes
// go to the copy n.
plain_position plain_play(const plain_position& p, int from, int to) {
  plain_position n = p;
  const int8_t v = p.sq[from];
  const int type = v > 0 ? v : -v;
  n.en_passant_column = -1;
  // A pawn changing column onto an empty square takes in passing; the victim is in the starting
  // row and the target column. For e5d6, 28 to 19, that clears 24 + 3 = 27, which is d5.
  if (type == 6 && from % 8 != to % 8 && p.sq[to] == 0) n.sq[from / 8 * 8 + to % 8] = 0;  // en passant
  if (type == 6 && std::abs(to / 8 - from / 8) == 2) n.en_passant_column = from % 8;
  // For e1g1, 60 to 62, the tower leaves 63 and lands on the square between, 61.
  if (type == 5 && std::abs(to % 8 - from % 8) == 2) {  // castling moves the tower
    const int row = from / 8;
    const int corner = to % 8 > from % 8 ? row * 8 + 7 : row * 8;
    n.sq[(from + to) / 2] = n.sq[corner];
    n.sq[corner] = 0;
  }
  if (type == 5) n.king_moved[p.side] = true;
  // The target counts as well as the origin, so a tower taken on its corner ends castling there
  // even if another tower later arrives.
  for (int s = 0; s < 2; s++)
    for (int w = 0; w < 2; w++) {
      const int corner = (s == 0 ? 56 : 0) + (w ? 7 : 0);
      if (from == corner || to == corner) n.corner_touched[s][w] = true;
    }
  n.sq[to] = v;
  n.sq[from] = 0;
  // Done after the pawn is put down, and always a queen, so a pair of squares is enough to
  // identify a move.
  if (type == 6 && (to / 8 == 0 || to / 8 == 7)) n.sq[to] = static_cast<int8_t>(v > 0 ? 4 : -4);
  n.side = 1 - p.side;
  return n;
}

// Collects moves by how the pieces move, then drops those that leave the mover's own king
// attacked.
std::set<std::pair<int, int>> plain_moves(const plain_position& p) {
  std::vector<std::pair<int, int>> pseudo;
  const int side = p.side;
  const int sgn = side == 0 ? 1 : -1;
  for (int from = 0; from < 64; from++) {
    const int8_t v = p.sq[from];
    if (colour(v) != side) continue;
    const int type = v * sgn;
    const int r = from / 8, c = from % 8;
    auto add = [&](int rr, int cc) {
      if (on_board(rr, cc) && colour(p.sq[rr * 8 + cc]) != side) pseudo.push_back({from, rr * 8 + cc});
    };
    if (type == 6) {
      // The second square of a double step needs no bounds check, because it is looked at just for
      // pawns on their starting row.
      const int fr = r - sgn;
      if (on_board(fr, c) && p.sq[fr * 8 + c] == 0) {
        pseudo.push_back({from, fr * 8 + c});
        const int start = side == 0 ? 6 : 1;
        if (r == start && p.sq[(fr - sgn) * 8 + c] == 0) pseudo.push_back({from, (fr - sgn) * 8 + c});
      }
      for (int dc : {-1, 1}) {
        if (!on_board(fr, c + dc)) continue;
        if (colour(p.sq[fr * 8 + c + dc]) == 1 - side) pseudo.push_back({from, fr * 8 + c + dc});
        const int ep_row = side == 0 ? 3 : 4;
        if (r == ep_row && p.en_passant_column == c + dc) pseudo.push_back({from, fr * 8 + c + dc});
      }
    } else if (type == 2) {
      const int knight[8][2] = {{1, 2}, {2, 1}, {-1, 2}, {-2, 1}, {1, -2}, {2, -1}, {-1, -2}, {-2, -1}};
      for (auto& k : knight) add(r + k[0], c + k[1]);
    } else if (type == 5) {
      for (int dr = -1; dr <= 1; dr++)
        for (int dc = -1; dc <= 1; dc++)
          if (dr || dc) add(r + dr, c + dc);
      const int home = side == 0 ? 60 : 4;
      // A king in check may not castle.
      if (from == home && !p.king_moved[side] && !plain_attacked(p, from, 1 - side)) {
        for (int w = 0; w < 2; w++) {
          const int corner = home - 4 + 7 * w;
          if (p.corner_touched[side][w] || p.sq[corner] != sgn * 1) continue;
          bool clear = true;
          // Every square between king and tower must be empty, including b1 on the long side, but
          // only the two squares the king crosses or reaches are tested for attack.
          for (int s = std::min(corner, home) + 1; s < std::max(corner, home); s++) clear = clear && p.sq[s] == 0;
          const int dir = w ? 1 : -1;
          if (clear && !plain_attacked(p, home + dir, 1 - side) && !plain_attacked(p, home + 2 * dir, 1 - side))
            pseudo.push_back({from, home + 2 * dir});
        }
      }
    } else {
      for (int dr = -1; dr <= 1; dr++)
        for (int dc = -1; dc <= 1; dc++) {
          if (!dr && !dc) continue;
          const bool straight = dr == 0 || dc == 0;
          if ((type == 1 && !straight) || (type == 3 && straight)) continue;
          for (int k = 1;; k++) {
            const int rr = r + k * dr, cc = c + k * dc;
            // A ray ends before a piece of the same side and on an enemy piece, which is added as
            // a taking.
            if (!on_board(rr, cc) || colour(p.sq[rr * 8 + cc]) == side) break;
            pseudo.push_back({from, rr * 8 + cc});
            if (p.sq[rr * 8 + cc]) break;
          }
        }
    }
  }
  std::set<std::pair<int, int>> legal;
  for (const auto& [from, to] : pseudo) {
    const plain_position n = plain_play(p, from, to);
    if (!plain_attacked(n, plain_king(n, side), 1 - side)) legal.insert({from, to});
  }
  return legal;
}

// The fixed seed gives the same games on each run. Moves are drawn from the plain generator's set
// and played on both positions, so the two stay in step; games last at most 159 plies, well short
// of the ply limit.
TEST(ChessRules, LegalMovesOfRandomGamesMatchAPlainGenerator) {
  std::mt19937 random(20261214);
  int compared = 0;
  for (int game = 0; game < 1000; game++) {
    auto b = new_board();
    plain_position p = plain_start();
    const int length = static_cast<int>(random() % 160);
    for (int ply = 0; ply < length; ply++) {
      const std::set<std::pair<int, int>> expected = plain_moves(p);
      // One ply in seven is compared, since trying every target on the board is slow. The game
      // number shifts the choice, so early plies are covered as well.
      if (ply % 7 == game % 7) {
        ASSERT_EQ(rules_moves(*b), expected) << "game " << game << " ply " << ply;
        compared++;
      }
      // Comes after the comparison, so that on mate or stalemate the board must also have found no
      // move.
      if (expected.empty()) break;
      auto it = expected.begin();
      std::advance(it, random() % expected.size());
      int32_t mtype = 0, info = 0;
      play_chess_move(*b, chess_move{square_of(it->first), square_of(it->second)}, mtype, info);
      // The return value is not used; a move the board refused is noticed here because the ply did
      // not advance.
      ASSERT_EQ(b->ply, static_cast<uint32_t>(ply + 1)) << "game " << game;
      p = plain_play(p, it->first, it->second);
    }
  }
  // Guards against the comparison silently being skipped in most games.
  EXPECT_GT(compared, 5000);
}

}  // namespace
}  // namespace tavrin

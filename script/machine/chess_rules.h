// script/machine/chess_rules.h: the board of one chess game, the test and
// playing of the moves that scripts propose, and the texts that go back to
// them (square names, change texts, move messages).
//
// The board is a 16 x 16 array of cells so that every step off the 8 x 8
// playing area lands on a border cell: square s = 16 x row + column, the
// playing squares are rows 4..11 (rank 8 .. rank 1) and columns 4..11
// (file a .. file h). A cell holds 0 (empty), 1 (border) or the id of the
// piece on it: white pieces are 16..31, black pieces 32..47.
//
// Threads: nothing here locks; the caller owns the board or holds the
// chess lock (chess_games.h).
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

// Piece types (the letter of each is the first of its name).
constexpr uint8_t chess_none = 0;  // a taken piece
constexpr uint8_t chess_tower = 1;
constexpr uint8_t chess_horse = 2;
constexpr uint8_t chess_fool = 3;
constexpr uint8_t chess_queen = 4;
constexpr uint8_t chess_king = 5;
constexpr uint8_t chess_pawn = 6;

// Move types.
constexpr int32_t chess_move_plain = 0;     // "MOVE"
constexpr int32_t chess_fight = 1;          // "FIGHT"
constexpr int32_t chess_invalid_move = 2;   // "INVALID_MOVE"
constexpr int32_t chess_invalid_fight = 3;  // "INVALID_FIGHT"

// Infos.
constexpr int32_t chess_no_info = 0;
constexpr int32_t chess_en_passant = 1;
constexpr int32_t chess_rochade = 2;
constexpr int32_t chess_promotion = 3;
constexpr int32_t chess_check = 4;
constexpr int32_t chess_gardez = 5;
constexpr int32_t chess_no_piece_taken = 6;
constexpr int32_t chess_not_your_piece = 7;
constexpr int32_t chess_king_already_moved = 8;
constexpr int32_t chess_tower_already_moved = 9;
constexpr int32_t chess_no_tower_for_rochade = 10;
constexpr int32_t chess_tower_cannot_move = 11;
constexpr int32_t chess_pat_repeat_3_times = 12;
constexpr int32_t chess_too_many_moves = 13;

constexpr uint32_t chess_ply_room = 522;     // history and move log
constexpr uint32_t chess_ply_limit = 510;    // from here on the game is drawn
constexpr uint32_t chess_message_room = 50;  // characters of a move message

// A piece: for a TOWER and the KING the low byte of state is the moved
// flag; for a PAWN it is the ply count plus one when it made its double
// step (0 otherwise).
struct chess_piece {
  uint8_t type = 0;
  uint8_t square = 0;
  uint16_t state = 0;
};

// One piece's change in a ply (id 0: no change).
struct chess_change {
  uint8_t id = 0;
  chess_piece old_entry;
  chess_piece new_entry;
};

struct chess_history_entry {
  uint8_t id = 0;  // 0: a ply that cannot be repeated
  uint8_t from = 0;
};

struct chess_move {
  uint8_t from = 0;
  uint8_t to = 0;
};

struct chess_board {
  int32_t depth = 0;
  uint32_t ply = 0;  // even: white to move
  uint32_t root = 0;
  uint32_t max_ply = 0;
  chess_move best;
  uint8_t cells[256] = {};
  chess_piece pieces[48];  // by id; 0..15 stay empty
  uint32_t kings[2] = {};  // white, black
  chess_history_entry history[chess_ply_room];
  chess_change move_log[chess_ply_room][2];
  uint8_t taken[2][16] = {};
  uint32_t taken_count[2] = {};
};

// A change as scripts see it ("M12WPe4").
struct chess_change_text {
  uint32_t kind = 0;  // 0 _NONE, 1 ADD, 2 MOV, 3 REPLACE, 4 DELETE
  uint32_t index = 0;
  bool white = false;
  uint8_t type = 0;
  char square[2] = {};
  char text[8] = {};  // seven characters, or empty
};

inline int chess_row(uint8_t square) { return square >> 4; }
inline int chess_column(uint8_t square) { return square & 15; }
inline int chess_side_of(uint8_t id) { return id >= 32 ? 1 : 0; }
int32_t chess_piece_value(uint8_t type);

// The starting position with one "ADD" text per piece, in id order.
void setup_chess_board(chess_board& board, chess_change_text texts[32]);

bool parse_chess_square(const char text[2], uint8_t& square);
bool parse_chess_move(const char text[4], chess_move& move);
std::string chess_square_name(uint8_t square);
std::string chess_move_text(chess_move move);

// The move test; the board is not changed.
bool check_chess_move(const chess_board& board, chess_move move, chess_change changes[2], int32_t& mtype,
                      int32_t& info);
void apply_chess_change(chess_board& board, const chess_change& change);
void undo_chess_change(chess_board& board, const chess_change& change);

// Tests, plays and logs a move. The move that makes ply 510 is played and
// answered false with TOO_MANY_MOVES; every later move is refused the same
// way and leaves the board unchanged, so the logs never overflow.
bool play_chess_move(chess_board& board, chess_move move, int32_t& mtype, int32_t& info);

// What chess_play runs: the message (at most 50 characters) and the two
// change texts of the ply played.
bool play_chess_move_text(chess_board& board, const char text[4], std::string& message,
                          chess_change_text changes[2], int32_t& mtype, int32_t& info);

// Whether a piece of the side opposite to `side` (0 white, 1 black)
// attacks the square.
bool is_square_attacked(const chess_board& board, int side, uint8_t square);

// The last ply repeats a position for the third time, or ends fifty plies
// without a pawn move, a taking or a castling.
bool chess_repetition(const chess_board& board);

chess_change_text chess_change_to_text(const chess_change& change);

const char* chess_mtype_name(int32_t mtype);
const char* chess_info_name(int32_t info);

}  // namespace tavrin

/*
 * Holds the rules of chess on a 16 x 16 board whose playing squares sit inside a border, so that
 * scans need no edge tests. A move goes from text through parse_chess_move to check_chess_move,
 * which only describes it as up to two piece changes; play_chess_move applies those, takes them
 * back if the mover's own king is attacked, and logs them. The parity of ply says whose turn it
 * is, white on even. Cells hold ids that index pieces, and the two must agree after each move.
 */
#include "script/machine/chess_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrin {
namespace {

// Non-zero yet below 16: it blocks a path like a piece, but the tests for own and enemy pieces do
// not take it for one.
constexpr uint8_t border = 1;
constexpr uint8_t first_square = 68;  // a8
constexpr uint8_t back_rank[8] = {chess_tower, chess_horse, chess_fool, chess_queen,
                                  chess_king,  chess_fool,  chess_horse, chess_tower};
constexpr const char* piece_letters[2] = {".THFQKP", ".thfqkp"};
constexpr const char type_letters[] = "NTHFQKP";
constexpr const char* kind_names[] = {"_NONE", "ADD", "MOV", "REPLACE", "DELETE"};
constexpr uint32_t kind_add = 1, kind_mov = 2, kind_replace = 3, kind_delete = 4;

// Row 0 is rank 8 and column 0 is file a: e2 is row 6, column 4, so 68 + 96 + 4 = 168.
uint8_t square_at(int chess_row_index, int chess_column_index) {
  return static_cast<uint8_t>(first_square + 16 * chess_row_index + chess_column_index);
}

// Rows of the 16 x 16 board.
constexpr int last_row[2] = {4, 11};      // rank 8 for white, rank 1 for black
constexpr int pawn_start_row[2] = {10, 5};  // rank 2, rank 7
constexpr int forward_rows[2] = {-1, 1};
constexpr uint8_t king_home[2] = {184, 72};  // e1, e8

// White ids are 16 to 31 and black ones 32 to 47, so only a mixed pair sets both bits: 20 | 40 =
// 60, while 20 | 28 = 28. With an empty or border cell the result stays below 48 too.
bool opposite_colours(uint8_t a, uint8_t b) { return (a | b) >= 48; }
bool own_piece(uint8_t cell, int side) { return cell >= 16 && chess_side_of(cell) == side; }
// The low byte is the moved flag of kings and towers; pawns use the whole state for the ply of a
// double step instead.
void set_moved(chess_piece& p) { p.state = static_cast<uint16_t>((p.state & 0xFF00) | 1); }
bool has_moved(const chess_piece& p) { return (p.state & 0xFF) != 0; }
int sign(int v) { return (v > 0) - (v < 0); }

void place_piece(chess_board& b, uint8_t id, uint8_t type, uint8_t square, chess_change_text texts[32]) {
  b.cells[square] = id;
  b.pieces[id] = chess_piece{type, square, 0};
  if (type == chess_king) b.kings[chess_side_of(id)] = id;
  chess_change c;
  c.id = id;
  c.new_entry = b.pieces[id];
  texts[id - 16] = chess_change_to_text(c);
  // chess_change_to_text knows no adding, so kind and letter are replaced afterwards.
  texts[id - 16].kind = kind_add;
  texts[id - 16].text[0] = 'A';
}

// Tests only the squares strictly between the two, which must share a row, column or diagonal, or
// the steps miss the target. From a1 (180) to a4 (132) the step is -16 and the cells read are 164
// and 148.
bool path_clear(const chess_board& b, uint8_t from, uint8_t to) {
  const int step = 16 * sign(chess_row(to) - chess_row(from)) + sign(chess_column(to) - chess_column(from));
  for (int s = from + step; s != to; s += step) {
    if (b.cells[s] != 0) return false;
  }
  return true;
}

// Whether a piece of `type` may go from `from` by (dx, dy) onto an empty or
// enemy square (the geometry shared by moves and takings).
bool slider_reaches(const chess_board& b, uint8_t type, uint8_t from, uint8_t to, int dx, int dy) {
  switch (type) {
    case chess_tower: return (dx == 0 || dy == 0) && path_clear(b, from, to);
    case chess_horse: return std::abs(dx * dy) == 2;
    case chess_fool: return std::abs(dx) == std::abs(dy) && path_clear(b, from, to);
    case chess_queen: return (dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) && path_clear(b, from, to);
    default: return false;
  }
}

bool refuse(int32_t& mtype, int32_t& info, int32_t t, int32_t i) {
  mtype = t;
  info = i;
  return false;
}

bool check_castling(const chess_board& b, int side, uint8_t from, int dx, chess_change& tower_change, int32_t& mtype,
                    int32_t& info) {
  // A king going two columns left pairs with the tower four away, going right with the one three
  // away: from 184 (e1) that is 180 (a1) or 187 (h1).
  const uint8_t tower_square = static_cast<uint8_t>(dx < 0 ? from - 4 : from + 3);
  const uint8_t tower = b.cells[tower_square];
  if (!own_piece(tower, side) || b.pieces[tower].type != chess_tower)
    return refuse(mtype, info, chess_invalid_move, chess_no_tower_for_rochade);
  // The path reaches up to the tower, so on the long side the square beside it must be empty too,
  // although only the king's start, passage and goal are tested for attack.
  if (!path_clear(b, from, tower_square)) return refuse(mtype, info, chess_invalid_move, chess_tower_cannot_move);
  const uint8_t passed = static_cast<uint8_t>(from + dx / 2);
  if (is_square_attacked(b, side, from) || is_square_attacked(b, side, static_cast<uint8_t>(from + dx)) ||
      is_square_attacked(b, side, passed))
    return refuse(mtype, info, chess_invalid_move, chess_check);
  if (has_moved(b.pieces[b.cells[from]])) return refuse(mtype, info, chess_invalid_move, chess_king_already_moved);
  if (has_moved(b.pieces[tower])) return refuse(mtype, info, chess_invalid_move, chess_tower_already_moved);
  tower_change.id = tower;
  tower_change.old_entry = b.pieces[tower];
  tower_change.new_entry = b.pieces[tower];
  // The tower lands on the square the king crosses: 183 (d1) or 185 (f1) for white.
  tower_change.new_entry.square = passed;
  set_moved(tower_change.new_entry);
  info = chess_rochade;
  return true;
}

uint8_t king_square(const chess_board& b, int side) { return b.pieces[b.kings[side]].square; }

void log_ply(chess_board& b, const chess_change changes[2]) {
  const chess_change& mover = changes[0];
  // An empty entry marks a ply that cannot be reversed: a capture, a castling or a pawn move.
  // chess_repetition stops its walk there.
  const bool repeatable = changes[1].id == 0 && mover.old_entry.type != chess_pawn;
  b.history[b.ply] = repeatable ? chess_history_entry{mover.id, mover.old_entry.square} : chess_history_entry{};
  b.move_log[b.ply][0] = changes[0];
  b.move_log[b.ply][1] = changes[1];
  b.ply++;
}

// After a move of `side`: CHECK on the other king, else GARDEZ for the
// first attacked queen of the other side when nothing else was said.
void report_threats(const chess_board& b, int side, int32_t& info) {
  const int other = 1 - side;
  if (is_square_attacked(b, other, king_square(b, other))) {
    info = chess_check;
    return;
  }
  if (info != chess_no_info) return;
  // Promoted pawns keep their id, so a queen may stand at any of the sixteen; a taken one has type
  // chess_none and is passed over.
  for (int id = 16 + 16 * other; id < 32 + 16 * other; id++) {
    if (b.pieces[id].type == chess_queen && is_square_attacked(b, other, b.pieces[id].square)) {
      info = chess_gardez;
      return;
    }
  }
}

}  // namespace

int32_t chess_piece_value(uint8_t type) {
  static constexpr int32_t values[7] = {0, 1000, 600, 600, 1800, 10000000, 200};
  return type < 7 ? values[type] : 0;
}

void setup_chess_board(chess_board& board, chess_change_text texts[32]) {
  board = chess_board{};
  for (int i = 0; i < 32; i++) texts[i] = chess_change_text{};
  std::memset(board.cells, border, sizeof board.cells);
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) board.cells[square_at(r, c)] = 0;
  // Ids follow the order of placing: white gets 16 to 23 on rank 1 and 24 to 31 on rank 2, black
  // 32 to 39 on rank 8 and 40 to 47 on rank 7.
  for (int c = 0; c < 8; c++) place_piece(board, static_cast<uint8_t>(16 + c), back_rank[c], square_at(7, c), texts);
  for (int c = 0; c < 8; c++) place_piece(board, static_cast<uint8_t>(24 + c), chess_pawn, square_at(6, c), texts);
  for (int c = 0; c < 8; c++) place_piece(board, static_cast<uint8_t>(32 + c), back_rank[c], square_at(0, c), texts);
  for (int c = 0; c < 8; c++) place_piece(board, static_cast<uint8_t>(40 + c), chess_pawn, square_at(1, c), texts);
  board.depth = 4;
}

bool parse_chess_square(const char text[2], uint8_t& square) {
  if (text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return false;
  square = square_at('8' - text[1], text[0] - 'a');
  return true;
}

bool parse_chess_move(const char text[4], chess_move& move) {
  return parse_chess_square(text, move.from) && parse_chess_square(text + 2, move.to);
}

// Reverses square_at, for playing squares only: 168 - 68 = 100, where 100 & 15 = 4 gives e and 100
// / 16 = 6 gives 2.
std::string chess_square_name(uint8_t square) {
  const int offset = square - first_square;
  return {static_cast<char>('a' + (offset & 15)), static_cast<char>('8' - offset / 16)};
}

std::string chess_move_text(chess_move move) { return chess_square_name(move.from) + chess_square_name(move.to); }

// Leaves the board untouched and, on refusal, both changes empty. changes[0] is the mover;
// changes[1] is the taken piece or the castling tower, with id 0 when there is neither. Whether
// the mover's own king ends up attacked is left to play_chess_move, which tests it with the move
// on the board.
bool check_chess_move(const chess_board& b, chess_move move, chess_change changes[2], int32_t& mtype, int32_t& info) {
  changes[0] = chess_change{};
  changes[1] = chess_change{};
  mtype = chess_move_plain;
  info = chess_no_info;
  const int side = static_cast<int>(b.ply & 1);
  const uint8_t p = b.cells[move.from];
  const uint8_t v = b.cells[move.to];
  if (p < 16) return refuse(mtype, info, chess_invalid_move, chess_no_piece_taken);
  if (chess_side_of(p) != side) return refuse(mtype, info, chess_invalid_move, chess_not_your_piece);
  const chess_piece& piece = b.pieces[p];
  chess_piece moved = piece;
  moved.square = move.to;
  const int dx = chess_column(move.to) - chess_column(move.from);
  const int dy = chess_row(move.to) - chess_row(move.from);
  const int forward = forward_rows[side];

  if (v != 0) {
    // This also refuses a move onto the starting square, where the piece meets itself.
    if (!opposite_colours(p, v)) return refuse(mtype, info, chess_invalid_fight, chess_no_info);
    bool fits = false;
    switch (piece.type) {
      case chess_king: fits = std::abs(dx) <= 1 && std::abs(dy) <= 1; break;
      case chess_pawn: fits = std::abs(dx) == 1 && dy == forward; break;
      default: fits = slider_reaches(b, piece.type, move.from, move.to, dx, dy);
    }
    if (!fits) return refuse(mtype, info, chess_invalid_fight, chess_no_info);
    if (piece.type == chess_tower || piece.type == chess_king) set_moved(moved);
    if (piece.type == chess_pawn && chess_row(move.to) == last_row[side]) {
      moved.type = chess_queen;
      info = chess_promotion;
    }
    mtype = chess_fight;
    changes[1] = chess_change{v, b.pieces[v], b.pieces[v]};
    // Type chess_none is the mark of a taken piece that apply_chess_change and undo_chess_change
    // test; its square stays as it was.
    changes[1].new_entry.type = chess_none;
  } else if (piece.type == chess_king) {
    if (std::abs(dx) > 1 || std::abs(dy) > 1) {
      if (dy != 0 || std::abs(dx) != 2 || move.from != king_home[side])
        return refuse(mtype, info, chess_invalid_move, chess_no_info);
      if (!check_castling(b, side, move.from, dx, changes[1], mtype, info)) return false;
    }
    set_moved(moved);
  } else if (piece.type == chess_pawn) {
    if (dx == 0) {
      const bool one = dy == forward;
      // The target is known to be empty here, so a double step has only the square in between left
      // to test.
      const bool two = dy == 2 * forward && chess_row(move.from) == pawn_start_row[side] &&
                       b.cells[move.from + 16 * forward] == 0;
      if (!one && !two) return refuse(mtype, info, chess_invalid_move, chess_no_info);
      // The state is the ply at which the opponent answers, so the right to take en passant lapses
      // by itself: a double step at ply 0 stores 1, which equals b.ply only for the reply.
      if (two) moved.state = static_cast<uint16_t>(b.ply + 1);
      if (chess_row(move.to) == last_row[side]) {
        moved.type = chess_queen;
        info = chess_promotion;
      }
    } else {
      // The pawn to be taken stands behind the target: for e5 to d6 that is 103 + 16 = 119, which
      // is d5.
      const uint8_t beside = static_cast<uint8_t>(move.to - 16 * forward);
      const uint8_t other = b.cells[beside];
      if (std::abs(dx) != 1 || dy != forward || !opposite_colours(p, other) || b.pieces[other].type != chess_pawn ||
          b.pieces[other].state != b.ply)
        return refuse(mtype, info, chess_invalid_move, chess_no_info);
      changes[1] = chess_change{other, b.pieces[other], b.pieces[other]};
      changes[1].new_entry.type = chess_none;
      info = chess_en_passant;
    }
  } else {
    if (!slider_reaches(b, piece.type, move.from, move.to, dx, dy))
      return refuse(mtype, info, chess_invalid_move, chess_no_info);
    if (piece.type == chess_tower) set_moved(moved);
  }
  changes[0] = chess_change{p, piece, moved};
  return true;
}

void apply_chess_change(chess_board& b, const chess_change& c) {
  if (c.id == 0) return;
  b.pieces[c.id] = c.new_entry;
  b.cells[c.old_entry.square] = 0;
  if (c.new_entry.type != chess_none) {
    b.cells[c.new_entry.square] = c.id;
    return;
  }
  // The list belongs to the side that lost the piece and holds the type it had when taken, so a
  // promoted pawn counts as a queen.
  const int side = chess_side_of(c.id);
  if (b.taken_count[side] < 16) b.taken[side][b.taken_count[side]++] = c.old_entry.type;
}

void undo_chess_change(chess_board& b, const chess_change& c) {
  if (c.id == 0) return;
  b.pieces[c.id] = c.old_entry;
  b.cells[c.new_entry.square] = 0;
  b.cells[c.old_entry.square] = c.id;
  if (c.new_entry.type != chess_none) return;
  const int side = chess_side_of(c.id);
  if (b.taken_count[side] > 0) b.taken[side][--b.taken_count[side]] = 0;
}

bool play_chess_move(chess_board& b, chess_move move, int32_t& mtype, int32_t& info) {
  chess_change changes[2];
  if (!check_chess_move(b, move, changes, mtype, info)) return false;
  // log_ply writes at index ply, so the limit is tested before the board is changed.
  if (b.ply >= chess_ply_limit) return refuse(mtype, info, chess_invalid_move, chess_too_many_moves);
  const int side = static_cast<int>(b.ply & 1);
  // The taken piece goes first: in a plain capture it stands on the mover's target, and clearing
  // its square afterwards would erase the mover. The undo below runs in reverse order for the same
  // reason.
  apply_chess_change(b, changes[1]);
  apply_chess_change(b, changes[0]);
  if (is_square_attacked(b, side, king_square(b, side))) {
    undo_chess_change(b, changes[0]);
    undo_chess_change(b, changes[1]);
    return refuse(mtype, info, chess_invalid_move, chess_check);
  }
  report_threats(b, side, info);
  log_ply(b, changes);
  // Needs the entry log_ply has just written, and replaces an earlier CHECK or GARDEZ.
  if (chess_repetition(b)) info = chess_pat_repeat_3_times;
  if (b.ply >= chess_ply_limit) return refuse(mtype, info, chess_invalid_move, chess_too_many_moves);
  return true;
}

bool play_chess_move_text(chess_board& b, const char text[4], std::string& message, chess_change_text changes[2],
                          int32_t& mtype, int32_t& info) {
  message.clear();
  changes[0] = chess_change_text{};
  changes[1] = chess_change_text{};
  mtype = chess_move_plain;
  info = chess_no_info;
  const std::string move_text(text, 4);
  chess_move move;
  if (!parse_chess_move(text, move)) {
    mtype = chess_invalid_move;
    message = "INVALID MOVE " + move_text;
    return false;
  }
  auto letter_of = [&b](uint8_t square) {
    const uint8_t id = b.cells[square];
    return id >= 16 ? piece_letters[chess_side_of(id)][b.pieces[id].type] : '.';
  };
  // The letters and the side are read before the move, which changes the cells and advances ply.
  const char mover_letter = letter_of(move.from);
  const char taken_letter = letter_of(move.to);
  const int side = static_cast<int>(b.ply & 1);
  if (!play_chess_move(b, move, mtype, info)) {
    message = std::string(chess_mtype_name(mtype)) + " " + move_text;
    if (info != chess_no_info) message += std::string(" ") + chess_info_name(info);
    message.resize(std::min<size_t>(message.size(), chess_message_room));
    return false;
  }
  char line[96];
  // ply has advanced by now, so the first move is number 1, and its changes lie at ply - 1 in the
  // log.
  std::snprintf(line, sizeof line, "%u. %s%c%s%c (%s %c", b.ply, chess_square_name(move.from).c_str(),
                mtype == chess_fight ? 'x' : '-', chess_square_name(move.to).c_str(), info == chess_check ? '+' : ' ',
                side ? "BLACK" : "WHITE", mover_letter);
  message = line;
  if (mtype == chess_fight) message += std::string(" takes ") + taken_letter;
  message += ")";
  if (info != chess_no_info) message += std::string(" ") + chess_info_name(info);
  message.resize(std::min<size_t>(message.size(), chess_message_room));
  changes[0] = chess_change_to_text(b.move_log[b.ply - 1][0]);
  changes[1] = chess_change_to_text(b.move_log[b.ply - 1][1]);
  return true;
}

// side is the defender, and the square itself may be empty. The scan goes outwards from the square
// and asks which enemy piece could reach it.
bool is_square_attacked(const chess_board& b, int side, uint8_t square) {
  auto enemy_type = [&b, side](int cell) -> uint8_t {
    const uint8_t id = b.cells[cell];
    return id >= 16 && chess_side_of(id) != side ? b.pieces[id].type : chess_none;
  };
  static constexpr int lines[4] = {-1, 1, -16, 16};
  static constexpr int diagonals[4] = {-17, 15, -15, 17};
  for (int pass = 0; pass < 2; pass++) {
    const int* steps = pass == 0 ? lines : diagonals;
    const uint8_t slider = pass == 0 ? chess_tower : chess_fool;
    for (int k = 0; k < 4; k++) {
      int s = square;
      for (int distance = 1; distance <= 7; distance++) {
        s += steps[k];
        if (b.cells[s] == 0) continue;
        const uint8_t t = enemy_type(s);
        if (t == slider || t == chess_queen || (t == chess_king && distance == 1)) return true;
        // The first occupied cell ends the ray, be it a piece of either side or the border.
        break;
      }
    }
  }
  static constexpr int horse_steps[8] = {-18, 14, -14, 18, -33, 31, -31, 33};
  for (int step : horse_steps) {
    if (enemy_type(square + step) == chess_horse) return true;
  }
  // A white square is attacked by pawns from the row above it (-16), since black pawns come down
  // the board; for black it is the row below.
  const int pawn_row = side == 0 ? -16 : 16;
  return enemy_type(square + pawn_row - 1) == chess_pawn || enemy_type(square + pawn_row + 1) == chess_pawn;
}

// Walks back two plies at a time, so the same side is to move. A bit in mask is set while its
// piece stood elsewhere than now; mask 0 means the position was the same, and the third
// occurrence, counting the present one, gives true. If both sides move a horse out and back twice,
// mask is 0 after four and after eight plies, and count reaches 3.
bool chess_repetition(const chess_board& b) {
  if (b.ply == 0 || b.history[b.ply - 1].id == 0) return false;
  const int ply = static_cast<int>(b.ply);
  int i = ply - 1;
  uint32_t mask = 0;
  int count = 1;
  while (i >= 1) {
    for (int k = 0; k < 2; k++, i--) {
      const chess_history_entry& e = b.history[i];
      if (e.id == 0) return ply - i >= 50;
      const uint32_t bit = 1u << (e.id - 16);
      if (b.pieces[e.id].square == e.from) mask &= ~bit;
      else mask |= bit;
    }
    if (mask == 0 && ++count == 3) return true;
    // Fifty plies without a capture, pawn move or castling also give true.
    if (ply - i >= 50) return true;
  }
  return false;
}

// The text is kind, two-digit index, colour, type and square. Pawn 28 going from e2 to e4 gives
// M12WPe4; a taken piece shows type N, and a promotion, where the type changes, starts with R.
chess_change_text chess_change_to_text(const chess_change& c) {
  chess_change_text t;
  if (c.id < 16) return t;
  const chess_piece& n = c.new_entry;
  t.kind = n.type == chess_none ? kind_delete : n.type == c.old_entry.type ? kind_mov : kind_replace;
  t.index = c.id - 16u;
  t.white = chess_side_of(c.id) == 0;
  t.type = n.type;
  const std::string name = chess_square_name(n.square);
  t.square[0] = name[0];
  t.square[1] = name[1];
  std::snprintf(t.text, sizeof t.text, "%c%02u%c%c%c%c", kind_names[t.kind][0], t.index % 100u, t.white ? 'W' : 'B',
                type_letters[n.type < 7 ? n.type : 0], name[0], name[1]);
  return t;
}

const char* chess_mtype_name(int32_t mtype) {
  static constexpr const char* names[] = {"MOVE", "FIGHT", "INVALID_MOVE", "INVALID_FIGHT"};
  return mtype >= 0 && mtype < 4 ? names[mtype] : "";
}

// Each name stands at the position of its code; an unknown code gives an empty text, not null.
const char* chess_info_name(int32_t info) {
  static constexpr const char* names[] = {"NO_INFO",        "EN_PASSANT",         "ROCHADE",
                                          "PROMOTION",      "CHECK",              "GARDEZ",
                                          "NO_PIECE_TAKEN", "NOT_YOUR_PIECE",     "KING_ALREADY_MOVED",
                                          "TOWER_ALREADY_MOVED", "NO_TOWER_FOR_ROCHADE", "TOWER_CANNOT_MOVE",
                                          "PAT_REPEAT_3_TIMES",  "TOO_MANY_MOVES"};
  return info >= 0 && info < 14 ? names[info] : "";
}

}  // namespace tavrin

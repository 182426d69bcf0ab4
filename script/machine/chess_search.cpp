/*
 * Searches chess moves by trying each generated move on the shared board, scoring it and putting
 * the board back. A node makes a move, subtracts the value a child node finds for the reply, and
 * keeps the highest result; nodes work together only through the board's ply, cells, pieces and
 * history. Moves that leave the king open are not filtered out beforehand: they show up as scores
 * in a far-off band, which is turned into mate or stalemate. The game status comes from the same
 * search, by sorting a two-ply score into such bands.
 */
#include "script/machine/chess_search.h"

#include <cstdlib>
#include <memory>

namespace tavrin {
namespace {

// Starting value of a node's best score and the score of an illegal move; a node still at this
// value has found no legal move.
constexpr int32_t worst_score = -20000000;
constexpr int32_t mated_score = -1000000;
constexpr int32_t draw_size = 800000;
constexpr int32_t depth_step = 5000;
// Half-width of the window around a mate, draw or lost-king score, leaving room for the small move
// terms added on the way up.
constexpr int32_t landmark_band = 150000;
constexpr int32_t ordinary_limit = 650000;

constexpr int tower_steps[4] = {-1, 1, -16, 16};
constexpr int fool_steps[4] = {-15, -17, 17, 15};
constexpr int queen_steps[8] = {-1, 1, -16, 16, -15, -17, 17, 15};
constexpr int horse_steps[8] = {14, -18, 18, -14, -31, -33, 33, 31};

constexpr int home_row[2] = {11, 4};
constexpr int second_row[2] = {10, 5};
constexpr int centre[2] = {8, 7};
constexpr int last_row[2] = {4, 11};
constexpr int pawn_start_row[2] = {10, 5};
constexpr int en_passant_row[2] = {7, 8};  // rank 5, rank 4
constexpr uint8_t king_home[2] = {184, 72};

// Steps along rows plus steps along columns, so one diagonal step counts 2.
int distance(uint8_t a, uint8_t b) {
  return std::abs(chess_row(a) - chess_row(b)) + std::abs(chess_column(a) - chess_column(b));
}

// One node of the search: the board, the side to move and whether its king
// was attacked when the node began.
class search_node {
 public:
  search_node(chess_board& board, uint64_t* nodes) : b_(board), nodes_(nodes) {}

  // The ply is raised for the whole node, so inside it b_.ply numbers the move being tried and
  // history[b_.ply - 1] is that move's slot. It must be lowered again before returning, since the
  // parent continues with the same board.
  int32_t run() {
    if (nodes_) ++*nodes_;
    side_ = static_cast<int>(b_.ply & 1);
    // Taken before any move is tried, because it later decides whether a node without legal moves
    // is mate or stalemate.
    in_check_ = is_square_attacked(b_, side_, b_.pieces[b_.kings[side_]].square);
    b_.ply++;
    const int first = 16 + 16 * side_;
    for (int id = first; id < first + 16; id++) {
      switch (b_.pieces[id].type) {
        case chess_tower: slide(id, tower_steps, 4); break;
        case chess_fool: slide(id, fool_steps, 4); break;
        case chess_queen: slide(id, queen_steps, 8); break;
        case chess_horse: jump(id); break;
        case chess_king: king_moves(id); break;
        case chess_pawn: pawn_moves(id); break;
        default: break;
      }
    }
    // Nothing beat the starting value: stalemate, scored as a draw. This precedes the lowering of
    // the ply, because the draw score depends on the distance from the root.
    if (best_ - worst_score < landmark_band) best_ = chess_draw_score(b_, side_);
    b_.ply--;
    return best_;
  }

 private:
  // What unmake needs to restore a move; mover is the entry as it stood when make was called, so
  // later changes of type or state are undone too.
  struct made_move {
    uint8_t id, from, to, victim;
    chess_piece mover, victim_entry;
    chess_history_entry history;
  };

  // victim_square differs from `to` only for en passant. The ply's old history entry is saved, and
  // a move that is not repeatable writes id 0 there.
  made_move make(int id, uint8_t to, uint8_t victim_square, bool repeatable) {
    made_move m{static_cast<uint8_t>(id), b_.pieces[id].square, to, b_.cells[victim_square], b_.pieces[id], {},
                b_.history[b_.ply - 1]};
    if (m.victim) {
      m.victim_entry = b_.pieces[m.victim];
      b_.pieces[m.victim].type = chess_none;
      b_.cells[victim_square] = 0;
    }
    b_.cells[m.from] = 0;
    b_.cells[to] = m.id;
    b_.pieces[id].square = to;
    b_.history[b_.ply - 1] = repeatable ? chess_history_entry{m.id, m.from} : chess_history_entry{};
    return m;
  }

  // Clears `to` before putting the victim back, since in an ordinary taking both are the same
  // cell.
  void unmake(const made_move& m, uint8_t victim_square) {
    b_.history[b_.ply - 1] = m.history;
    b_.pieces[m.id] = m.mover;
    b_.cells[m.to] = 0;
    b_.cells[m.from] = m.id;
    if (m.victim) {
      b_.pieces[m.victim] = m.victim_entry;
      b_.cells[victim_square] = m.victim;
    }
  }

  // At max_ply, or once a king is taken, the term alone is the score; otherwise the best reply is
  // subtracted. Stopping at a taken king keeps the search off a board without one.
  void score_move(int32_t term, bool took_king, uint8_t from, uint8_t to) {
    int32_t score = term;
    if (b_.ply < b_.max_ply && !took_king) {
      search_node child(b_, nodes_);
      score = chess_mate_adjust(b_, in_check_, term - child.run());
    }
    consider(score, from, to);
  }

  // Only a strictly higher score replaces the best, so among equals the first generated wins. The
  // move itself is stored only at the root node.
  void consider(int32_t score, uint8_t from, uint8_t to) {
    if (score <= best_) return;
    best_ = score;
    if (b_.ply == b_.root) b_.best = chess_move{from, to};
  }

  // A move to an empty square or a taking on `to`, with term `term` less
  // the taken piece's value, which is added here.
  void plain_move(int id, uint8_t to, int32_t term) {
    const uint8_t from = b_.pieces[id].square;
    const uint8_t victim = b_.cells[to];
    const uint8_t victim_type = victim ? b_.pieces[victim].type : chess_none;
    const bool quiet = victim == 0;
    made_move m = make(id, to, to, quiet);
    // Needs the move already made and in the history. A third repetition ends the line here with a
    // draw score instead of a deeper search.
    if (quiet && chess_repetition(b_)) {
      consider(chess_draw_score(b_, side_), from, to);
    } else {
      score_move(term + chess_piece_value(victim_type), victim_type == chess_king, from, to);
    }
    unmake(m, to);
  }

  void slide(int id, const int* steps, int count) {
    const uint8_t from = b_.pieces[id].square;
    const uint16_t state = b_.pieces[id].state;
    for (int k = 0; k < count; k++) {
      for (int s = from + steps[k];; s += steps[k]) {
        const uint8_t cell = b_.cells[s];
        // White ids OR black ids give 48 or more, while a border cell or a piece of the same side
        // stays below: 17 | 20 = 21, but 17 | 40 = 57.
        if (cell != 0 && (cell | id) < 48) break;  // border or own piece
        // Sets the moved flag before the move, so deeper nodes refuse to castle with this tower.
        // make saves the changed state, which is why the loop restores the old one itself.
        b_.pieces[id].state = static_cast<uint16_t>((state & 0xFF00) | 1);
        plain_move(id, static_cast<uint8_t>(s), chess_approach_value(b_, side_, from, static_cast<uint8_t>(s)));
        b_.pieces[id].state = state;
        if (cell != 0) break;
      }
    }
  }

  void jump(int id) {
    const uint8_t from = b_.pieces[id].square;
    for (int step : horse_steps) {
      const uint8_t to = static_cast<uint8_t>(from + step);
      const uint8_t cell = b_.cells[to];
      if (cell != 0 && (cell | id) < 48) continue;
      plain_move(id, to, chess_approach_value(b_, side_, from, to));
    }
  }

  // Early on the king is drawn to its home row, then to the second row while much material
  // remains. In the endgame white when level or ahead, and black when ahead, approaches the enemy
  // king; the other side heads for the centre, where white scores 14 on e4 (row 8, column 8).
  int32_t king_term(uint8_t from, uint8_t to) {
    if (b_.ply <= 32) return 7 - std::abs(chess_row(to) - home_row[side_]);
    if (chess_material_total(b_) >= 3000) return 7 - std::abs(chess_row(to) - second_row[side_]);
    const int32_t balance = chess_material_balance(b_);
    if ((side_ == 0 && balance >= 0) || (side_ == 1 && balance < 0)) return chess_approach_value(b_, side_, from, to);
    const int c = centre[side_];
    return 14 - (std::abs(chess_row(to) - c) + std::abs(chess_column(to) - c));
  }

  void king_moves(int id) {
    const uint8_t from = b_.pieces[id].square;
    const uint16_t state = b_.pieces[id].state;
    for (int step : queen_steps) {
      const uint8_t to = static_cast<uint8_t>(from + step);
      const uint8_t cell = b_.cells[to];
      if (cell != 0 && (cell | id) < 48) continue;
      b_.pieces[id].state = static_cast<uint16_t>((state & 0xFF00) | 1);
      const uint8_t victim_type = cell ? b_.pieces[cell].type : chess_none;
      made_move m = make(id, to, to, cell == 0);
      if (cell == 0 && chess_repetition(b_)) {
        consider(chess_draw_score(b_, side_), from, to);
      } else {
        // The taken piece is already off the board here, so king_term judges the material after
        // the taking.
        score_move(king_term(from, to) + chess_piece_value(victim_type), victim_type == chess_king, from, to);
      }
      unmake(m, to);
      b_.pieces[id].state = state;
    }
    // Uses the state from before the loop: castling needs an unmoved king on e1 (184) or e8 (72).
    if ((state & 0xFF) != 0 || from != king_home[side_]) return;
    castle(id, -1);
    castle(id, 1);
  }

  // From e1 the corners are 180 (a1) and 187 (h1). The move is stored as the king's two-column
  // step, and its term is the tower's approach value.
  void castle(int id, int direction) {
    const uint8_t from = b_.pieces[id].square;
    const uint8_t corner = static_cast<uint8_t>(direction < 0 ? from - 4 : from + 3);
    const uint8_t tower = b_.cells[corner];
    // Ids below 16 are an empty or border cell, so the piece table is read only for a real piece.
    if (tower < 16 || chess_side_of(tower) != side_ || b_.pieces[tower].type != chess_tower ||
        (b_.pieces[tower].state & 0xFF) != 0)
      return;
    for (int s = from + direction; s != corner; s += direction) {
      if (b_.cells[s] != 0) return;
    }
    const uint8_t passed = static_cast<uint8_t>(from + direction);
    const uint8_t to = static_cast<uint8_t>(from + 2 * direction);
    // The king may not castle out of, through or into an attack.
    if (is_square_attacked(b_, side_, from) || is_square_attacked(b_, side_, to) ||
        is_square_attacked(b_, side_, passed))
      return;
    const chess_piece king = b_.pieces[id];
    const chess_piece rook = b_.pieces[tower];
    const chess_history_entry history = b_.history[b_.ply - 1];
    b_.cells[from] = 0;
    b_.cells[corner] = 0;
    b_.cells[to] = static_cast<uint8_t>(id);
    b_.cells[passed] = tower;
    b_.pieces[id].square = to;
    b_.pieces[id].state = static_cast<uint16_t>((king.state & 0xFF00) | 1);
    b_.pieces[tower].square = passed;
    b_.pieces[tower].state = static_cast<uint16_t>((rook.state & 0xFF00) | 1);
    b_.history[b_.ply - 1] = chess_history_entry{};
    score_move(chess_approach_value(b_, side_, corner, passed), false, from, to);
    b_.history[b_.ply - 1] = history;
    b_.pieces[id] = king;
    b_.pieces[tower] = rook;
    b_.cells[to] = 0;
    b_.cells[passed] = 0;
    b_.cells[from] = static_cast<uint8_t>(id);
    b_.cells[corner] = tower;
  }

  // A pawn move to `to` taking what stands on `victim_square` (nothing
  // when it is empty); on the last row the pawn is a queen below.
  void pawn_move(int id, uint8_t to, uint8_t victim_square, int32_t term, uint16_t stamp) {
    const uint8_t from = b_.pieces[id].square;
    const uint8_t victim = b_.cells[victim_square];
    const uint8_t victim_type = victim ? b_.pieces[victim].type : chess_none;
    // Never repeatable, as a pawn cannot go back. Type and state are changed only after make has
    // saved the pawn, so unmake brings both back.
    made_move m = make(id, to, victim_square, false);
    if (chess_row(to) == last_row[side_]) b_.pieces[id].type = chess_queen;
    if (stamp) b_.pieces[id].state = stamp;
    score_move(term + chess_piece_value(victim_type), victim_type == chess_king, from, to);
    unmake(m, victim_square);
  }

  void pawn_moves(int id) {
    const uint8_t from = b_.pieces[id].square;
    const int forward = side_ == 0 ? -16 : 16;
    const uint8_t one = static_cast<uint8_t>(from + forward);
    if (b_.cells[one] == 0) {
      pawn_move(id, one, one, 10, 0);
      const uint8_t two = static_cast<uint8_t>(one + forward);
      // The double step is tried only when the first square is empty. It stamps the pawn with the
      // current b_.ply, which the en passant test reads one ply later.
      if (chess_row(from) == pawn_start_row[side_] && b_.cells[two] == 0)
        pawn_move(id, two, two, 20, static_cast<uint16_t>(b_.ply));
    }
    for (int side_step : {-1, 1}) {
      const uint8_t to = static_cast<uint8_t>(one + side_step);
      // True only for an enemy piece: empty, border and own cells all stay below 48.
      if ((b_.cells[to] | id) >= 48) pawn_move(id, to, to, 10, 0);
    }
    if (chess_row(from) != en_passant_row[side_]) return;
    for (int side_step : {-1, 1}) {
      const uint8_t beside = static_cast<uint8_t>(from + side_step);
      const uint8_t other = b_.cells[beside];
      // The neighbour must have made its double step in the ply just before: stamped 11 at b_.ply
      // 11, it can be taken only at b_.ply 12.
      if ((other | id) < 48 || b_.pieces[other].type != chess_pawn || b_.pieces[other].state != b_.ply - 1) continue;
      // pawn_move adds the pawn's value again, so the term comes to exactly 210.
      pawn_move(id, static_cast<uint8_t>(beside + forward), beside, 210 - chess_piece_value(chess_pawn), 0);
    }
  }

  chess_board& b_;
  uint64_t* nodes_;
  int side_ = 0;
  bool in_check_ = false;
  int32_t best_ = worst_score;
};

}  // namespace

int32_t chess_search(chess_board& board, uint64_t* nodes) {
  search_node node(board, nodes);
  return node.run();
}

// The root is ply + 1 because the node raises the ply before comparing. At ply 20 and level 4,
// root is 21 and max_ply 24, so four plies are tried.
chess_computed_move compute_chess_move(chess_board& board, int32_t level) {
  chess_computed_move result;
  // Also keeps the history in bounds: a game going on has ply below 510, so eight more plies stay
  // within the 522 entries.
  if (chess_game_status(board) != chess_going_on) return result;
  board.depth = level;
  board.root = board.ply + 1;
  board.max_ply = board.ply + static_cast<uint32_t>(level);
  result.score = chess_search(board, &result.nodes);
  result.text = chess_move_text(board.best);
  return result;
}

int32_t chess_game_status(const chess_board& board) {
  if (board.ply >= chess_ply_limit) return chess_draw;
  const std::string signature = chess_material_signature(board);
  // White's pieces, king, black's pieces, king: these are bare kings, or one fool or horse against
  // a bare king. Each ends with black's king, so a matching prefix is the whole signature.
  for (const char* drawn : {"\5\5", "\3\5\5", "\5\3\5", "\2\5\5", "\5\2\5"}) {
    if (signature.compare(0, std::char_traits<char>::length(drawn), drawn) == 0) return chess_draw;
  }
  // The search writes to its board, so it runs on a copy. Two plies are enough to see whether each
  // move lets the king be taken.
  auto copy = std::make_unique<chess_board>(board);
  copy->depth = 2;
  copy->root = copy->ply + 1;
  copy->max_ply = copy->ply + 2;
  const int32_t score = chess_search(*copy);
  return classify_chess_score(score, (board.ply & 1) != 0);
}

// Rewards getting nearer the enemy king and favours pieces that start far away: from distance 6 to
// 4 gives 12 - 4 = 8, from 3 to 1 gives 5.
int32_t chess_approach_value(const chess_board& board, int side, uint8_t from, uint8_t to) {
  const uint8_t king = board.pieces[board.kings[1 - side]].square;
  return 2 * distance(from, king) - distance(to, king);
}

// A draw is good for the side behind and bad for the side ahead; with equal material black
// welcomes it and white avoids it. The size shrinks by 5000 per ply below the root, so 800000
// becomes 790000 two plies down.
int32_t chess_draw_score(const chess_board& board, int side) {
  const int32_t balance = chess_material_balance(board);
  if (balance == 0) return side == 1 ? draw_size : -draw_size;
  const bool behind = side == 0 ? balance < 0 : balance > 0;
  const int32_t s = behind ? draw_size : -draw_size;
  const int32_t shift = depth_step * static_cast<int32_t>(board.ply - board.root);
  return s > 0 ? s - shift : s + shift;
}

// A score near -10000000 means the reply takes the king. In check it becomes a mate score, milder
// the deeper it lies (-1000000 at the root, -990000 two plies on), so a quicker mate counts more;
// otherwise the move is simply illegal.
int32_t chess_mate_adjust(const chess_board& board, bool in_check, int32_t score) {
  if (std::abs(static_cast<int64_t>(score) + 10000000) >= landmark_band) return score;
  return in_check ? mated_score + depth_step * static_cast<int32_t>(board.ply - board.root) : worst_score;
}

// Material of both sides, with 20000000 taken off for the two kings.
int32_t chess_material_total(const chess_board& board) {
  int32_t total = 0;
  for (int id = 16; id < 48; id++) total += chess_piece_value(board.pieces[id].type);
  return total - 20000000;
}

int32_t chess_material_balance(const chess_board& board) {
  int32_t white = 0, black = 0;
  for (int id = 16; id < 32; id++) white += chess_piece_value(board.pieces[id].type);
  for (int id = 32; id < 48; id++) black += chess_piece_value(board.pieces[id].type);
  return white - black;
}

// Types in id order, each side closed by its king, whose own entry is skipped so that it always
// comes last.
std::string chess_material_signature(const chess_board& board) {
  std::string signature;
  for (int side = 0; side < 2; side++) {
    for (int id = 16 + 16 * side; id < 32 + 16 * side; id++) {
      const uint8_t type = board.pieces[id].type;
      if (type != chess_none && type != chess_king) signature += static_cast<char>(type);
    }
    signature += static_cast<char>(chess_king);
  }
  return signature;
}

int32_t classify_chess_score(int32_t score, bool black_to_move) {
  const int64_t size = std::abs(static_cast<int64_t>(score));
  if (size < ordinary_limit) return chess_going_on;
  // The draw and mate windows overlap between 850000 and 950000; the draw is tested first and wins
  // there.
  if (std::abs(size - draw_size) < landmark_band) return chess_draw;
  // The score is from the mover's view: -1000000 with black to move means black is mated, with
  // white to move that white is.
  if (std::abs(size + mated_score) < landmark_band) return (score > 0) != black_to_move ? chess_black_mated : chess_white_mated;
  return chess_going_on;
}

}  // namespace tavrin

/*
 * Keeps the table of chess games and computes engine moves on detached threads, so that a caller
 * polls for a move instead of waiting. One lock guards the table, the search counter and the flags
 * of the listed games. A game goes from idle to computing to ready; moves are refused while it
 * computes, and playing one afterwards makes it idle again. Handles are shared, so a removed game
 * lives on until its thread ends.
 */
#include "script/machine/chess_games.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sync.h"
#include "script/machine/chess_search.h"

namespace tavrin {
namespace {

critical_section& chess_lock() {
  static critical_section lock;
  return lock;
}

// Guarded by chess_lock.
std::vector<chess_game_handle>& chess_games() {
  static std::vector<chess_game_handle> games;
  return games;
}

struct search_places {
  uint32_t limit = 0;  // 0: the number of hardware threads
  uint32_t running = 0;
};
// Guarded by chess_lock.
search_places& places() {
  static search_places p;
  return p;
}

// hardware_concurrency may return 0 when the count is unknown; without the floor of 1 no search
// would ever start.
uint32_t current_limit() {
  const uint32_t limit = places().limit ? places().limit : std::thread::hardware_concurrency();
  return limit ? limit : 1;
}

// Under chess_lock.
chess_game* find_game(uint32_t object_id) {
  // The returned pointer is good only while the lock is held, since a removal may free the game.
  for (const chess_game_handle& game : chess_games()) {
    if (game->object_id == object_id) return game.get();
  }
  return nullptr;
}

std::u16string widened(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void chess_computation_thread(chess_game_handle game) {
  // The long search runs without the lock. The board stays still meanwhile because
  // play_chess_game_move answers -1 while computing is set.
  const chess_computed_move computed = compute_chess_move(game->board, game->level);
  section_guard guard(chess_lock());
  // A short or empty text is padded with zeros, which compute_chess_game_move drops again.
  for (int i = 0; i < 4; i++) game->computed_move[i] = i < int(computed.text.size()) ? computed.text[i] : 0;
  game->ready = true;
  game->computing = false;
  places().running--;
  // An abandoned game is released with the last handle, this thread's.
}

// Under chess_lock: starts the game's computation, or leaves it idle when
// every place is taken or no thread can be made.
void start_computation(const chess_game_handle& game, int32_t level) {
  if (places().running >= current_limit()) return;
  game->computing = true;
  game->ready = false;
  game->level = level;
  try {
    std::thread(chess_computation_thread, game).detach();
    // The new thread needs the lock held here before it can count down, so running cannot drop
    // below zero even if the search ends at once.
    places().running++;
  } catch (const std::system_error&) {
    game->computing = false;
  }
}

}  // namespace

void add_chess_game(chess_game_handle game) {
  section_guard guard(chess_lock());
  chess_games().push_back(std::move(game));
}

bool remove_chess_game(uint32_t object_id) {
  section_guard guard(chess_lock());
  std::vector<chess_game_handle>& games = chess_games();
  for (auto it = games.begin(); it != games.end(); ++it) {
    if ((*it)->object_id != object_id) continue;
    if ((*it)->computing) (*it)->abandoned = true;
    games.erase(it);
    return true;
  }
  return false;
}

uint32_t chess_game_count() {
  section_guard guard(chess_lock());
  return uint32_t(chess_games().size());
}

// A game still computing is replaced too: its thread finishes on the old object, so the late
// result does not reach the new game.
std::u16string reset_chess_game(uint32_t object_id) {
  remove_chess_game(object_id);
  auto game = std::make_shared<chess_game>();
  game->object_id = object_id;
  chess_change_text texts[32];
  setup_chess_board(game->board, texts);
  game->level = 4;
  std::u16string out;
  for (const chess_change_text& t : texts) out += widened(t.text);
  add_chess_game(std::move(game));
  return out;
}

int32_t get_chess_status(uint32_t object_id) {
  section_guard guard(chess_lock());
  const chess_game* game = find_game(object_id);
  if (!game) return -99;
  if (game->computing) return -1;
  return chess_game_status(game->board);
}

int32_t compute_chess_game_move(uint32_t object_id, int32_t level, std::u16string& move) {
  move.clear();
  section_guard guard(chess_lock());
  for (const chess_game_handle& game : chess_games()) {
    if (game->object_id != object_id) continue;
    if (game->computing) return 1;
    // A ready move is handed out again on each request, whatever the level, until a move is
    // played.
    if (game->ready) {
      for (char16_t c : game->computed_move) {
        if (c) move += c;
      }
      return 0;
    }
    start_computation(game, level);
    return 1;
  }
  return -99;
}

int32_t play_chess_game_move(uint32_t object_id, const char16_t move[4], std::u16string& message,
                             std::u16string& moves, int32_t& mtype, int32_t& info) {
  message.clear();
  moves.clear();
  mtype = 0;
  info = 0;
  section_guard guard(chess_lock());
  chess_game* game = find_game(object_id);
  if (!game) return -99;
  if (game->computing) return -1;
  // Even a refused move discards the computed one, so the next request searches again.
  game->ready = false;
  char text[4];
  for (int i = 0; i < 4; i++) text[i] = static_cast<char>(move[i] & 0xFF);
  std::string line;
  chess_change_text changes[2];
  const bool accepted = play_chess_move_text(game->board, text, line, changes, mtype, info);
  message = widened(line);
  moves = widened(changes[0].text) + widened(changes[1].text);
  return accepted ? 0 : 1;
}

void set_chess_search_limit(uint32_t limit) {
  section_guard guard(chess_lock());
  // Lowering the limit stops no search under way; it only holds back new ones until running drops
  // below it.
  places().limit = limit;
}

uint32_t chess_search_limit() {
  section_guard guard(chess_lock());
  return current_limit();
}

uint32_t running_chess_searches() {
  section_guard guard(chess_lock());
  return places().running;
}

}  // namespace tavrin

#include "script/machine/chess_games.h"

#include <utility>
#include <vector>

#include "platform/sync.h"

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

}  // namespace tavrin

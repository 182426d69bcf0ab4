/*
 * Searches an unsorted vector of keys from front to back. Each function takes the mutex itself,
 * and since it is not recursive, none may call another while holding it.
 */
#include "chat/block_list.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tavrin {

namespace {

std::mutex block_lock;
std::vector<avatar_key> blocked_keys;

}  // namespace

bool is_avatar_blocked(const avatar_key& key) {
  std::lock_guard lock(block_lock);
  return std::find(blocked_keys.begin(), blocked_keys.end(), key) != blocked_keys.end();
}

void block_avatar(const avatar_key& key) {
  std::lock_guard lock(block_lock);
  // Keeps each key at most once.
  if (std::find(blocked_keys.begin(), blocked_keys.end(), key) == blocked_keys.end()) {
    blocked_keys.push_back(key);
  }
}

void unblock_avatar(const avatar_key& key) {
  std::lock_guard lock(block_lock);
  std::erase(blocked_keys, key);
  if (blocked_keys.empty()) blocked_keys.shrink_to_fit();
}

void clear_block_list() {
  std::lock_guard lock(block_lock);
  blocked_keys.clear();
  // clear() alone would keep the capacity.
  blocked_keys.shrink_to_fit();
}

}  // namespace tavrin

// chat/block_list.h: the avatars whose chat the user does not want to read,
// by their 16-byte key. The list lives in memory for the run of the client
// only: it is neither saved nor sent to the server.
//
// Threads: one lock guards the list; the conversation's formatting, the
// people window and the client's channel threads all read it.
#pragma once
#include <array>
#include <cstdint>

namespace tavrin {

using avatar_key = std::array<uint8_t, 16>;

bool is_avatar_blocked(const avatar_key& key);
// Appends the key unless it is listed already.
void block_avatar(const avatar_key& key);
// Removes the key when listed; the list's storage goes with its last key.
void unblock_avatar(const avatar_key& key);
// Empties the list (tests and the client's module reset).
void clear_block_list();

}  // namespace tavrin

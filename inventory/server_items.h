// inventory/server_items.h: what the world server gives and takes on
// channel 6: simple items (a texture, a sound, a script, an animation, a
// shape...), and the taking off or locking of what the avatar wears.
// Object copies are inventory/object_copies.h's.
//
// Each handler gets a job of its checked fixed size and answers 0 to the
// channel thread. Every change of INVENTORY.DB is one transaction; the
// client cache is read through the client calls in transactions of its
// own, never inside an INVENTORY.DB one.
//
// Threads: the handlers run on the channel-6 thread; receive_simple_item
// also on the window thread (a drop).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {

constexpr uint8_t highest_cached_level = 255;

int32_t treat_event_give_simple_item(const uint8_t* job);
int32_t treat_event_unwear_simple_containers(const uint8_t* job);
int32_t treat_event_block_worn_attachment(const uint8_t* job);
int32_t treat_event_unwear_object(const uint8_t* job);

// Stores the record's cached container and creates its row at the target
// (into a folder, or just before an item); an object starts a copy. An
// animation without signature only takes its override slot.
void receive_simple_item(const uint8_t record[76], int64_t target);

// The content of a container in the client cache at its highest level; a
// picture whose full level is not cached counts as missing.
std::optional<std::vector<uint8_t>> cached_item_content(uint8_t kind, const uint8_t signature[16]);

// Inside the caller's transaction: takes off every worn item from key on
// (next links, then first children) of the job's kind whose name matches
// its pattern and, when given, its body part and layer.
void unwear_matching_items(const uint8_t* job, int64_t key);

// The whole 8-bit name matches the pattern ('*' any run, '?' one
// character), each ending at its first zero byte or after 32 bytes.
bool item_name_matches(const uint8_t* name, const uint8_t* pattern);

}  // namespace tavrin

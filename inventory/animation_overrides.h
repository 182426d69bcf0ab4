// inventory/animation_overrides.h: the animations that replace the avatar's
// standard ones, and the single and couple animations the menus offer.
//
// The choices live in ANIMATIONS (350-byte rows keyed by {category, index})
// and, while the client runs, in three tables in memory that the
// animations window and received items edit:
//   table 1  nine standard overrides, keys {1,0} {2,0} {3,0} {4,0} {7,0}
//            {0,0} {0,1} {0,2} {0,3}; the position is the override index
//            the server knows (0..8)
//   table 2  eight single animations, keys {5,i}
//   table 3  eight couples (two entries each), keys {6,i}
// Each chosen animation holds one reference on its container (kind 7), so
// that deleting its item keeps an animation still in use. ANIMATIONS is
// rewritten only by apply_animation_overrides, which also tells the server
// of every changed standard override.
//
// Threads: the tables are guarded by one lock (the window thread and the
// channel-6 thread both change them); the database calls run inside
// INVENTORY.DB transactions as each call says.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {

constexpr uint8_t animation_kind = 7;
constexpr size_t standard_override_count = 9;
constexpr size_t single_animation_count = 8;
constexpr size_t couple_animation_count = 8;

// A signature (all zero: none) and the 32-byte name the window shows.
struct override_entry {
  std::array<uint8_t, 16> signature{};
  std::array<uint8_t, 32> name{};
  bool operator==(const override_entry&) const = default;
};

struct override_tables {
  std::array<override_entry, standard_override_count> standard{};
  std::array<override_entry, single_animation_count> single{};
  std::array<std::array<override_entry, 2>, couple_animation_count> couple{};
};

// A copy of the tables, and the tables replaced by a copy (the windows'
// edits; apply_animation_overrides then stores them).
override_tables animation_override_tables();
void set_animation_override_tables(const override_tables& tables);

// Hands the standard overrides to the client cache, then fills the tables
// from ANIMATIONS in one transaction (a missing row: an empty entry).
void load_animation_overrides();
// The animation of a standard row, in its own transaction; none when the
// row is missing or empty (or its container damaged).
std::optional<std::vector<uint8_t>> read_override_animation(size_t index);
// The nine standard animations into the client cache.
void cache_override_animations();
// In the caller's transaction: every entry that differs from its row is
// written back, the old animation released and the new one referenced;
// a changed standard override is sent to the server. A new animation that
// INVENTORY.DB does not hold is refused (trace line): its entry goes back
// to the stored one.
void apply_animation_overrides();
// After a world entry, in one transaction: every stored standard override
// is sent; then the overrides' dressing step is done.
void send_animation_overrides();

// Table-1 entry slot (0..8) becomes {signature, name}, then the tables are
// applied in the caller's transaction; other slots change nothing.
void store_standard_override(uint32_t slot, const uint8_t signature[16], const uint8_t name[32]);
// apply_animation_overrides in a transaction of its own.
void apply_overrides_in_transaction();

}  // namespace tavrin

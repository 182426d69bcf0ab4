// script/machine/script_tables.h: the three in-memory tables of running
// scripts: the shared code images (by signature, reference counted), the
// global memory blocks (one per instance), and the running instances (by
// script key). Each table reuses its freed slots through a free list before
// it grows, and grows without moving its entries: the image, global memory
// and instance of a slot stay where they are until the slot is released.
//
// The instances share the two scratch blocks the interpreter works in; they
// are made once (make_scratch_blocks) at start-up.
//
// Threads: the server main at start-up, then the channel-6 thread only; no
// lock of their own. script_statistics may be read from any thread (the
// four counts are atomics).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tavrin {

namespace script {
struct fused_code;
}

using image_signature = std::array<uint8_t, 16>;

// A script item's identity: object id in the low half, item number in the
// high half (the first 8 bytes of its OBJECT_ITEM2 row, little-endian).
using script_key = uint64_t;
script_key script_key_of_row(const uint8_t* item_row);

// Sizes of the scratch blocks shared by every instance.
constexpr uint32_t state_scratch_size = 1051044;
constexpr uint32_t params_scratch_size = 65536;

// A running instance: the shared image, its own global memory, the shared
// scratch blocks.
struct running_script {
  const std::vector<uint8_t>* code = nullptr;
  std::span<uint8_t>* bss = nullptr;
  std::vector<uint8_t>* state = nullptr;
  std::vector<uint8_t>* params = nullptr;
  // One bit per code byte, set at each instruction start (a resumed run
  // must stand on one).
  const std::vector<bool>* starts = nullptr;
  // The image's decoded sequences (fused_code.h).
  const script::fused_code* fused = nullptr;
};

// The counts the web server's statistics page shows: distinct images and
// their bytes, running instances and the bytes of their global memory.
struct script_statistics_counts {
  uint32_t images = 0;
  uint32_t image_bytes = 0;
  uint32_t instances = 0;
  uint32_t global_bytes = 0;
};
script_statistics_counts script_statistics();

// Empty tables and maps (the start-up's three initialisations).
void init_code_image_table();
void init_global_memory_table();
void init_running_script_table();
// The two scratch blocks, zeroed (made once; a second call zeroes them).
void make_scratch_blocks();

// Code images. find_code_image: the slot of an interned image with that
// signature, or -1.
int32_t find_code_image(const image_signature& signature);
// Interns an image (a copy is kept) under its signature: the slot; an
// image already held gains one reference.
int32_t intern_code_image(const image_signature& signature, std::span<const uint8_t> image);
// Adds one reference to an interned image.
void reference_code_image(int32_t slot);
void release_code_image(int32_t slot);
const std::vector<uint8_t>& code_image_of_slot(int32_t slot);
uint32_t code_image_references(int32_t slot);

// Global memory blocks (zeroed when made; see global_memory_blocks.h for
// where their bytes live).
int32_t allocate_global_memory(uint32_t size);
void release_global_memory(int32_t slot);
std::span<uint8_t>& global_memory_of_slot(int32_t slot);

// Running instances. register_running_script: the slot of the new entry
// (a key already registered is a program error).
int32_t register_running_script(script_key key, int32_t code_slot, int32_t memory_slot);
// Removes the entry and releases its image and global memory; a key that
// is not registered is ignored.
void remove_running_script(script_key key);
// The entry's slot, or -1.
int32_t find_running_script(script_key key);
running_script running_script_of_slot(int32_t slot);
int32_t code_slot_of_running_script(int32_t slot);

}  // namespace tavrin

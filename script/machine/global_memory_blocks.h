// script/machine/global_memory_blocks.h: the zero-filled blocks that hold the
// global memory of running scripts.
//
// Server start-up makes one block for every running script at once. Inside
// such a batch the blocks are carved one after another from large areas that
// come zero-filled from the system: a block then costs neither clearing nor a
// page of memory until its script first writes to it. The space of a released
// block is never handed out again; an area is given back when the last of its
// blocks is released. Outside a batch every block is an allocation of its own,
// so the scripts started later never keep an area alive: the areas never hold
// more than the start-up made.
//
// Every block reads as zeros when it is made, whoever held its memory before.
//
// Threads: the server main at start-up, then the channel-6 thread only.
#pragma once
#include <cstdint>

namespace tavrin {

// Where a block lives: its first byte and its area (-1: a block of its own).
struct global_block_place {
  uint8_t* bytes = nullptr;
  int32_t area = -1;
};

// A zeroed block of `size` bytes (never a null pointer, even for 0 bytes).
global_block_place make_global_block(uint32_t size);
void free_global_block(const global_block_place& place);

// Blocks made between these two calls are carved from shared areas.
void begin_global_block_batch();
void end_global_block_batch();

// A batch open for the life of this object.
struct global_block_batch {
  global_block_batch() { begin_global_block_batch(); }
  ~global_block_batch() { end_global_block_batch(); }
  global_block_batch(const global_block_batch&) = delete;
  global_block_batch& operator=(const global_block_batch&) = delete;
};

// The number of areas held (for tests).
uint32_t global_block_areas();

}  // namespace tavrin

/*
 * Keeps the running scripts in memory in three slot tables: code images, global memories and the
 * instances that tie one of each together. Images are shared and counted by reference, while each
 * global memory belongs to one instance. A script is started by interning its image, allocating
 * its memory and registering both slots under its key; removing it gives both back. The state and
 * parameter blocks are a single pair used by all instances, so their content belongs to whichever
 * run is using them.
 */
#include "script/machine/script_tables.h"

#include <cstring>
#include <deque>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "script/machine/check_code_image.h"
#include "script/machine/fused_code.h"
#include "script/machine/global_memory_blocks.h"
#include "script/machine/script_key_map.h"

namespace tavrin {
namespace {

struct signature_hash {
  size_t operator()(const image_signature& s) const {
    uint64_t v;
    std::memcpy(&v, s.data(), sizeof v);  // a digest: any 8 bytes spread well
    return size_t(v);
  }
};

// The slots of one table: the entries, the high mark (slots below it have
// been used) and the head of the list of freed slots (-1 none). Entries
// reach the next freed slot through their own `next_free`.
//
// A growing table never moves an entry: a run holds pointers to its image
// and global memory while its built-ins may start other scripts, and
// growing in place touches no memory twice.
template <class Entry>
struct slot_table {
  std::deque<Entry> entries;
  int32_t high_mark = 0;
  int32_t free_head = -1;

  // Freed slots are used again first, the latest one freed before the others. With slots 0 to 3 in
  // use and 1 freed, the next call returns 1 and the one after it 4.
  int32_t take_slot() {
    if (free_head >= 0) {
      int32_t slot = free_head;
      free_head = entries[size_t(slot)].next_free;
      entries[size_t(slot)].next_free = -1;
      return slot;
    }
    // The mark can lie below the number of entries after the top slot was given back; the entry
    // waiting there is already reset and is used again.
    if (size_t(high_mark) == entries.size()) entries.emplace_back();
    return high_mark++;
  }
  // Resetting the entry releases the vectors it holds. Giving back the top slot just lowers the
  // mark, so a slot on the free list is always below the mark.
  void give_back(int32_t slot) {
    entries[size_t(slot)] = Entry{};
    if (slot == high_mark - 1) {
      --high_mark;
      return;
    }
    entries[size_t(slot)].next_free = free_head;
    free_head = slot;
  }
  // The bound is the high mark, not the number of entries. The -1 of a failed find also ends in
  // program_error here.
  Entry& at(int32_t slot) {
    if (slot < 0 || slot >= high_mark) program_error("script tables: slot out of range");
    return entries[size_t(slot)];
  }
};

struct code_entry {
  int32_t references = 0;
  std::vector<uint8_t> image;
  std::vector<bool> starts;
  script::fused_code fused;  // the image decoded into straight-line sequences
  // Kept so that release_code_image can erase the map entry without being told the name.
  image_signature signature{};
  int32_t next_free = -1;
};
struct memory_entry {
  // place is what free_global_block needs to return the memory; block is only a view of the same
  // bytes with the requested size.
  global_block_place place;
  std::span<uint8_t> block;
  int32_t next_free = -1;
};
struct instance_entry {
  script_key key = 0;
  int32_t code_slot = -1;
  int32_t memory_slot = -1;
  int32_t next_free = -1;
};

slot_table<code_entry> code_table;
std::unordered_map<image_signature, int32_t, signature_hash> code_map;
slot_table<memory_entry> memory_table;
slot_table<instance_entry> instance_table;
script_key_map instance_map;

std::vector<uint8_t> state_scratch;
std::vector<uint8_t> params_scratch;

// Running totals, changed wherever a slot is filled or released. script_statistics loads them one
// by one, so its four numbers need not stem from the same moment.
std::atomic<uint32_t> image_count{0}, image_bytes{0}, instance_count{0}, global_bytes{0};

}  // namespace

script_key script_key_of_row(const uint8_t* row) { return get_u64le(row); }

script_statistics_counts script_statistics() {
  return {image_count.load(), image_bytes.load(), instance_count.load(), global_bytes.load()};
}

void init_code_image_table() {
  code_table = {};
  code_map.clear();
  image_count = 0;
  image_bytes = 0;
}
// The blocks have to be freed one by one before the table is cleared, because an entry only refers
// to its block and does not free it when destroyed.
void init_global_memory_table() {
  for (int32_t slot = 0; slot < memory_table.high_mark; ++slot)
    if (memory_table.entries[size_t(slot)].place.bytes)
      free_global_block(memory_table.entries[size_t(slot)].place);
  memory_table = {};
  global_bytes = 0;
}
void init_running_script_table() {
  instance_table = {};
  instance_map.clear();
  instance_count = 0;
}
void make_scratch_blocks() {
  state_scratch.assign(state_scratch_size, 0);
  params_scratch.assign(params_scratch_size, 0);
}

int32_t find_code_image(const image_signature& signature) {
  auto found = code_map.find(signature);
  return found == code_map.end() ? -1 : found->second;
}

// Returns a slot that already carries one reference for the caller, so each call needs a matching
// release. When the signature is known, the image argument is ignored and the held copy serves.
int32_t intern_code_image(const image_signature& signature, std::span<const uint8_t> image) {
  int32_t slot = find_code_image(signature);
  if (slot >= 0) {
    reference_code_image(slot);
    return slot;
  }
  slot = code_table.take_slot();
  code_entry& entry = code_table.at(slot);
  entry.references = 1;
  entry.image.assign(image.begin(), image.end());
  // The instruction starts come first, since the decoder reads them.
  entry.starts = script::instruction_starts(entry.image);
  entry.fused = script::decode_fused_code(entry.image, entry.starts);
  entry.signature = signature;
  code_map.emplace(signature, slot);
  image_count += 1;
  image_bytes += uint32_t(image.size());
  return slot;
}

void reference_code_image(int32_t slot) { code_table.at(slot).references += 1; }

void release_code_image(int32_t slot) {
  code_entry& entry = code_table.at(slot);
  if (entry.references <= 0) program_error("script tables: code image released too often");
  // With two scripts on one image, the first release leaves 1 and returns; the second reaches 0
  // and drops the image.
  if (--entry.references > 0) return;
  code_map.erase(entry.signature);
  image_count -= 1;
  // The size has to be read before give_back, which resets the entry.
  image_bytes -= uint32_t(entry.image.size());
  code_table.give_back(slot);
}

const std::vector<uint8_t>& code_image_of_slot(int32_t slot) { return code_table.at(slot).image; }
uint32_t code_image_references(int32_t slot) { return uint32_t(code_table.at(slot).references); }

int32_t allocate_global_memory(uint32_t size) {
  int32_t slot = memory_table.take_slot();
  memory_entry& entry = memory_table.at(slot);
  entry.place = make_global_block(size);
  entry.block = std::span<uint8_t>(entry.place.bytes, size);
  global_bytes += size;
  return slot;
}

void release_global_memory(int32_t slot) {
  memory_entry& entry = memory_table.at(slot);
  global_bytes -= uint32_t(entry.block.size());
  free_global_block(entry.place);
  memory_table.give_back(slot);
}

std::span<uint8_t>& global_memory_of_slot(int32_t slot) { return memory_table.at(slot).block; }

// Takes over the caller's reference to the image and its memory slot without counting again;
// remove_running_script releases both. A key that is already registered ends in program_error.
int32_t register_running_script(script_key key, int32_t code_slot, int32_t memory_slot) {
  if (instance_map.find(key) >= 0) program_error("script tables: a script runs twice");
  int32_t slot = instance_table.take_slot();
  instance_entry& entry = instance_table.at(slot);
  entry.key = key;
  entry.code_slot = code_slot;
  entry.memory_slot = memory_slot;
  instance_map.insert(key, slot);
  instance_count += 1;
  return slot;
}

void remove_running_script(script_key key) {
  const int32_t slot = instance_map.find(key);
  // A script that is not running is no error, so callers may remove one without asking first.
  if (slot < 0) return;
  instance_map.erase(key);
  const instance_entry entry = instance_table.at(slot);
  release_code_image(entry.code_slot);
  release_global_memory(entry.memory_slot);
  instance_table.give_back(slot);
  instance_count -= 1;
}

int32_t find_running_script(script_key key) { return instance_map.find(key); }

// The pointers lead into the table entries themselves and hold until the script is removed.
// Starting other scripts meanwhile does not move them.
running_script running_script_of_slot(int32_t slot) {
  const instance_entry& entry = instance_table.at(slot);
  const code_entry& code = code_table.at(entry.code_slot);
  return {&code.image, &global_memory_of_slot(entry.memory_slot), &state_scratch, &params_scratch,
          &code.starts, &code.fused};
}

int32_t code_slot_of_running_script(int32_t slot) { return instance_table.at(slot).code_slot; }

}  // namespace tavrin

// script/compiler/predeclared.h: the names every script starts with: the
// basic types, the predeclared structs and arrays, the 223 built-in
// functions by slot and the 30 events.
//
// Built once per process, on first use, by whichever thread comes first;
// never changed afterwards, so compilations on any thread read them freely.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/builtin_list.h"
#include "script/compiler/compile_context.h"

namespace tavrin::script {

struct event_entry {
  std::string name;
  std::vector<node*> parameter_types;
};

struct predeclared_names {
  node* basic[nk_void + 1] = {};  // indexed by kinds 0 to 3 and 8; others null
  scope* outermost = nullptr;
  std::array<node*, builtin_count> builtin_slots = {};
  std::array<event_entry, event_count> events;
  uint32_t next_serial = 0;  // serial of every script's program node
  std::unique_ptr<compile_context> storage;  // owns the nodes
};

const predeclared_names& predeclared();

// Opens the script's scope under the predeclared one with a fresh program
// node and frame, and numbers the script's nodes from the same start.
void predeclare(compile_context& cx);

// The slot of a built-in function, or -1 for a function of the script.
int builtin_slot(const predeclared_names& names, const node* function);

// Call opcode of a built-in: 99 + slot below 156, else the prefix 254 with
// the extended index slot - 156. Slot 155 is never called.
struct builtin_call_code {
  uint8_t opcode;
  int32_t extended_index;  // -1 without the prefix
};
builtin_call_code builtin_call_code_of(int slot);

// The event numbered by a name compared ignoring case, or -1.
int find_event(const predeclared_names& names, std::u16string_view name);

}  // namespace tavrin::script

// client/core/container_waiting_lists.h: the window that waits for
// containers to arrive: the object open in the object editor (the items
// received into the inventory wait in the inventory's own queues, reached
// through client/core/inventory_hooks.h). The list holds records owned by
// its window; a record lists the containers it awaits, each waiting (state 2)
// until the reply handler says it has arrived (state 1), after which the
// owner's step loads it.
//
// The lists are read and changed only inside a cache transaction (the
// database lock orders the window thread and the channel threads); the
// arrival calls take their own.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

constexpr uint8_t awaited_container_arrived = 1;
constexpr uint8_t awaited_container_waiting = 2;

struct awaited_container {
  uint8_t kind = 0;
  uint8_t signature[16] = {};
  bool picture_loaded = false;
  uint8_t state = awaited_container_waiting;
};

struct container_waiting_record {
  std::vector<awaited_container> awaited;
  std::function<void()> release;  // gives back the containers' handles; may be empty
};

struct container_waiting_list {
  std::vector<container_waiting_record> records;
  std::function<void()> owner_step;  // loads the arrived containers
};

container_waiting_list& object_editor_waiting_list();

// Own transaction: marks the first record's matching waiting entries as
// arrived, then runs the owner's step.
void container_arrived_for_object_editor(uint8_t kind, const uint8_t signature[16]);
// What container_arrived_for_object_editor also tells, after its list: the
// export queue (bound by the program's start; none by default).
void set_object_editor_arrival_hook(std::function<void(uint8_t kind, const uint8_t signature[16])> hook);

size_t waiting_list_length(const container_waiting_list& list);
void remove_waiting_record(container_waiting_list& list, size_t index);
void release_waiting_record_entries(container_waiting_record& record);
// Module reset: releases every record and empties the list.
void reset_container_waiting_lists();

}  // namespace tavrin

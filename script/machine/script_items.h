// script/machine/script_items.h: starting and stopping the items of an
// object (OBJECT_ITEM2 rows, server/core/tables/layout_object_item2.h), and the
// running instance of a script item.
//
// Every item holds one reference to its content container (kind = the
// item's type). A script item (type 4) with a source is compiled when it
// starts; its code image is stored once (kind 5, under the image's
// signature) however many items carry it, and held in memory once
// (script_tables.h). A started script gets its START event queued, its
// default listener when it handles LISTEN and its owner's presence row
// when it handles OWNER_LOGIN. Stopping frees all of that again: the
// instance, every container reference, its queued events and timers, its
// listener, presence and pause rows, its object's blockings and its TCP
// slot.
//
// Both calls run on the channel-6 thread inside the caller's transaction;
// the caller writes the row back or deletes it.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "script/machine/script_tables.h"

namespace tavrin {

// Length of the compile error line handed back by start_script_item.
constexpr uint32_t script_error_line_size = 120;

// Container kinds of a script: the source text (and run-time error
// report), the code image, the script's data.
constexpr uint8_t script_source_kind = 4;
constexpr uint8_t script_code_kind = 5;
constexpr uint8_t script_data_kind = 6;

constexpr uint8_t item_state_stopped_by_error = 3;
constexpr int32_t script_event_start = 0;
constexpr int32_t script_event_server_restart = 3;
constexpr int32_t script_event_owner_login = 20;

// The signature of one part (1 global memory, 2 suspended state,
// 3 suspended parameters, 4 open move job) of a script's data.
void script_data_signature(uint8_t out[16], uint32_t object_id, uint32_t item_number,
                           uint32_t part);

// Adds the item's content reference; for a script with a source, compiles
// and starts it, leaving the state (1 not running, 2 running), the cost
// and the code signature in the row. The error line is cleared, then holds
// the compile error. With start_suppressed the script is not started.
// compiled_by_owner: the object's owner starts it (the owner-only
// built-ins compile only then).
void start_script_item(uint8_t* item_row, uint8_t error_line[script_error_line_size],
                       bool start_suppressed, bool compiled_by_owner);

// Drops the item's content reference and, for a script with a source,
// everything the script holds.
void stop_and_deallocate_object_item(const uint8_t* item_row);

// Makes and registers the running instance of a checked image: its size
// cost, or nothing with `fault` set when the image or the stored global
// memory is refused (then nothing is registered).
// `known`: the image's signature when the caller has it (the row's code
// signature names the image by its digest).
std::optional<uint16_t> allocate_running_script(const uint8_t* item_row,
                                                std::span<const uint8_t> image,
                                                const std::vector<uint8_t>* stored_globals,
                                                std::string& fault,
                                                const image_signature* known = nullptr);

// The entry position of the event's handler in the image, 0 when none.
uint16_t event_entry(uint32_t event, std::span<const uint8_t> image);
// Whether the item's running instance has a handler for the event.
bool script_handles_event(uint32_t event, const uint8_t* item_row);

// Deletes the object's BLOCKING rows (telling each blocked avatar online
// its remaining blockings) and CHEATOUT rows.
void delete_object_blockings(uint32_t object_id);

// The state-3 refusal of a damaged script: the report "error: code image
// refused: <fault>\n" stored as its report, one trace line. The caller
// writes the row back.
void refuse_damaged_script(uint8_t* item_row, const std::string& fault);

}  // namespace tavrin

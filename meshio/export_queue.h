// meshio/export_queue.h: the export jobs waiting for their containers and
// the jobs ready to be written.
//
// queue_mesh_export appends a job with one mesh item per part to the
// waiting queue. Only the first waiting job is worked on: each item is
// looked up in the client cache at full level (a picture counts only when
// its full level is there); a mesh found adds the textures its groups name
// (each key once, the all-zero key as an item with nothing to load);
// missing items are asked from the server in one request with tag 13.
// When nothing is pending, the job moves to the ready queue, one export
// thread starts, and the next waiting job is worked on.
//
// An item asked for and not arrived after 60 s fails its job: the job is
// dropped with a message, the object editor is told the export is over, and
// the next job goes on.
//
// Both queues are read and changed only inside a client-cache transaction
// (export_services), which orders the window thread, the channel thread
// that reports arrivals and the export threads.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/export_job.h"

namespace tavrin {

inline constexpr uint8_t export_request_tag = 13;
inline constexpr uint8_t export_full_level = 255;
inline constexpr size_t export_request_entry_limit = 9000;
inline constexpr uint64_t export_arrival_limit_ms = 60000;
inline constexpr int32_t object_editor_dialog = 7;
inline constexpr int32_t export_over_notice = 2000;
inline constexpr size_t export_part_limit = 32;

// Queues the export of an object (at most 32 parts) and works on the
// queue; false (nothing queued) when the object has no part.
bool queue_mesh_export(std::string_view object_name, std::span<const export_part> parts);
// One pass over the first waiting job, and over the next ones while jobs
// become ready.
void resolve_export_dependencies();
// A container asked with tag 13 is in the cache: the first waiting job's
// items of this kind and key that were asked for are looked up again.
void export_container_arrived(uint8_t kind, const export_key& key);
// Fails the first waiting job when an item has been asked for too long.
void check_export_arrivals();

// Takes the first ready job; false when the ready queue is empty.
bool take_ready_export_job(export_job& job);
// Gives back the job's containers and empties it.
void release_export_job(export_job& job);

// The texts of a job that gave up waiting, in the user's language.
std::u16string containers_missing_message();

// For tests: how many jobs wait and are ready, and the items of the first
// waiting job.
size_t waiting_export_count();
size_t ready_export_count();
std::vector<export_item> first_waiting_export_items();
// Drops every job of both queues.
void reset_export_queues();

}  // namespace tavrin

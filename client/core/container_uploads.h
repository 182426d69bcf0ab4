// client/core/container_uploads.h: the three upload queues that get the
// containers a request names onto the server before the request goes out.
//
//   queue     test code  final request
//   rezz      15         REZZ_OBJECT_FROM_CONTAINER, or the mesh editor's
//                        commands when the drop went into the mesh editor
//   add item  3002       PUT_CONTAINER of the item's own container, then
//                        ADD_OBJECT_ITEM
//   attach    3001       client event 12, then ATTACH_OBJECT
//
// Only the first record of a queue moves. One step (drive_*_uploads):
//   1. not prepared: in one cache transaction every named container is made
//      cached at its full level (from the inventory when it is not) and one
//      TEST_CONTAINERS_EXIST per kind present goes out; wait for the replies;
//   2. a reply still missing: wait;
//   3. not started: remaining = what the replies left in the list; ask the
//      transport for room on channel 6;
//   4. one PUT_CONTAINER per step, the last list entry first, then ask for
//      room again;
//   5. everything uploaded: the final request, the record is removed and
//      the next record takes a step at once.
// The reply handler (upload_queue_answers) removes what the server already
// stores and counts the reply.
//
// A record is refused with a trace and the queue goes on when it does not
// fit the requests (more than 9000 containers of one kind or 9000 item
// entries), when a container it names is missing from the inventory, or when
// its drop position lies outside [0, 65536); a content above 10 MiB is
// refused with the message window "> 10 MB".
//
// Threads: the channel-6 thread drives the queues; the appenders may run on
// any thread (the queues have one lock, never held while sending).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/core/object_container_record.h"

namespace tavrin {

constexpr uint32_t rezz_upload_code = 15, attach_upload_code = 3001, item_upload_code = 3002;
constexpr uint32_t upload_list_limit = 9000;
constexpr uint32_t upload_content_limit = 10485760;
constexpr uint8_t upload_kind_count = 13;  // kinds 0..12 are prepared

struct upload_entry {
  uint8_t kind = 0;
  std::array<uint8_t, 16> signature{};
};

struct upload_state {
  std::vector<upload_entry> containers;
  bool prepared = false;
  uint32_t tests_sent = 0;
  uint32_t replies_received = 0;
  bool started = false;
  uint32_t remaining = 0;
};

struct rezz_upload_record {
  upload_state upload;
  float position[3] = {};  // millimetres inside the area
  uint16_t area = 0;
  int8_t level = 0;
  object_container_header header{};
  std::vector<object_container_entry> entries;
  bool mesh_editor = false;
};

struct item_upload_record {
  upload_state upload;
  uint32_t object_id = 0;
  uint8_t item_type = 0;  // the kind of the item's own container
  std::array<uint8_t, 32> name{};
  std::array<uint8_t, 16> content{};
  std::array<uint8_t, 20> settings{};
};

struct attach_upload_record {
  upload_state upload;
  bool cancelled = false;
  uint32_t slot = 0;
  std::array<uint8_t, 16> object{};  // all zero takes the worn object off
  uint32_t notify_id = 0;
  std::array<uint8_t, 32> name{};
};

void append_rezz_record(const rezz_upload_record& record);
void append_item_record(const item_upload_record& record);
void append_upload_record(const attach_upload_record& record);
// Every queued attach record of the slot is cancelled (it sends nothing).
void cancel_attach_records(uint32_t slot);
// Asks the transport to report room on channel 6, which drives the queues.
void request_upload_room();

void drive_rezz_uploads();
void drive_item_uploads();
void drive_attach_uploads();

// A TEST_CONTAINERS_EXIST reply for the queue of the code: answers[i] is 1
// when the server stores the i-th signature of that kind that the request
// named. Then the queue takes a step.
void upload_queue_answers(uint32_t code, uint8_t kind, const uint8_t* answers, uint32_t count);

// Each value rounded to the nearest integer; none when one lies outside
// [0, 65536).
std::optional<std::array<uint16_t, 3>> drop_position_to_u16(const float position[3]);

// Queue lengths, and a copy of the first record's upload state (tests).
uint32_t rezz_queue_length();
uint32_t item_queue_length();
uint32_t attach_queue_length();
std::optional<upload_state> first_attach_upload_state();

// The module reset's steps.
void empty_rezz_upload_queue();
void empty_item_upload_queue();
void empty_attach_upload_queue();

}  // namespace tavrin

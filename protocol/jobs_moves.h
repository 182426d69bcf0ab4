// protocol/jobs_moves.h: the jobs of channel 0 (avatar and vehicle moves,
// their acknowledgements, pushes and voice) and the departure notices.
// See protocol/job_layout.h for the form of the lists.
#pragma once
#include "protocol/job_layout.h"

namespace tavrin {

// ---- Avatar moves ----

// The 36-byte avatar move record, as the client sends it and as it is
// relayed (little-endian offsets).
enum avatar_move_field : uint32_t {
  move_x = 0,              // u32: area column << 24 | mm << 8 | 1/256 mm
  move_y = 4,              // u32
  move_z = 8,              // i32: level << 24 | mm << 8 | 1/256 mm
  move_heading = 12,       // u16
  move_motion = 14,        // u16
  move_seat_x = 16,        // i16 mm
  move_seat_y = 18,        // i16 mm
  move_seat_z = 20,        // i16 mm
  move_seat_orientation = 22,  // 8 bytes
  move_carrier_id = 30,    // u32
  move_carrier_part = 34,  // byte
  move_carrier_flags = 35,  // byte
};
constexpr uint32_t avatar_move_record_size = 36;
constexpr uint32_t avatar_place_size = 16;  // x, y, z, heading, motion

// The client's own move: the 36-byte move record and the coarse camera place.
#define TAVRIN_MY_AVATAR_MOVE_FIELDS(FIELD) \
  FIELD(move, 4, 36)                        \
  FIELD(camera_x, 40, 4) /* u32 */          \
  FIELD(camera_y, 44, 4) /* u32 */          \
  FIELD(camera_z, 48, 4) /* i32 */
TAVRIN_FIXED_JOB(request_my_avatar_move, REQUEST_TYPE_MY_AVATAR_MOVE, TAVRIN_MY_AVATAR_MOVE_FIELDS)

// Adler-32 of the acknowledged move's bytes 4..51.
#define TAVRIN_MOVE_ACK_FIELDS(FIELD) FIELD(checksum, 4, 4) /* u32 */
TAVRIN_FIXED_JOB(event_my_avatar_move_ack, EVENT_TYPE_MY_AVATAR_MOVE_ACK, TAVRIN_MOVE_ACK_FIELDS)

// Entries of avatar_moved_entry follow the type.
TAVRIN_VARIABLE_JOB(event_avatar_moved, EVENT_TYPE_AVATAR_MOVED, TAVRIN_NO_JOB_FIELDS)
#define TAVRIN_AVATAR_MOVED_ENTRY_FIELDS(FIELD) \
  FIELD(session_id, 0, 2) /* u16 */             \
  FIELD(move, 2, 36)
TAVRIN_JOB_RECORD(avatar_moved_entry, TAVRIN_AVATAR_MOVED_ENTRY_FIELDS)

// Entries of avatar_move_ack_entry follow the type.
TAVRIN_VARIABLE_JOB(request_avatar_move_ack, REQUEST_TYPE_AVATAR_MOVE_ACK, TAVRIN_NO_JOB_FIELDS)
#define TAVRIN_AVATAR_MOVE_ACK_ENTRY_FIELDS(FIELD) \
  FIELD(mover, 0, 2) /* u16 session id */          \
  FIELD(checksum, 2, 4) /* u32 */
TAVRIN_JOB_RECORD(avatar_move_ack_entry, TAVRIN_AVATAR_MOVE_ACK_ENTRY_FIELDS)

// ---- Vehicle moves ----

// The driver's vehicle record (14 + 8 n bytes) follows the head; a job of
// the head alone carries an empty record.
#define TAVRIN_MY_VEHICLE_MOVE_FIELDS(FIELD) FIELD(vehicle_id, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(request_my_vehicle_move, REQUEST_TYPE_MY_VEHICLE_MOVE, TAVRIN_MY_VEHICLE_MOVE_FIELDS)

TAVRIN_FIXED_JOB(event_my_vehicle_move_ack, EVENT_TYPE_MY_VEHICLE_MOVE_ACK, TAVRIN_MOVE_ACK_FIELDS)

// The meaningful part of the vehicle record follows the head.
#define TAVRIN_VEHICLE_MOVED_FIELDS(FIELD) \
  FIELD(driver, 4, 2) /* u16 session id */ \
  FIELD(area, 6, 2) /* u16 */              \
  FIELD(vehicle_id, 8, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_vehicle_moved, EVENT_TYPE_VEHICLE_MOVED, TAVRIN_VEHICLE_MOVED_FIELDS)

#define TAVRIN_VEHICLE_MOVED_ACK_FIELDS(FIELD) \
  FIELD(driver, 4, 2) /* u16 session id */     \
  FIELD(checksum, 6, 4) /* u32 */
TAVRIN_FIXED_JOB(request_vehicle_moved_ack, REQUEST_TYPE_VEHICLE_MOVED_ACK, TAVRIN_VEHICLE_MOVED_ACK_FIELDS)

// ---- Leaving ----

// The place is the first 16 bytes of the avatar's move record.
#define TAVRIN_CLIENT_DISCONNECTS_NOW_FIELDS(FIELD) \
  FIELD(reason, 4, 1)                               \
  FIELD(place, 5, 16)
TAVRIN_FIXED_JOB(request_client_disconnects_now, REQUEST_TYPE_CLIENT_DISCONNECTS_NOW,
                 TAVRIN_CLIENT_DISCONNECTS_NOW_FIELDS)

#define TAVRIN_AVATAR_DISCONNECTED_FIELDS(FIELD) FIELD(session_id, 4, 2) /* u16 */
TAVRIN_FIXED_JOB(event_avatar_disconnected, EVENT_TYPE_AVATAR_DISCONNECTED, TAVRIN_AVATAR_DISCONNECTED_FIELDS)

// ---- Pushes ----

// The vectors are three f32 each.
#define TAVRIN_PUSH_AVATAR_FIELDS(FIELD) \
  FIELD(target, 4, 2) /* u16 slot */     \
  FIELD(vector, 6, 12)
TAVRIN_FIXED_JOB(request_push_avatar, REQUEST_TYPE_PUSH_AVATAR, TAVRIN_PUSH_AVATAR_FIELDS)

#define TAVRIN_PUSHED_AVATAR_FIELDS(FIELD) \
  FIELD(pusher, 4, 16) /* signature */     \
  FIELD(vector, 20, 12)                    \
  FIELD(flag, 32, 1)
TAVRIN_FIXED_JOB(event_push_avatar, EVENT_TYPE_PUSH_AVATAR, TAVRIN_PUSHED_AVATAR_FIELDS)

#define TAVRIN_PUSH_VEHICLE_FIELDS(FIELD) \
  FIELD(vehicle_id, 4, 4) /* u32 */       \
  FIELD(vectors, 8, 24) /* two vectors */
TAVRIN_FIXED_JOB(request_push_vehicle, REQUEST_TYPE_PUSH_VEHICLE, TAVRIN_PUSH_VEHICLE_FIELDS)

#define TAVRIN_PUSHED_VEHICLE_FIELDS(FIELD) FIELD(vectors, 4, 24)
TAVRIN_FIXED_JOB(event_push_vehicle, EVENT_TYPE_PUSH_VEHICLE, TAVRIN_PUSHED_VEHICLE_FIELDS)

// ---- Earthquakes ----

// The shaking's strength and its length in seconds.
#define TAVRIN_START_EARTHQUAKE_FIELDS(FIELD) \
  FIELD(intensity, 4, 4) /* i32 */            \
  FIELD(duration, 8, 4)  /* f32, seconds */
TAVRIN_FIXED_JOB(event_start_earthquake, EVENT_TYPE_START_EARTHQUAKE, TAVRIN_START_EARTHQUAKE_FIELDS)

// ---- Voice ----

// A voice_packet follows the head; its length is checked against the job's
// size by the receiver.
#define TAVRIN_VOICE_DATA_FIELDS(FIELD) \
  FIELD(sequence, 4, 4) /* u32 */       \
  FIELD(start_flag, 8, 1)               \
  FIELD(zero, 9, 3)
TAVRIN_VARIABLE_JOB(request_voice_data, REQUEST_TYPE_VOICE_DATA, TAVRIN_VOICE_DATA_FIELDS)
#define TAVRIN_VOICE_PACKET_FIELDS(FIELD) FIELD(length, 0, 4) /* u32 */
TAVRIN_JOB_RECORD(voice_packet, TAVRIN_VOICE_PACKET_FIELDS)

// A listener's mixed stream: a voice_packet follows the head.
#define TAVRIN_EVENT_VOICE_DATA_FIELDS(FIELD) FIELD(sequence, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_voice_data, EVENT_TYPE_VOICE_DATA, TAVRIN_EVENT_VOICE_DATA_FIELDS)

// Who is heard in a listener's mix: `count` voice_level records follow.
#define TAVRIN_EVENT_VOICE_DATA_DETAIL_FIELDS(FIELD) FIELD(count, 4, 4) /* u32 */
TAVRIN_VARIABLE_JOB(event_voice_data_detail, EVENT_TYPE_VOICE_DATA_DETAIL,
                    TAVRIN_EVENT_VOICE_DATA_DETAIL_FIELDS)
#define TAVRIN_VOICE_LEVEL_FIELDS(FIELD) \
  FIELD(session_id, 0, 2) /* u16 */      \
  FIELD(level, 2, 2)      /* i16: the largest sample, from 0 */
TAVRIN_JOB_RECORD(voice_level, TAVRIN_VOICE_LEVEL_FIELDS)

}  // namespace tavrin

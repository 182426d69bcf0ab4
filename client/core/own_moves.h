// client/core/own_moves.h: channel 0 of the client: the own avatar's and
// own vehicle's moves sent to the server until it acknowledges them, the
// acknowledgements of other avatars' and vehicles' moves, the vehicle table
// and the pushes.
//
// Own moves: the movement step records a move (put_own_avatar_move_job,
// put_own_vehicle_move_job), which sends it at once; its check is the
// Adler-32 (start 1) of the sent record, and the server's acknowledgement
// carrying that check clears the pending flag. A pending move is sent again
// 3000 ms after its last send.
//
// Acknowledgements: a received move is acknowledged 1000 ms after it
// arrived with (session, Adler-32 of its entry); a newer move of the same
// session replaces the queued one. At most 1024 avatar acknowledgements
// wait (more are dropped); a tick sends at most one job past 1024 bytes.
//
// Send steps (run_channel0_send_steps, every 16 ms on the channel-0 thread):
// send_due_avatar_move_acks, resend_own_avatar_move, resend_own_vehicle_move,
// send_due_vehicle_move_acks (named apart from the server relay's senders:
// both live in one program).
//
// Threads: the queues and the vehicle table belong to the channel-0
// thread; the own move records are guarded by the own-move lock (the avatar)
// and the vehicle-move lock; the push accumulators by the push locks.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>

namespace tavrin {

constexpr uint32_t own_move_resend_ms = 3000;
constexpr uint32_t move_ack_delay_ms = 1000;
constexpr uint32_t avatar_ack_queue_limit = 1024;
constexpr uint32_t acks_per_job = 13;
constexpr uint32_t ack_bytes_per_tick = 1024;
constexpr uint32_t vehicle_move_record_size = 270;
constexpr uint32_t vehicle_moved_max_size = 282;
constexpr uint32_t vehicle_table_size = 1024;

// The lock of the own avatar's move record and situation record.
std::mutex& own_move_lock();

struct own_avatar_move_state {
  bool valid = false;
  bool pending = false;
  std::array<uint8_t, 36> move{};
  std::array<uint8_t, 12> camera{};
  uint32_t deadline = 0;
  uint32_t check = 0;
};

struct own_vehicle_move_state {
  bool valid = false;
  bool pending = false;
  uint32_t vehicle_id = 0;
  std::array<uint8_t, vehicle_move_record_size> move{};
  uint32_t deadline = 0;
  uint32_t check = 0;
};

// Copies under their locks.
own_avatar_move_state own_avatar_move();
own_vehicle_move_state own_vehicle_move();

// The movement step's hand-over of a new own move: recorded, then sent.
void put_own_avatar_move_job(const uint8_t move[36], const uint8_t camera[12]);
// false (nothing recorded) when the count byte (record byte 13) asks for a
// job above 278 bytes.
bool put_own_vehicle_move_job(uint32_t vehicle_id, const uint8_t move[vehicle_move_record_size]);
// REQUEST_TYPE_MY_AVATAR_MOVE / REQUEST_TYPE_MY_VEHICLE_MOVE of the record.
void send_stored_own_avatar_move();
void send_own_vehicle_move();
// The own vehicle's move record emptied under its lock: nothing pending,
// nothing to repeat (the module reset, after the driven vehicle is cleared).
void clear_own_vehicle_move_record();

void send_due_avatar_move_acks();
void resend_own_avatar_move();
void resend_own_vehicle_move();
void send_due_vehicle_move_acks();
void run_channel0_send_steps();

// Handlers (client/core/client_job_table.h signature).
int32_t treat_event_my_avatar_move_ack(uint8_t channel, uint32_t session, const uint8_t* job,
                                       uint32_t size);
int32_t treat_event_my_vehicle_move_ack(uint8_t channel, uint32_t session, const uint8_t* job,
                                        uint32_t size);
int32_t treat_event_avatar_moved(uint8_t channel, uint32_t session, const uint8_t* job,
                                 uint32_t size);
int32_t treat_event_vehicle_moved(uint8_t channel, uint32_t session, const uint8_t* job,
                                  uint32_t size);
int32_t treat_event_push_avatar(uint8_t channel, uint32_t session, const uint8_t* job,
                                uint32_t size);
int32_t treat_event_push_vehicle(uint8_t channel, uint32_t session, const uint8_t* job,
                                 uint32_t size);
int32_t treat_event_force_disconnect_client(uint8_t channel, uint32_t session,
                                            const uint8_t* job, uint32_t size);

struct own_push_state {
  float push[3] = {};
  uint8_t flags = 0xFF;
  float impulse[3] = {};
  float torque[3] = {};
};
// The accumulators, and the movement step's take (cleared).
own_push_state peek_own_pushes();
own_push_state take_own_pushes();
// The driven vehicle's take: the impulse and torque sums only (cleared).
void take_vehicle_pushes(float impulse[3], float torque[3]);
// The avatar's half alone: the own avatar's movement step takes the pushed
// vector and the limit flag (the vector cleared, the flag set back to 1);
// the server's placement clears them the same way. The vehicle's impulse
// and torque stay for the vehicle step.
struct own_avatar_push {
  float push[3] = {};
  uint8_t limit = 1;
};
own_avatar_push take_own_avatar_push();
void clear_own_avatar_push();

struct vehicle_table_entry {
  bool present = false;
  uint8_t area_x = 0, area_y = 0;
  uint32_t vehicle_id = 0;
};
vehicle_table_entry vehicle_entry(uint32_t driver_session);

// Number of queued avatar / vehicle acknowledgements.
uint32_t queued_avatar_acks();
uint32_t queued_vehicle_acks();

// Everything back to the start (tests and the module reset).
void reset_channel0_state();

}  // namespace tavrin

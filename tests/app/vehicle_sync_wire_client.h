// tests/app/vehicle_sync_wire_client.h: the client side of the vehicle
// check over the real transport, kept apart from the server fixture's
// headers: this process's client core and scene, with a recording
// transport whose jobs the check carries to the real connections by hand.
// Client A's side sends its vehicle records through the client core's
// pending move; client B's side hands its vehicle events to the client
// core's handler and the objects in view's queue.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin::test {

using job_bytes = std::vector<uint8_t>;

class vehicle_sync_client_side {
 public:
  vehicle_sync_client_side();
  ~vehicle_sync_client_side();

  // Record i of the drive (200 mm further east each time, four wheels) sent
  // for the vehicle: the jobs the client core put.
  std::vector<job_bytes> drive(uint32_t i, uint32_t vehicle_id);
  uint32_t checksum_of(uint32_t i) const;
  // The clock moved on, then the channel-0 resend step: the jobs put.
  std::vector<job_bytes> resend_after(uint32_t ms);
  // EVENT_TYPE_MY_VEHICLE_MOVE_ACK received by A.
  void acknowledge(const job_bytes& event);
  bool pending() const;

  // A channel-0 job received by B: a vehicle event goes to the handler and
  // the objects in view apply it; the acknowledgement to send back (empty
  // for other jobs).
  job_bytes received_by_b(const job_bytes& job);
  // Millimetres between B's moving object record of the vehicle and record
  // i's place; negative while B has no vehicle state for it.
  double b_distance_to(uint32_t i, uint32_t vehicle_id) const;
  // n of B's vehicle state (0 when none).
  uint32_t b_rotation_count(uint32_t vehicle_id) const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace tavrin::test

// tests/app/vehicle_drive_wire_client.h: client A's side of the driven
// vehicle's check over the real transport, with the real vehicle step:
// this process's client core bound as the full client binds it (objects in
// view, the own avatar's movement, the vehicle step and its sync; no
// renderer), on a fake clock and a recording transport whose jobs the check
// carries to A's connection by hand. Kept apart from the server fixture's
// headers (the scene's names clash with the server world's).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin::test {

using job_bytes = std::vector<uint8_t>;

class vehicle_drive_client_side {
 public:
  vehicle_drive_client_side();
  ~vehicle_drive_client_side();

  // A channel-2 job received by A (the seat, the vehicle's controls) through
  // the client core's handlers.
  void received_by_a(const job_bytes& job);
  bool driving() const;

  // The vehicle object in view at an absolute place (mm) of level 0, the
  // collision areas around it ready and at sea.
  void show_vehicle(uint32_t object_id, uint8_t area_x, uint8_t area_y, float east, float up, float north);

  // The Up key held (the movement keys' own entry), then frames of
  // `step_ms` of the clock for `duration_ms`, each running the frame's
  // vehicle step; the key released. Every frame's jobs go to `carry` with
  // their channel.
  void drive_forward(uint32_t duration_ms, uint32_t step_ms,
                     const std::function<void(uint8_t channel, const job_bytes& job)>& carry);

  // The clock moved on, then the channel-0 resend step: the jobs put (all
  // on channel 0).
  std::vector<job_bytes> resend_after(uint32_t ms);
  // EVENT_TYPE_MY_VEHICLE_MOVE_ACK received by A.
  void acknowledge(const job_bytes& event);
  bool pending() const;
  uint32_t pending_check() const;

  // The driven vehicle's moving object record of this process forgotten, so
  // that B's side starts from nothing.
  void forget_own_vehicle();
  // A channel-0 job received by B: a vehicle event goes to the handler and
  // the objects in view apply it; the acknowledgement to send back (empty
  // for other jobs).
  job_bytes received_by_b(const job_bytes& job);
  // The acknowledgement B sends for a vehicle event (empty for other jobs).
  static job_bytes b_acknowledgement_of(const job_bytes& job);
  // The 24.8 world words of B's vehicle state of the object; false while B
  // has none.
  bool b_place_of(uint32_t vehicle_id, std::array<uint32_t, 3>& words) const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace tavrin::test

// server/world/object_request_frame.h: the frame of one object request on
// the world thread: one database transaction, the job batch that carries the
// request's events, and the refusal answered to the requesting session.
//
// The frame ends in its destructor, in this order: the transaction is
// committed (or cancelled after refuse / drop), then the job batch is ended,
// so that listeners get the events only once the changes are committed and
// never those of a cancelled transaction; then a refusal is answered with
// EVENT_TYPE_OBJECT_ERROR {request type, code}. A refusal or a drop must
// come before the batch is begun.
#pragma once
#include <cstdint>
#include <optional>

#include "server/core/server_transaction.h"

namespace tavrin {

class object_request_frame {
 public:
  object_request_frame(uint8_t channel, uint32_t session, uint32_t request_type);
  ~object_request_frame();
  object_request_frame(const object_request_frame&) = delete;
  object_request_frame& operator=(const object_request_frame&) = delete;

  // Cancel everything written and answer `code` (1..5).
  void refuse(uint32_t code);
  // Cancel everything written, answer nothing.
  void drop();
  // Answer `code` while committing what was written (nothing, so far).
  void answer(uint32_t code);

  // Begins the job batch of the request's events.
  void begin_batch();
  // A callee began the job batch; the frame ends it.
  void adopt_batch();

 private:
  uint8_t channel_;
  uint32_t session_;
  uint32_t request_type_;
  uint32_t code_ = 0;
  bool batch_ = false;
  std::optional<server_transaction> transaction_;
};

// ORs `bit` into the session's activity mask.
void note_object_activity(uint32_t session, uint32_t bit);

}  // namespace tavrin

/*
 * Opens a transaction with the frame and settles the request in the destructor. The methods in
 * between record a code, mark the transaction as cancelled or note a batch to be ended; nothing is
 * answered before the frame goes out of scope.
 */
#include "server/world/object_request_frame.h"

#include "foundation/program_error.h"
#include "server/core/dispatch_io.h"
#include "server/core/sessions.h"
#include "server/world/object_errors.h"

namespace tavrin {

object_request_frame::object_request_frame(uint8_t channel, uint32_t session,
                                           uint32_t request_type)
    : channel_(channel), session_(session), request_type_(request_type) {
  transaction_.emplace();
}

object_request_frame::~object_request_frame() {
  // Reset by hand because the member would otherwise be destroyed after this body, when the batch
  // has already ended.
  transaction_.reset();
  if (batch_) server_io().end_job_batch(channel_number{channel_});
  if (code_ != 0) send_object_error(channel_, session_, request_type_, code_);
}

void object_request_frame::refuse(uint32_t code) {
  drop();
  code_ = code;
}

void object_request_frame::drop() {
  // Events already queued would still leave with the batch although their changes were cancelled.
  if (batch_) program_error("object_request_frame: a refusal after the events were queued");
  transaction_->cancel_at_exit();
}

void object_request_frame::answer(uint32_t code) { code_ = code; }

void object_request_frame::begin_batch() {
  server_io().begin_job_batch(channel_number{channel_});
  batch_ = true;
}

void object_request_frame::adopt_batch() { batch_ = true; }

void note_object_activity(uint32_t session, uint32_t bit) {
  session_state& s = session_of(session);
  s.set_u32(session_activity_mask, s.u32(session_activity_mask) | bit);
}

}  // namespace tavrin

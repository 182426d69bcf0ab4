// app/chat_flush_bindings.h: the full edition's frame-end chat flush bound
// to the chat intake queue: lines taken from the intake queue go to the
// conversation window's queue, as the chat edition's flush_chat_intake
// moves them, except that a line said by an object the scene cannot place
// (the object map has no entry for it) is dropped. The conversation
// window's animation timer is watched by the same step.
//
// Render thread only.
#pragma once

#include "client/core/chat_intake.h"
#include "graphics/passes/frame_end.h"

namespace tavrin {

// The frame-end step's fields of an intake record.
pending_chat_line pending_line_of(const chat_event_record& record);

// Fills the chat fields of the frame-end hooks.
void bind_chat_flush(frame_end_hooks& hooks);

}  // namespace tavrin

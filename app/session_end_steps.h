// app/session_end_steps.h: the order in which the server's layers end a
// session, stated once: the steps that run when a connection is dropped
// (job_connection_lost) and when the transport releases it
// (job_connection_finished), each with the channel whose thread runs it.
// Each channel thread runs the entries of its own channel in list order
// (server/core/channel_threads.h); the lists name each layer's own step
// functions.
//
// Bound by the start-up on the main thread before the channel threads.
#pragma once

#include "server/core/server_hooks.h"

namespace tavrin {

// The two ordered lists.
session_end_steps session_dropped_steps();
session_end_steps session_released_steps();

// Binds both lists to on_session_dropped and on_session_released.
void bind_session_end_steps(server_hooks& hooks);

}  // namespace tavrin

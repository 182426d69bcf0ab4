// server/voice/voice_bindings.h: what the voice mixer plugs into the server
// core: the row of REQUEST_TYPE_VOICE_DATA and the 40 ms mix step of the
// channel-0 thread. Its session-end step (release_voice_session,
// voice_tables.h) takes its place in the start-up's ordered list
// (app/session_end_steps.h). The start-up calls both before the channel
// threads run.
#pragma once

#include "server/core/dispatch_table.h"
#include "server/core/server_hooks.h"

namespace tavrin {

void bind_voice_rows(dispatch_table& table);
void bind_voice_hooks(server_hooks& hooks);

}  // namespace tavrin

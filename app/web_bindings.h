// app/web_bindings.h: the web service's side of the world's steps (server/
// core/server_hooks.h): the shared settings byte the world's settings
// request writes, a removed domain's forum, and the script machine's figures
// that the statistics page shows. The web service is a sibling
// of the server, so the start-up wires the two together here.
//
// Called by the start-up on the main thread before the channel threads.
#pragma once

#include "server/core/server_hooks.h"

namespace tavrin {

void bind_web_hooks(server_hooks& hooks);

}  // namespace tavrin

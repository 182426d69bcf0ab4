// app/media_bindings.h: the media player (media/) bound to the client core:
// its channel-4 handlers and frame step, the streams, GPU-decoding and
// volume preferences, and the scene's question whether an object is still
// in view.
#pragma once

namespace tavrin {

void bind_media_player();
// Stops a playing stream when the client leaves.
void end_media_player();

}  // namespace tavrin

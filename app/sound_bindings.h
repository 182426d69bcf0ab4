// app/sound_bindings.h: the Import Sound window bound to the client cache
// (its kind-12 containers, one transaction each) and to the server
// connection (channel 6).
#pragma once

namespace tavrin {

void bind_sound_import();

}  // namespace tavrin

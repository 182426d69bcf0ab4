// app/avatar_webcam_bindings.h: the avatars' per-frame step as far as it is
// built (the webcam records of avatars/avatar_webcams.h) bound to the client
// core: the step drains the client event queue, applies every event to the
// webcam records, runs their webcam pass and sends its view requests to the
// server; an avatar that leaves with its webcam available has its view in
// the Webcams window removed; the module reset drains the queue and drops
// the records.
#pragma once

namespace tavrin {

void bind_avatar_webcams();
// The frame step itself (open to tests).
void update_avatar_webcams();

}  // namespace tavrin

// app/resource_report_bindings.h: the debug windows' reports read the
// scene's objects in view (slots, parts, their texture level lists and
// textures, their light blocks), the avatar drawing records (area, place
// and worn parts), the camera record and the particle pass's emitter list;
// a served report is announced through the dialogs' notification. The
// positional sound table is not read yet, so the sound list stays empty.
#pragma once

namespace tavrin {

void bind_resource_reports();

}  // namespace tavrin

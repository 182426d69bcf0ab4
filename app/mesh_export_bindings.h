// app/mesh_export_bindings.h: the mesh export's hooks bound to the client:
// the client-cache transaction, cache lookups at full level, requests on
// channel 6 to the current server, the profile's avatar name, the client's
// own folder, the message window and the object editor's notices; and the
// tag-13 arrival step bound to the export queue.
#pragma once

namespace tavrin {

void bind_mesh_export();

}  // namespace tavrin

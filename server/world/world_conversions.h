// server/world/world_conversions.h: the one-time conversions of world
// records that the database migration runs on a database written by an
// older version of the server, as its world checks A and B
// (server/world/world_bindings.cpp installs them).
//
// Both run inside the migration's transaction on the start-up thread,
// before any client is served. A database failure other than "no record"
// where a search may miss ends the process, and so does an old object
// container whose length does not fit the old form, a work list of more
// than 20000 object containers or an object walk that meets a page other
// than page 0.
#pragma once

namespace tavrin {

// Converts every object container (kind 2) from the old form (46-byte item
// entries) to the current one (80-byte entries), nested containers before
// the containers that hold them so that each entry of type 2 names its
// content's new signature, moves their deferred deletions to the new
// signatures, and moves every OBJECT_ITEM row into OBJECT_ITEM2. An item
// naming an object container that is not stored is left out, with one
// warning line in the trace.
void convert_object_containers();

// Every object's mesh parts take one reference on the picture each names.
void add_texture_references();

}  // namespace tavrin

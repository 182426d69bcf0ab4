// server/world/container_references.h: the reference counts of stored
// containers, the references that containers hold on other containers,
// and their deferred deletion.
//
// The count and the release stamp live on page 0 of level 0
// (server/world/containers.h). A container whose count falls to 0 is
// listed in ASYNC_DELETE3 with its stamp; it is deleted once it has stayed
// unreferenced and untouched for 7 days. The null signature (16 zeros)
// names no container: every operation on it does nothing.
//
// Every call runs inside the caller's transaction on a server channel
// thread; the global database lock orders all changes. A missing page 0 of
// a named container, a release below zero and any database failure other
// than a duplicate key on the listing insert end the process.
#pragma once
#include <cstdint>

namespace tavrin {

// An unreferenced container is deleted this long after its last release
// or touch (100 ns units: 7 days).
constexpr int64_t unreferenced_container_lifetime = 6048000000000;

// Whether the signature is the null signature (16 zeros).
bool is_null_signature(const uint8_t signature[16]);

// Adds (add) or releases one reference.
void update_server_container_references(uint8_t kind, const uint8_t signature[16], bool add);

// The same for a container whose page 0 of level 0 the caller holds as it
// is stored (just read or written): the count is changed in `head`, which
// is written back.
void update_container_references_of_head(uint8_t head[8000], bool add);

// The server core's form: releases one reference of the old container,
// then adds one to the new.
void replace_server_container_reference(uint8_t kind, const uint8_t old_signature[16],
                                        const uint8_t new_signature[16]);

// Marks an unreferenced container as used now (its deletion moves on).
void touch_unreferenced_container(uint8_t kind, const uint8_t signature[16]);

// The same for a container a user wears or plays, when its level 0 is
// stored (a picture whose lower levels could not be derived lacks it and
// is passed over).
void touch_worn_container(uint8_t kind, const uint8_t signature[16]);

// In its own transaction: whether (kind, signature) is stored at some
// level; a stored one is touched as worn.
bool accept_worn_container(uint8_t kind, const uint8_t signature[16]);

// The references held by an object container (its meshes, then its items'
// containers) and by a mesh (the textures of its material groups): one
// add or release per name.
void add_object_container_references(bool add, const uint8_t* content, uint32_t length);
void add_mesh_texture_references(bool add, const uint8_t* blob, uint32_t length);

// One step of the deletion pass: treats the first listed container if it
// is due (now is at least 7 days after its stamp): drops the listing of a
// container in use, moves the listing of one released or touched since, or
// deletes the container with all its levels and pages after releasing the
// references it holds. True when the next listed container is due too.
bool delete_next_unreferenced_container();

}  // namespace tavrin

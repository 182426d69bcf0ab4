// client/core/object_mesh_upload.h: the mesh that an import adds to the
// edited object, waiting for the server's answers to its existence tests
// (request number 3000).
//
// The import hands its upload over (begin_object_mesh_upload) before the
// tests go: the keys of the textures it stored, the mesh key, the mesh
// number and the object. On the texture answer (kind 1) every texture the
// server lacks is uploaded from the cache; on the mesh answer (kind 0) the
// mesh likewise, then REQUEST_TYPE_SET_OBJECT_MESH attaches it, the upload
// is released and the object editor hears 2000. Answers without an upload
// waiting are ignored.
//
// Threads: begin and clear on the window thread, answers on the channel-6
// thread; the record is guarded by its own lock.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin {

using object_mesh_key = std::array<uint8_t, 16>;

void begin_object_mesh_upload(uint32_t object_id, std::vector<object_mesh_key> textures,
                              const object_mesh_key& mesh, uint32_t mesh_number);
// True from the hand-over until the mesh is attached or the upload cleared.
bool object_mesh_upload_pending();
void clear_object_mesh_upload();

// The answers of a REQUEST_TYPE_TEST_CONTAINERS_EXIST of request number
// 3000: one byte per tested key, 1 when the server stores it.
void object_editor_mesh_answers(uint8_t kind, const uint8_t* answers, uint32_t count);

}  // namespace tavrin

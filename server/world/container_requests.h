// server/world/container_requests.h: the channel-6 requests by which clients
// learn which containers the server has and upload the ones it lacks.
//
// TEST_CONTAINERS_EXIST answers one byte per signature (1 stored at level
// 0, 0 not), for the first 9000 signatures of the request, and refreshes
// the release stamp of each one found. PUT_CONTAINER stores a content under
// the signature the server computes itself (the first 16 bytes of its
// SHA-256): a picture at the level its header names, then its lower levels
// derived before the handler returns; a new mesh, object container or
// particle adds the references it holds on the containers it names. An
// upload is checked before anything is stored: a content the server cannot
// read, or one naming a container that is not stored, writes nothing and
// disconnects the session (-1). A picture is decoded for its check before the
// upload's transaction begins, within its header's budget. Every upload
// serves the wishes waiting for its signature.
//
// Both handlers run on the channel-6 thread, each in its own transaction.
#pragma once
#include <cstdint>

namespace tavrin {

// The most signatures one test answers.
constexpr uint32_t test_containers_exist_limit = 9000;
// Bit of the session's activity mask set by an upload.
constexpr uint32_t activity_container_uploaded = 8;

// The shortest readable contents of the kinds with a format.
constexpr uint32_t particle_container_min_size = 32;
// The picture a particle names, at content bytes 8..23.
constexpr uint32_t particle_picture_signature = 8;

// Job handlers (the value_and_kind and kind_byte forms: the bytes after the
// kind).
int32_t treat_request_test_containers_exist(uint8_t channel, uint32_t session,
                                            uint32_t request_number, uint8_t kind, uint32_t size,
                                            const uint8_t* signatures);
int32_t treat_request_put_container(uint8_t channel, uint32_t session, uint8_t kind,
                                    uint32_t size, const uint8_t* content);

// Whether a picture upload (kind 1) decodes within its budget
// (unpack_container_blob); uploads of other kinds pass. Called before the
// upload's transaction, so that no picture is decoded under the database
// lock. On refusal `reason` says why.
bool is_upload_readable(uint8_t kind, const uint8_t* content, uint32_t length,
                        const char*& reason);

// Whether an upload of `kind` can be stored: readable in its kind's format
// (a picture's decoding is is_upload_readable's), and every container it
// names (a mesh's textures, an object container's meshes and item contents,
// a particle's picture) stored at level 0. Null signatures name nothing. On
// refusal `reason` says why. Inside the caller's transaction.
bool is_upload_acceptable(uint8_t kind, const uint8_t* content, uint32_t length,
                          const char*& reason);

}  // namespace tavrin

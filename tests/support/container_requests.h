// tests/support/container_requests.h: the requests a scripted world client
// sends to store a container and to give an object a mesh part, and the
// signature a stored container is known by.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "transport/job_types.h"

namespace tavrin {

// The 16-byte signature of a content.
inline std::vector<uint8_t> signature_of(const std::vector<uint8_t>& content) {
  signature s;
  compute_signature(content.data(), content.size(), s);
  return std::vector<uint8_t>(s.bytes, s.bytes + 16);
}

// REQUEST_TYPE_PUT_CONTAINER: the kind byte, then the content.
inline std::vector<uint8_t> put_request(uint8_t kind, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> job(5, 0);
  put_u32le(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[4] = kind;
  job.insert(job.end(), content.begin(), content.end());
  return job;
}

// REQUEST_TYPE_SET_OBJECT_MESH inserting part `part` of object `id` with no
// mesh named (it weighs 1).
inline std::vector<uint8_t> insert_part_request(uint32_t id, uint8_t part) {
  std::vector<uint8_t> job(26, 0);
  put_u32le(job.data(), REQUEST_TYPE_SET_OBJECT_MESH);
  put_u32le(job.data() + 4, id);
  job[8] = 1;
  job[9] = part;
  return job;
}

}  // namespace tavrin

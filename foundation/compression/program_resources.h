// foundation/compression/program_resources.h: the packed data the program
// carries inside its executable, and their unpacking.
//
// A resource is a payload under a number: a u32 record count (little-endian),
// a method byte (0: the data follows stored; any other value: raw deflate
// data) and the data. Resources are embedded at build time: the CMake
// function tavrin_embed_resources (foundation/compression/resources.cmake)
// turns packed files, made by tavrin_pack_resource, into generated source
// that registers them while the program starts.
//
// Threads: registration happens during static initialisation, before main;
// afterwards the table is only read, and any thread may load resources.
#pragma once
#include <cstdint>

namespace tavrin {

struct program_resource {
  int32_t id;
  const uint8_t* data;
  uint32_t size;
};

// Called by generated code at start-up. Registering the same number twice,
// or more than the table holds, is a program error.
void register_program_resource(int32_t id, const uint8_t* data, uint32_t size);

// The registered resource with this number, or nullptr.
const program_resource* find_program_resource(int32_t id);

// Copies (method 0) or inflates the data of `payload` into `target`, at most
// `limit` bytes; returns the number of bytes produced, 0 when inflating
// fails. A payload shorter than its count and method byte, or stored data
// longer than `limit`, is a program error.
int32_t unpack_resource_payload(const uint8_t* payload, uint32_t payload_size, uint8_t* target,
                                uint32_t limit);

// Finds resource `id`, stores its record count and unpacks its data into
// `buffer` (at most `capacity` bytes). Returns the bytes produced (0 when
// the data would not inflate); callers rely on the count they are given. A
// missing resource is a program error.
int32_t load_inflated_resource(int32_t id, uint32_t& record_count, uint8_t* buffer,
                               uint32_t capacity);

}  // namespace tavrin

// foundation/compression/program_resources.cpp: the table of embedded
// resources and their unpacking.
#include "foundation/compression/program_resources.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/compression/inflate.h"
#include "foundation/compression/memory_stream.h"
#include "foundation/program_error.h"

namespace tavrin {

namespace {

constexpr int max_resources = 256;
constexpr uint32_t payload_header = 5;  // u32 record count, method byte

// Entries stay in the order of registration; only the first count of them are filled in.
struct resource_table {
  program_resource entries[max_resources];
  int count = 0;
};

// The table is built on the first call, so generated code in other source files can register
// during static initialisation, whatever order those files are initialised in.
resource_table& resources() {
  static resource_table table;
  return table;
}

}  // namespace

void register_program_resource(int32_t id, const uint8_t* data, uint32_t size) {
  resource_table& table = resources();
  if (find_program_resource(id) != nullptr) program_error("register_program_resource: duplicate id");
  if (table.count == max_resources) program_error("register_program_resource: table full");
  table.entries[table.count++] = program_resource{id, data, size};
}

const program_resource* find_program_resource(int32_t id) {
  resource_table& table = resources();
  for (int i = 0; i < table.count; ++i)
    if (table.entries[i].id == id) return &table.entries[i];
  return nullptr;
}

int32_t unpack_resource_payload(const uint8_t* payload, uint32_t payload_size, uint8_t* target,
                                uint32_t limit) {
  if (payload_size < payload_header) program_error("unpack_resource_payload: payload too short");
  const uint8_t* data = payload + payload_header;
  const uint32_t data_size = payload_size - payload_header;
  if (payload[4] == 0) {
    if (data_size > limit) program_error("unpack_resource_payload: stored data exceeds its area");
    std::memcpy(target, data, data_size);
    return int32_t(data_size);
  }
  memory_stream stream;
  stream.input = data;
  stream.input_length = int32_t(data_size);
  stream.output = target;
  stream.output_capacity = int32_t(limit);
  // growable stays false, so the stream accepts no more than limit bytes in target. The result 0
  // also stands for an empty payload, and after a failure target may already hold some output.
  if (inflate_buffer(&stream, read_memory_stream, write_memory_stream, nullptr) < 0) return 0;
  return stream.output_position;
}

int32_t load_inflated_resource(int32_t id, uint32_t& record_count, uint8_t* buffer,
                               uint32_t capacity) {
  const program_resource* resource = find_program_resource(id);
  if (resource == nullptr) program_error("load_inflated_resource: missing resource");
  // get_u32le reads four bytes, so the length is tested here first; unpack_resource_payload tests
  // it again because it can be called directly.
  if (resource->size < payload_header) program_error("load_inflated_resource: resource too short");
  // The count is stored before unpacking, so it is set even when the return value is 0.
  record_count = get_u32le(resource->data);
  return unpack_resource_payload(resource->data, resource->size, buffer, capacity);
}

}  // namespace tavrin

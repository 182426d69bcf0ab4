// foundation/object_container_list.h: the containers that an object
// container's content names, read the same way by the server's reference
// counts and the client cache's. The content is the 2640-byte header (the
// mesh-part count at byte 143, then one 78-byte mesh part each from 206 on,
// its mesh signature first) followed by whole 80-byte item entries (kind at
// byte 4, content signature at 40). Pure function; any thread.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

// One container named by an object container.
struct named_container {
  uint8_t kind;
  uint8_t signature[16];
};

// The containers an object container names: each mesh part's mesh, then
// each item entry's container, null signatures included. False when the
// content cannot be listed (shorter than its header, or more than 32 mesh
// parts); `out` is then empty.
bool put_container_helper(const uint8_t* content, uint32_t length,
                          std::vector<named_container>& out);

}  // namespace tavrin

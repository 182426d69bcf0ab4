// Content over the wire: a builder tests what the server holds, uploads a
// picture, a mesh naming it and an object container naming the mesh, and
// rezzes the object; a watcher of the area receives it whole; the builder's
// copy of the object carries the same parts and items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/crypto/signature.h"
#include "foundation/object_rights.h"
#include "server/world/containers.h"
#include "tests/images/picture_fixture.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;

bytes test_exists_request(uint8_t kind, const bytes& signature) {
  bytes job(9, 0);
  put_u32le(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(job.data() + 4, 41);
  job[8] = kind;
  job.insert(job.end(), signature.begin(), signature.end());
  return job;
}

// An object container of one part showing `mesh` and one item holding the
// picture, owned and made by `owner`.
bytes object_container(const bytes& mesh, const bytes& picture, const uint8_t owner[16]) {
  bytes out(object_container_header_size, 0);
  uint8_t* attributes = out.data() + header_attributes;
  put_u16le(attributes, 1);                      // weight (the server weighs it again)
  std::memcpy(attributes + 2, "crate", 5);       // name
  std::memcpy(attributes + 34, owner, 16);       // creator
  std::memcpy(attributes + 66, owner, 16);       // owner
  put_u16le(attributes + 88, new_object_attributes);
  out[header_part_count] = 1;
  uint8_t* part = out.data() + header_first_part;
  part[header_part_options + 11] = 1;
  std::memset(part + header_part_options + 12, 255, 3);
  std::memcpy(part + header_part_mesh, mesh.data(), 16);
  bytes item(object_container_item_size, 0);
  item[entry_type] = texture_container_kind;
  std::memcpy(item.data() + entry_name, "picture", 7);
  std::memcpy(item.data() + entry_content, picture.data(), 16);
  out.insert(out.end(), item.begin(), item.end());
  return out;
}

bytes rezz_request(const bytes& container) {
  bytes job(21, 0);
  put_u32le(job.data(), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
  job[4] = first_x;
  job[5] = row_y;
  put_u16le(job.data() + 6, 4000);
  put_u16le(job.data() + 10, 5000);
  job.insert(job.end(), container.begin(), container.begin() + object_container_header_size);
  const uint32_t items =
      uint32_t((container.size() - object_container_header_size) / object_container_item_size);
  bytes count(4);
  put_u32le(count.data(), items);
  job.insert(job.end(), count.begin(), count.end());
  job.insert(job.end(), container.begin() + object_container_header_size, container.end());
  return job;
}

// The builder's next answer of the type on channel 6.
bytes await(test::loopback_client& client, uint32_t type) {
  for (int i = 0; i < 500; ++i) {
    bytes job = client.receive(6, wait_ceiling_ms);
    if (job.empty() || (job.size() >= 4 && get_u32le(job.data()) == type)) return job;
  }
  return {};
}

TEST_F(WorldOverTheWire, UploadedContentRezzedReachesTheAreaAndCopiesBack) {
  start_with_both_listening();

  const bytes picture = upload_blob(photo_like(8, 8, 3), 0x01, 0, 0);
  const bytes picture_sig = signature_of(picture);
  mesh_texture_key key;
  std::memcpy(key.data(), picture_sig.data(), 16);
  const bytes mesh = mesh_blob_naming_textures({key});
  const bytes mesh_sig = signature_of(mesh);
  const bytes container = object_container(mesh_sig, picture_sig, builder_account_->sig);
  const bytes container_sig = signature_of(container);

  // Nothing is there yet; the three uploads are, in order.
  builder.send(6, test_exists_request(texture_container_kind, picture_sig));
  bytes answer = await(builder, REPLY_TYPE_TEST_CONTAINERS_EXIST);
  ASSERT_EQ(answer.size(), 10u) << server_.trace_of_this_start();
  EXPECT_EQ(answer[9], 0);
  builder.send(6, put_request(texture_container_kind, picture));
  builder.send(6, put_request(mesh_container_kind, mesh));
  builder.send(6, put_request(object_container_kind, container));
  builder.send(6, test_exists_request(object_container_kind, container_sig));
  answer = await(builder, REPLY_TYPE_TEST_CONTAINERS_EXIST);
  ASSERT_EQ(answer.size(), 10u) << server_.trace_of_this_start();
  EXPECT_EQ(answer[9], 1) << server_.trace_of_this_start();

  // Rezzed: the watcher hears the whole object, then its attributes.
  builder.send(6, rezz_request(container));
  std::vector<uint32_t> heard;
  bytes fixed, mesh_event;
  for (int i = 0; i < 20; ++i) {
    bytes job = watcher.receive(6, wait_ceiling_ms);
    ASSERT_FALSE(job.empty()) << server_.trace_of_this_start();
    const uint32_t type = get_u32le(job.data());
    if (type == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) fixed = job;
    if (type == EVENT_TYPE_UPDATE_MESH_SIGNATURE) mesh_event = job;
    heard.push_back(type);
    if (type == EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES) break;
  }
  EXPECT_EQ(heard, (std::vector<uint32_t>{EVENT_TYPE_LOAD_OBJECTS_FIXED_PART,
                                          EVENT_TYPE_CREATE_MESH_PARTS,
                                          EVENT_TYPE_UPDATE_MESH_SIGNATURE,
                                          EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES}));
  ASSERT_GE(fixed.size(), 27u);
  const uint16_t nr = get_u16le(fixed.data() + 6);
  ASSERT_EQ(mesh_event.size(), 6u + 19u);
  EXPECT_EQ(bytes(mesh_event.begin() + 9, mesh_event.end()), mesh_sig);

  // The builder's copy: the same part and item.
  bytes copy(13, 0);
  put_u32le(copy.data(), REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  copy[4] = first_x;
  copy[5] = row_y;
  put_u16le(copy.data() + 6, nr);
  builder.send(6, copy);
  bytes event = await(builder, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  ASSERT_EQ(event.size(), 2689u + 80u) << server_.trace_of_this_start();
  const uint8_t* header = event.data() + 45;
  EXPECT_EQ(header[header_part_count], 1);
  EXPECT_EQ(bytes(header + header_first_part + header_part_mesh,
                  header + header_first_part + header_part_mesh + 16),
            mesh_sig);
  EXPECT_EQ(get_u32le(event.data() + 2685), 1u);
  const uint8_t* item = event.data() + 2689;
  EXPECT_EQ(item[entry_type], texture_container_kind);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item + entry_name)), "picture");
  EXPECT_EQ(bytes(item + entry_content, item + entry_content + 16), picture_sig);
}

}  // namespace
}  // namespace tavrin

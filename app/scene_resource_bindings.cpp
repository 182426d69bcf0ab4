/*
 * Installs the function that turns downloaded containers into scene resources, and the decoder for
 * object sounds.
 */
#include "app/scene_resource_bindings.h"

#include <cstring>

#include "audio/object_sound.h"
#include "client/core/container_build_hook.h"
#include "scene/resources/container_builders.h"

namespace tavrin {

namespace {

void build_scene_resource(uint8_t kind, uint8_t level, const uint8_t signature[16], const uint8_t* content,
                          uint32_t length) {
  resource_signature key;
  // The hook hands over a bare pointer while the builder wants a resource_signature, so the bytes
  // are copied into a key that lives for this call.
  std::memcpy(key.data(), signature, key.size());
  build_resource_from_container(kind, level, key, content, length);
}

}  // namespace

void bind_scene_resources() {
  set_container_build_hook(build_scene_resource);
  set_sound_decoder(decode_object_sound);
}

}  // namespace tavrin

// meshio/glb_import.h: a .glb file into the editable mesh model.
//
// import_glb reads the file (meshio/gltf_model.h), empties the model, adds
// one material per glTF material slot with its colours and textures
// (meshio/pbr_textures.h), then one default material for triangles
// without one, and builds points and polygons (meshio/import_build.h).
// The keys of the stored textures go to `keys`. On failure the text is in
// `error` ("texture error" for any texture); the model keeps what was
// added. Runs on the import thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "meshio/pbr_textures.h"

namespace tavrin {

int import_glb(meshed_model& m, std::string_view path, const texture_store& store,
               std::vector<meshed_texture_key>& keys, std::string& error);

}  // namespace tavrin

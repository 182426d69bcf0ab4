// meshio/obj_import.h: an OBJ file (with its MTL file) into the editable
// mesh model.
//
// import_obj_file reads the file (meshio/obj_reader.h), drops the points
// no face names, empties the model, adds one material per "usemtl" line
// with its diffuse texture (stored through `store` as a texture container,
// its key appended to `keys`), then one default material, then the points
// in metres scaled down uniformly when some coordinate lies beyond
// 32.767 m (z negated), and every face as one polygon with its corners in
// reverse order. A face two of whose first three corners share a point is
// left out.
//
// Returns 0, or -1 with the error text set; a reading failure leaves the
// model unchanged. A texture that cannot be read leaves its material
// without texture; one that cannot be stored fails the import with
// "texture error". Runs on the import thread, which owns the model.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "meshio/obj_reader.h"
#include "meshio/pbr_textures.h"

namespace tavrin {

int import_obj_file(meshed_model& m, std::string_view path, const texture_store& store,
                    std::vector<meshed_texture_key>& keys, std::string& error);

// The store's points and faces into an emptied model that holds the
// materials (steps after the textures).
void build_obj_points(meshed_model& m, const obj_import_store& store);
void build_obj_polygons(meshed_model& m, const obj_import_store& store);

}  // namespace tavrin

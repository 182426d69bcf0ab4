# bench_mesh_import: the JSON reader on a 5 MiB glTF text beside RapidJSON
# (rapidjson-dev, benchmark only), and a 640,000-triangle skinned GLB read
# and built into the mesh model beside tinygltf (libtinygltf-dev, benchmark
# only) loading the same file; a 200 MiB .dae streamed beside libxml2's
# xmlTextReader and expat (libxml2-dev, libexpat1-dev), and a skinned .dae
# imported beside assimp's importer (libassimp-dev), and a 640,000-triangle
# OBJ imported beside tinyobjloader (libtinyobjloader-dev), all benchmark only.
find_package(LibXml2 REQUIRED)
find_package(EXPAT REQUIRED)
find_package(assimp REQUIRED)
tavrin_add_bench(bench_mesh_import LIBS tavrin_meshio LibXml2::LibXml2 EXPAT::EXPAT assimp::assimp)

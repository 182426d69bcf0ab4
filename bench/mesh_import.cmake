# bench_mesh_import: the JSON reader on a 5 MiB glTF text beside RapidJSON
# (rapidjson-dev, benchmark only), and a 640,000-triangle skinned GLB read
# and built into the mesh model beside tinygltf (libtinygltf-dev, benchmark
# only) loading the same file.
tavrin_add_bench(bench_mesh_import LIBS tavrin_meshio)

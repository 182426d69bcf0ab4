# bench_mesh_export: writing a 640,000-triangle, 20-group part as OBJ/MTL and
# as GLB and as COLLADA, beside assimp's exporter (libassimp-dev, benchmark only) writing
# the same mesh to the same formats from memory; export_map beside
# std::unordered_map on the export's key stream.
find_package(assimp REQUIRED)
tavrin_add_bench(bench_mesh_export LIBS tavrin_meshio assimp::assimp)

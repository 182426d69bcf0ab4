# bench_build_mesh: build_mesh on a 100,000-triangle, 200-group blob beside
# assimp's Triangulate, GenSmoothNormals and CalcTangentSpace steps on the
# same geometry (libassimp-dev, benchmark only).
find_package(assimp REQUIRED)
tavrin_add_bench(bench_build_mesh LIBS tavrin_scene_resources assimp::assimp)
